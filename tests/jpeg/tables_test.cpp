// JPEG-tables blobs and the DHT / DQT segment readers: which slots a blob
// fills, which segments are refused, what a refused table leaves behind, and
// the Huffman decoding tables derived from a table's counts.
#include "jpeg_test_support.h"

#include <string>

using namespace jpegtest;

namespace {

// Parts are joined exactly as given; no SOI or EOI is added, so a case can leave either out.
Bytes Blob(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};

// One DHT table: class/destination byte, counts, values.
Bytes HuffmanTablePart(uint8_t classAndDestination, const Bytes& bits, const Bytes& values)
{
    Bytes p{classAndDestination};
    p.insert(p.end(), bits.begin(), bits.end());
    p.insert(p.end(), values.begin(), values.end());
    return p;
}

// The length field counts its own two bytes but not the marker: a payload of 19 bytes gives 21. A
// nonzero lengthAdjust makes the field disagree with the payload, which is still written in full.
Bytes Segment(uint16_t marker, const Bytes& payload, int lengthAdjust = 0)
{
    StreamWriter w;
    w.Word(marker);
    w.Word(static_cast<uint16_t>(payload.size() + 2 + lengthAdjust));
    w.Raw(payload);
    return w.bytes;
}

const Bytes kTwoCodeBits{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};   // two codes of 2 bits

Bytes SimpleDht(uint8_t classAndDestination) { return Segment(0xFFC4, HuffmanTablePart(classAndDestination, kTwoCodeBits, {3, 7})); }

// The payload is 65 bytes, which suits 8-bit values, so the high digit of pqTq has to be 0. All 64
// values are equal, so a test of their order needs another table.
Bytes Dqt8(uint8_t pqTq, uint8_t value)
{
    Bytes p{pqTq};
    p.insert(p.end(), 64, value);
    return Segment(0xFFDB, p);
}

// DC Huffman destinations use bits 0 to 3, AC bits 4 to 7 and quantisation bits 8 to 11. DHT bytes
// 0x00, 0x01, 0x10 and 0x11 thus give 0x33.
uint32_t FilledSlots(const JpegTableSet& set)
{
    uint32_t mask = 0;
    for (int i = 0; i < kTableSlots; i++)
        if (set.slots[i])
            mask |= 1u << i;
    return mask;
}

// slots is compared for refused blobs too, because tables stored before the error stay in the set.
struct BlobCase {
    const char* name;
    Bytes blob;
    int32_t code;
    uint32_t slots;   // bit i: slot i holds a table afterwards
};

std::vector<BlobCase> BlobCases()
{
    Bytes fourTables = HuffmanTablePart(0x00, kTwoCodeBits, {1, 2});
    for (uint8_t tcTh : {0x01, 0x10, 0x11}) {
        Bytes t = HuffmanTablePart(tcTh, kTwoCodeBits, {4, 5});
        fourTables.insert(fourTables.end(), t.begin(), t.end());
    }
    // 0x12 means 16-bit values for destination 2, which is slot 10. Each value is two bytes, high
    // byte first, so entry i is 256 + i.
    Bytes dqt16{0x12};
    for (int i = 0; i < 64; i++) {
        dqt16.push_back(1);
        dqt16.push_back(static_cast<uint8_t>(i));
    }
    // 255 codes of 8 bits and 2 of 9 bits fill the code space exactly (255/256 + 2/512 = 1), so
    // the count of 257 is the one thing that can get this table refused.
    Bytes bits257(16, 0);
    bits257[7] = 255;
    bits257[8] = 2;
    Bytes values257(257, 1);
    // One bit has room for two codes, so here the total of three is small and the code space is
    // what overflows.
    Bytes overfull(16, 0);
    overfull[0] = 3;   // three codes of one bit
    Bytes noCodes(16, 0);

    // Each refused case breaks one rule at a time where it can. The 16-bit DQT of 65 bytes, for
    // example, has a valid destination but would need 1 + 128 bytes, and the DHT cut short
    // announces 19 bytes where three follow.
    return {
        {"just EOI", kEoi, 0, 0},
        {"SOI and EOI", Blob({kSoi, kEoi}), 0, 0},
        {"repeated SOI", Blob({kSoi, kSoi, kSoi, kEoi}), 0, 0},
        {"four tables in one DHT", Blob({kSoi, Segment(0xFFC4, fourTables), kEoi}), 0, 0x33},
        {"AC destination 3 and DQT 2", Blob({SimpleDht(0x13), Dqt8(0x02, 9), kEoi}), 0, (1u << 7) | (1u << 10)},
        {"16-bit DQT", Blob({Segment(0xFFDB, dqt16), kEoi}), 0, 1u << 10},
        {"DHT class 2", Blob({SimpleDht(0x20), kEoi}), 21, 0},
        {"DHT destination 4", Blob({SimpleDht(0x04), kEoi}), 21, 0},
        {"DHT without codes", Blob({Segment(0xFFC4, HuffmanTablePart(0x00, noCodes, {})), kEoi}), 21, 0},
        {"DHT of 257 values", Blob({Segment(0xFFC4, HuffmanTablePart(0x00, bits257, values257)), kEoi}), 21, 0},
        {"DHT over-subscribed", Blob({Segment(0xFFC4, HuffmanTablePart(0x00, overfull, {1, 2, 3})), kEoi}), 21, 0},
        {"DHT values beyond its length", Blob({Segment(0xFFC4, HuffmanTablePart(0x00, kTwoCodeBits, {1, 2}), -1), kEoi}),
         21, 0},
        {"DHT length below 2", Blob({Bytes{0xFF, 0xC4, 0x00, 0x01}, kEoi}), 21, 0},
        {"DHT cut short", Blob({Bytes{0xFF, 0xC4, 0x00, 0x13, 0x00, 0, 2}}), 21, 0},
        {"DQT destination 4", Blob({Dqt8(0x04, 1), kEoi}), 21, 0},
        {"16-bit DQT in a segment of 8-bit size", Blob({Segment(0xFFDB, Bytes(65, 0x10)), kEoi}), 21, 0},
        {"empty DQT segment", Blob({Segment(0xFFDB, {}), kEoi}), 21, 0},
        {"second table refused, first kept", Blob({SimpleDht(0x00), SimpleDht(0x05), kEoi}), 21, 1u << 0},
        {"no EOI keeps what was read", Blob({kSoi, SimpleDht(0x01), Dqt8(0x00, 3)}), 21, (1u << 1) | (1u << 8)},
        {"frame marker in a blob", Blob({SimpleDht(0x00), Bytes{0xFF, 0xC0}, kEoi}), 21, 1u << 0},
        {"odd trailing byte", Blob({kSoi, Bytes{0xFF}}), 21, 0},
    };
}

}  // namespace

