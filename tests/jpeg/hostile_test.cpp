// Hostile tiles: every structure the decoder refuses, with the code it gives,
// then truncated tiles, random bytes after valid headers, random corruption
// and failing allocations. Each must end cleanly: a known code, nothing
// written past the room given, every block and handle released.
#include "jpeg_test_support.h"

#include <functional>
#include <random>
#include <string>

#include "fixture/fixture.h"

using namespace jpegtest;

namespace {

using Component = StreamWriter::Component;
using ScanComponent = StreamWriter::ScanComponent;

// A hand-made tile: by default a grey 16 x 16 baseline tile of four DC-only
// blocks, decoded with the flat table set, sampling byte 0x11.
struct Tile {
    // Finished segments that go between the SOI and the frame header, in the order they were
    // pushed. A case uses this list to put tables, stray markers or malformed bytes ahead of the
    // frame.
    std::vector<Bytes> beforeFrame;
    uint16_t sof = 0xFFC0;
    uint16_t width = 16, height = 16;
    std::vector<Component> components{{1, 0x11, 0}};
    std::vector<Bytes> beforeScan;
    // The high half of the tables byte names the DC table and the low half the AC table, so 0x00
    // takes slot 0 for both.
    std::vector<ScanComponent> scan{{1, 0x00}};
    uint8_t ss = 0, se = 63, ahal = 0;
    Bytes data;
    // Tells Build to use data as it stands, even when it is empty. Without it the four default
    // blocks are written, so a case that fills data must set this too.
    bool dataSet = false;
    std::vector<Bytes> afterScan;
    // One byte per sample: 16 * 16 * 1 = 256. Cases that add components raise it, so that a
    // shortage of room is not what gets them refused.
    uint32_t outSize = 256;
    int32_t samplingByte = 0x11;
    int32_t convertOpacity = 0;

