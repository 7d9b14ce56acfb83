// The band writer: finished tile rows cut into bands and handed to the image
// sink, placed in the sink's targets where it gives them, the damaged tiles'
// grey over them; and, before any tile, the picture's whole size measured.
#include "render/band_writer.h"

#include <cstring>
#include <ir_fpx.h>

#include "context/failure_site.h"
#include "context/import_context.h"
#include "render/frame.h"
#include "render/tile_reader.h"

namespace {

// The last prediction on this thread, for LastPredictedPictureBytes.
thread_local int64_t gPredictedBytes = -1;

// Each band of rows picture rows, cut by the band rule, top band first:
// each(written, band), written the rows of the bands before it. Stops at the
// first band each answers false for; false then.
template <typename Each>
bool ForEachBand(const RenderState* st, int32_t rows, Each each)
{
    for (int32_t written = 0; written < rows;) {
        int32_t band = BandRows(rows - written, (int32_t)st->rowStride);
        if (!each(written, band))
            return false;
        written += band;
    }
    return true;
}

// The bytes of rows picture rows whose top is bandTop, cut into bands; the
// sink measures each band.
int64_t MeasureBands(const RenderState* st, int32_t bandTop, int32_t rows)
{
    int64_t bytes = 0;
    ForEachBand(st, rows, [&](int32_t written, int32_t band) {
        bytes += st->sink->measureRows(st->sink->context, bandTop - written, band);
        return true;
    });
    return bytes;
}

// Whether the image's parallelogram, as placed, overlaps the picture's frame
// by any area: an image moved wholly outside its frame would draw nothing.
bool ImageMeetsFrame(const RenderState* st)
{
    PicturePoint points[3];
    const int32_t* frame = st->request->frame;
    // A request placed by no frame (an empty one is refused when placing)
    // records wherever its image lies.
    if (frame[0] == frame[2] && frame[1] == frame[3])
        return true;
    ImagePoints(&st->placement, points);
    int64_t xs[4] = {points[0].x, points[1].x, points[2].x, (int64_t)points[0].x + points[1].x - points[2].x};
    int64_t ys[4] = {points[0].y, points[1].y, points[2].y, (int64_t)points[0].y + points[1].y - points[2].y};
    int64_t minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
    for (int32_t i = 1; i < 4; ++i) {
        minX = xs[i] < minX ? xs[i] : minX;
        maxX = xs[i] > maxX ? xs[i] : maxX;
        minY = ys[i] < minY ? ys[i] : minY;
        maxY = ys[i] > maxY ? ys[i] : maxY;
    }
    int64_t left = frame[0] < frame[2] ? frame[0] : frame[2], right = frame[0] < frame[2] ? frame[2] : frame[0];
    int64_t low = frame[1] < frame[3] ? frame[1] : frame[3], high = frame[1] < frame[3] ? frame[3] : frame[1];
    int64_t fromX = minX > left ? minX : left, toX = maxX < right ? maxX : right;
    int64_t fromY = minY > low ? minY : low, toY = maxY < high ? maxY : high;
    return fromX < toX && fromY < toY;
}

}  // namespace

bool TargetTileRow(RenderState* st, RowTargets* rt, int64_t t, int64_t ahead)
{
    const int32_t rows = TileRowRows(st, t), top = TileRowTop(st, t);

    rt->inPlace = 0;
    rt->rows = rows;
    rt->bytes = 0;
    if (st->filtering || !rt->rowAt)
        return false;
    bool placed = ForEachBand(st, rows, [&](int32_t written, int32_t band) {
        ZavBandTarget target;
        if (!st->sink->targetRows(st->sink->context, ahead + rt->bytes, top - written, band, &target))
            return false;
        for (int32_t i = 0; i < band; ++i)
            rt->rowAt[written + i] = target.top + (int64_t)i * target.rowStep;
        rt->bytes += target.bytes;
        return true;
    });
    rt->inPlace = placed ? 1 : 0;
    return placed;
}

int64_t TileRowBytes(const RenderState* st, const RowTargets* rt, int64_t t)
{
    if (rt && rt->inPlace)
        return rt->bytes;
    if (st->rowBytes.bytes)
        return ((const int64_t*)st->rowBytes.bytes)[t];
    return MeasureBands(st, TileRowTop(st, t), TileRowRows(st, t));
}

