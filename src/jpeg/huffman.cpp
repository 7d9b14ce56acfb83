// Huffman decoding of entropy-coded segments: the bit reader's byte fetch,
// symbol decoding, the baseline block decoder and resynchronisation at
// restart markers. Tables arrive validated from jpeg/tables.cpp, so decoding
// indexes them without further checks.
#include "jpeg/jpeg_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// T.81 Figure A.6: zig-zag position to natural position.
const uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

constexpr int32_t kMaxPadBits = 1 << 20;

// Appends zero bits after a stop; the buffer's low bits are zero already.
inline void PadBits(BitReader* reader)
{
    int32_t added = 64 - reader->bitsLeft;
    reader->padBits = reader->padBits > kMaxPadBits ? reader->padBits : reader->padBits + added;
    reader->bitsLeft = 64;
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (int32_t i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
#endif
}

// Some byte of v is 0xFF.
inline bool HasFillByte(uint64_t v)
{
    uint64_t x = ~v;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// One data unit at position: a byte other than 0xFF, or 0xFF (then any fill
// bytes) and the stuffed 0x00. Answers the data byte, or -1 when a marker
// (kept in stop) or the end (stop -1) comes instead.
inline int32_t LoadUnit(BitReader* reader)
{
    const uint8_t* data = reader->data;
    if (reader->position >= reader->size) {
        reader->stop = -1;
        return -1;
    }
    uint8_t byte = data[reader->position++];
    if (byte != 0xFF)
        return byte;
    uint8_t next = 0;
    do {
        if (reader->position >= reader->size) {
            reader->stop = -1;
            return -1;
        }
        next = data[reader->position++];
    } while (next == 0xFF);
    if (next != 0) {
        reader->stop = next;
        return -1;
    }
    return 0xFF;
}

}  // namespace

void ResetBitReader(BitReader* reader, ZavHandle stream)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t position = stream ? ZavStreamBytes(stream, &data, &size) : -1;

    std::memset(reader, 0, sizeof(*reader));
    reader->stream = stream;
    reader->data = data;
    reader->size = position < 0 ? 0 : size;
    reader->position = position < 0 ? 0 : (static_cast<uint32_t>(position) > size ? size : position);
    reader->start = reader->position;
}

void FillBitReader(BitReader* reader)
{
    // Bytes go in below the bits held, into zeros.
    reader->buffer &= reader->bitsLeft > 0 ? ~0ull << (64 - reader->bitsLeft) : 0;
    while (reader->bitsLeft <= 56) {
        if (reader->stop) {
            PadBits(reader);
            return;
        }
        // Whole bytes while none of them is 0xFF.
        if (reader->size - reader->position >= 8) {
            int32_t room = 64 - reader->bitsLeft;
            int32_t take = room >> 3;
            uint64_t top = LoadBigEndian64(reader->data + reader->position) >> (64 - 8 * take);
            if (!HasFillByte(top)) {
                reader->buffer |= top << (room - 8 * take);
                reader->bitsLeft += 8 * take;
                reader->position += take;
                reader->loaded += take;
                return;
            }
        }
        int32_t byte = LoadUnit(reader);
        if (byte < 0)
            continue;
        reader->buffer |= static_cast<uint64_t>(byte) << (56 - reader->bitsLeft);
        reader->bitsLeft += 8;
        reader->loaded++;
    }
}

void SettleBitReader(BitReader* reader)
{
    uint32_t position = reader->position;
    reader->marker = 0;
    reader->exhausted = 0;
    if (reader->stop && (reader->stopMet || reader->padBits > reader->bitsLeft)) {
        // A bit past the data was needed: the stop was met.
        reader->marker = reader->stop > 0 ? reader->stop : 0;
        reader->exhausted = reader->stop < 0;
    } else {
        // Bytes loaded but not yet touched go back: walk the units delivered.
        int32_t pad = reader->padBits < reader->bitsLeft ? reader->padBits : reader->bitsLeft;
        uint32_t units = reader->loaded - static_cast<uint32_t>((reader->bitsLeft - pad) >> 3);
        const uint8_t* data = reader->data;
        position = reader->start;
        while (units > 0) {
            const void* found = std::memchr(data + position, 0xFF, units);
            if (!found) {
                position += units;
                break;
            }
            uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data);
            units -= at - position;
            position = at;
            while (data[position] == 0xFF)
                position++;
            position++;   // the stuffed zero
            units--;
        }
    }
    if (reader->stream)
        SeekStream(reader->stream, static_cast<int32_t>(position), 0);
}

