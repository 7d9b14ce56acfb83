// JPEG table streams: DHT and DQT marker segments read into the slots of a
// JpegTableSet, the Huffman decoding tables derived once per table, and the
// parse of a whole JPEG-tables blob. Every count is checked against the
// segment and the table sizes before it addresses memory.
#include "jpeg/jpeg_internal.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Puts block into slot, freeing the table it replaces: the last definition wins.
void StoreInSlot(HGLOBAL* slot, HGLOBAL block)
{
    if (*slot)
        GlobalFree(*slot);
    *slot = block;
}

// count (a power of two) entries of one value.
inline void FillEntries(uint32_t* entries, uint32_t count, uint32_t value)
{
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
        for (uint32_t i = 0; i < count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i), v);
        return;
    }
#endif
    for (uint32_t i = 0; i < count; i++)
        entries[i] = value;
}

}  // namespace

int32_t BuildHuffmanDecoder(HuffmanTable* table, int32_t valueCount)
{
    int32_t entry = 0;
    uint32_t code = 0;

    if (valueCount <= 0 || valueCount > kMaxHuffmanValues)
        return FPX_FAIL(kJpegMalformed);

    // Figure C.1: code lengths, one entry per code (the terminating zero only
    // when there is room; the code generation below counts entries instead).
    for (int32_t length = 1; length <= kMaxCodeLength; length++)
        for (int32_t i = 0; i < table->bits[length - 1]; i++)
            table->huffSize[entry++] = static_cast<uint8_t>(length);
    if (entry < kMaxHuffmanValues)
        table->huffSize[entry] = 0;

    // Figure C.2: canonical codes. A length whose codes run past 2^length
    // over-subscribes the code space; such a table is refused here so that
    // decoding never indexes beyond its values.
    entry = 0;
    for (int32_t length = 1; length <= kMaxCodeLength; length++) {
        for (int32_t i = 0; i < table->bits[length - 1]; i++)
            table->huffCode[entry++] = static_cast<uint16_t>(code++);
        if (code > (1u << length))
            return FPX_FAIL(kJpegMalformed);
        code <<= 1;
    }

    // Figure F.15: per-length decoding tables.
    entry = 0;
    for (int32_t length = 1; length <= kMaxCodeLength; length++) {
        int32_t count = table->bits[length - 1];
        if (count == 0) {
            table->maxCode[length - 1] = -1;
            table->minCode[length - 1] = 0;
            table->valPtr[length - 1] = 0;
            continue;
        }
        table->valPtr[length - 1] = static_cast<int16_t>(entry);
        table->minCode[length - 1] = static_cast<int16_t>(table->huffCode[entry]);
        entry += count - 1;
        table->maxCode[length - 1] = table->huffCode[entry];
        entry++;
    }

    // Lookahead: every code of up to kLookaheadBits bits fills the patterns it
    // begins. Canonical codes without over-subscription make this what Figure
    // F.16 gives for each pattern: no shorter length matches a prefix of a
    // longer code, and a pattern no such code begins needs more bits. Where
    // the magnitude bits that follow the code fit the pattern too, the entry
    // also carries their EXTENDed value (F.12), one for each bit pattern.
    // The codes' patterns follow one another from 0 up, so each entry is
    // written once: the codes' runs, then zeros for the longer codes.
    uint32_t* lookahead = table->lookahead;
    uint32_t filled = 0;
    for (int32_t k = 0; k < valueCount; k++) {
        int32_t length = table->huffSize[k];
        if (length > kLookaheadBits)
            break;   // sizes ascend
        uint32_t symbol = HuffmanValues(table)[k];
        int32_t size = static_cast<int32_t>(symbol & 15);
        int32_t spare = kLookaheadBits - length;
        uint32_t first = static_cast<uint32_t>(table->huffCode[k]) << spare;
        uint32_t count = 1u << spare;
        uint32_t entry = symbol << kFastSymbolShift | static_cast<uint32_t>(length) << kFastCodeLengthShift;
        if (first > filled)
            std::memset(lookahead + filled, 0, (first - filled) * sizeof(uint32_t));
        filled = first + count;
        if (size > spare) {
            FillEntries(lookahead + first, count, entry | static_cast<uint32_t>(length));
            continue;
        }
        entry |= static_cast<uint32_t>(length + size);
        if (size != 0)
            entry |= kFastCoefficient;
        else if ((symbol >> 4) != 15)
            entry |= kFastEndOfBlock;
        if (symbol <= 15)
            entry |= kFastDcValue;
        if (size == 0) {
            FillEntries(lookahead + first, count, entry);
            continue;
        }
        // The magnitude bits follow the code; each of their patterns covers
        // 2^shift entries. EXTEND as ExtendValue computes it.
        const int32_t shift = spare - size;
        const int32_t patterns = 1 << size;
        const int32_t half = patterns >> 1;
        uint32_t* run = lookahead + first;
        int32_t m = 0;
#if defined(__SSE2__)
        if (shift == 0) {
            // Four magnitudes at a time (their count is a power of two).
            const __m128i step = _mm_set1_epi32(4);
            const __m128i halves = _mm_set1_epi32(half);
            const __m128i offsets = _mm_set1_epi32(patterns - 1);
            const __m128i entries = _mm_set1_epi32(static_cast<int32_t>(entry));
            __m128i magnitudes = _mm_setr_epi32(0, 1, 2, 3);
            for (; m + 4 <= patterns; m += 4) {
                __m128i values =
                    _mm_sub_epi32(magnitudes, _mm_and_si128(_mm_cmplt_epi32(magnitudes, halves), offsets));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(run + m),
                                 _mm_or_si128(entries, _mm_slli_epi32(values, kFastValueShift)));
                magnitudes = _mm_add_epi32(magnitudes, step);
            }
        }
#endif
        const uint32_t repeat = 1u << shift;
        for (; m < patterns; m++)
            FillEntries(run + m * repeat, repeat,
                        entry | static_cast<uint32_t>(m < half ? m + 1 - patterns : m) << kFastValueShift);
    }
    if (filled < (1u << kLookaheadBits))
        std::memset(lookahead + filled, 0, ((1u << kLookaheadBits) - filled) * sizeof(uint32_t));
    return kJpegOk;
}

