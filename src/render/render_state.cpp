// The render state's blocks, conversion tables and colour steps.
#include "render/render_state.h"

#include "render/colour.h"

namespace {

// Five tables of 256 two-byte entries, 2560 bytes in all.
constexpr int64_t kConversionTableBytes = 5 * 256 * (int64_t)sizeof(int16_t);

}  // namespace

// A zero-filled movable block, locked; false when it cannot be had.
bool ObtainBlock(RenderBlock* block, int64_t size)
{
    // Checked before the cast to SIZE_T, which would turn a negative size into a huge one. A size
    // of 0 counts as a failure too.
    if (size <= 0 || size > kMaxBlockBytes)
        return false;
    block->handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
    if (!block->handle)
        return false;
    block->bytes = (uint8_t*)GlobalLock(block->handle);
    if (!block->bytes) {
        // The handle is cleared after the free so that a later ReleaseBlock does not free it
        // again.
        GlobalFree(block->handle);
        block->handle = 0;
        return false;
    }
    return true;
}

// Does nothing harmful to a zeroed or already released block, so EndRender can pass every block
// whichever set-up step failed.
void ReleaseBlock(RenderBlock* block)
{
    if (block->handle) {
        GlobalUnlock(block->handle);
        GlobalFree(block->handle);
    }
    block->handle = 0;
    block->bytes = nullptr;
}

// The conversion tables live in one block; the slots point into it.
bool ObtainConversionTables(RenderState* st)
{
    if (!st->tableBlock.handle && !ObtainBlock(&st->tableBlock, kConversionTableBytes))
        return false;
    for (int32_t k = 0; k < 5; ++k)
        st->conversionTables[k] = (int16_t*)st->tableBlock.bytes + k * 256;
    return true;
}

// Both kinds of table share one block, so building these overwrites PhotoYCC tables held in the
// first four slots. tableKind changes only once the build is done.
bool UseYCbCrTables(RenderState* st)
{
    if (st->tableKind == kTablesYCbCr)
        return true;
    if (!ObtainConversionTables(st))
        return false;
    BuildYCbCrTables(st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                     st->conversionTables[3]);
    st->tableKind = kTablesYCbCr;
    return true;
}

void ConvertOpacityPixels(const RenderState* st, int32_t count, const uint8_t* in, uint8_t* out)
{
    ConvertPhotoYccOpacity(count, in, out, st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                           st->conversionTables[3], st->conversionTables[4]);
}

// Works in place, and the order matters: the twist meets the pixels before ConvertPhotoYcc does,
// and PrepareStages has recast its matrix for pixels that are RGB by then.
void ApplyColourSteps(const RenderState* st, int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels,
                      int32_t reorder)
{
    const ViewParams* view = st->view;
    int16_t* const* t = st->conversionTables;

    if (ColorTwistActive(view->colorTwist))
        ApplyColorTwist(count, rows, rowPad, pixels, view->colorTwist, st->bytesPerPixel);
    if (st->convertStripYcc)
        ConvertPhotoYcc(count, rows, rowPad, pixels, t[0], t[1], t[2], t[3], t[4]);
    if (reorder)
        ReorderChannels(st->channelOrder, count, rows, rowPad, pixels);
    // The table maps single bytes, so the count is in bytes: 100 pixels of 3 bytes make 300.
    if (st->useContrast)
        ApplyByteTable(st->contrastTable.bytes, count * st->bytesPerPixel, rows, rowPad, pixels);
}

// The last tile row takes the remainder: height 100 with tileHeight 64 gives 64 rows, then 36.
int32_t TileRowRows(const RenderState* st, int64_t t)
{
    return t == st->tilesDown - 1 ? st->height - st->tileHeight * (int32_t)t : st->tileHeight;
}

// Counts down from the height, as band tops do: in that example the tops are 100 and 36.
int32_t TileRowTop(const RenderState* st, int64_t t)
{
    return st->height - st->tileHeight * (int32_t)t;
}

int64_t SlotLeft(const RenderState* st, int64_t c)
{
    return c * st->tileWidth;
}

int32_t SlotPixels(const RenderState* st, int64_t c)
{
    // Holds for c below tilesAcross; beyond it the result would be zero or negative.
    int64_t left = SlotLeft(st, c);
    return st->width - left < st->tileWidth ? (int32_t)(st->width - left) : st->tileWidth;
}