int32_t DecodeLongHuffman(uint16_t* symbol, const HuffmanTable* table, BitReader* reader)
{
    // Figure F.16 from the first length the lookahead does not cover; the
    // buffer holds at least 16 bits.
    int32_t length = kLookaheadBits + 1;
    int32_t code = static_cast<int32_t>(reader->buffer >> (64 - length));
    while (code > table->maxCode[length - 1]) {
        if (length == kMaxCodeLength) {
            reader->buffer <<= length;
            reader->bitsLeft -= length;
            return FPX_FAIL(kJpegUnsupported);
        }
        length++;
        code = static_cast<int32_t>(reader->buffer >> (64 - length));
    }
    reader->buffer <<= length;
    reader->bitsLeft -= length;
    // The table was built from canonical codes without over-subscription, so
    // a code that stops at this length lies between MINCODE and MAXCODE and the
    // index stays below the number of values.
    uint16_t index = static_cast<uint16_t>(code - static_cast<uint16_t>(table->minCode[length - 1]) +
                                           table->valPtr[length - 1]);
    *symbol = HuffmanValues(table)[index];
    return kJpegOk;
}

namespace {

// The bit reader's moving parts, held in registers through the blocks of one
// component of one MCU and given back to the reader around every slow fill.
struct Cursor {
    uint64_t buffer;
    int32_t bits;
    uint32_t position;
    uint32_t wideEnd;         // below it 8 bytes follow position and loading goes on; else 0
    const uint8_t* data;
};

inline void LoadCursor(Cursor* c, const BitReader* reader)
{
    c->buffer = reader->buffer;
    c->bits = reader->bitsLeft;
    c->position = reader->position;
    c->wideEnd = reader->stop == 0 && reader->size >= 8 ? reader->size - 7 : 0;
    c->data = reader->data;
}

inline void StoreCursor(const Cursor* c, BitReader* reader)
{
    // Bytes taken eight at a time hold no 0xFF: each is one data unit.
    reader->loaded += c->position - reader->position;
    reader->position = c->position;
    reader->buffer = c->buffer;
    reader->bitsLeft = c->bits;
}

void SlowFill(Cursor* c, BitReader* reader)
{
    StoreCursor(c, reader);
    FillBitReader(reader);
    LoadCursor(c, reader);
}

// Afterwards more than 55 bits are held. Eight bytes with no 0xFF among them
// go in whole: the bytes that fit count as loaded, and the leading bits of
// the next one land below them, where its own load puts the same bits again.
inline void Refill(Cursor* c, BitReader* reader)
{
    if (c->position < c->wideEnd) {
        uint64_t next = LoadBigEndian64(c->data + c->position);
        if (!HasFillByte(next)) {
            c->buffer |= next >> c->bits;
            c->position += static_cast<uint32_t>(63 - c->bits) >> 3;
            c->bits |= 56;
            return;
        }
    }
    SlowFill(c, reader);
}

inline void Consume(Cursor* c, int32_t count)
{
    c->buffer <<= count;
    c->bits -= count;
}

// The symbol of the code at the front, at least 16 bits held; entry is its
// lookahead entry. False for a code that matches no length up to 16 (its 16
// bits consumed), as DecodeHuffman.
inline bool DecodeSymbol(Cursor* c, const HuffmanTable* table, uint32_t entry, int32_t* symbol)
{
    if (entry != 0) {
        Consume(c, static_cast<int32_t>((entry >> kFastCodeLengthShift) & 15));
        *symbol = static_cast<int32_t>((entry >> kFastSymbolShift) & 0xFF);
        return true;
    }
    int32_t length = kLookaheadBits + 1;
    int32_t code = static_cast<int32_t>(c->buffer >> (64 - length));
    while (code > table->maxCode[length - 1]) {
        if (length == kMaxCodeLength) {
            Consume(c, length);
            return false;
        }
        length++;
        code = static_cast<int32_t>(c->buffer >> (64 - length));
    }
    Consume(c, length);
    // See DecodeLongHuffman: the index stays below the number of values.
    uint16_t index = static_cast<uint16_t>(code - static_cast<uint16_t>(table->minCode[length - 1]) +
                                           table->valPtr[length - 1]);
    *symbol = HuffmanValues(table)[index];
    return true;
}

// Sixteen plain stores (a call of memset of 128 bytes may become a string
// instruction, slow to start).
inline void ClearBlock(int16_t* block)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < 64; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// RECEIVE and EXTEND of a value of size 0..15.
inline int32_t ReceiveValue(Cursor* c, BitReader* reader, int32_t size)
{
    if (size == 0)
        return 0;
    if (c->bits < size)
        Refill(c, reader);
    uint32_t bits = static_cast<uint32_t>(c->buffer >> (64 - size));
    Consume(c, size);
    return ExtendValue(bits, size);
}

}  // namespace