namespace {

// The bytes of a segment after its length field; a length below 2 (shorter
// than the field itself) or one that cannot be read is malformed.
int32_t ReadSegmentRemainder(ZavHandle stream, int32_t* remaining)
{
    uint16_t segmentLength = 0;

    if (ReadWord(stream, &segmentLength) || segmentLength < 2)
        return FPX_FAIL(kJpegMalformed);
    *remaining = segmentLength - 2;
    return kJpegOk;
}

}  // namespace

namespace {

// One Huffman table of a DHT segment as stored.
struct HuffmanDefinition {
    uint8_t classAndDestination;
    uint8_t bits[16];
    int32_t valueCount;
    uint8_t values[kMaxHuffmanValues];
};

int32_t HuffmanSlotOf(const HuffmanDefinition& d)
{
    return 4 * (d.classAndDestination >> 4) + (d.classAndDestination & 15);
}

// The tables of a DHT segment, each handed to store(definition) as it is
// read; the first failure (of the segment or of store) ends it.
template <typename Store>
int32_t ReadHuffmanSegment(ZavHandle stream, Store store)
{
    int32_t remaining = 0;

    if (ReadSegmentRemainder(stream, &remaining))
        return FPX_FAIL(kJpegMalformed);

    do {
        HuffmanDefinition d;
        d.valueCount = 0;
        // Each table takes its class byte, 16 counts and its values.
        if (remaining < 17)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, &d.classAndDestination, 1) != 1)
            return FPX_FAIL(kJpegMalformed);
        if ((d.classAndDestination >> 4) > 1 || (d.classAndDestination & 15) > 3)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, d.bits, 16) != 16)
            return FPX_FAIL(kJpegMalformed);
        for (int32_t i = 0; i < 16; i++)
            d.valueCount += d.bits[i];
        // The decoding tables hold 256 codes, and a table without codes can
        // decode nothing; neither may claim more bytes than the segment has.
        if (d.valueCount == 0 || d.valueCount > kMaxHuffmanValues || 17 + d.valueCount > remaining)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, d.values, d.valueCount) != d.valueCount)
            return FPX_FAIL(kJpegMalformed);
        int32_t code = store(d);
        if (code)
            return code;
        remaining -= 17 + d.valueCount;
    } while (remaining != 0);
    return kJpegOk;
}