TEST(JpegTables, BlobsFillSlotsOrFail)
{
    for (const BlobCase& c : BlobCases()) {
        LiveCounts counts;
        {
            TableSet set;
            EXPECT_EQ(set.Parse(c.blob), c.code) << c.name;
            EXPECT_EQ(FilledSlots(set.set), c.slots) << c.name;
            // Each filled slot owns one global block, so the number of bits must equal the number
            // of new blocks. A higher count would mean that a refused table kept its memory.
            EXPECT_EQ(W32LiveGlobalBlocks() - counts.global, __builtin_popcount(c.slots)) << c.name;
        }
        counts.Check(c.name);
    }
}

TEST(JpegTables, LastDefinitionOfADestinationWins)
{
    LiveCounts counts;
    {
        TableSet set;
        // 0x11 is AC destination 1, slot 4 + 1 = 5. Both tables have the same shape and differ in
        // their values, so the values read back tell which one was kept.
        Bytes first = HuffmanTablePart(0x11, kTwoCodeBits, {0x21, 0x22});
        Bytes second = HuffmanTablePart(0x11, kTwoCodeBits, {0x31, 0x32});
        ASSERT_EQ(set.Parse(Blob({Segment(0xFFC4, first), Dqt8(0x01, 5), Segment(0xFFC4, second), Dqt8(0x01, 6), kEoi})),
                  0);
        // Four definitions were read for two destinations, so two blocks remain.
        EXPECT_EQ(W32LiveGlobalBlocks() - counts.global, 2) << "replaced blocks are freed";

        auto* huffman = static_cast<HuffmanTable*>(GlobalLock(set.set.slots[5]));
        ASSERT_NE(huffman, nullptr);
        EXPECT_EQ(huffman->classAndDestination, 0x11);
        EXPECT_EQ(HuffmanValues(huffman)[0], 0x31);
        EXPECT_EQ(HuffmanValues(huffman)[1], 0x32);
        // The values follow the fixed part directly, and the block is sized for this table's two
        // values rather than for the maximum of 256.
        EXPECT_EQ(GlobalSize(set.set.slots[5]), kHuffmanFixedBytes + 2);
        GlobalUnlock(set.set.slots[5]);

        auto* quant = static_cast<QuantTable*>(GlobalLock(set.set.slots[9]));
        ASSERT_NE(quant, nullptr);
        EXPECT_EQ(quant->values[0], 6);
        EXPECT_EQ(quant->values[63], 6);
        GlobalUnlock(set.set.slots[9]);
    }
    counts.Check();
}

