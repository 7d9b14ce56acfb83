// Private to src/jpeg (include it from src/jpeg/*.cpp and the jpeg tests only):
// the records the decoding stages share - tables, frame and scan headers, the
// bit reader, progressive geometry - and the limits that bound tile data.
#ifndef FPX_JPEG_JPEG_INTERNAL_H
#define FPX_JPEG_JPEG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "jpeg/jpeg.h"

// ---------------------------------------------------------------- codes
// The decoder's failures are the filter's codes; every site that gives one
// marks itself with FPX_FAIL, so LastFailureSite names the check a tile
// failed at (on the thread that decoded it).
constexpr int32_t kJpegOk = kFpxOk;
constexpr int32_t kJpegMalformed = kFpxBadJpeg;        // bad or truncated structure
constexpr int32_t kJpegNoMemory = kFpxNoMemory;        // memory exhausted or output too small
constexpr int32_t kJpegUnsupported = kFpxNotDocument;  // process, sampling or Huffman code we cannot handle

// One big-endian 16-bit field of a marker segment: 0, or 21 when it cannot be read.
inline int32_t ReadWord(ZavHandle stream, uint16_t* value)
{
    return ReadWords(stream, value, 1) == 1 ? kJpegOk : FPX_FAIL(kJpegMalformed);
}

// ---------------------------------------------------------------- limits
constexpr int32_t kMaxHuffmanValues = 256;      // size of huffSize / huffCode
constexpr int32_t kMaxCodeLength = 16;
constexpr int32_t kLookaheadBits = 10;          // Huffman codes decoded by one table look-up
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
    // Codes of up to kLookaheadBits bits by the next kLookaheadBits bits of
    // the data (fields below), 0 for a longer code.
    uint32_t lookahead[1 << kLookaheadBits];
};
constexpr uint32_t kHuffmanFixedBytes = sizeof(HuffmanTable);

// A lookahead entry. Bits 8-15 hold the symbol, 16-19 the code's length.
// When the code and the symbol's magnitude bits (its low four bits as a size)
// both fit the lookahead, bits 21-31 hold the EXTENDed value (signed) and bits
// 0-5 the code's and magnitude's length together (the flags below say which
// symbols these are); else bits 0-5 hold the code's length alone. Bits 0-5
// make a whole shift count, so that the entry shifts the buffer as it is.
constexpr uint32_t kFastLengthMask = 63;
constexpr uint32_t kFastCoefficient = 1u << 6;   // value decoded, size above 0
constexpr uint32_t kFastEndOfBlock = 1u << 7;    // value decoded, size 0, run below 15: an AC block ends
constexpr uint32_t kFastDcValue = 1u << 20;      // value decoded, symbol 0..15: a DC difference
constexpr uint32_t kFastSymbolShift = 8;
constexpr uint32_t kFastCodeLengthShift = 16;
constexpr uint32_t kFastValueShift = 21;
static_assert(kLookaheadBits <= 11, "a value of up to kLookaheadBits - 1 bits fits the entry's 11");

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

// A Huffman table with room for every value it may hold.
struct HuffmanEntry {
    HuffmanTable table;
    uint8_t values[kMaxHuffmanValues];   // HuffmanValues(&table)
};
static_assert(offsetof(HuffmanEntry, values) == kHuffmanFixedBytes, "the values follow the fixed part");

// The workspace of jpeg.h. Each Huffman slot has two entries, so that a
// definition that fails leaves the slot's last one standing and tables that
// take turns in a slot are both kept parsed.
struct JpegWorkspace {
    uint32_t defined;                  // slots the tile being decoded has defined
    uint8_t current[4 * 2];            // per Huffman slot: the entry that holds its latest table
    uint8_t built[4 * 2];              // per Huffman slot: bit per entry, the entry holds a table
    uint16_t valueCount[4 * 2][2];
    HuffmanEntry huffman[4 * 2][2];
    QuantTable quant[4];
    // The progressive stores, locked while held.
    HGLOBAL coefficientHandle, sampleHandle;
    int16_t* coefficients;
    uint8_t* samples;
    size_t coefficientBytes, sampleBytes;
};

