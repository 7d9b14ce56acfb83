// The band writer: finished tile rows into the image sink's bands.
#ifndef FPX_RENDER_BAND_WRITER_H
#define FPX_RENDER_BAND_WRITER_H

#include <cstdint>

#include "render/render_state.h"

// Before any tile is read: the whole metafile's bytes, as the recorder will
// write them (what it holds, every band as the tile rows and the filter
// stage will cut them, the closing records). 27 with a message naming the
// picture's size and the limit when that passes what a picture can hold;
// else the sink reserves that room. 27 with the no-area detail when the
// image would record nothing at all or lies wholly outside the frame. The
// sink measures and reserves: the render stage does no byte arithmetic.
// Without a filter each tile row's bytes are kept for TileRowBytes (27 when
// their block cannot be had).
int32_t CheckPictureSize(RenderState* st);
// The prediction CheckPictureSize made on this thread (-1: none since ForgetPrediction).
int64_t LastPredictedPictureBytes();
void ForgetPrediction();

// Tile row t's bands in place, ahead bytes after what the sink holds now:
// each band's target taken, each picture row's place noted in rt. False (rt
// not in place) with a filter, without row tables, or when the sink gives a
// band no target (a mirrored, turned or cut band, a picture not reserved):
// the row is then committed band by band from a row block.
bool TargetTileRow(RenderState* st, RowTargets* rt, int64_t t, int64_t ahead);
// The bytes tile row t records (rt: its targets, when it has them), as
// CheckPictureSize measured them when it kept them.
int64_t TileRowBytes(const RenderState* st, const RowTargets* rt, int64_t t);
// The visible columns of column c's slot into the picture rows of rt.
void PlaceSlotInPicture(const RenderState* st, const uint8_t* slot, int32_t c, const RowTargets* rt);
// The slot of column c into rows, a block of picture rows of rowStride
// bytes (the padding untouched); or, when the tile row of that block has
// its bands' targets, straight into the rows there.
void PlaceSlot(const RenderState* st, const uint8_t* slot, int32_t c, uint8_t* rows);

// The rows rows of the strip st->strip names (last: the image's last tile
// row) to the sink, the damaged tiles' grey over them. Without a filter the
// row is already at its targets (targets in place), or in rowBlock (coloured
// and assembled slot by slot), or the strip is coloured (unless coloured)
// and placed at targets of its own, or cut into bands from the row buffer.
// With a filter, the filter stage's finished rows are coloured and
// committed. reorder: the channel-order flag as the tile row left it.
void WriteTileRow(RenderState* st, int32_t rows, int32_t last, int32_t coloured, int32_t reorder,
                  uint8_t* rowBlock, const RowTargets* targets);
// Rows first .. first + rows - 1 of a tile row read in bands (rows a whole
// number of bands, or the row's last), held in the strip st->strip names as
// slots of rows rows: coloured and placed at targets when they are in place
// (TargetTileRow for the whole row), else assembled from the row buffer; the
// damaged tiles' grey over them, committed band by band, as WriteTileRow
// commits a whole strip. No filter.
void WriteStripBand(RenderState* st, int32_t first, int32_t rows, int32_t reorder, const RowTargets* targets);

#endif