TEST(JpegTables, QuantValuesStayInStoredOrderAndWidth)
{
    // Two tables in one segment: 8-bit destination 0, 16-bit destination 3.
    Bytes p{0x00};
    // Rising values from 1 to 64 make a reordering visible: a table rearranged from zigzag to
    // natural order would fail at the third entry.
    for (int i = 0; i < 64; i++)
        p.push_back(static_cast<uint8_t>(i + 1));
    p.push_back(0x13);
    for (int i = 0; i < 64; i++) {
        // The first value is 0x8001 = 32769. The high bit shows that values are kept unsigned, and
        // the differing bytes show that the first one is the high byte.
        p.push_back(static_cast<uint8_t>(0x80 + i));
        p.push_back(0x01);
    }
    TableSet set;
    ASSERT_EQ(set.Parse(Blob({Segment(0xFFDB, p), kEoi})), 0);
    // Slots 8 and 11 are destinations 0 and 3. Filling both from one segment requires the reader
    // to step 65 bytes past the first table and then take the second at its own width.
    auto* q0 = static_cast<QuantTable*>(GlobalLock(set.set.slots[8]));
    auto* q3 = static_cast<QuantTable*>(GlobalLock(set.set.slots[11]));
    ASSERT_TRUE(q0 && q3);
    EXPECT_EQ(q0->precision, 0);
    EXPECT_EQ(q3->precision, 1);
    EXPECT_EQ(q3->destination, 3);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(q0->values[i], i + 1) << i;
        EXPECT_EQ(q3->values[i], ((0x80 + i) << 8) | 1) << i;
    }
    GlobalUnlock(set.set.slots[8]);
    GlobalUnlock(set.set.slots[11]);
}

