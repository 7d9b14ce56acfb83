// The JPEG side of the filter as the document reader and render driver see it:
// table sets parsed from JPEG-tables properties and the tile decoder.
#ifndef FPX_JPEG_JPEG_H
#define FPX_JPEG_JPEG_H

#include <cstdint>
#include <windows.h>
#include <zavpic32.h>

// Twelve slots: 0-3 DC Huffman tables, 4-7 AC Huffman tables, 8-11 quantisation
// tables; each empty (0) or an unlocked movable block holding one table.
struct JpegTableSet {
    HGLOBAL slots[12];
};
static_assert(sizeof(JpegTableSet) == 48, "a table set is twelve 32-bit slots");

// Parses one JPEG-tables blob (a run of marker segments ending in EOI) from a
// big-endian stream into a set. Answers 0, 21 (malformed) or 27 (no memory);
// tables stored before a failure stay in their slots.
int32_t ParseJpegTables(HGLOBAL* huffmanSlots, HGLOBAL* quantSlots, ZavHandle stream);
// One DHT / DQT segment, the stream just after its marker.
int32_t ReadHuffmanTables(ZavHandle stream, HGLOBAL* huffmanSlots);
int32_t ReadQuantTables(ZavHandle stream, HGLOBAL* quantSlots);
// Frees every block held in count sets (the array itself stays).
void ReleaseJpegTableSets(JpegTableSet* sets, int32_t count);

// The tables of a set as a tile reads them: each slot's block locked, null
// for an empty slot (or one a tile is not to read). LockJpegTables answers 0
// or 27 (nothing then stays locked); UnlockJpegTables lets the blocks go.
struct JpegTables {
    const void* slots[12];
};
int32_t LockJpegTables(const JpegTableSet* set, JpegTables* tables);
void UnlockJpegTables(const JpegTableSet* set, JpegTables* tables);

// What one decoding thread keeps from tile to tile, so that a tile needs no
// block of its own: the tables the tile being decoded defines (its DHT and
// DQT parsed here; a definition of the very bytes parsed before is taken as
// it stands) and the progressive stores, grown when a larger tile needs them
// and kept. JpegWorkspaceBytes of zeros is an empty workspace;
// ReleaseJpegWorkspace frees what it grew (it stays usable).
struct JpegWorkspace;
uint32_t JpegWorkspaceBytes();
void ReleaseJpegWorkspace(JpegWorkspace* workspace);
// Slots (bit per slot) the last tile decoded in the workspace defined.
uint32_t DefinedJpegTables(const JpegWorkspace* workspace);
// Whether the table defined for slot holds what table (a table block's bytes,
// or null) holds.
bool SameDefinedTable(const JpegWorkspace* workspace, int32_t slot, const void* table);
// A table a tile defined as its segment stored it (for a Huffman slot: class,
// counts and values; for a quantisation slot: the values), all another
// thread needs to have it too.
struct JpegDefinedTable {
    uint8_t bytes[276];
};
void CopyDefinedTable(const JpegWorkspace* workspace, int32_t slot, JpegDefinedTable* table);
bool SameDefinedTables(int32_t slot, const JpegDefinedTable* a, const JpegDefinedTable* b);
// table into slot of set, unless the set holds the same bytes there. Answers
// 0 or 27 (the slot then keeps what it held).
int32_t KeepDefinedTable(JpegTableSet* set, int32_t slot, const JpegDefinedTable* table);
// The tables the last tile defined, into set, as decoding with set itself
// would have left it: a slot whose table holds other bytes gets a block of
// its own. Answers 0 or 27 (the slots not yet replaced keep what they held).
int32_t KeepDefinedTables(JpegTableSet* set, const JpegWorkspace* workspace);

// Bits of DecodeJpegTile's rgbRequest: turn YCbCr samples into RGB where the
// tile allows it (each byte then complemented for kJpegRgbComplement).
constexpr int32_t kJpegToRgb = 1;
constexpr int32_t kJpegRgbComplement = 2;