// One DHT / DQT segment (the stream just after its marker) into the workspace.
int32_t ReadOwnHuffmanTables(ZavHandle stream, JpegWorkspace* workspace);
int32_t ReadOwnQuantTables(ZavHandle stream, JpegWorkspace* workspace);
// The tables the workspace's tile has defined put in place of the set's in tables.
void SeeDefinedTables(const JpegWorkspace* workspace, JpegTables* tables);

// Fills huffSize, huffCode, minCode, maxCode, valPtr and lookahead from bits and the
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
    FrameComponent* components;    // componentStore once read
    FrameComponent componentStore[kMaxFrameComponents];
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
// quantisation destination above 3).
int32_t ReadFrameHeader(ZavHandle stream, FrameHeader* header);
// Clears the header.
void ReleaseFrameHeader(FrameHeader* header);
// Reads an SOS header (stream after the marker). Answers 0 or 21 (short read,
// Ns of 0 or above 4).
int32_t ReadScanHeader(ZavHandle stream, ScanHeader* header);

// The frame component a scan component selects: the one whose id is Cs, else -1.
int32_t FindFrameComponent(const FrameHeader* frame, uint8_t selector);

// ---------------------------------------------------------------- bit reader
// Bits of one entropy-coded segment, most significant first, read from the
// stream's bytes in memory several at a time into a 64-bit buffer. Stuffed
// zero bytes vanish; 0xFF fill bytes before a marker are skipped. A marker met
// inside the data, like the end of the bytes, stops loading: from then on only
// zero bits come. The reader loads ahead of the bits delivered, yet answers as
// a reader that takes one byte only when a bit of it is needed would:
// SettleBitReader gives that reader's marker, exhaustion and stream position.
struct BitReader {
    ZavHandle stream;              // where the bytes came from; settling moves its position
    const uint8_t* data;           // the stream's bytes
    uint32_t size;
    uint32_t position;             // next byte to load
    uint32_t start;                // first data byte since the reset or the last restart
    uint32_t loaded;               // data bytes loaded since start (a stuffed 0xFF counts once)
    uint64_t buffer;               // undelivered bits from bit 63 down; below them zeros, or the
                                   // leading bits of the next byte to load (FillBitReader clears them)
    int32_t bitsLeft;              // bits in buffer: data bits, then zeros once loading stopped
    int32_t padBits;               // zero bits appended after loading stopped (saturating)
    int32_t stop;                  // 0 while data goes on; the marker's second byte; -1 at the end
    int32_t stopMet;               // the stop counts as met even with no zero bit delivered (restart)
    int32_t marker;                // after SettleBitReader: the marker met in the data, 0 when none
    int32_t exhausted;             // after SettleBitReader: the bytes ended inside the data
};

// Starts a segment at the stream's position.
void ResetBitReader(BitReader* reader, ZavHandle stream);
// Loads bytes until more than 56 bits are held, or pads with zero bits once
// loading has stopped; afterwards at least 57 bits are in the buffer.
void FillBitReader(BitReader* reader);
// Sets marker and exhausted as the byte-at-a-time reader would have them and
// moves the stream to the byte after the last one of which a bit was
// delivered (after the marker or at the end when that was met).
void SettleBitReader(BitReader* reader);

// A bit beyond the end of the bytes has been delivered.
inline bool ReaderExhausted(const BitReader* reader)
{
    return reader->stop < 0 && (reader->stopMet || reader->padBits > reader->bitsLeft);
}

// A bit past a stop (a marker met inside the data, or the end) has been
// delivered: what the reader gives from there on is zero padding.
inline bool StopReached(const BitReader* reader)
{
    return reader->stop != 0 && (reader->stopMet || reader->padBits > reader->bitsLeft);
}

inline uint32_t ReadBit(BitReader* reader)
{
    if (reader->bitsLeft == 0)
        FillBitReader(reader);
    uint32_t bit = static_cast<uint32_t>(reader->buffer >> 63);
    reader->buffer <<= 1;
    reader->bitsLeft--;
    return bit;
}