    // Writes the tile in fixed order: SOI, beforeFrame, frame header, beforeScan, scan header,
    // entropy data, afterScan, EOI. No field is checked against another, which is what lets a case
    // describe a tile that contradicts itself.
    Bytes Build() const
    {
        StreamWriter s;
        s.Soi();
        for (const Bytes& b : beforeFrame)
            s.Raw(b);
        s.Sof(sof, width, height, components);
        for (const Bytes& b : beforeScan)
            s.Raw(b);
        s.Sos(scan, ss, se, ahal);
        if (dataSet) {
            s.Raw(data);
        } else {
            BitWriter w;
            // A 16 x 16 grey tile holds 2 x 2 blocks of 8 x 8 samples, hence four. A case that
            // changes the size or the components without setting data still gets these four
            // blocks, so it must be refused by its headers.
            for (int i = 0; i < 4; i++)
                PutBlock(&w, 0);
            s.Raw(w.Finish());
        }
        for (const Bytes& b : afterScan)
            s.Raw(b);
        s.Eoi();
        return s.bytes;
    }
};

Bytes SegmentBytes(uint16_t marker, const Bytes& payload)
{
    StreamWriter s;
    s.Segment(marker, payload);
    return s.bytes;
}

// The payload is the class and destination byte, then sixteen counts, then the values. Counts and
// values are not compared, so a table with too many, too few or clashing codes can be built.
Bytes DhtBytes(uint8_t tcTh, const Bytes& bits, const Bytes& values)
{
    Bytes p{tcTh};
    p.insert(p.end(), bits.begin(), bits.end());
    p.insert(p.end(), values.begin(), values.end());
    return SegmentBytes(0xFFC4, p);
}

// Turns pairs of code length and count into the sixteen count bytes of a DHT, leaving unnamed
// lengths at zero. Lengths must lie in 1 to 16, since length - 1 is the index, and a count must
// fit one byte. That is why the table of 257 values is split as 255 codes of length 8 and 2 of
// length 9.
Bytes Bits(std::initializer_list<std::pair<int, int>> lengthCounts)
{
    Bytes bits(16, 0);
    for (auto [length, count] : lengthCounts)
        bits[length - 1] = static_cast<uint8_t>(count);
    return bits;
}

Bytes Written(const std::function<void(BitWriter*)>& write)
{
    BitWriter w;
    write(&w);
    return w.Finish();
}

// One row of the table: change edits a default Tile in place, and code is what the decoder must
// then return.
struct HostileCase {
    const char* name;
    std::function<void(Tile*)> change;
    int32_t code;
    // Looked at only when code is not 0, so rows that expect success may leave it at its default.
    bool untouched = true;   // refused before any sample was written
};

// The progressive counterpart of the default tile: a single DC scan, which needs Ss and Se both 0.
// Cases assign it over the whole tile, so their own changes have to come after that assignment.
Tile Progressive()
{
    Tile t;
    t.sof = 0xFFC2;
    t.se = 0;
    t.dataSet = true;
    t.data = {0x00, 0x00};   // four DC differences of category 0
    return t;
}

const std::vector<HostileCase>& HostileCases()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid while the test walks it.
    static const std::vector<HostileCase> cases = {
        {"valid baseline tile", [](Tile*) {}, 0, false},
        {"valid progressive tile", [](Tile* t) { *t = Progressive(); }, 0, false},
        // Tables in the tile.
        {"DQT destination 4", [](Tile* t) { t->beforeFrame.push_back(SegmentBytes(0xFFDB, Bytes(65, 0x04))); }, 21},
        {"DHT of 257 values",
         [](Tile* t) { t->beforeFrame.push_back(DhtBytes(0x00, Bits({{8, 255}, {9, 2}}), Bytes(257, 0))); }, 21},
        {"DHT without codes", [](Tile* t) { t->beforeFrame.push_back(DhtBytes(0x00, Bits({}), {})); }, 21},
        {"DHT over-subscribed", [](Tile* t) { t->beforeFrame.push_back(DhtBytes(0x00, Bits({{1, 3}}), {1, 2, 3})); }, 21},
        {"DHT class 2", [](Tile* t) { t->beforeFrame.push_back(DhtBytes(0x20, Bits({{1, 1}}), {0})); }, 21},
        // Entropy-coded data.
        {"a code longer than 16 bits",
         [](Tile* t) {
             // Replaces DC table 0, the one the scan uses, with a table whose single code is the
             // bit 0. The data below is three stuffed 0xFF bytes, which read as 24 one bits, so no
             // code matches at any length up to 16.
             t->beforeFrame.push_back(DhtBytes(0x00, Bits({{1, 1}}), {0}));
             t->dataSet = true;
             t->data = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
         },
         -23},
        {"an AC run past the block",
         [](Tile* t) {
             t->dataSet = true;
             // The AC position starts at 1. Three symbols 0xF0 skip 16 coefficients each and bring
             // it to 49, then 0xF1 skips 15 more and puts its coefficient at 64, one past the last
             // index of 63.
             t->data = Written([](BitWriter* w) {
                 PutDc(w, 0, 0);
                 for (int i = 0; i < 3; i++)
                     PutAc(w, 0xF0);
                 PutAc(w, 0xF1);
                 w->Put(1, 1);
             });
         },
         -23},
        // Frame header.
        {"frame of 0 lines", [](Tile* t) { t->height = 0; }, 21},
        {"frame of 0 samples per line", [](Tile* t) { t->width = 0; }, 21},
        {"frame of 0 components", [](Tile* t) { t->components.clear(); }, 21},
        {"frame of 5 components", [](Tile* t) { t->components.assign(5, {1, 0x11, 0}); }, 21},
        {"frame quantisation destination 4", [](Tile* t) { t->components[0].quant = 4; }, 21},
        {"frame factor 0", [](Tile* t) { t->components[0].sampling = 0x01; }, 21},
        {"frame factor 5", [](Tile* t) { t->components[0].sampling = 0x51; }, 21},
        // Scan header.
        {"scan of 5 components", [](Tile* t) { t->scan.assign(5, {1, 0x00}); }, 21},
        {"scan of no components", [](Tile* t) { t->scan.clear(); }, 21},
        {"more scan components than frame components", [](Tile* t) { t->scan.assign(2, {1, 0x00}); }, 21},
        {"scan naming an empty DC slot", [](Tile* t) { t->scan[0].tables = 0x10; }, 21},
        {"scan naming an empty AC slot", [](Tile* t) { t->scan[0].tables = 0x02; }, 21},
        {"scan naming DC table 5", [](Tile* t) { t->scan[0].tables = 0x50; }, 21},
        {"scan naming an empty quantisation slot", [](Tile* t) { t->components[0].quant = 2; }, 21},
        // Sampling and output modes.
        {"sampling byte 0x10", [](Tile* t) { t->samplingByte = 0x10; }, -23},
        {"sampling byte 0x01", [](Tile* t) { t->samplingByte = 0x101; }, -23},
        {"component 2x2 under sampling byte 0x11", [](Tile* t) { t->components[0].sampling = 0x22; }, -23},
        {"interleaved output from two components",
         [](Tile* t) {
             t->components = {{1, 0x22, 0}, {2, 0x11, 0}};
             t->scan = {{1, 0x00}, {2, 0x00}};
             t->samplingByte = 0x22;
         },
         -23},
        {"opacity output from three components",
         [](Tile* t) {
             // All three components share the id 1, and the scan names that id three times. The
             // room is raised to 256 * 3 = 768 bytes, so it would hold three samples per pixel.
             t->components.assign(3, {1, 0x11, 0});
             t->scan = {{1, 0x00}, {1, 0x00}, {1, 0x00}};
             t->outSize = 768;
             t->convertOpacity = 1;
         },
         -23},
        {"output one byte short", [](Tile* t) { t->outSize = 255; }, 27},
        // Markers and segments.
        {"SOF1", [](Tile* t) { t->sof = 0xFFC1; }, -23},
        {"SOF3", [](Tile* t) { t->sof = 0xFFC3; }, -23},
        {"SOF9", [](Tile* t) { t->sof = 0xFFC9; }, -23},
        {"JPG marker", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0xC8}); }, -23},
        // What follows a tile's last block does not undo it.
        {"DNL after the last block", [](Tile* t) { t->afterScan.push_back(SegmentBytes(0xFFDC, {0, 16})); }, 0},
        {"RST0 outside the data", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0xD0}); }, -23},
        {"second SOI", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0xD8}); }, -23},
        {"DHP", [](Tile* t) { t->beforeFrame.push_back(SegmentBytes(0xFFDE, {})); }, -23},
        {"EXP", [](Tile* t) { t->beforeFrame.push_back(SegmentBytes(0xFFDF, {0x11})); }, -23},
        {"a word that is no marker", [](Tile* t) { t->beforeFrame.push_back({0x12, 0x34}); }, 21},
        {"TEM", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0x01}); }, 21},
        {"JPG0", [](Tile* t) { t->beforeFrame.push_back(SegmentBytes(0xFFF0, {})); }, 21},
        {"APP segment length 1", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0xE1, 0x00, 0x01}); }, 21},
        {"APP segment past the end", [](Tile* t) { t->beforeFrame.push_back({0xFF, 0xE1, 0x7F, 0xFF}); }, 21},
        {"DRI cut short after the last block", [](Tile* t) { t->afterScan.push_back({0xFF, 0xDD, 0x00}); }, 0},
        // Progressive frames.
        {"progressive Ss above Se", [](Tile* t) { *t = Progressive(); t->ss = 5; t->se = 3; }, 21},
        {"progressive Se above 63", [](Tile* t) { *t = Progressive(); t->ss = 1; t->se = 64; }, 21},
        {"progressive DC scan with Se 5", [](Tile* t) { *t = Progressive(); t->se = 5; }, 21},
        {"progressive Al 14", [](Tile* t) { *t = Progressive(); t->ahal = 0x0E; }, 21},
        {"progressive Ah 14", [](Tile* t) { *t = Progressive(); t->ahal = 0xE0; }, 21},
        {"progressive AC scan of two components",
         [](Tile* t) {
             *t = Progressive();
             t->components = {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
             t->scan = {{1, 0x00}, {2, 0x00}};
             // Starting at 1 makes this an AC scan, and an AC scan of a progressive frame may
             // carry one component only. The frame itself has three components, so the scan's two
             // are what is wrong.
             t->ss = 1;
             t->se = 63;
             t->outSize = 768;
         },
         21},
        {"progressive scan naming no frame component", [](Tile* t) { *t = Progressive(); t->scan[0].id = 9; }, 21},
        {"progressive AC scan naming no frame component",
         [](Tile* t) { *t = Progressive(); t->scan[0].id = 9; t->ss = 1; t->se = 63; }, 21},
        {"progressive scan naming an empty AC slot",
         [](Tile* t) { *t = Progressive(); t->scan[0].tables = 0x03; t->ss = 1; t->se = 63; }, 21},
        {"progressive end-of-band run still open",
         [](Tile* t) {
             *t = Progressive();
             t->ss = 1;
             t->se = 63;
             // Symbol 0x30 opens a run of 2^3 = 8 plus three further bits, here 0. The four blocks
             // use up four of the eight, so the run is still open when the scan ends.
             t->data = Written([](BitWriter* w) { PutAc(w, 0x30); w->Put(0, 3); });   // EOBRUN 8 over 4 blocks
         },
         21},
        {"progressive AC coefficient beyond the band",
         [](Tile* t) {
             *t = Progressive();
             t->ss = 1;
             t->se = 2;
             // The band is 1 to 2. Symbol 0x21 skips two coefficients from position 1 and lands on
             // 3, outside the band though well inside the block.
             t->data = Written([](BitWriter* w) { PutAc(w, 0x21); w->Put(1, 1); });
         },
         21},
        {"progressive refinement symbol of size 2",
         [](Tile* t) {
             *t = Progressive();
             t->ss = 1;
             t->se = 63;
             // Ah 1 and Al 0 make this a refinement scan. A newly non-zero coefficient can only
             // have size 1 there, so symbol 0x02, run 0 and size 2, is invalid.
             t->ahal = 0x10;
             t->data = Written([](BitWriter* w) { PutAc(w, 0x02); w->Put(1, 2); });
         },
         21},
        {"progressive frame of two components",
         [](Tile* t) { *t = Progressive(); t->components = {{1, 0x11, 0}, {2, 0x11, 0}}; t->outSize = 1024; }, -23},
        {"progressive frame of four components",
         [](Tile* t) { *t = Progressive(); t->components.assign(4, {1, 0x11, 0}); t->outSize = 1024; }, -23},
        {"progressive chroma 1x1 under 2x3",
         [](Tile* t) {
             *t = Progressive();
             t->components = {{1, 0x23, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
             // Factors 2x3 give an MCU of 16 x 24 samples, and this room holds a whole one in
             // three components although the frame is only 16 lines high. The refusal therefore
             // comes from the factors.
             t->outSize = 16 * 24 * 3;
         },
         21},
        {"progressive component 2x1 under 3x1",
         [](Tile* t) {
             *t = Progressive();
             t->components = {{1, 0x31, 0}, {2, 0x21, 0}, {3, 0x21, 0}};
             // Factors 3x1 give MCUs of 24 x 8, and two rows of them cover the 16 lines, so 24 *
             // 16 * 3 bytes is enough for full MCUs. A width ratio of 3 to 2 is not a whole
             // number.
             t->outSize = 16 * 24 * 3;
         },
         21},
        {"progressive output one byte short", [](Tile* t) { *t = Progressive(); t->outSize = 255; }, 27},
        {"progressive frame beyond the store limit",
         [](Tile* t) { *t = Progressive(); t->width = 65535; t->height = 65535; t->outSize = 0xFFFFFFFF; }, 27},
        {"progressive tile without quantisation table",
         [](Tile* t) { *t = Progressive(); t->components[0].quant = 3; }, 21},
    };
    return cases;
}

// The flat table set of the hand-made tiles.
void FillFlatSet(TableSet* set)
{
    StreamWriter w;
    w.FlatTables();
    w.Dqt(0, 1);
    w.Eoi();
    // An ASSERT macro needs a function that returns void, so the set is filled through a pointer
    // instead of being returned. A failure leaves this helper but not the test that called it.
    ASSERT_EQ(set->Parse(w.bytes), 0);
}

// Decodes into a guarded buffer; checks the code is one the decoder gives and
// that nothing lands beyond outSize. Large outSize values get a small buffer:
// the decoder must refuse them before writing.
int32_t GuardedDecode(const Bytes& tile, JpegTableSet* set, uint32_t outSize, int32_t samplingByte,
                      int32_t convertOpacity, bool* untouched)
{
    // Above 1 MiB the buffer has 64 bytes of room while the decoder is still told the full
    // outSize. Such a size may only be used with a tile that has to be refused.
    const uint32_t room = outSize > (1u << 20) ? 64 : outSize;
    // The 64 bytes after the room are the guard. Everything starts as 0xCD, so both checks below
    // can find writes by looking for bytes that changed.
    std::vector<uint8_t> buffer(room + 64, 0xCD);
    MemoryStream stream(tile);
    int16_t tableValues[5][256] = {};
    int16_t* const tables[5] = {tableValues[0], tableValues[1], tableValues[2], tableValues[3], tableValues[4]};
    int32_t code = DecodeJpegTile(stream.handle, set, buffer.data(), outSize, samplingByte, tables,
                                  convertOpacity);
    // Accepts any code the decoder may give, partial results included. Callers that expect one
    // particular code compare the returned value themselves.
    EXPECT_TRUE(code == 0 || code == kJpegPartial || code == 21 || code == 27 || code == -23) << code;
    for (uint32_t i = room; i < buffer.size(); i++)
        if (buffer[i] != 0xCD) {
            ADD_FAILURE() << "byte " << i << " written beyond outSize " << outSize;
            // The first stray byte is enough; going on would report up to 64 failures for one
            // decode.
            break;
        }
    *untouched = true;
    // Covers only the room before the guard. The result is handed to the caller, because a tile
    // that fails midway may rightly have written some samples.
    for (uint32_t i = 0; i < room; i++)
        *untouched = *untouched && buffer[i] == 0xCD;
    return code;
}

}  // namespace