int32_t DecodeBaselineBlocks(BitReader* reader, const HuffmanTable* dcTable, const HuffmanTable* acTable,
                             const QuantTable* quant, int16_t* blocks, int32_t count, int16_t* predictor)
{
    int32_t code = kJpegOk;
    Cursor c;
    const uint32_t* dcLookahead = dcTable->lookahead;
    const uint32_t* acLookahead = acTable->lookahead;
    const uint16_t* q = quant->values;
    int16_t dc = *predictor;

    LoadCursor(&c, reader);
    for (int32_t b = 0; b < count; b++) {
        int16_t* block = blocks + 64 * b;
        int32_t diff = 0;
        ClearBlock(block);

        if (c.bits < kMaxCodeLength)
            Refill(&c, reader);
        uint32_t entry = dcLookahead[c.buffer >> (64 - kLookaheadBits)];
        if (entry & kFastDcValue) {
            // Category 0..15, its bits in the look-up.
            Consume(&c, static_cast<int32_t>(entry & kFastLengthMask));
            diff = static_cast<int32_t>(entry) >> kFastValueShift;
        } else {
            int32_t category = 0;
            // DC categories stop at 11 for 8-bit samples; 16 and above would
            // not fit the EXTEND tables.
            if (!DecodeSymbol(&c, dcTable, entry, &category) || category > 15) {
                code = FPX_FAIL(kJpegUnsupported);
                goto done;
            }
            diff = ReceiveValue(&c, reader, category);
        }
        dc = static_cast<int16_t>(dc + diff);
        block[0] = static_cast<int16_t>(dc * static_cast<int32_t>(q[0]));

        for (int32_t k = 1;;) {
            if (c.bits < kMaxCodeLength)
                Refill(&c, reader);
            entry = acLookahead[c.buffer >> (64 - kLookaheadBits)];
            if (entry & kFastCoefficient) {
                int32_t at = k + static_cast<int32_t>((entry >> 12) & 15);
                // A run past the last coefficient is left to the general path.
                if (at <= 63) {
                    Consume(&c, static_cast<int32_t>(entry & kFastLengthMask));
                    block[kNaturalOrder[at]] = static_cast<int16_t>((static_cast<int32_t>(entry) >> kFastValueShift) *
                                                                    static_cast<int32_t>(q[at]));
                    k = at + 1;
                    if (k > 63)
                        break;
                    continue;
                }
            } else if (entry & kFastEndOfBlock) {
                Consume(&c, static_cast<int32_t>(entry & kFastLengthMask));
                break;
            }
            // ZRL, codes longer than the lookahead, values whose bits it does
            // not hold, runs past the block.
            int32_t symbol = 0;
            if (!DecodeSymbol(&c, acTable, entry, &symbol)) {
                code = FPX_FAIL(kJpegUnsupported);
                goto done;
            }
            int32_t size = symbol & 15;
            int32_t run = symbol >> 4;
            if (size == 0) {
                if (run != 15)
                    break;             // end of block
                k += 16;               // ZRL: sixteen zeros
                if (k > 63)
                    break;
                continue;
            }
            k += run;
            // A run past the last coefficient cannot come from an encoder.
            if (k > 63) {
                code = FPX_FAIL(kJpegUnsupported);
                goto done;
            }
            int32_t value = ReceiveValue(&c, reader, size);
            block[kNaturalOrder[k]] = static_cast<int16_t>(value * static_cast<int32_t>(q[k]));
            k++;
            if (k > 63)
                break;
        }
    }

done:
    *predictor = dc;
    StoreCursor(&c, reader);
    return code;
}

int32_t SkipToMarker(const uint8_t* data, uint32_t size, uint32_t* position, int32_t* marker)
{
    uint32_t at = *position;

    for (;;) {
        const void* found = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
        if (!found) {
            *position = size;
            return FPX_FAIL(kJpegMalformed);
        }
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data) + 1;
        while (at < size && data[at] == 0xFF)
            at++;
        if (at >= size) {
            *position = size;
            return FPX_FAIL(kJpegMalformed);
        }
        if (data[at++] != 0) {
            *marker = data[at - 1];
            *position = at;
            return kJpegOk;
        }
    }
}

int32_t RestartBitReader(BitReader* reader)
{
    int32_t marker = 0;

    reader->buffer = 0;
    reader->bitsLeft = 0;
    reader->padBits = 0;
    if (reader->stop < 0) {
        // The bytes ended inside the data, or before any marker came.
        reader->stopMet = 1;
        return FPX_FAIL(kJpegMalformed);
    }
    if (reader->stop > 0) {
        // The marker the loader met is the one a search from the last byte
        // delivered finds: everything before it is data.
        marker = reader->stop;
    } else if (SkipToMarker(reader->data, reader->size, &reader->position, &marker)) {
        reader->stop = -1;
        reader->stopMet = 1;
        return FPX_FAIL(kJpegMalformed);
    }
    reader->start = reader->position;
    reader->loaded = 0;
    if (marker >= 0xD0 && marker <= 0xD7) {
        reader->stop = 0;
        reader->stopMet = 0;
    } else {
        reader->stop = marker;
        reader->stopMet = 1;
    }
    return kJpegOk;
}