// RECEIVE(count): count bits, most significant first (the last 32 of them
// when count is above 32).
inline uint32_t ReceiveBits(BitReader* reader, int32_t count)
{
    uint32_t value = 0;
    while (count > 16) {
        value = (value << 16) | ReceiveBits(reader, 16);
        count -= 16;
    }
    if (count <= 0)
        return value;
    if (reader->bitsLeft < count)
        FillBitReader(reader);
    uint32_t bits = static_cast<uint32_t>(reader->buffer >> (64 - count));
    reader->buffer <<= count;
    reader->bitsLeft -= count;
    return (value << count) | bits;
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

// Codes longer than the lookahead: lengths kLookaheadBits + 1 .. 16.
int32_t DecodeLongHuffman(uint16_t* symbol, const HuffmanTable* table, BitReader* reader);

// Decodes one symbol (T.81 Figure F.16). Answers 0, or -23 for a code that
// matches no length up to 16.
inline int32_t DecodeHuffman(uint16_t* symbol, const HuffmanTable* table, BitReader* reader)
{
    if (reader->bitsLeft < kMaxCodeLength)
        FillBitReader(reader);
    uint32_t entry = table->lookahead[reader->buffer >> (64 - kLookaheadBits)];
    if (entry == 0)
        return DecodeLongHuffman(symbol, table, reader);
    int32_t length = static_cast<int32_t>((entry >> kFastCodeLengthShift) & 15);
    reader->buffer <<= length;
    reader->bitsLeft -= length;
    *symbol = static_cast<uint16_t>((entry >> kFastSymbolShift) & 0xFF);
    return kJpegOk;
}
// Decodes count blocks of one component of one MCU into blocks (64 values
// each, natural order), dequantised while decoding; the caller transforms them.
// Answers 0 or -23 (bad code, DC category above 15, AC run past the block).
int32_t DecodeBaselineBlocks(BitReader* reader, const HuffmanTable* dcTable, const HuffmanTable* acTable,
                             const QuantTable* quant, int16_t* blocks, int32_t count, int16_t* predictor);
// Consumes bytes from *position up to and including the next marker (fill
// bytes 0xFF before it included) and gives the marker's second byte. Answers
// 0, or 21 when the bytes end first (*position then at their end).
int32_t SkipToMarker(const uint8_t* data, uint32_t size, uint32_t* position, int32_t* marker);
// Restart: empties the reader and consumes the RSTn marker - the one the
// reader already met, if any, else the next one in the bytes. A marker other
// than RSTn stays kept for the tile decoder (in stop, met). Answers 0 or 21.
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

// Integer inverse DCT of one block in place: rows, then columns. With SSE2
// the product sums are taken by pairs of inputs; InverseDctPortable (what
// other targets use) gives the same values.
void InverseDct(int16_t* block);
void InverseDctPortable(int16_t* block);

// ---------------------------------------------------------------- placement
// Replication modes of a component against the MCU factors.
constexpr int32_t kPlaceCopy = 0;          // H = Hs, V = Vs
constexpr int32_t kPlaceDoubleWidth = 1;   // H + 1 = Hs
constexpr int32_t kPlaceDoubleBoth = 3;    // H + 1 = Hs and V + 1 = Vs

// Mode 0, 1 or 3 for a component of factors (h, v) in an MCU of (hs, vs), or
// -23 when none applies or when its doubled rows would not fit the MCU.
int32_t ChooseReplication(int32_t h, int32_t v, int32_t hs, int32_t vs);
// The transform of one block (coefficients, left as they are) stored as
// level-shifted samples at dest, rows rowLength apart: 8 x 8 for
// kPlaceCopy, each sample twice across (8 rows of 16) for
// kPlaceDoubleWidth, twice across and down (16 x 16) for kPlaceDoubleBoth.
// The samples are RangeLimit of what InverseDct gives; a block whose AC
// values are all zero takes DcOnlySample everywhere, the same value.
void InverseDctPlace(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode);
void InverseDctPlacePortable(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode);
uint8_t DcOnlySample(int16_t dc);
// Blocks waiting for their transform (as InverseDctPlace stores it): blocks
// with AC values go two at a time, through one transform where AVX2 allows,
// the others at once; FlushTransforms does a last one alone. A queued block
// must stay in place until then.
struct TransformQueue {
    const int16_t* block;
    uint8_t* dest;
    uint32_t rowLength;
    int32_t mode;
};
void QueueTransform(TransformQueue* queue, const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode);
void FlushTransforms(TransformQueue* queue);
// Two blocks, each as InverseDctPlace would store it; with AVX2 both go
// through one transform.
void InverseDctPlaceTwo(const int16_t* a, uint8_t* destA, uint32_t rowA, int32_t modeA, const int16_t* b,
                        uint8_t* destB, uint32_t rowB, int32_t modeB);
// Whether InverseDctPlaceTwo takes its AVX2 form (the same bytes) where the
// processor and the build have it, as it does from the start; answers the
// previous choice. For tests of both forms.
int32_t UseJpegAvx2(int32_t use);
// Whether the AVX2 forms are taken (the RGB output's too).
int32_t JpegAvx2Active();

constexpr int32_t kOutputGrey = 1;         // one byte from plane 0
constexpr int32_t kOutputInterleaved = 3;  // planes 0, 1, 2
constexpr int32_t kOutputOpacity = 5;      // RGB from PhotoYCC + opacity, planes 0..3
constexpr int32_t kOutputRgb = 6;          // RGB from JPEG YCbCr, planes 0, 1, 2
constexpr int32_t kOutputRgbComplement = 7;   // the same, each byte complemented

// JPEG YCbCr to RGB of count pixels from three planes, interleaved into out,
// each byte xor-ed with flip: red y + t0(cr), green y + t3(cb) + t2(cr), blue
// y + t1(cb), limited to 0..255, where t0 (i) = (91882 i - 11682187) >> 16,
// t1 (i) = (116130 i - 14773807) >> 16, t2 (i) = (5967255 - 46802 i) >> 16 and
// t3 (i) = (2908148 - 22552 i) >> 16. The portable form gives the same bytes.
void YCbCrToRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count, uint8_t flip);
void YCbCrToRgbPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count,
                        uint8_t flip);