// Runs every row of the table against a fresh Tile and a fresh table set, so tables that one tile
// brings along cannot reach the next case.
TEST(JpegHostile, RefusedStructures)
{
    for (const HostileCase& c : HostileCases()) {
        Tile tile;
        c.change(&tile);
        // Taken before the table set exists and checked after the inner block has destroyed it.
        // The set's own allocations thus have to be gone as well, not just those of the decode.
        LiveCounts counts;
        {
            TableSet set;
            FillFlatSet(&set);
            bool untouched = false;
            EXPECT_EQ(GuardedDecode(tile.Build(), &set.set, tile.outSize, tile.samplingByte, tile.convertOpacity,
                                    &untouched),
                      c.code)
                << c.name;
            if (c.code != 0 && c.untouched) {
                EXPECT_TRUE(untouched) << c.name << ": refused tiles write nothing";
            }
        }
        counts.Check(c.name);
    }
}

// The tile is the default one, which decodes with code 0 when the flat set is given, so the
// missing set is what earns the 21 here.
TEST(JpegHostile, NullTableSetIsRefused)
{
    const Bytes tile = Tile().Build();
    MemoryStream stream(tile);
    uint8_t out[256];
    EXPECT_EQ(DecodeJpegTile(stream.handle, nullptr, out, sizeof(out), 0x11, nullptr, 0), 21);
}

