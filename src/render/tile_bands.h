// Tall tile rows in bands: which images have their tile rows read and
// written a band of rows at a time, so that no strip of a whole tile row is
// held, and one such tile row read, coloured and written band by band.
#ifndef FPX_RENDER_TILE_BANDS_H
#define FPX_RENDER_TILE_BANDS_H

#include <cstdint>
#include <zavpic32.h>

#include "render/render_state.h"

// A tile row's strip larger than this is read in bands of about
// kStripBandBytes (a whole number of the band writer's bands).
constexpr int64_t kBandedStripBytes = 8 << 20;
constexpr int64_t kStripBandBytes = 4 << 20;

// For the tests: the limits in place of the two above (0, 0: those again).
void SetStripBandLimits(int64_t stripBytes, int64_t bandBytes);

// Whether the tile writes every byte of its slot, so that what the slot
// held before cannot show: a single colour, or raw bytes the stream holds
// in full (a JPEG tile may leave part of its slot).
bool WritesWholeSlot(const RenderState* st, const TileEntry* tile);

// The rows of each band when every tile row of the image is to be read in
// bands: no filter, a strip larger than the limit, and every tile one that
// writes its whole slot or shows grey (no JPEG tile, none absent, none
// raw and cut short, which keep what their slot held). 0 otherwise.
int32_t StripBandRows(const RenderState* st, ZavHandle stream);

// Tile row t, read band by band into st->stripBuffer (slots of bandRows
// rows each, which the buffer holds), each band coloured and written to the
// sink as WriteTileRow writes a whole strip: the same bands, bytes and
// damaged tiles' grey.
int32_t WriteTileRowInBands(RenderState* st, ZavHandle stream, int32_t t, int32_t bandRows);

#endif
