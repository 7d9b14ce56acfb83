// Reference copy (tests only) of src/jpeg/huffman.cpp before the fast decoder.
// Huffman decoding of entropy-coded segments: the bit reader's byte fetch,
// symbol decoding, the baseline block decoder and resynchronisation at
// restart markers. Tables arrive validated from jpeg/tables.cpp, so decoding
// indexes them without further checks.
#include "reference_jpeg.h"

#include <cstring>

namespace reference_jpeg {

// T.81 Figure A.6: zig-zag position to natural position.
const uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

void ResetBitReader(BitReader* reader, ZavHandle stream)
{
    reader->stream = stream;
    reader->bitBuffer = 0;
    reader->bitsLeft = 0;
    reader->marker = 0;
    reader->exhausted = 0;
}

void FillBitReader(BitReader* reader)
{
    uint8_t byte = 0;
    uint8_t next = 0;

    // Past a marker or the end of the stream the data holds no more bits;
    // zeros keep the decoders bounded until their block counts run out.
    reader->bitsLeft = 8;
    reader->bitBuffer = 0;
    if (reader->marker || reader->exhausted)
        return;
    if (ReadBytes(reader->stream, &byte, 1) != 1) {
        reader->exhausted = 1;
        return;
    }
    if (byte == 0xFF) {
        // 0xFF 0x00 is a stuffed data byte; 0xFF fill bytes may precede a
        // marker. Each pass consumes a byte, so the stream's end ends the loop.
        do {
            if (ReadBytes(reader->stream, &next, 1) != 1) {
                reader->exhausted = 1;
                return;
            }
        } while (next == 0xFF);
        if (next != 0) {
            reader->marker = next;
            return;
        }
    }
    reader->bitBuffer = byte;
}

int32_t DecodeHuffman(uint16_t* symbol, const HuffmanTable* table, BitReader* reader)
{
    int32_t code = static_cast<int32_t>(ReadBit(reader));
    int32_t length = 1;

    // Figure F.16 with its lengths bounded by the sixteen table entries.
    while (code > table->maxCode[length - 1]) {
        if (length == kMaxCodeLength)
            return kJpegUnsupported;
        code = (code << 1) | static_cast<int32_t>(ReadBit(reader));
        length++;
    }
    // The table was built from canonical codes without over-subscription, so
    // a code that stops at this length lies between MINCODE and MAXCODE and the
    // index stays below the number of values.
    uint16_t index = static_cast<uint16_t>(code - static_cast<uint16_t>(table->minCode[length - 1]) +
                                           table->valPtr[length - 1]);
    *symbol = HuffmanValues(table)[index];
    return kJpegOk;
}

int32_t DecodeBaselineBlocks(BitReader* reader, const HuffmanTable* dcTable, const HuffmanTable* acTable,
                             const QuantTable* quant, int16_t* blocks, int32_t count, int16_t* predictor)
{
    for (int32_t b = 0; b < count; b++) {
        int16_t* block = blocks + 64 * b;
        uint16_t symbol = 0;
        int32_t code = DecodeHuffman(&symbol, dcTable, reader);
        if (code)
            return code;
        // DC categories stop at 11 for 8-bit samples; 16 and above would not
        // fit the EXTEND tables.
        if (symbol > 15)
            return kJpegUnsupported;
        int32_t diff = ExtendValue(ReceiveBits(reader, symbol), symbol);

        std::memset(block, 0, 64 * sizeof(int16_t));
        *predictor = static_cast<int16_t>(*predictor + diff);
        block[0] = static_cast<int16_t>(*predictor * static_cast<int32_t>(quant->values[0]));

        for (int32_t k = 1; k < 64;) {
            code = DecodeHuffman(&symbol, acTable, reader);
            if (code)
                return code;
            int32_t size = symbol & 15;
            int32_t run = symbol >> 4;
            if (size == 0) {
                if (run != 15)
                    break;             // end of block
                k += 16;               // ZRL: sixteen zeros
                continue;
            }
            k += run;
            // A run past the last coefficient cannot come from an encoder.
            if (k > 63)
                return kJpegUnsupported;
            int32_t value = ExtendValue(ReceiveBits(reader, size), size);
            block[kNaturalOrder[k]] = static_cast<int16_t>(value * static_cast<int32_t>(quant->values[k]));
            k++;
        }
        InverseDct(block);
    }
    return kJpegOk;
}

int32_t SkipToMarker(ZavHandle stream, int32_t* marker)
{
    uint8_t byte = 0;

    // One byte per pass: the stream's end ends the search.
    for (;;) {
        if (ReadBytes(stream, &byte, 1) != 1)
            return kJpegMalformed;
        if (byte != 0xFF)
            continue;
        do {
            if (ReadBytes(stream, &byte, 1) != 1)
                return kJpegMalformed;
        } while (byte == 0xFF);
        if (byte != 0) {
            *marker = byte;
            return kJpegOk;
        }
    }
}

int32_t RestartBitReader(BitReader* reader)
{
    int32_t marker = reader->marker;

    reader->bitBuffer = 0;
    reader->bitsLeft = 0;
    if (reader->exhausted)
        return kJpegMalformed;
    // A reader that already met the marker must not skip past the next one.
    if (marker == 0) {
        int32_t code = SkipToMarker(reader->stream, &marker);
        if (code) {
            reader->exhausted = 1;
            return code;
        }
    }
    reader->marker = (marker >= 0xD0 && marker <= 0xD7) ? 0 : marker;
    return kJpegOk;
}

}  // namespace reference_jpeg