void PlaceSlotInPicture(const RenderState* st, const uint8_t* slot, int32_t c, const RowTargets* rt)
{
    PlaceRowsInPicture(rt->rowAt, rt->rows, SlotLeft(st, c) * st->bytesPerPixel, slot, (int64_t)st->tileWidth * st->bytesPerPixel,
                       SlotPixels(st, c), st->bytesPerPixel);
}

void PlaceSlot(const RenderState* st, const uint8_t* slot, int32_t c, uint8_t* rows)
{
    for (int32_t k = 0; k < 2; ++k) {
        if (st->targets[k].rowBlock == rows && st->targets[k].inPlace) {
            PlaceSlotInPicture(st, slot, c, &st->targets[k]);
            return;
        }
    }
    StripLayout column = st->strip;
    int64_t left = SlotLeft(st, c);

    column.strip = slot;
    column.tilesAcross = 1;
    column.width = SlotPixels(st, c);
    AssembleRows(&column, 0, st->tileHeight, rows + left * st->bytesPerPixel, (int32_t)st->rowStride);
}

int32_t CheckPictureSize(RenderState* st)
{
    int64_t total = st->sink->heldBytes(st->sink->context);
    int32_t bandTop = st->height;
    int32_t carried = -1;
    // Without a filter the tile rows' bytes are kept for the row scheduler
    // (a picture of more rows than the block can count is far too large).
    int64_t* kept = nullptr;

    if (!st->filtering && st->tilesDown <= kMaxBlockBytes / (int64_t)sizeof(int64_t)) {
        if (!ObtainBlock(&st->rowBytes, st->tilesDown * (int64_t)sizeof(int64_t)))
            return FPX_FAIL(kFpxNoMemory);
        kept = (int64_t*)st->rowBytes.bytes;
    }
    for (int64_t t = 0; t < st->tilesDown && total <= ZAV_PICTURE_MAX_BYTES; ++t) {
        int32_t last = t == st->tilesDown - 1;
        int32_t rows = TileRowRows(st, t);
        if (st->filtering)
            rows = FinishedFilterRows(&carried, rows, last);
        int64_t bytes = MeasureBands(st, bandTop, rows);
        if (kept)
            kept[t] = bytes;
        total += bytes;
        bandTop -= rows;
    }
    gPredictedBytes = total;
    // An image whose bands would all record nothing (placed with no area, or
    // wholly outside the frame) would make a picture that shows nothing.
    if (total == st->bytesBeforeImage || !ImageMeetsFrame(st))
        return RefusePlacementWithoutArea(st->setup);
    if (total > ZAV_PICTURE_MAX_BYTES) {
        int32_t args[10] = {kFpxDetailPictureTooLarge, st->width, st->height, st->bitsPerPixel,
                            (int32_t)(uint32_t)total, (int32_t)(total >> 32),
                            (int32_t)(uint32_t)ZAV_PICTURE_MAX_BYTES, 0, 0, 0};
        ReportMessage(st->setup, kFpxNoMemory, args);
        return FPX_FAIL(kFpxNoMemory);
    }
    // The output may then be held in one block of exactly its size. Only a
    // hint: without the room it grows as it goes.
    st->sink->reserveBytes(st->sink->context, total);
    return kFpxOk;
}

int64_t LastPredictedPictureBytes()
{
    return gPredictedBytes;
}

void ForgetPrediction()
{
    gPredictedBytes = -1;
}