namespace {

// Tiles from libjpeg-turbo with their tables inside: baseline with restarts
// and progressive.
std::vector<std::pair<Bytes, uint32_t>> EncoderTiles()
{
    // A fixed formula gives the same picture on every run, with detail in all three channels. For
    // x 3, y 2, c 1 it is 27 + 10 + 70 + 6 * 7 = 149; larger sums wrap to one byte.
    fixture::PixelImage picture = fixture::MakePixels(
        32, 32, 3, [](int x, int y, int c) { return (x * 9 + y * 5 + c * 70 + (x * y) % 13 * 7) & 0xFF; });
    fixture::JpegOptions baseline;
    baseline.tablesInTile = true;
    baseline.restartInterval = 2;
    // The first component is sampled 2x2 and the others 1x1, which is why the tests pass sampling
    // byte 0x22 for these tiles.
    baseline.sampling = {{2, 2}, {1, 1}, {1, 1}};
    // Copied after the other options are set, so the progressive tile shares the sampling and
    // carries its tables too. Only the coding mode and the restarts differ.
    fixture::JpegOptions progressive = baseline;
    progressive.progressive = true;
    progressive.restartInterval = 0;
    return {{fixture::EncodeJpegTile(picture, baseline), 32 * 32 * 3},
            {fixture::EncodeJpegTile(picture, progressive), 32 * 32 * 3}};
}

}  // namespace