// The same with chroma at half width: pixel x takes chroma x / 2. Two rows
// of luma (y1 and out1 may be null for one) share the chroma row.
void YCbCrToRgbHalfChroma(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                          uint8_t* out1, size_t count, uint8_t flip);
// Whether the RGB output takes its SSSE3 form (the same bytes) where the
// processor and the build have it, as it does from the start; answers the
// previous choice. For tests of both forms.
int32_t UseJpegSsse3(int32_t use);
// Three planes interleaved, the second and third at half width (pixel x
// takes their samples x / 2).
void InterleaveHalfChroma(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count);
// Rows of a luma plane of width samples a row and two chroma planes of
// width / 2, chromaRows (1 or 2) luma rows to a chroma row, into out (3 width
// bytes a row) in output mode kOutputInterleaved, kOutputRgb or
// kOutputRgbComplement: what EmitMcuRow gives from the doubled planes.
void EmitHalfChroma(uint8_t* const planes[4], uint8_t* out, uint32_t width, uint32_t rows, int32_t chromaRows,
                    int32_t mode);

// Writes rows of the planes (planeRowLength bytes apart, width pixels used)
// to out (outRowLength bytes apart) in the output mode.
void EmitMcuRow(uint8_t* const planes[4], uint8_t* out, int32_t mode, uint32_t planeRowLength, uint32_t outRowLength,
                uint32_t width, uint32_t rows, int16_t* const conversionTables[5]);

// ---------------------------------------------------------------- baseline
// What of a baseline scan's output the data gave: the first bytes of it, of
// which the last MCU row may hold data only up to tailOffset in each of its
// lines (tailLines lines of rowBytes). MCUs decoded from the zero bits that
// follow a marker met inside the data are not among them.
struct ScanKept {
    uint32_t bytes;
    uint32_t tailOffset;   // 0: the last row is whole
    uint32_t tailLines;
    uint32_t rowBytes;
};

