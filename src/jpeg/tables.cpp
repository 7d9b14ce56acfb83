// JPEG table streams: DHT and DQT marker segments read into the slots of a
// JpegTableSet, the Huffman decoding tables derived once per table, and the
// parse of a whole JPEG-tables blob. Every count is checked against the
// segment and the table sizes before it addresses memory.
#include "jpeg/jpeg_internal.h"

#include <cstring>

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

int32_t ReadHuffmanTables(ZavHandle stream, HGLOBAL* huffmanSlots)
{
    int32_t remaining = 0;

    if (ReadSegmentRemainder(stream, &remaining))
        return FPX_FAIL(kJpegMalformed);

    do {
        int32_t code = kJpegOk;
        uint8_t classAndDestination = 0;
        uint8_t bits[16];
        int32_t valueCount = 0;
        HGLOBAL block = 0;
        HuffmanTable* table = nullptr;

        // Each table takes its class byte, 16 counts and its values.
        if (remaining < 17)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, &classAndDestination, 1) != 1)
            return FPX_FAIL(kJpegMalformed);
        if ((classAndDestination >> 4) > 1 || (classAndDestination & 15) > 3)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, bits, 16) != 16)
            return FPX_FAIL(kJpegMalformed);
        for (int32_t i = 0; i < 16; i++)
            valueCount += bits[i];
        // The decoding tables hold 256 codes, and a table without codes can
        // decode nothing; neither may claim more bytes than the segment has.
        if (valueCount == 0 || valueCount > kMaxHuffmanValues || 17 + valueCount > remaining)
            return FPX_FAIL(kJpegMalformed);

        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kHuffmanFixedBytes + static_cast<uint32_t>(valueCount));
        if (!block)
            return FPX_FAIL(kJpegNoMemory);
        table = static_cast<HuffmanTable*>(GlobalLock(block));
        if (!table) {
            code = FPX_FAIL(kJpegNoMemory);
            goto done;
        }
        table->classAndDestination = classAndDestination;
        std::memcpy(table->bits, bits, sizeof(bits));
        if (ReadBytes(stream, HuffmanValues(table), valueCount) != valueCount) {
            code = FPX_FAIL(kJpegMalformed);
            goto done;
        }
        code = BuildHuffmanDecoder(table, valueCount);

    done:
        if (table)
            GlobalUnlock(block);
        if (code) {
            GlobalFree(block);
            return code;
        }
        StoreInSlot(&huffmanSlots[4 * (classAndDestination >> 4) + (classAndDestination & 15)], block);
        remaining -= 17 + valueCount;
    } while (remaining != 0);
    return kJpegOk;
}

int32_t ReadQuantTables(ZavHandle stream, HGLOBAL* quantSlots)
{
    int32_t remaining = 0;

    if (ReadSegmentRemainder(stream, &remaining))
        return FPX_FAIL(kJpegMalformed);

    do {
        int32_t code = kJpegOk;
        uint8_t precisionAndDestination = 0;
        int32_t precision = 0;
        int32_t destination = 0;
        int32_t tableBytes = 0;
        HGLOBAL block = 0;
        QuantTable* table = nullptr;

        if (remaining < 1)
            return FPX_FAIL(kJpegMalformed);
        if (ReadBytes(stream, &precisionAndDestination, 1) != 1)
            return FPX_FAIL(kJpegMalformed);
        remaining -= 1;
        precision = precisionAndDestination >> 4;
        destination = precisionAndDestination & 15;
        // Only four quantisation slots exist.
        if (destination > 3)
            return FPX_FAIL(kJpegMalformed);
        tableBytes = precision == 0 ? 64 : 128;
        if (remaining < tableBytes)
            return FPX_FAIL(kJpegMalformed);
        remaining -= tableBytes;

        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(QuantTable));
        if (!block)
            return FPX_FAIL(kJpegNoMemory);
        table = static_cast<QuantTable*>(GlobalLock(block));
        if (!table) {
            code = FPX_FAIL(kJpegNoMemory);
            goto done;
        }
        for (int32_t i = 0; i < 64 && code == kJpegOk; i++) {
            if (precision == 0) {
                uint8_t value = 0;
                if (ReadBytes(stream, &value, 1) != 1)
                    code = FPX_FAIL(kJpegMalformed);
                table->values[i] = value;
            } else if (ReadWord(stream, &table->values[i])) {
                code = FPX_FAIL(kJpegMalformed);
            }
        }
        table->destination = static_cast<uint8_t>(destination);
        table->precision = static_cast<uint8_t>(precision);

    done:
        if (table)
            GlobalUnlock(block);
        if (code) {
            GlobalFree(block);
            return code;
        }
        StoreInSlot(&quantSlots[destination], block);
    } while (remaining != 0);
    return kJpegOk;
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
