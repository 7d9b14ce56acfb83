// The tile reader: one tile's pixels into its slot of the strip, from its
// bytes and the table set in force (raw, single colour, JPEG through the
// tile decoder), and the one rule for a tile that does not decode.
#ifndef FPX_RENDER_TILE_READER_H
#define FPX_RENDER_TILE_READER_H

#include <cstdint>
#include <zavpic32.h>

#include "render/render_state.h"

// What became of a tile. Kept in the render state's damage marks, one byte
// per tile.
enum TileOutcome : uint8_t {
    kTileDecoded = 0,
    kTileDamaged = 1,        // mid-grey all over
    kTilePartlyDecoded = 2,  // the decoder greyed what it could not decode itself
};

// The outcome of a decoder answer.
TileOutcome JpegOutcome(int32_t decoderCode);
// Whether a tile of that outcome keeps (some of) its decoded pixels.
inline bool KeepsPixels(TileOutcome outcome)
{
    return outcome != kTileDamaged;
}
// A tile that is not fully decoded: counted and marked; a damaged one's slot
// turned mid-grey so that nothing stale reaches the filter or the sink.
void NoteTileOutcome(RenderState* st, int64_t index, uint8_t* slot, TileOutcome outcome);

// The tile entry of tile index of the image, or one of a compression no
// tile has (so damaged) when the table has none for it, when it starts past
// the data stream, or when an uncompressed tile's bytes run past it (a JPEG
// tile cut short decodes what it holds).
const TileEntry* TileAt(const RenderState* st, int64_t index);

// The tile's data lies at offset + 28; an offset at which the stream holds
// nothing at all cannot be the start of a tile.
bool SeekTile(ZavHandle stream, int32_t streamSize, const TileEntry* tile);
// Whether the tile is stored as YCbCr in an RGB image (converted after decoding).
bool MarkedYCbCr(const RenderState* st, const TileEntry* tile);
// What decides a code for a tile before it is read, in this order, and the
// state it changes: 14 for an absent tile, one that cannot be reached or a
// JPEG tile naming no table set; for a YCbCr tile of an RGB image (*marked)
// the channel reordering ends and the YCbCr tables are made (27 without
// memory). Nothing is marked as a failure site; the stream is at the tile.
int32_t SettleTile(RenderState* st, ZavHandle stream, const TileEntry* tile, bool* marked);
// An uncompressed tile into its slot, the stream at the tile's data (as
// SettleTile or SeekTile leaves it).
void ReadRawTile(RenderState* st, ZavHandle stream, uint8_t* slot);
void FillSingleColourTile(const RenderState* st, const TileEntry* tile, uint8_t* slot);
// The first rows rows of a single-colour tile's slot (a band of it).
void FillSingleColourRows(const RenderState* st, const TileEntry* tile, int32_t rows, uint8_t* slot);
// What a marked tile asks the tile decoder for: YCbCr turned into RGB (and
// complemented) when its slot holds three bytes per pixel, which is what
// ConvertYCbCr converts.
int32_t YCbCrRequest(const RenderState* st, int32_t invert);
// A JPEG tile, its stream at its first byte, through the decoder with the
// tables it may read and the workspace, where what it defines stays;
// marked: turned from YCbCr by the decoder or after it.
TileOutcome DecodeJpegSlot(const RenderState* st, ZavHandle stream, const JpegTables* tables,
                           JpegWorkspace* workspace, const TileEntry* tile, uint8_t* slot, bool marked);
// The calling thread's JPEG workspace, obtained the first time it is needed;
// null when it cannot be had.
JpegWorkspace* CallerJpegWorkspace(RenderState* st);
// A JPEG tile on the calling thread with the table set it names, which then
// holds what the tile defined (a tile whose tables cannot be kept is damaged).
TileOutcome DecodeJpegWithSet(RenderState* st, ZavHandle stream, const TileEntry* tile, uint8_t* slot, bool marked);
// The tiles of tile row t in columns first .. end - 1 into st->rowStrip, one
// slot per column; 14 for a tile that is absent, cannot be reached or names
// no table set, 27 when the YCbCr tables cannot be had.
int32_t ReadTileRow(RenderState* st, ZavHandle stream, int32_t t, int32_t first, int32_t end);

#endif