TEST(JpegTables, DecoderTablesOfTheStandardLuminanceDcTable)
{
    // T.81 Table K.3: lengths 2 (one code), 3 (five), 4 .. 9 (one each).
    const uint8_t bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    MemoryHuffman h(bits, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(h.code, 0);
    const HuffmanTable* t = h.table();
    // The arrays are indexed by code length minus one, and -1 marks a length without codes, which
    // no code can be less than or equal to.
    EXPECT_EQ(t->maxCode[0], -1);
    EXPECT_EQ(t->minCode[1], 0);
    EXPECT_EQ(t->maxCode[1], 0);
    // After the last code of a length, the next length starts at that code plus one, doubled: (0 +
    // 1) * 2 = 2. Five codes of 3 bits then run from 2 to 6, and 4 bits start at (6 + 1) * 2 = 14.
    EXPECT_EQ(t->minCode[2], 2);
    EXPECT_EQ(t->maxCode[2], 6);
    EXPECT_EQ(t->valPtr[2], 1);
    EXPECT_EQ(t->minCode[3], 14);
    EXPECT_EQ(t->valPtr[3], 6);
    EXPECT_EQ(t->maxCode[8], 510);
    // valPtr is the index of the first value of a length, here 1 + 5 + 5 = 11 for the codes of 2,
    // 3 and 4 to 8 bits that come before.
    EXPECT_EQ(t->valPtr[8], 11);
    EXPECT_EQ(t->maxCode[9], -1);
    EXPECT_EQ(t->huffCode[11], 510);
    EXPECT_EQ(t->huffSize[11], 9);
    // The size list ends with a zero after the twelve codes.
    EXPECT_EQ(t->huffSize[12], 0);
}

TEST(JpegTables, TwoHundredFiftySixCodesFillingTheSpaceAreAccepted)
{
    // One code of 7 bits, 253 of 8, 2 of 9: the last code is 511, all ones.
    uint8_t bits[16] = {0, 0, 0, 0, 0, 0, 1, 253, 2, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> values(256);
    for (int i = 0; i < 256; i++)
        values[i] = static_cast<uint8_t>(255 - i);
    MemoryHuffman h(bits, values);
    ASSERT_EQ(h.code, 0);
    EXPECT_EQ(h.table()->maxCode[6], 0);
    // The 8-bit codes start at (0 + 1) * 2 = 2 and 253 of them end at 254. The 9-bit codes start
    // at (254 + 1) * 2 = 510, and their values at index 1 + 253 = 254.
    EXPECT_EQ(h.table()->minCode[7], 2);
    EXPECT_EQ(h.table()->maxCode[7], 254);
    EXPECT_EQ(h.table()->minCode[8], 510);
    EXPECT_EQ(h.table()->maxCode[8], 511);
    EXPECT_EQ(h.table()->valPtr[8], 254);
}

TEST(JpegTables, ReleaseFreesEverySlotOfEverySet)
{
    LiveCounts counts;
    JpegTableSet sets[3] = {};
    const Bytes blob = Blob({SimpleDht(0x00), SimpleDht(0x13), Dqt8(0x02, 4), kEoi});
    // The middle set stays empty, so the release has to pass over empty slots and still reach the
    // last set. Each stream is gone at the end of its turn, before the blocks are counted.
    for (JpegTableSet* s : {&sets[0], &sets[2]}) {
        MemoryStream stream(blob);
        ASSERT_EQ(ParseJpegTables(s->slots, s->slots + kQuantSlot, stream.handle), 0);
    }
    EXPECT_EQ(W32LiveGlobalBlocks() - counts.global, 6);
    ReleaseJpegTableSets(sets, 3);
    for (const JpegTableSet& s : sets)
        EXPECT_EQ(FilledSlots(s), 0u);
    // A null array must be accepted even with a nonzero count.
    ReleaseJpegTableSets(nullptr, 2);
    counts.Check();
}

TEST(JpegTables, AllocationFailureGives27AndLeavesTheSlot)
{
    for (const Bytes& segment : {SimpleDht(0x00), Dqt8(0x00, 7)}) {
        LiveCounts counts;
        {
            TableSet set;
            // The failure is armed once the set exists, so it applies to what Parse allocates. A
            // failed allocation gives 27, distinct from the 21 for malformed data, and the reset
            // to 0 keeps it from reaching the next segment.
            W32FailGlobalAllocAt(1);
            EXPECT_EQ(set.Parse(Blob({segment, kEoi})), 27);
            W32FailGlobalAllocAt(0);
            EXPECT_EQ(FilledSlots(set.set), 0u);
        }
        counts.Check();
    }
}

// The tables a tile defines in a workspace: the latest definition of a slot
// stands, a definition that cannot be built leaves the one before it, bytes
// met before are taken as they stand (no new entry), and a set receives a
// block only where it holds other bytes.
TEST(JpegTables, WorkspaceKeepsTheLatestDefinitionOfEachSlot)
{
    LiveCounts counts;
    const Bytes a = SimpleDht(0x00);
    const Bytes b = Segment(0xFFC4, HuffmanTablePart(0x00, kTwoCodeBits, {4, 9}));
    const Bytes bad = Segment(0xFFC4, HuffmanTablePart(0x00, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}));
    std::vector<uint64_t> storage(JpegWorkspaceBytes() / 8 + 1, 0);
    JpegWorkspace* ws = reinterpret_cast<JpegWorkspace*>(storage.data());
    auto read = [&](const Bytes& segment) {
        const Bytes afterMarker(segment.begin() + 2, segment.end());
        MemoryStream stream(afterMarker);
        return ReadOwnHuffmanTables(stream.handle, ws);
    };
    auto defined = [&]() {
        JpegTables tables{};
        SeeDefinedTables(ws, &tables);
        return static_cast<const HuffmanTable*>(tables.slots[kDcSlot]);
    };
    auto values = [](const HuffmanTable* t) { return Bytes(HuffmanValues(t), HuffmanValues(t) + 2); };

    ASSERT_EQ(read(a), 0);
    const HuffmanTable* first = defined();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DefinedJpegTables(ws), 1u << kDcSlot);
    ASSERT_EQ(read(b), 0);
    EXPECT_EQ(values(defined()), (Bytes{4, 9}));
    ASSERT_EQ(read(a), 0);
    EXPECT_EQ(defined(), first);   // met before: the entry it was parsed into
    EXPECT_EQ(read(bad), 21);      // over-subscribed codes
    EXPECT_EQ(defined(), first);
    EXPECT_EQ(values(defined()), (Bytes{3, 7}));

    // Into a set: one that holds the same bytes keeps its block; one that
    // holds other bytes, or none, gets a block of what the workspace holds.
    {
        TableSet same, other, empty;
        ASSERT_EQ(same.Parse(Blob({a, kEoi})), 0);
        ASSERT_EQ(other.Parse(Blob({b, kEoi})), 0);
        const HGLOBAL held = same.set.slots[kDcSlot];
        EXPECT_EQ(KeepDefinedTables(&same.set, ws), 0);
        EXPECT_EQ(same.set.slots[kDcSlot], held);
        for (TableSet* set : {&other, &empty}) {
            EXPECT_EQ(KeepDefinedTables(&set->set, ws), 0);
            ASSERT_TRUE(set->set.slots[kDcSlot]);
            const HuffmanTable* kept = static_cast<const HuffmanTable*>(GlobalLock(set->set.slots[kDcSlot]));
            EXPECT_EQ(values(kept), (Bytes{3, 7}));
            EXPECT_TRUE(SameDefinedTable(ws, kDcSlot, kept));
            GlobalUnlock(set->set.slots[kDcSlot]);
        }
    }
    ReleaseJpegWorkspace(ws);
    counts.Check();
}