// Cuts each encoder tile at every length from 0 up to one byte short, then decodes it whole. The
// whole tile must give 0, which shows that the failures come from the cut.
TEST(JpegHostile, EveryTruncationFailsCleanly)
{
    for (const auto& [tile, outSize] : EncoderTiles()) {
        ASSERT_FALSE(tile.empty());
        LiveCounts counts;
        for (size_t length = 0; length < tile.size(); length++) {
            // An empty set for each cut, so the tables can only come from the bytes that are left
            // and not from an earlier, longer or shorter decode.
            JpegTableSet set{};
            bool untouched = false;
            Bytes cut(tile.begin(), tile.begin() + length);
            // Only the EOI may go: the tile's last block ends before it.
            const int32_t code = GuardedDecode(cut, &set, outSize, 0x22, 0, &untouched);
            // For a tile of 700 bytes, lengths 0 to 697 must fail, while 698 and 699 lose only the
            // EOI or half of it and must succeed. Adding 2 on the left avoids subtracting from an
            // unsigned size.
            if (length + 2 < tile.size())
                EXPECT_NE(code, 0) << length;
            else
                EXPECT_EQ(code, 0) << length;
            ReleaseJpegTableSets(&set, 1);
        }
        JpegTableSet set{};
        bool untouched = false;
        EXPECT_EQ(GuardedDecode(tile, &set, outSize, 0x22, 0, &untouched), 0);
        ReleaseJpegTableSets(&set, 1);
        counts.Check();
    }
}