// The tables of a DQT segment, each handed to store(table) as it is read.
template <typename Store>
int32_t ReadQuantSegment(ZavHandle stream, Store store)
{
    int32_t remaining = 0;

    if (ReadSegmentRemainder(stream, &remaining))
        return FPX_FAIL(kJpegMalformed);

    do {
        uint8_t precisionAndDestination = 0;
        QuantTable table;
        std::memset(&table, 0, sizeof table);

        if (remaining < 1)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, &precisionAndDestination, 1) != 1)
            return FPX_FAIL(kJpegMalformed);
        remaining -= 1;
        const int32_t precision = precisionAndDestination >> 4;
        const int32_t destination = precisionAndDestination & 15;
        // Only four quantisation slots exist.
        if (destination > 3)
            return FPX_FAIL(kJpegMalformed);
        const int32_t tableBytes = precision == 0 ? 64 : 128;
        if (remaining < tableBytes)
            return FPX_FAIL(kJpegMalformed);
        remaining -= tableBytes;
        for (int32_t i = 0; i < 64; i++) {
            if (precision == 0) {
                uint8_t value = 0;
                if (ReadBytes(stream, &value, 1) != 1)
                    return FPX_FAIL(kJpegMalformed);
                table.values[i] = value;
            } else if (ReadWord(stream, &table.values[i])) {
                return FPX_FAIL(kJpegMalformed);
            }
        }
        table.destination = static_cast<uint8_t>(destination);
        table.precision = static_cast<uint8_t>(precision);
        int32_t code = store(table);
        if (code)
            return code;
    } while (remaining != 0);
    return kJpegOk;
}

// A Huffman table's block bytes: the fixed part as BuildHuffmanDecoder fills
// it from zeros, then the values.
int32_t BuildHuffmanEntry(HuffmanEntry* entry, const HuffmanDefinition& d)
{
    // BuildHuffmanDecoder writes every lookahead entry itself.
    std::memset(&entry->table, 0, offsetof(HuffmanTable, lookahead));
    entry->table.classAndDestination = d.classAndDestination;
    std::memcpy(entry->table.bits, d.bits, sizeof d.bits);
    std::memcpy(entry->values, d.values, static_cast<size_t>(d.valueCount));
    return BuildHuffmanDecoder(&entry->table, d.valueCount);
}

bool SameHuffman(const HuffmanTable* table, int32_t valueCount, const HuffmanDefinition& d)
{
    return table->classAndDestination == d.classAndDestination && valueCount == d.valueCount &&
           std::memcmp(table->bits, d.bits, sizeof d.bits) == 0 &&
           std::memcmp(HuffmanValues(table), d.values, static_cast<size_t>(d.valueCount)) == 0;
}

int32_t ValueCount(const HuffmanTable* table)
{
    int32_t count = 0;
    for (int32_t i = 0; i < 16; i++)
        count += table->bits[i];
    return count;
}

// The block a set's slot holds for a table its segment stored as given.
HGLOBAL TableBlock(const void* table, uint32_t bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* target = block ? GlobalLock(block) : nullptr;
    if (!target) {
        if (block)
            GlobalFree(block);
        return 0;
    }
    std::memcpy(target, table, bytes);
    GlobalUnlock(block);
    return block;
}