// A tile decoded in part: what could be decoded stands, the rest of the
// output is kJpegDamagedByte. Not a failure code: it never leaves the filter.
constexpr int32_t kJpegPartial = 1;
// The value of every byte of a damaged tile's output (mid-grey).
constexpr uint8_t kJpegDamagedByte = 128;

// Decodes one JPEG tile from stream (big-endian, at the tile's first byte) into
// out (outSize bytes). conversionTables: five 256-entry tables (PhotoYCC),
// read only when convertOpacity is nonzero. Answers 0, kJpegPartial, 21, 27
// or -23.
// A tile whose every block decoded answers 0 whatever follows its last block
// (no EOI, bytes that are no marker); 0xFF fill bytes before a marker are
// skipped. A tile that fails part-way answers kJpegPartial when something of
// it stands: a baseline tile keeps the whole MCUs decoded before the failure
// (after a marker met inside the data, the whole restart intervals before
// it), a progressive tile the scans completed before the failure; the rest
// of out is kJpegDamagedByte. Otherwise a failure code, and out holds no
// pixels.
// With kJpegToRgb in rgbRequest, a tile whose first output is an
// interleaved baseline scan (three or four components, no opacity) filling
// exactly outSize bytes, or a progressive tile of three components filling
// exactly outSize bytes, and which decodes (whole, or in part with
// kJpegPartial: the blocks kept come out as RGB, the grey rest is the same
// grey either way), comes out as RGB: the JPEG YCbCr conversion of what it
// would give otherwise; *rgbDone (when given) is then 1. In every other case
// the output is as without the request and *rgbDone is 0.
int32_t DecodeJpegTile(ZavHandle stream, JpegTableSet* tableSet, uint8_t* out, uint32_t outSize, int32_t samplingByte,
                       int16_t* const conversionTables[5], int32_t convertOpacity, int32_t rgbRequest = 0,
                       int32_t* rgbDone = nullptr);
// The same in a workspace: the tile reads tables (what a slot of the set in
// force holds, null for one the tile may not read) where it defines none,
// and leaves what it defines in the workspace (DefinedJpegTables) for the
// caller to keep. DecodeJpegTile is this with a workspace of its own and the
// set locked, its definitions then kept in the set.
// With rows given, the baseline scans hand each MCU row over to rows->take
// instead of writing it to out (which may then be null; outSize still bounds
// what the scans may give): rows->buffer holds one MCU row, 8 x the largest
// vertical factor lines of the output's width. The tile then answers 0 only
// when it would answer 0 into out; any failure answers nonzero with nothing
// settled afterwards (no grey, no decoding again), and a progressive frame
// answers kJpegUnsupported. A nonzero answer from take ends the tile with it.
// Whether a tile (its stream at its first byte, then moved) holds, before
// any scan, one baseline frame whose MCUs of the sampling byte cover exactly
// width x height and whose first scan names every component (one, or three
// for bytesPerPixel 3): such a tile writes every byte of its output however
// its decoding ends. False for anything else, and for segments the walk does
// not know.
bool JpegTileFillsOutput(ZavHandle stream, int32_t samplingByte, uint32_t width, uint32_t height,
                         uint32_t bytesPerPixel);
struct JpegRowSink {
    uint8_t* buffer;
    uint32_t bufferBytes;
    int32_t (*take)(void* context, const uint8_t* lines, uint32_t count);
    void* context;
};
int32_t DecodeJpegTileIn(JpegWorkspace* workspace, const JpegTables* tables, ZavHandle stream, uint8_t* out,
                         uint32_t outSize, int32_t samplingByte, int16_t* const conversionTables[5],
                         int32_t convertOpacity, int32_t rgbRequest = 0, int32_t* rgbDone = nullptr,
                         const JpegRowSink* rows = nullptr);

#endif