// One baseline scan into out; *kept says what of it holds decoded data (on a
// failure the whole MCUs before it, the rest of their row mid-grey). An
// interleaved scan whose output fills
// exactly outSize is turned into RGB when rgbRequest asks for it (*rgbDone
// then 1 on success). With rows, each MCU row goes to rows->take instead
// and a failure leaves nothing to settle.
int32_t DecodeBaselineScan(BitReader* reader, const FrameHeader* frame, const ScanHeader* scan,
                           const JpegTables* tables, uint32_t restartInterval, uint8_t* out, uint32_t outSize,
                           uint32_t* bytesWritten, ScanKept* kept, int32_t samplingByte,
                           int16_t* const conversionTables[5], int32_t convertOpacity, int32_t rgbRequest,
                           int32_t* rgbDone, const JpegRowSink* rows = nullptr);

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
    uint32_t outputBytes;                // bytes the MCU rows fill
    uint32_t outputRow;                  // final row length after CompactRows
};

// Geometry of a progressive frame. Answers 0; 21 for a component that cannot
// be placed against (Hmax, Vmax); -23 for a component count other than 1 or
// 3; 27 when the stores would exceed the limit.
int32_t FrameGeometry(const FrameHeader* frame, ProgressiveGeometry* geometry);

// The two stores of a progressive tile, the workspace's: the coefficients
// (zero-filled) and the sample planes of one MCU row.
struct ProgressiveStores {
    int16_t* coefficients;           // componentCount parts of partValues coefficients
    uint8_t* samples;                // componentCount planes of SampleRowBytes bytes
};
// The workspace's stores made large enough for the geometry (a block grown
// only when a larger tile needs it), the coefficients zero-filled. Answers 0
// or 27 (the workspace then holds no store).
int32_t UseProgressiveStores(JpegWorkspace* workspace, const ProgressiveGeometry* geometry,
                             ProgressiveStores* stores);

// Decodes one progressive scan into the coefficient store (partValues values
// per component, one part after the other).
int32_t DecodeProgressiveScan(BitReader* reader, int16_t* store, const FrameHeader* frame,
                              const ProgressiveGeometry* geometry, const ScanHeader* scan, const JpegTables* tables,
                              uint32_t restartInterval);
// Turns the store into samples and writes the tile; with rgbMode
// (kOutputRgb or kOutputRgbComplement) three components come out as RGB.
// Answers 0, 21 (missing quantisation table) or 27 (output does not fit).
int32_t FinishProgressive(int16_t* store, uint8_t* samples, const ProgressiveGeometry* geometry,
                          const JpegTables* tables, uint8_t* out, uint32_t outSize, const FrameHeader* frame,
                          int32_t rgbMode = 0);
// Dequantises the used blocks of every component of the store, block by
// block (PlaceStoreRow transforms them). Answers 0, 21 (no quantisation
// table) or 27.
int32_t DequantiseStore(int16_t* store, const JpegTables* tables, const FrameHeader* frame,
                        const ProgressiveGeometry* geometry);
// Samples of one plane's MCU row: 8 Vmax rows of padW.
inline size_t SampleRowBytes(const ProgressiveGeometry* g) { return static_cast<size_t>(8) * g->vMax * g->padW; }
// Places the transforms of MCU row my of every component into planes
// (componentCount planes of SampleRowBytes each). Full-resolution components
// hold their blocks in block rows of Hmax x mcuX (DC and AC scans alike);
// subsampled ones one column of blocks per MCU, MCU after MCU.
void PlaceStoreRow(uint8_t* planes, const int16_t* store, const ProgressiveGeometry* geometry, uint32_t my);
// Three planes of one MCU row interleaved into out.
void InterleaveRow(const uint8_t* planes, uint8_t* out, const ProgressiveGeometry* geometry);
void CompactRows(uint8_t* out, const FrameHeader* frame, const ProgressiveGeometry* geometry);

// Blocks of component c the scans use: its blocks per MCU in every MCU.
inline uint32_t UsedBlocks(const ProgressiveGeometry* g, int32_t c)
{
    return g->mcuX * g->mcuY * static_cast<uint32_t>(g->blocksWide[c] * g->blocksHigh[c]);
}

#endif
