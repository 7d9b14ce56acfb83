// The tile decoder as it stood before the span reader and the fast loops, kept
// whole under its own namespace so the tests can decode every tile through it
// and through the product decoder and compare codes and bytes.
#ifndef FPX_TESTS_REFERENCE_JPEG_H
#define FPX_TESTS_REFERENCE_JPEG_H

#include <cstddef>
#include <cstdint>
#include "jpeg/jpeg.h"
#include "photo_ycc_opacity.h"

namespace reference_jpeg {

// Parses one JPEG-tables blob (a run of marker segments ending in EOI) from a
// big-endian stream into a set. Answers 0, 21 (malformed) or 27 (no memory);
// tables stored before a failure stay in their slots.
int32_t ParseJpegTables(HGLOBAL* huffmanSlots, HGLOBAL* quantSlots, ZavHandle stream);
// One DHT / DQT segment, the stream just after its marker.
int32_t ReadHuffmanTables(ZavHandle stream, HGLOBAL* huffmanSlots);
int32_t ReadQuantTables(ZavHandle stream, HGLOBAL* quantSlots);
// Frees every block held in count sets (the array itself stays).
void ReleaseJpegTableSets(JpegTableSet* sets, int32_t count);

// Decodes one JPEG tile from stream (big-endian, at the tile's first byte) into
// out (outSize bytes). conversionTables: five 256-entry tables (PhotoYCC),
// read only when convertOpacity is nonzero. Answers 0, 21, 27 or -23.
int32_t DecodeJpegTile(ZavHandle stream, JpegTableSet* tableSet, uint8_t* out, uint32_t outSize, int32_t samplingByte,
                       int16_t* const conversionTables[5], int32_t convertOpacity);


// ---------------------------------------------------------------- codes
constexpr int32_t kJpegOk = 0;
constexpr int32_t kJpegMalformed = 21;     // bad or truncated structure
constexpr int32_t kJpegNoMemory = 27;      // memory exhausted or output too small
constexpr int32_t kJpegUnsupported = -23;  // process, sampling or Huffman code we cannot handle

// One big-endian 16-bit field of a marker segment: 0, or 21 when it cannot be read.
inline int32_t ReadWord(ZavHandle stream, uint16_t* value)
{
    return ReadWords(stream, value, 1) == 1 ? kJpegOk : kJpegMalformed;
}

// ---------------------------------------------------------------- limits
constexpr int32_t kMaxHuffmanValues = 256;      // size of huffSize / huffCode
constexpr int32_t kMaxCodeLength = 16;
constexpr int32_t kMaxFrameComponents = 4;
constexpr int32_t kMaxScanComponents = 4;
constexpr int32_t kMaxSamplingFactor = 4;       // frame factors H and V are 1..4
constexpr int32_t kMaxBlocksPerMcu = 4;         // baseline work area: blocks of one component per MCU
constexpr int32_t kMaxScansPerTile = 1000;      // bounds a tile made of endless empty scans
constexpr int32_t kMaxSuccessiveBits = 13;      // Ah / Al above this shift 16-bit values out
constexpr uint64_t kMaxProgressiveStoreBytes = 64u << 20;   // coefficient store of one tile

// Table slots of a JpegTableSet.
constexpr int32_t kDcSlot = 0;
constexpr int32_t kAcSlot = 4;
constexpr int32_t kQuantSlot = 8;
constexpr int32_t kTableSlots = 12;

// ---------------------------------------------------------------- tables
// One Huffman table in its movable block. The symbol values (HUFFVAL) follow
// the fixed part directly: the block is kHuffmanFixedBytes + number of values.
struct HuffmanTable {
    uint8_t reserved0[2];
    uint8_t classAndDestination;   // Tc << 4 | Th
    uint8_t reserved1;
    uint8_t bits[16];              // BITS: codes of length 1..16
    int16_t minCode[16];           // MINCODE per length (16-bit codes kept as their bit pattern)
    int32_t maxCode[16];           // MAXCODE per length, -1 when none
    int16_t valPtr[16];            // VALPTR per length
    uint8_t huffSize[256];         // HUFFSIZE work area
    uint16_t huffCode[256];        // HUFFCODE work area
};
constexpr uint32_t kHuffmanFixedBytes = sizeof(HuffmanTable);

inline uint8_t* HuffmanValues(HuffmanTable* table) { return reinterpret_cast<uint8_t*>(table) + kHuffmanFixedBytes; }
inline const uint8_t* HuffmanValues(const HuffmanTable* table)
{
    return reinterpret_cast<const uint8_t*>(table) + kHuffmanFixedBytes;
}

// One quantisation table (130 bytes), values in zig-zag order as stored.
struct QuantTable {
    uint8_t destination;
    uint8_t precision;             // 0: the values were 8-bit
    uint16_t values[64];
};
static_assert(sizeof(QuantTable) == 130, "a quantisation table block is 130 bytes");

// Fills huffSize, huffCode, minCode, maxCode and valPtr from bits and the
// values (T.81 Figures C.1, C.2, F.15). Answers 0, or 21 for a table with no
// codes, more than 256 values or more codes of some length than the code space
// holds - after which decoding with the table would leave it.
int32_t BuildHuffmanDecoder(HuffmanTable* table, int32_t valueCount);

// ---------------------------------------------------------------- headers
struct FrameComponent {
    uint8_t id;                    // Ci
    uint8_t sampling;              // Hi << 4 | Vi
    uint8_t quantDestination;      // Tqi
};
static_assert(sizeof(FrameComponent) == 3, "frame component entries are read as 3c");

struct FrameHeader {
    uint16_t length;
    uint8_t precision;
    uint16_t lines;                // Y
    uint16_t samplesPerLine;       // X
    uint8_t componentCount;        // Nf, 1..4 once read
    HGLOBAL componentHandle;       // movable block of 3 x Nf bytes, locked while the header lives
    FrameComponent* components;
};

struct ScanComponent {
    uint8_t selector;              // Cs
    uint8_t tables;                // Td << 4 | Ta
};

struct ScanHeader {
    uint16_t length;
    uint8_t componentCount;        // Ns, 1..4 once read
    ScanComponent scanComponents[4];
    uint8_t spectralStart;         // Ss
    uint8_t spectralEnd;           // Se
    uint8_t approximation;         // Ah << 4 | Al
};

inline int32_t FactorH(uint8_t sampling) { return sampling >> 4; }
inline int32_t FactorV(uint8_t sampling) { return sampling & 15; }

// Reads an SOF segment (stream after the marker). Answers 0, 21 (short read,
// no lines or samples, 0 or more than 4 components, a factor outside 1..4, a
// quantisation destination above 3) or 27. On failure nothing stays allocated.
int32_t ReadFrameHeader(ZavHandle stream, FrameHeader* header);
// Unlocks and frees the component block, if any, and clears the header.
void ReleaseFrameHeader(FrameHeader* header);
// Reads an SOS header (stream after the marker). Answers 0 or 21 (short read,
// Ns of 0 or above 4).
int32_t ReadScanHeader(ZavHandle stream, ScanHeader* header);

// The frame component a scan component selects: the one whose id is Cs, else -1.
int32_t FindFrameComponent(const FrameHeader* frame, uint8_t selector);

// ---------------------------------------------------------------- bit reader
// Bits of one entropy-coded segment, most significant first, one stream byte
// at a time and only when a bit of it is needed. Stuffed zero bytes vanish.
// A marker met inside the data is consumed and kept in `marker` (its second
// byte); from then on, as after the end of the stream, only zero bits come.
// The tile decoder takes a kept marker as its next marker.
struct BitReader {
    ZavHandle stream;
    uint32_t bitBuffer;            // current byte in bits 0..7
    int32_t bitsLeft;              // bits of the current byte not yet delivered
    int32_t marker;                // second byte of a marker met in the data, 0 when none
    int32_t exhausted;             // the stream ended inside the data
};

void ResetBitReader(BitReader* reader, ZavHandle stream);
// Loads the next byte into an empty reader.
void FillBitReader(BitReader* reader);

inline uint32_t ReadBit(BitReader* reader)
{
    if (reader->bitsLeft == 0)
        FillBitReader(reader);
    reader->bitsLeft--;
    return (reader->bitBuffer >> reader->bitsLeft) & 1u;
}

// RECEIVE(count): count bits (0..16), most significant first.
inline uint32_t ReceiveBits(BitReader* reader, int32_t count)
{
    uint32_t value = 0;
    while (count > 0) {
        if (reader->bitsLeft == 0)
            FillBitReader(reader);
        int32_t take = count < reader->bitsLeft ? count : reader->bitsLeft;
        reader->bitsLeft -= take;
        value = (value << take) | ((reader->bitBuffer >> reader->bitsLeft) & ((1u << take) - 1u));
        count -= take;
    }
    return value;
}

// EXTEND (T.81 Figure F.12) of a value of category 0..15.
inline int32_t ExtendValue(uint32_t value, int32_t category)
{
    if (category == 0)
        return 0;
    if (value < (1u << (category - 1)))
        return static_cast<int32_t>(value) + 1 - (1 << category);
    return static_cast<int32_t>(value);
}

// Decodes one symbol (T.81 Figure F.16). Answers 0, or -23 for a code that
// matches no length up to 16.
int32_t DecodeHuffman(uint16_t* symbol, const HuffmanTable* table, BitReader* reader);
// Decodes count blocks of one component of one MCU into blocks (64 values
// each, natural order), dequantised while decoding and inverse-transformed.
// Answers 0 or -23 (bad code, DC category above 15, AC run past the block).
int32_t DecodeBaselineBlocks(BitReader* reader, const HuffmanTable* dcTable, const HuffmanTable* acTable,
                             const QuantTable* quant, int16_t* blocks, int32_t count, int16_t* predictor);
// Consumes bytes up to and including the next marker (fill bytes 0xFF before
// it included) and gives the marker's second byte. Answers 0, or 21 when the
// stream ends first.
int32_t SkipToMarker(ZavHandle stream, int32_t* marker);
// Restart: empties the reader and consumes the RSTn marker - the one the
// reader already met, if any, else the next one in the stream. A marker other
// than RSTn stays kept for the tile decoder. Answers 0 or 21.
int32_t RestartBitReader(BitReader* reader);

extern const uint8_t kNaturalOrder[64];

// ---------------------------------------------------------------- transform
// Level shift and clamp of a transform output: v + 128 limited to 0..255.
extern const uint8_t kRangeLimit[1408];
inline uint8_t RangeLimit(int32_t v)
{
    if (v < -1152)
        return 0;
    if (v > 255)
        return 255;
    return kRangeLimit[v + 1152];
}

// Integer inverse DCT of one block in place: rows, then columns.
void InverseDct(int16_t* block);

// ---------------------------------------------------------------- placement
// Replication modes of a component against the MCU factors.
constexpr int32_t kPlaceCopy = 0;          // H = Hs, V = Vs
constexpr int32_t kPlaceDoubleWidth = 1;   // H + 1 = Hs
constexpr int32_t kPlaceDoubleBoth = 3;    // H + 1 = Hs and V + 1 = Vs

// Mode 0, 1 or 3 for a component of factors (h, v) in an MCU of (hs, vs), or
// -23 when none applies or when its doubled rows would not fit the MCU.
int32_t ChooseReplication(int32_t h, int32_t v, int32_t hs, int32_t vs);
// Places the blocks of one component of one MCU at dest (rows rowLength apart).
void PlaceBlocks(uint8_t* dest, const int16_t* blocks, int32_t mode, int32_t h, int32_t v, uint32_t rowLength,
                 int32_t hs);

constexpr int32_t kOutputGrey = 1;         // one byte from plane 0
constexpr int32_t kOutputInterleaved = 3;  // planes 0, 1, 2
constexpr int32_t kOutputOpacity = 5;      // RGB from PhotoYCC + opacity, planes 0..3

// Writes rows of the planes (planeRowLength bytes apart, width pixels used)
// to out (outRowLength bytes apart) in the output mode.
void EmitMcuRow(uint8_t* const planes[4], uint8_t* out, int32_t mode, uint32_t planeRowLength, uint32_t outRowLength,
                uint32_t width, uint32_t rows, int16_t* const conversionTables[5]);

// ---------------------------------------------------------------- baseline
int32_t DecodeBaselineScan(BitReader* reader, const FrameHeader* frame, const ScanHeader* scan,
                           JpegTableSet* tableSet, uint32_t restartInterval, uint8_t* out, uint32_t outSize,
                           uint32_t* bytesWritten, int32_t samplingByte, int16_t* const conversionTables[5],
                           int32_t convertOpacity);

// ---------------------------------------------------------------- progressive
struct ProgressiveGeometry {
    int32_t hMax, vMax;
    uint32_t blocksAcross, blocksDown;   // blocks of a full-resolution component
    uint32_t mcuX, mcuY;
    uint32_t padW, padH;                 // samples of a plane
    uint32_t partValues;                 // coefficients (and plane bytes) per component: padW x padH
    int32_t componentCount;
    int32_t mode[4];                     // replication against (hMax, vMax)
    int32_t blocksWide[4], blocksHigh[4];   // blocks per MCU
    uint32_t gridAcross[4], gridDown[4]; // the component's own blocks (T.81 A.1.1), which its
                                         // non-interleaved scans cover
    uint32_t outputBytes;                // bytes InterleaveStore writes
    uint32_t outputRow;                  // final row length after CompactRows
};

// Geometry of a progressive frame. Answers 0; 21 for a component that cannot
// be placed against (Hmax, Vmax); -23 for a component count other than 1 or
// 3; 27 when the stores would exceed the limit.
int32_t FrameGeometry(const FrameHeader* frame, ProgressiveGeometry* geometry);

// The two stores of a progressive tile, zero-filled and locked for the tile.
struct ProgressiveStores {
    HGLOBAL coefficientHandle;
    int16_t* coefficients;           // componentCount parts of partValues coefficients
    HGLOBAL sampleHandle;
    uint8_t* samples;                // componentCount planes of partValues bytes
};
// Answers 0 or 27; on failure nothing stays allocated.
int32_t AllocateProgressiveStores(const ProgressiveGeometry* geometry, ProgressiveStores* stores);
void ReleaseProgressiveStores(ProgressiveStores* stores);

// Decodes one progressive scan into the coefficient store (partValues values
// per component, one part after the other).
int32_t DecodeProgressiveScan(BitReader* reader, int16_t* store, const FrameHeader* frame,
                              const ProgressiveGeometry* geometry, const ScanHeader* scan, JpegTableSet* tableSet,
                              uint32_t restartInterval);
// Turns the store into samples and writes the tile. Answers 0, 21 (missing
// quantisation table) or 27 (no memory, output does not fit).
int32_t FinishProgressive(int16_t* store, uint8_t* samples, const ProgressiveGeometry* geometry,
                          JpegTableSet* tableSet, uint8_t* out, uint32_t outSize, const FrameHeader* frame);
// Brings the blocks of a full-resolution component from the scans' two orders
// (DC by MCU, AC by block rows) into MCU order. Answers 0 or 27.
int32_t MergeDcOrder(int16_t* part, const ProgressiveGeometry* geometry);
// Dequantises / transforms the used blocks of every component of the store.
int32_t DequantiseStore(int16_t* store, JpegTableSet* tableSet, const FrameHeader* frame,
                        const ProgressiveGeometry* geometry);
void TransformStore(int16_t* store, const FrameHeader* frame, const ProgressiveGeometry* geometry);
void PlaceStore(uint8_t* samples, const int16_t* store, const ProgressiveGeometry* geometry);
void InterleaveStore(const uint8_t* samples, uint8_t* out, const ProgressiveGeometry* geometry);
void CompactRows(uint8_t* out, const FrameHeader* frame, const ProgressiveGeometry* geometry);

// Blocks of component c the scans use: its blocks per MCU in every MCU.
inline uint32_t UsedBlocks(const ProgressiveGeometry* g, int32_t c)
{
    return g->mcuX * g->mcuY * static_cast<uint32_t>(g->blocksWide[c] * g->blocksHigh[c]);
}


}  // namespace reference_jpeg

#endif