// The block a slot holds for a Huffman definition, its decoder built; 0 and
// *code when it cannot be had or the definition builds no decoder.
HGLOBAL HuffmanBlock(const HuffmanDefinition& d, int32_t* code)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kHuffmanFixedBytes + static_cast<uint32_t>(d.valueCount));
    if (!block) {
        *code = FPX_FAIL(kJpegNoMemory);
        return 0;
    }
    HuffmanEntry* entry = static_cast<HuffmanEntry*>(GlobalLock(block));
    *code = entry ? BuildHuffmanEntry(entry, d) : FPX_FAIL(kJpegNoMemory);
    if (entry)
        GlobalUnlock(block);
    if (*code) {
        GlobalFree(block);
        return 0;
    }
    return block;
}

}  // namespace

int32_t ReadHuffmanTables(ZavHandle stream, HGLOBAL* huffmanSlots)
{
    return ReadHuffmanSegment(stream, [huffmanSlots](const HuffmanDefinition& d) {
        int32_t code = kJpegOk;
        HGLOBAL block = HuffmanBlock(d, &code);
        if (!block)
            return code;
        StoreInSlot(&huffmanSlots[HuffmanSlotOf(d)], block);
        return kJpegOk;
    });
}

int32_t ReadQuantTables(ZavHandle stream, HGLOBAL* quantSlots)
{
    return ReadQuantSegment(stream, [quantSlots](const QuantTable& table) {
        HGLOBAL block = TableBlock(&table, sizeof table);
        if (!block)
            return FPX_FAIL(kJpegNoMemory);
        StoreInSlot(&quantSlots[table.destination], block);
        return kJpegOk;
    });
}

int32_t ReadOwnHuffmanTables(ZavHandle stream, JpegWorkspace* workspace)
{
    return ReadHuffmanSegment(stream, [workspace](const HuffmanDefinition& d) {
        const int32_t slot = HuffmanSlotOf(d);
        const int32_t current = workspace->current[slot];
        // The slot's latest table first, then the one before it.
        for (int32_t e : {current, current ^ 1}) {
            if ((workspace->built[slot] >> e & 1) &&
                SameHuffman(&workspace->huffman[slot][e].table, workspace->valueCount[slot][e], d)) {
                workspace->current[slot] = static_cast<uint8_t>(e);
                workspace->defined |= 1u << (kDcSlot + slot);
                return kJpegOk;
            }
        }
        // Built into the other entry: a table that fails leaves the latest one.
        const int32_t e = current ^ 1;
        workspace->built[slot] &= static_cast<uint8_t>(~(1u << e));
        int32_t code = BuildHuffmanEntry(&workspace->huffman[slot][e], d);
        if (code)
            return code;
        workspace->built[slot] |= static_cast<uint8_t>(1u << e);
        workspace->valueCount[slot][e] = static_cast<uint16_t>(d.valueCount);
        workspace->current[slot] = static_cast<uint8_t>(e);
        workspace->defined |= 1u << (kDcSlot + slot);
        return kJpegOk;
    });
}

int32_t ReadOwnQuantTables(ZavHandle stream, JpegWorkspace* workspace)
{
    return ReadQuantSegment(stream, [workspace](const QuantTable& table) {
        workspace->quant[table.destination] = table;
        workspace->defined |= 1u << (kQuantSlot + table.destination);
        return kJpegOk;
    });
}

namespace {

// The table the workspace's tile defined for slot, and its block's bytes.
const void* DefinedTable(const JpegWorkspace* workspace, int32_t slot, uint32_t* bytes)
{
    if (slot >= kQuantSlot) {
        *bytes = sizeof(QuantTable);
        return &workspace->quant[slot - kQuantSlot];
    }
    const int32_t e = workspace->current[slot];
    *bytes = kHuffmanFixedBytes + workspace->valueCount[slot][e];
    return &workspace->huffman[slot][e];
}

}  // namespace

void SeeDefinedTables(const JpegWorkspace* workspace, JpegTables* tables)
{
    for (int32_t slot = 0; slot < kTableSlots; slot++)
        if (workspace->defined >> slot & 1) {
            uint32_t bytes = 0;
            tables->slots[slot] = DefinedTable(workspace, slot, &bytes);
        }
}