TEST(JpegHostile, RandomBytesAndCorruptionFailCleanly)
{
    // The seed is fixed and the standard defines the output of mt19937, so a failing case comes
    // back on the next run. Both tiles draw from this one generator, so adding or removing a draw
    // changes every case after it.
    std::mt19937 random(20240611);
    LiveCounts counts;
    for (const auto& [tile, outSize] : EncoderTiles()) {
        // Where the first scan's data starts: just past its SOS header.
        size_t scanData = 0;
        // The bound i + 3 keeps the two length bytes behind the marker inside the tile.
        for (size_t i = 0; i + 3 < tile.size(); i++)
            if (tile[i] == 0xFF && tile[i + 1] == 0xDA) {
                // The segment length counts its own two bytes but not the marker. With the marker
                // at 600 and a length of 12, the data starts at 600 + 2 + 12 = 614.
                scanData = i + 2 + (tile[i + 2] << 8 | tile[i + 3]);
                break;
            }
        // Zero means that no SOS was found; the first kind of case below would then have no
        // headers to keep.
        ASSERT_GT(scanData, 0u);
        for (int seed = 0; seed < 400; seed++) {
            Bytes bytes;
            // The kind follows seed % 3 and the sampling byte seed % 2, so over six seeds each
            // kind meets both sampling bytes. Seed 0 and seed 3, for example, both give random
            // entropy data, once with 0x11 and once with 0x22.
            switch (seed % 3) {
            case 0: {   // random entropy data after valid headers
                bytes.assign(tile.begin(), tile.begin() + scanData);
                size_t n = random() % 400;
                for (size_t i = 0; i < n; i++)
                    bytes.push_back(static_cast<uint8_t>(random()));
                break;
            }
            case 1: {   // a few bytes anywhere replaced
                bytes = tile;
                // One to four changes, at positions that may repeat. Headers, tables and entropy
                // data can all be hit.
                int changes = 1 + random() % 4;
                for (int i = 0; i < changes; i++)
                    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
                break;
            }
            default: {  // nothing but random bytes behind an SOI
                bytes = {0xFF, 0xD8};
                // About one byte in four is forced to 0xFF, so that marker prefixes turn up far
                // more often than in evenly random bytes.
                size_t n = random() % 200;
                for (size_t i = 0; i < n; i++)
                    bytes.push_back(static_cast<uint8_t>(random() % 4 ? random() : 0xFF));
                break;
            }
            }
            JpegTableSet set{};
            bool untouched = false;
            // The code is not compared with a fixed value, since a changed tile may still decode.
            // GuardedDecode itself checks that the code is a known one and that the guard is
            // intact.
            GuardedDecode(bytes, &set, outSize, seed % 2 ? 0x22 : 0x11, 0, &untouched);
            ReleaseJpegTableSets(&set, 1);
        }
    }
    counts.Check();
}

// Repeats the same decode while making the first, then the second, then each later allocation
// fail, until one run gets through. If a decode made six allocations, runs 1 to 6 would have to
// return 27 and run 7 would return 0.
TEST(JpegHostile, FailingAllocationsGive27AndReleaseEverything)
{
    for (const auto& [tile, outSize] : EncoderTiles()) {
        int failures = 0;
        for (int nth = 1; nth < 200; nth++) {
            // Counted afresh for each run, so a leak is reported for the very allocation whose
            // failure caused it.
            LiveCounts counts;
            JpegTableSet set{};
            bool untouched = false;
            W32FailGlobalAllocAt(nth);
            int32_t code = GuardedDecode(tile, &set, outSize, 0x22, 0, &untouched);
            // Switched off before the release and the check, and before the next run sets up, so
            // the failure can strike only within GuardedDecode.
            W32FailGlobalAllocAt(0);
            ReleaseJpegTableSets(&set, 1);
            counts.Check();
            if (code == 0)
                break;   // the nth allocation was never reached
            EXPECT_EQ(code, 27) << nth;
            failures++;
        }
        // At least four runs must have failed. Otherwise the loop could end at once with success
        // and the test would pass without having exercised any failure path.
        EXPECT_GT(failures, 3);
    }
}