namespace {

// Mid-grey over the columns of the damaged tiles of the tile row that
// imageRow falls in, in one row of the picture's layout.
void PaintDamagedRow(const RenderState* st, int64_t imageRow, uint8_t* row)
{
    const uint8_t* marks = st->damaged.bytes + imageRow / st->tileHeight * st->tilesAcross;
    for (int64_t c = 0; c < st->tilesAcross; ++c)
        if (marks[c] == kTileDamaged)
            std::memset(row + SlotLeft(st, c) * st->bytesPerPixel, kDamagedTileByte,
                        (size_t)SlotPixels(st, c) * (size_t)st->bytesPerPixel);
}

// The same over count rows rowStride bytes apart, the first image row firstRow.
void PaintDamagedRows(const RenderState* st, int32_t firstRow, int32_t count, uint8_t* rows)
{
    if (st->damagedCount == 0)
        return;
    for (int32_t i = 0; i < count; ++i)
        PaintDamagedRow(st, (int64_t)firstRow + i, rows + (int64_t)i * st->rowStride);
}

// One band from bytes to the sink, the damaged tiles' grey over it first.
void CommitBandFrom(RenderState* st, int32_t band, uint8_t* bytes)
{
    PaintDamagedRows(st, st->height - st->bandTop, band, bytes);
    st->sink->commitRows(st->sink->context, st->bandTop, band, bytes);
    st->bandTop -= band;
}

// The bands of the tile row placed at targets committed in turn, the grey
// painted in place first.
void CommitTileRow(RenderState* st, const RowTargets* targets)
{
    if (st->damagedCount > 0)
        for (int32_t y = 0; y < targets->rows; ++y)
            PaintDamagedRow(st, (int64_t)st->height - st->bandTop, targets->rowAt[y]);
    ForEachBand(st, targets->rows, [st](int32_t, int32_t band) {
        st->sink->commitRows(st->sink->context, st->bandTop, band, nullptr);
        st->bandTop -= band;
        return true;
    });
}

// rows picture rows of rowStride bytes from block, band by band.
void CommitRowBlock(RenderState* st, int32_t rows, uint8_t* block)
{
    ForEachBand(st, rows, [st, block](int32_t written, int32_t band) {
        CommitBandFrom(st, band, block + (int64_t)written * st->rowStride);
        return true;
    });
}

// The strip's slots (of slotRows rows), coloured unless they are already,
// placed at targets.
void PlaceStrip(RenderState* st, const RowTargets* targets, bool coloured, int32_t reorder, int32_t slotRows)
{
    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        uint8_t* slot = (uint8_t*)st->strip.strip + (int64_t)c * st->strip.tileBytes;
        if (!coloured)
            ApplyColourSteps(st, st->tileWidth, slotRows, 0, slot, reorder);
        PlaceSlotInPicture(st, slot, c, targets);
    }
    CommitTileRow(st, targets);
}

// The strip (slots of slotRows rows), coloured unless it is already,
// assembled band by band into the row buffer.
void CommitStripBands(RenderState* st, int32_t rows, bool coloured, int32_t reorder, int32_t slotRows)
{
    if (!coloured)
        ApplyColourSteps(st, (int32_t)(st->tilesAcross * st->tileWidth), slotRows, 0,
                         (uint8_t*)st->strip.strip, reorder);
    ForEachBand(st, rows, [st](int32_t written, int32_t band) {
        AssembleRows(&st->strip, written, band, st->rowBuffer.bytes, (int32_t)st->rowStride);
        CommitBandFrom(st, band, st->rowBuffer.bytes);
        return true;
    });
}

// The filter stage's finished rows, coloured, each band moved to the start
// of the output block before it is handed on.
void CommitFilteredRows(RenderState* st, int32_t rows, int32_t last, int32_t reorder)
{
    int32_t finished = RunFilterStage(&st->stage, &st->strip, rows, last);
    uint8_t* out = st->filterOutput.bytes;

    ApplyColourSteps(st, st->width, finished, (int32_t)st->rowPad, out, reorder);
    PaintDamagedRows(st, st->height - st->bandTop, finished, out);
    ForEachBand(st, finished, [st, out](int32_t done, int32_t band) {
        if (done > 0)
            std::memmove(out, out + (size_t)done * (size_t)st->rowStride, (size_t)band * (size_t)st->rowStride);
        st->sink->commitRows(st->sink->context, st->bandTop, band, out);
        st->bandTop -= band;
        return true;
    });
}

}  // namespace

void WriteTileRow(RenderState* st, int32_t rows, int32_t last, int32_t coloured, int32_t reorder,
                  uint8_t* rowBlock, const RowTargets* targets)
{
    if (st->filtering)
        CommitFilteredRows(st, rows, last, reorder);
    else if (targets && targets->inPlace)
        CommitTileRow(st, targets);
    else if (rowBlock)
        CommitRowBlock(st, rows, rowBlock);   // coloured and assembled already
    else if (TargetTileRow(st, &st->targets[0], ((int64_t)st->height - st->bandTop) / st->tileHeight, 0))
        PlaceStrip(st, &st->targets[0], coloured, reorder, st->tileHeight);
    else
        CommitStripBands(st, rows, coloured, reorder, st->tileHeight);
}

void WriteStripBand(RenderState* st, int32_t first, int32_t rows, int32_t reorder, const RowTargets* targets)
{
    if (!targets->inPlace) {
        CommitStripBands(st, rows, false, reorder, rows);
        return;
    }
    RowTargets band = *targets;
    band.rowAt = targets->rowAt + first;
    band.rows = rows;
    PlaceStrip(st, &band, false, reorder, rows);
}