uint32_t JpegWorkspaceBytes()
{
    return sizeof(JpegWorkspace);
}

void ReleaseJpegWorkspace(JpegWorkspace* workspace)
{
    if (!workspace)
        return;
    if (workspace->coefficientHandle) {
        GlobalUnlock(workspace->coefficientHandle);
        GlobalFree(workspace->coefficientHandle);
    }
    if (workspace->sampleHandle) {
        GlobalUnlock(workspace->sampleHandle);
        GlobalFree(workspace->sampleHandle);
    }
    workspace->coefficientHandle = workspace->sampleHandle = 0;
    workspace->coefficients = nullptr;
    workspace->samples = nullptr;
    workspace->coefficientBytes = workspace->sampleBytes = 0;
}

uint32_t DefinedJpegTables(const JpegWorkspace* workspace)
{
    return workspace->defined;
}

bool SameDefinedTable(const JpegWorkspace* workspace, int32_t slot, const void* table)
{
    if (!table)
        return false;
    if (slot >= kQuantSlot)
        return std::memcmp(&workspace->quant[slot - kQuantSlot], table, sizeof(QuantTable)) == 0;
    const HuffmanTable* other = static_cast<const HuffmanTable*>(table);
    const int32_t e = workspace->current[slot];
    const HuffmanTable& own = workspace->huffman[slot][e].table;
    const int32_t valueCount = workspace->valueCount[slot][e];
    return other->classAndDestination == own.classAndDestination && ValueCount(other) == valueCount &&
           std::memcmp(other->bits, own.bits, sizeof own.bits) == 0 &&
           std::memcmp(HuffmanValues(other), workspace->huffman[slot][e].values, static_cast<size_t>(valueCount)) == 0;
}

namespace {

// A Huffman slot's JpegDefinedTable: class, counts, then the values.
constexpr size_t kDefinedValues = 17;
static_assert(kDefinedValues + kMaxHuffmanValues <= sizeof(JpegDefinedTable), "a Huffman table fits");
static_assert(sizeof(QuantTable) <= sizeof(JpegDefinedTable), "a quantisation table fits");

HuffmanDefinition DefinitionOf(const JpegDefinedTable* table)
{
    HuffmanDefinition d;
    d.classAndDestination = table->bytes[0];
    std::memcpy(d.bits, table->bytes + 1, 16);
    d.valueCount = 0;
    for (int32_t i = 0; i < 16; i++)
        d.valueCount += d.bits[i];
    std::memcpy(d.values, table->bytes + kDefinedValues, static_cast<size_t>(d.valueCount));
    return d;
}

}  // namespace

void CopyDefinedTable(const JpegWorkspace* workspace, int32_t slot, JpegDefinedTable* table)
{
    if (slot >= kQuantSlot) {
        std::memcpy(table->bytes, &workspace->quant[slot - kQuantSlot], sizeof(QuantTable));
        return;
    }
    const int32_t e = workspace->current[slot];
    const HuffmanEntry& entry = workspace->huffman[slot][e];
    table->bytes[0] = entry.table.classAndDestination;
    std::memcpy(table->bytes + 1, entry.table.bits, 16);
    std::memcpy(table->bytes + kDefinedValues, entry.values, workspace->valueCount[slot][e]);
}

bool SameDefinedTables(int32_t slot, const JpegDefinedTable* a, const JpegDefinedTable* b)
{
    if (slot >= kQuantSlot)
        return std::memcmp(a->bytes, b->bytes, sizeof(QuantTable)) == 0;
    const HuffmanDefinition d = DefinitionOf(a);
    return std::memcmp(a->bytes, b->bytes, kDefinedValues + static_cast<size_t>(d.valueCount)) == 0;
}

int32_t KeepDefinedTable(JpegTableSet* set, int32_t slot, const JpegDefinedTable* table)
{
    HGLOBAL block = 0;
    if (slot >= kQuantSlot) {
        QuantTable quant;
        std::memcpy(&quant, table->bytes, sizeof quant);
        if (set->slots[slot]) {
            const void* held = GlobalLock(set->slots[slot]);
            const bool same = held && std::memcmp(held, &quant, sizeof quant) == 0;
            if (held)
                GlobalUnlock(set->slots[slot]);
            if (same)
                return kJpegOk;
        }
        block = TableBlock(&quant, sizeof quant);
    } else {
        const HuffmanDefinition d = DefinitionOf(table);
        if (set->slots[slot]) {
            const HuffmanTable* held = static_cast<const HuffmanTable*>(GlobalLock(set->slots[slot]));
            const bool same = held && SameHuffman(held, ValueCount(held), d);
            if (held)
                GlobalUnlock(set->slots[slot]);
            if (same)
                return kJpegOk;
        }
        // Built once where it was defined; built again here from the same bytes.
        int32_t code = kJpegOk;
        block = HuffmanBlock(d, &code);
    }
    if (!block)
        return FPX_FAIL(kJpegNoMemory);
    StoreInSlot(&set->slots[slot], block);
    return kJpegOk;
}

int32_t KeepDefinedTables(JpegTableSet* set, const JpegWorkspace* workspace)
{
    for (int32_t slot = 0; slot < kTableSlots; slot++) {
        if (!(workspace->defined >> slot & 1))
            continue;
        uint32_t bytes = 0;
        const void* table = DefinedTable(workspace, slot, &bytes);
        if (set->slots[slot]) {
            const void* held = GlobalLock(set->slots[slot]);
            const bool same = SameDefinedTable(workspace, slot, held);
            if (held)
                GlobalUnlock(set->slots[slot]);
            if (same)
                continue;
        }
        HGLOBAL block = TableBlock(table, bytes);
        if (!block)
            return FPX_FAIL(kJpegNoMemory);
        StoreInSlot(&set->slots[slot], block);
    }
    return kJpegOk;
}

int32_t LockJpegTables(const JpegTableSet* set, JpegTables* tables)
{
    std::memset(tables, 0, sizeof *tables);
    for (int32_t slot = 0; slot < kTableSlots; slot++) {
        if (!set->slots[slot])
            continue;
        tables->slots[slot] = GlobalLock(set->slots[slot]);
        if (!tables->slots[slot]) {
            UnlockJpegTables(set, tables);
            return FPX_FAIL(kJpegNoMemory);
        }
    }
    return kJpegOk;
}

void UnlockJpegTables(const JpegTableSet* set, JpegTables* tables)
{
    for (int32_t slot = 0; slot < kTableSlots; slot++)
        if (tables->slots[slot]) {
            GlobalUnlock(set->slots[slot]);
            tables->slots[slot] = nullptr;
        }
}

int32_t ParseJpegTables(HGLOBAL* huffmanSlots, HGLOBAL* quantSlots, ZavHandle stream)
{
    // Every pass consumes at least one word of the blob, so the loop ends with it.
    for (;;) {
        uint16_t marker = 0;
        int32_t code = kJpegOk;

        if (ReadWord(stream, &marker))
            return FPX_FAIL(kJpegMalformed);
        switch (marker) {
        case 0xFFC4:
            code = ReadHuffmanTables(stream, huffmanSlots);
            break;
        case 0xFFDB:
            code = ReadQuantTables(stream, quantSlots);
            break;
        case 0xFFD8:
            break;
        case 0xFFD9:
            return kJpegOk;
        default:
            return FPX_FAIL(kJpegMalformed);
        }
        if (code)
            return code;
    }
}

void ReleaseJpegTableSets(JpegTableSet* sets, int32_t count)
{
    if (!sets)
        return;
    for (int32_t i = 0; i < count; i++)
        for (int32_t slot = 0; slot < kTableSlots; slot++)
            if (sets[i].slots[slot]) {
                GlobalFree(sets[i].slots[slot]);
                sets[i].slots[slot] = 0;
            }
}
