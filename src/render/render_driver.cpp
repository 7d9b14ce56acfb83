// The render driver: reads the image one tile row at a time (raw, single
// colour or JPEG tiles), runs the filter and colour steps over it and writes
// the rows into the picture in bands, reporting progress after each tile row.
// Geometry and tile table come from the file and are checked before use. The
// steps: begin the image, check its geometry, obtain the buffers, set up the
// colour layout; then per tile row read the tiles, filter, convert, write.
#include <cstring>
#include <ir_fpx.h>
#include <new>

#include "context/failure_site.h"
#include "context/filter_setup.h"
#include "context/import_context.h"
#include "context/worker_pool.h"
#include "fpx/reader_limits.h"
#include "render/colour.h"
#include "render/filter.h"
#include "render/frame.h"
#include "render/placement.h"
#include "render/render_driver.h"

namespace {

// Largest block the driver asks for; sizes are computed in 64 bits against it.
constexpr int64_t kMaxBlockBytes = 0x7fffffff;
// The data stream's prefix before the first tile.
constexpr int64_t kDataPrefix = 28;
// Largest block of band rows handed to the picture at once.
constexpr int64_t kMaxRowBufferBytes = 32767;
// What a tile that cannot be decoded shows, in every byte of its pixels.
constexpr uint8_t kDamagedTileByte = kJpegDamagedByte;   // what the decoder greys with too
// The last prediction on this thread, for LastPredictedPictureBytes.
thread_local int64_t gPredictedBytes = -1;
// The conversion tables in tableBlock: none yet, JPEG YCbCr (four), PhotoYCC (five).
enum ConversionTableKind { kTablesNone = 0, kTablesYCbCr = 1, kTablesPhotoYcc = 2 };
constexpr int64_t kConversionTableBytes = 5 * 256 * (int64_t)sizeof(int16_t);

struct RenderBlock {
    HGLOBAL handle;
    uint8_t* bytes;
};

// A tile row whose pixels go straight into the picture (no filter, every
// band plain): each picture row's place in the picture's block, the rows,
// the bytes its bands record.
struct RowTargets {
    int32_t inPlace;
    int32_t rows;
    int64_t bytes;
    uint8_t** rowAt;          // tileHeight entries
    const uint8_t* rowBlock;  // on the tile workers: the row block its slots would go to
};

// A zero-filled movable block, locked; false when it cannot be had.
bool ObtainBlock(RenderBlock* block, int64_t size)
{
    if (size <= 0 || size > kMaxBlockBytes)
        return false;
    block->handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size);
    if (!block->handle)
        return false;
    block->bytes = (uint8_t*)GlobalLock(block->handle);
    if (!block->bytes) {
        GlobalFree(block->handle);
        block->handle = 0;
        return false;
    }
    return true;
}

void ReleaseBlock(RenderBlock* block)
{
    if (block->handle) {
        GlobalUnlock(block->handle);
        GlobalFree(block->handle);
    }
    block->handle = 0;
    block->bytes = nullptr;
}

// The tile's data lies at offset + 28; an offset at which the stream holds
// nothing at all cannot be the start of a tile.
bool SeekTile(ZavHandle stream, int32_t streamSize, const TileEntry* tile)
{
    int64_t position = (int64_t)tile->offset + kDataPrefix;
    if (position > streamSize || position > INT32_MAX)
        return false;
    return SeekStream(stream, (int32_t)position, 0) >= 0;
}

// Stands for a tile that cannot be read: beyond the tile table, or stored
// past the end of the data stream (a file cut short). Its compression is
// none this filter knows, so the tile shows mid-grey and counts as damaged.
const TileEntry kUnreachableTile = {0, 0, kTileAbsent - 1, {0, 0, 0, 0}};

// Everything one RenderImage works with: the image's geometry, the colour
// steps the layout asks for, the blocks and the records of the placement,
// strip and filter stage. Filled by the set-up steps, used by every tile row.
struct RenderState {
    RenderRequest* request;
    ViewParams* view;
    FilterSetup* setup;
    ZavHandle picture;
    const ChannelDescriptor* channels;
    JpegTableSet* tableSets;
    int32_t tableSetCount;
    int32_t width, height, tileWidth, tileHeight;
    int32_t bitsPerPixel, bytesPerPixel;
    int64_t tilesAcross, tilesDown, tileBytes, rowStride, rowPad;
    int32_t streamSize;
    int32_t bandTop;          // picture row of the next band's top
    uint8_t* rowStrip;        // the strip the tile row being read goes into
    // Colour steps.
    int32_t filtering, useContrast;
    int32_t skipExtraChannel, convertStripYcc, convertOpacity, reorderChannels, invertColours;
    int32_t tableKind;        // ConversionTableKind
    uint8_t channelOrder[3];
    int16_t* conversionTables[5];
    // Blocks.
    RenderBlock rowBuffer, stripBuffer, filterWindow, filterOutput, carryRows, contrastTable, tableBlock;
    // One byte per tile, nonzero for a tile that could not be decoded, and their count.
    RenderBlock damaged;
    int64_t damagedCount;     // tiles shown in part or whole mid-grey
    int64_t greyCount;        // of them, the tiles of which nothing could be decoded
    int64_t tilesInTable;     // entries of the tile table that can be read
    // Without a filter: the tile rows written in place, one per strip (the
    // serial path uses the first), and the block of their row tables.
    RowTargets targets[2];
    RenderBlock targetTables;
    ImagePlacement placement;
    StripLayout strip;
    FilterStage stage;
    int32_t imageBegun;
    int64_t bytesBeforeImage;   // the picture's measure before the image began
};

// The conversion tables live in one block; the slots point into it.
bool ObtainConversionTables(RenderState* st)
{
    if (!st->tableBlock.handle && !ObtainBlock(&st->tableBlock, kConversionTableBytes))
        return false;
    for (int32_t k = 0; k < 5; ++k)
        st->conversionTables[k] = (int16_t*)st->tableBlock.bytes + k * 256;
    return true;
}

// The clip outline, the grey palette of an 8-bit picture and the start of the
// placed image.
void BeginRender(RenderState* st)
{
    ViewParams* view = st->view;

    if (ClipOutlineWanted(view))
        RecordClipOutline(st->picture, view, st->height);
    if (st->bitsPerPixel == 8) {
        uint8_t grey[256 * 3];
        for (int32_t i = 0; i < 256; ++i)
            grey[i * 3] = grey[i * 3 + 1] = grey[i * 3 + 2] = (uint8_t)i;
        SetPalette(st->setup, 0, 256, grey);
    }
    st->placement.picture = st->picture;
    st->placement.affine = view->affine;
    st->placement.width = st->width;
    st->placement.height = st->height;
    st->placement.placedWidth = PlacedWidth(st->height, view->aspectRatio);
    st->placement.bitsPerPixel = st->bitsPerPixel;
    st->placement.rowStride = 0;
    st->bytesBeforeImage = ZavMeasurePicture(st->picture);
    BeginPlacedImage(&st->placement);
    st->imageBegun = 1;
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

// The tile entry of tile index of the image, or kUnreachableTile when the
// table has none for it, when it starts past the data stream, or when an
// uncompressed tile's bytes run past it (a JPEG tile cut short decodes what
// it holds).
const TileEntry* TileAt(const RenderState* st, int64_t index)
{
    if (index >= st->tilesInTable)
        return &kUnreachableTile;
    const TileEntry* tile = &st->request->tiles[index];
    int64_t position = (int64_t)tile->offset + kDataPrefix;
    if (tile->compression == kTileSingleColour)
        return tile;
    if (tile->offset < 0 || position > st->streamSize ||
        (tile->compression == kTileRaw && position + (tile->size > 0 ? tile->size : 0) > st->streamSize))
        return &kUnreachableTile;
    return tile;
}

// What became of a tile: decoded whole, decoded in part (the decoder greyed
// the rest of its slot) or not at all.
enum TileOutcome { kTileGrey = 0, kTileDecoded = 1, kTilePartial = 2 };

int32_t DecodedState(int32_t decoderCode)
{
    return decoderCode == kFpxOk ? kTileDecoded : decoderCode == kJpegPartial ? kTilePartial : kTileGrey;
}

// Counts a tile not decoded whole as damaged; one of which nothing was
// decoded has its slot cleared to mid-grey and is marked, so that its
// pixels are mid-grey again after the colour steps.
void NoteDamagedTile(RenderState* st, int32_t outcome, int64_t index, uint8_t* slot)
{
    if (outcome == kTileDecoded)
        return;
    st->damagedCount++;
    if (outcome == kTilePartial)
        return;
    std::memset(slot, kDamagedTileByte, (size_t)st->tileBytes);
    st->damaged.bytes[index] = 1;
    st->greyCount++;
}

// Tile counts, tile and row sizes, checked against what can be held. 14 or
// 27 when the image cannot be rendered; tiles the table does not reach are
// damaged, not a failure.
int32_t CheckGeometry(RenderState* st)
{
    const RenderRequest* request = st->request;
    int32_t available = 0;

    // An image without a tile row has nothing to render.
    if (st->width <= 0 || st->height <= 0 || st->tileWidth <= 0 || st->tileHeight <= 0)
        return FPX_FAIL(kFpxMissing);
    if (st->tileWidth > kMaxTileSide || st->tileHeight > kMaxTileSide)
        return FPX_FAIL(kFpxNoMemory);
    st->tilesAcross = ((int64_t)st->width + st->tileWidth - 1) / st->tileWidth;
    st->tilesDown = ((int64_t)st->height + st->tileHeight - 1) / st->tileHeight;
    st->tileBytes = (int64_t)st->tileWidth * st->tileHeight * st->bytesPerPixel;
    st->rowStride = (((int64_t)st->width * st->bitsPerPixel + 7) / 8 + 3) / 4 * 4;
    st->rowPad = st->rowStride - (int64_t)st->width * st->bytesPerPixel;
    // Every block below must be addressable in 32 bits: the strip of one tile
    // row, and rows of rowStride bytes for the row buffer and the filter
    // blocks. Only one tile row is ever held, so the image's height is no bound.
    if (st->tilesAcross * st->tileBytes + 2 > kMaxBlockBytes || st->rowStride * (st->tileHeight + 9) > kMaxBlockBytes)
        return FPX_FAIL(kFpxNoMemory);
    available = request->tilesRead < request->tileCount ? request->tilesRead : request->tileCount;
    st->tilesInTable = request->tiles && available > 0 ? available : 0;
    st->placement.rowStride = (int32_t)st->rowStride;
    return kFpxOk;
}

// The bytes of rows picture rows whose top is bandTop, cut into bands by the
// band rule; the picture measures each band.
int64_t MeasureBands(const RenderState* st, int32_t bandTop, int32_t rows)
{
    int64_t bytes = 0;
    int32_t size[2] = {st->width, 0};

    while (rows > 0) {
        PicturePoint points[3];
        int32_t band = BandRows(rows, (int32_t)st->rowStride);
        BandPoints(&st->placement, bandTop, band, points);
        size[1] = band;
        bytes += ZavMeasureImageRows(st->picture, points, size, -st->bitsPerPixel);
        bandTop -= band;
        rows -= band;
    }
    return bytes;
}

// The picture rows of tile row t and the picture row of its top.
int32_t TileRowRows(const RenderState* st, int64_t t)
{
    return t == st->tilesDown - 1 ? st->height - st->tileHeight * (int32_t)t : st->tileHeight;
}

int32_t TileRowTop(const RenderState* st, int64_t t)
{
    return st->height - st->tileHeight * (int32_t)t;
}

// Tile row t's bands in place, recorded ahead bytes after what the picture
// holds now: each band's target taken, each picture row's place noted in
// rt. False (rt not in place) with a filter, or when the picture gives a
// band no target (a mirrored, turned or cut band, a picture not reserved):
// the row is then written band by band from a row block.
bool TargetTileRow(RenderState* st, RowTargets* rt, int64_t t, int64_t ahead)
{
    const int32_t rows = TileRowRows(st, t), top = TileRowTop(st, t);
    int32_t written = 0;

    rt->inPlace = 0;
    rt->rows = rows;
    rt->bytes = 0;
    if (st->filtering || !rt->rowAt)
        return false;
    while (written < rows) {
        int32_t band = BandRows(rows - written, (int32_t)st->rowStride);
        ZavBandTarget target;
        if (!TargetBand(&st->placement, ahead + rt->bytes, top - written, band, &target))
            return false;
        for (int32_t i = 0; i < band; ++i)
            rt->rowAt[written + i] = target.top + (int64_t)i * target.rowStep;
        rt->bytes += target.bytes;
        written += band;
    }
    rt->inPlace = 1;
    return true;
}

// The bytes tile row t records (rt: its targets, when it has them).
int64_t TileRowBytes(const RenderState* st, const RowTargets* rt, int64_t t)
{
    if (rt && rt->inPlace)
        return rt->bytes;
    return MeasureBands(st, TileRowTop(st, t), TileRowRows(st, t));
}

// The visible columns of column c's slot into the picture rows of rt.
void PlaceSlotInPicture(const RenderState* st, const uint8_t* slot, int32_t c, const RowTargets* rt)
{
    int64_t left = (int64_t)c * st->tileWidth;
    int32_t pixels = st->width - left < st->tileWidth ? (int32_t)(st->width - left) : st->tileWidth;

    PlaceRowsInPicture(rt->rowAt, rt->rows, left * st->bytesPerPixel, slot, (int64_t)st->tileWidth * st->bytesPerPixel,
                       pixels, st->bytesPerPixel);
}

// Before any tile is read: the whole metafile's bytes, as the recorder will
// write them (what it holds, every band as the tile rows and the filter
// stage will cut them, the closing records). 27 with a message naming the
// picture's size and the limit when that passes what a picture can hold;
// else the picture reserves that room. 27 with the no-area detail when the
// image would record nothing at all or lies wholly outside the frame.
int32_t CheckPictureSize(RenderState* st)
{
    int64_t total = ZavMeasurePicture(st->picture);
    int32_t bandTop = st->height;
    int32_t carried = -1;

    for (int64_t t = 0; t < st->tilesDown && total <= ZAV_PICTURE_MAX_BYTES; ++t) {
        int32_t last = t == st->tilesDown - 1;
        int32_t rows = last ? st->height - st->tileHeight * (int32_t)t : st->tileHeight;
        if (st->filtering)
            rows = FinishedFilterRows(&carried, rows, last);
        total += MeasureBands(st, bandTop, rows);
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
    // The picture is then held in one block of exactly its size. Only a
    // hint: without the room the recorder grows as it goes.
    ZavReservePicture(st->picture, total);
    return kFpxOk;
}

// The row buffer, the filter's blocks, the contrast table and the strip.
int32_t ObtainBuffers(RenderState* st)
{
    // Rows longer than a band still go out one per band, so the row buffer
    // holds at least one row.
    int64_t rowBufferBytes = (int64_t)st->tileHeight * st->rowStride;

    if (rowBufferBytes > kMaxRowBufferBytes)
        rowBufferBytes = kMaxRowBufferBytes;
    if (rowBufferBytes < st->rowStride)
        rowBufferBytes = st->rowStride;
    if (!ObtainBlock(&st->rowBuffer, rowBufferBytes))
        return FPX_FAIL(kFpxNoMemory);
    if (st->filtering) {
        // Room for six carried rows, a full tile row and three copies of the
        // image's last row below it.
        if (!ObtainBlock(&st->filterOutput, (st->tileHeight + 9) * st->rowStride) ||
            !ObtainBlock(&st->filterWindow, (st->tileHeight + 9) * st->rowStride) ||
            !ObtainBlock(&st->carryRows, 6 * st->rowStride))
            return FPX_FAIL(kFpxNoMemory);
    }
    if (st->useContrast) {
        if (!ObtainBlock(&st->contrastTable, 256))
            return FPX_FAIL(kFpxNoMemory);
        BuildContrastTable(st->view->contrast, st->contrastTable.bytes);
    }
    if (!ObtainBlock(&st->stripBuffer, st->tilesAcross * st->tileBytes + 2))
        return FPX_FAIL(kFpxNoMemory);
    if (!ObtainBlock(&st->damaged, st->tilesAcross * st->tilesDown))
        return FPX_FAIL(kFpxNoMemory);
    if (!st->filtering) {
        if (!ObtainBlock(&st->targetTables, 2 * st->tileHeight * (int64_t)sizeof(uint8_t*)))
            return FPX_FAIL(kFpxNoMemory);
        for (int32_t k = 0; k < 2; ++k)
            st->targets[k].rowAt = (uint8_t**)st->targetTables.bytes + k * st->tileHeight;
    }
    return kFpxOk;
}

// The colour steps the image's layout (low six bits of the first channel's
// colour space) asks for. -23 for a layout that cannot be rendered, 27 when
// the PhotoYCC tables cannot be had.
int32_t SetUpLayout(RenderState* st)
{
    const ChannelDescriptor* channels = st->channels;

    switch (channels[0].spaceCode & kSpaceLayoutMask) {
    case kSpaceNone:
        return FPX_FAIL(kFpxNotDocument);
    case kSpaceMonochrome:
        st->skipExtraChannel = st->request->channelCount != 1;
        break;
    case kSpacePhotoYcc:
        if (!ObtainConversionTables(st))
            return FPX_FAIL(kFpxNoMemory);
        BuildPhotoYccTables(st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                            st->conversionTables[3], st->conversionTables[4]);
        st->tableKind = kTablesPhotoYcc;
        if (st->request->channelCount == 3) {
            st->convertStripYcc = 1;
        } else {
            st->skipExtraChannel = 1;
            st->convertOpacity = 1;
        }
        if ((channels[1].spaceCode & kSpaceMask) != kSpacePhotoYcc ||
            (channels[2].spaceCode & kSpaceMask) != kSpacePhotoYcc)
            return FPX_FAIL(kFpxNotDocument);
        break;
    case kSpaceRgb:
        st->skipExtraChannel = st->request->channelCount != 3;
        if ((channels[1].spaceCode & kSpaceMask) != kSpaceRgb || (channels[2].spaceCode & kSpaceMask) != kSpaceRgb)
            return FPX_FAIL(kFpxNotDocument);
        if (!(channels[1].channelCode & 1) || !(channels[2].channelCode & 2)) {
            st->reorderChannels = 1;
            FindChannelOrder(channels, st->channelOrder);
        }
        break;
    default:
        break;
    }
    return kFpxOk;
}

// The colour twist moved into YCC terms where the pixels it meets are RGB
// already (RGB images, PhotoYCC with an opacity), then the strip and
// filter-stage records over the blocks obtained.
void PrepareStages(RenderState* st)
{
    ViewParams* view = st->view;

    if (ColorTwistActive(view->colorTwist) &&
        ((st->channels[0].spaceCode & kSpaceMask) == kSpaceRgb || st->convertOpacity)) {
        float tmp[16];
        MultiplyMatrix4(YccToRgbMatrix, view->colorTwist, tmp);
        MultiplyMatrix4(tmp, RgbToYccMatrix, view->colorTwist);
    }
    st->strip.strip = st->stripBuffer.bytes;
    st->rowStrip = st->stripBuffer.bytes;
    st->strip.tilesAcross = (int32_t)st->tilesAcross;
    st->strip.tileWidth = st->tileWidth;
    st->strip.tileBytes = (int32_t)st->tileBytes;
    st->strip.width = st->width;
    st->strip.bytesPerPixel = st->bytesPerPixel;
    st->stage.window = st->filterWindow.bytes;
    st->stage.output = st->filterOutput.bytes;
    st->stage.carry = st->carryRows.bytes;
    st->stage.rowStride = (int32_t)st->rowStride;
    st->stage.carried = -1;
    st->stage.bytesPerPixel = st->bytesPerPixel;
    st->stage.width = st->width;
    st->stage.rowPad = (int32_t)st->rowPad;
    st->stage.filterValue = st->view->filterValue;
    st->stage.view = st->view;
}

void ConvertOpacityPixels(const RenderState* st, int32_t count, const uint8_t* in, uint8_t* out)
{
    ConvertPhotoYccOpacity(count, in, out, st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                           st->conversionTables[3], st->conversionTables[4]);
}

// An uncompressed tile into its slot. 14 when the tile cannot be reached.
int32_t ReadRawTile(RenderState* st, ZavHandle stream, const TileEntry* tile, uint8_t* slot)
{
    int32_t bytesPerPixel = st->bytesPerPixel;

    if (!SeekTile(stream, st->streamSize, tile))
        return FPX_FAIL(kFpxMissing);
    if (!st->skipExtraChannel) {
        ReadBlock(stream, slot, (int32_t)st->tileBytes);
        return kFpxOk;
    }
    // One read per stored pixel; its extra byte is dropped (or, with an
    // opacity, used to turn the pixel into RGB on black as the JPEG tiles of
    // the image are). A short read delivers the bytes it got and the rest of
    // the slot keeps what it held; a PhotoYCC pixel cut short has no opacity
    // to convert with, so its slot bytes are kept as well.
    for (int64_t k = 0; k < st->tileBytes; k += bytesPerPixel) {
        uint8_t pixel[4] = {0, 0, 0, 0};
        int32_t got = ReadBlock(stream, pixel, bytesPerPixel + 1);
        if (got <= 0 || (st->convertOpacity && got < 4))
            break;
        if (st->convertOpacity)
            ConvertOpacityPixels(st, 1, pixel, pixel);
        std::memcpy(slot + k, pixel, (size_t)(got < bytesPerPixel ? got : bytesPerPixel));
        if (got < bytesPerPixel + 1)
            break;
    }
    return kFpxOk;
}

// A single-colour tile: the first row pixel by pixel, every further row a copy.
void FillSingleColourTile(const RenderState* st, const TileEntry* tile, uint8_t* slot)
{
    uint8_t colour[4] = {tile->subtype[0], tile->subtype[1], tile->subtype[2], tile->subtype[3]};
    int64_t tileRowBytes = (int64_t)st->tileWidth * st->bytesPerPixel;

    if (st->convertOpacity)
        ConvertOpacityPixels(st, 1, colour, colour);
    for (int32_t x = 0; x < st->tileWidth; ++x)
        std::memcpy(slot + (int64_t)x * st->bytesPerPixel, colour, (size_t)st->bytesPerPixel);
    for (int32_t y = 1; y < st->tileHeight; ++y)
        std::memcpy(slot + y * tileRowBytes, slot, (size_t)tileRowBytes);
}

// What a marked tile asks the tile decoder for: YCbCr turned into RGB (and
// complemented) when its slot holds three bytes per pixel, which is what
// ConvertYCbCr converts.
int32_t YCbCrRequest(const RenderState* st, int32_t invert)
{
    if (st->tileBytes != (int64_t)st->tileWidth * st->tileHeight * 3)
        return 0;
    return kJpegToRgb | (invert ? kJpegRgbComplement : 0);
}

// A JPEG tile through the tile decoder; an RGB image's tile whose conversion
// byte is set is turned from YCbCr by the decoder or after it. 14 when the tile names no
// table set or cannot be reached, 27 when the YCbCr tables cannot be had.
// *decoded is 0 when the decoder refused the tile's data.
int32_t ReadJpegTile(RenderState* st, ZavHandle stream, const TileEntry* tile, uint8_t* slot, int32_t* decoded)
{
    const ChannelDescriptor* channels = st->channels;
    int32_t marked = 0;

    if (tile->subtype[2] != 0 && (channels[0].spaceCode & kSpaceMask) == kSpaceRgb) {
        st->invertColours = (channels[0].channelCode >> 15) & 1;
        st->reorderChannels = 0;
        marked = 1;
        if (st->tableKind != kTablesYCbCr) {
            if (!ObtainConversionTables(st))
                return FPX_FAIL(kFpxNoMemory);
            BuildYCbCrTables(st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                             st->conversionTables[3]);
            st->tableKind = kTablesYCbCr;
        }
    }
    // The tile names its table set; entry 0 exists and holds none.
    if (tile->subtype[3] >= st->tableSetCount || !st->tableSets)
        return FPX_FAIL(kFpxMissing);
    if (!SeekTile(stream, st->streamSize, tile))
        return FPX_FAIL(kFpxMissing);
    // The decoder converts a tile it writes whole itself (the tables are the
    // standard YCbCr ones its arithmetic equals); any other is converted here.
    int32_t rgbRequest = marked ? YCbCrRequest(st, st->invertColours) : 0, rgbDone = 0;
    *decoded = DecodedState(DecodeJpegTile(stream, &st->tableSets[tile->subtype[3]], slot, (uint32_t)st->tileBytes,
                                           tile->subtype[1], st->conversionTables, st->convertOpacity, rgbRequest,
                                           &rgbDone));
    if (*decoded && marked) {
        if (!rgbDone)
            ConvertYCbCr(st->tileWidth, st->tileHeight, 0, slot, st->conversionTables[0], st->conversionTables[1],
                         st->conversionTables[2], st->conversionTables[3], st->invertColours);
        st->invertColours = 0;
    }
    return kFpxOk;
}

// The tiles of tile row t in columns first .. end - 1 into the strip, one
// slot per column. A tile that does not decode, or whose compression is not
// known, is marked damaged and its slot cleared to mid-grey, so nothing stale
// reaches the filter or the picture; the colour steps' result is replaced by
// mid-grey again later.
int32_t ReadTileRow(RenderState* st, ZavHandle stream, int32_t t, int32_t first, int32_t end)
{
    int32_t code = kFpxOk;

    for (int32_t c = first; c < end; ++c) {
        int64_t index = (int64_t)t * st->tilesAcross + c;
        const TileEntry* tile = TileAt(st, index);
        uint8_t* slot = st->rowStrip + (int64_t)c * st->tileBytes;
        int32_t decoded = 1;

        switch (tile->compression) {
        case kTileAbsent:
            code = FPX_FAIL(kFpxMissing);
            break;
        case kTileRaw:
            code = ReadRawTile(st, stream, tile, slot);
            break;
        case kTileSingleColour:
            FillSingleColourTile(st, tile, slot);
            break;
        case kTileJpeg:
            code = ReadJpegTile(st, stream, tile, slot, &decoded);
            break;
        default:
            decoded = 0;   // a compression this filter does not know
            break;
        }
        if (code)
            return code;
        NoteDamagedTile(st, decoded, index, slot);
    }
    return kFpxOk;
}

// The colour steps, in order, over rows of count pixels followed by rowPad
// bytes: colour twist, PhotoYCC conversion, channel order (when reorder is
// nonzero: the render state's flag as the tile row left it), contrast. Every
// step works on each pixel alone, so a tile's slot may be done by itself.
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
    if (st->useContrast)
        ApplyByteTable(st->contrastTable.bytes, count * st->bytesPerPixel, rows, rowPad, pixels);
}

// ---------------------------------------------------------------- tiles in parallel
// The tiles of a row are decoded on a worker pool, each into its own slot,
// with the results the serial ReadTileRow would give. Everything that decides
// a code or changes the render state (a missing tile, an unreachable one, a
// table set out of range, the YCbCr tables) is settled on the calling thread,
// in column order, before the row is handed out; a row where one of those
// checks fails is read by ReadTileRow, which fails where it always did. Each
// worker reads through a stream of its own over the data stream's bytes and
// decodes with its own copies of the table sets.
//
// A tile may define tables, which every later tile of the serial order then
// decodes with. The calling thread takes the tables the tiles defined into
// the shared sets in column order. A slot that a tile has filled with other
// tables than it held becomes volatile: the workers' copies leave it empty,
// so a tile that reads it before defining it fails and is decoded again on
// the calling thread with the tables the serial order gives it; a tile that
// defines it first (progressive tiles carry the Huffman tables of their
// scans) decodes alike whatever the slot held. Tiles after the one that made
// a slot volatile had it in their copies: the rest of that row is read
// serially.
//
// Two strips take turns: while the calling thread writes the bands of one
// tile row and reports its progress, the workers decode the next row into the
// other strip. Each slot there first takes what the same slot of the row
// before holds, since a tile may leave part of its slot as the serial order
// (one strip) would have left it; a tile read again on the calling thread
// starts from that too. Without a filter, each worker also runs the colour
// steps over the slots it decoded (they work on each pixel alone); slots
// that end up decoded, damaged or read on the calling thread are coloured
// there. The coloured slots go straight into the picture rows of the row's
// band targets, which the picture keeps where they are until the image
// ends (the row read ahead is placed after the bytes of the row before,
// still to be recorded; different bytes than the records the calling thread
// appends meanwhile), or into the row block when a band has none. The row
// read ahead changes nothing visible until its turn: a stop or a failure of
// the row before lets it finish and drops it (its pixels lie beyond what
// the picture has recorded and are written over or never recorded).

// What the calling thread settled for a tile, and what its worker found.
struct TileJob {
    uint8_t marked;        // an RGB image's tile stored as YCbCr
    uint8_t decoded;
    uint8_t again;         // to be decoded on the calling thread
    uint8_t coloured;      // the colour steps have been run over the slot
    uint8_t placed;        // the slot's pixels are in the row block
    HGLOBAL defined[12];   // tables the tile defined, by slot (the job holds them)
};

struct TileWorker {
    ZavHandle stream;      // over the data stream's bytes, big-endian
    JpegTableSet* sets;    // copies of the table sets, volatile slots empty
    uint32_t* versions;    // per set: the shared set's version copied, 0 for none
};

struct TileWorkers {
    WorkerPool* pool;
    int32_t count;
    int32_t parallelRows;  // rows decoded with no tile decoded again
    TileWorker workers[kMaxWorkerThreads];
    TileJob* jobs;         // one per column
    uint16_t* volatileSlots;  // per set
    uint32_t* versions;    // per set, counts changes of what the copies hold
    int32_t setCount;      // entries of the per-set arrays
    RenderState* st;
    // The two strips, and for each a row block: its tile row as picture
    // rows of rowStride bytes, assembled slot by slot (without a filter).
    uint8_t* strips[2];
    uint8_t* rowBlocks[2];
    RenderBlock spareStrip, rowBlock[2];
    // The row handed out: where it goes, where its slots start from, and
    // the colour steps its workers run (channel order as the row leaves it).
    int32_t row;
    uint8_t* batchStrip;
    const uint8_t* previousStrip;
    uint8_t* batchRows;    // the row block the row's slots go to, or null
    int32_t colourInWorkers;
    int32_t reorder;
    int32_t inFlight;      // a row handed out and not yet finished
};

// The slot of column c (of strip layout) into rows, a block of picture rows
// of rowStride bytes: the columns the image shows, the padding untouched;
// or, when the tile row of that block has its bands' targets, straight into
// the picture rows there.
void PlaceSlot(const RenderState* st, const uint8_t* slot, int32_t c, uint8_t* rows)
{
    for (int32_t k = 0; k < 2; ++k) {
        if (st->targets[k].rowBlock == rows && st->targets[k].inPlace) {
            PlaceSlotInPicture(st, slot, c, &st->targets[k]);
            return;
        }
    }
    StripLayout column = st->strip;
    int64_t left = (int64_t)c * st->tileWidth;

    column.strip = slot;
    column.tilesAcross = 1;
    column.width = st->width - left < st->tileWidth ? (int32_t)(st->width - left) : st->tileWidth;
    AssembleRows(&column, 0, st->tileHeight, rows + left * st->bytesPerPixel, (int32_t)st->rowStride);
}

void ReleaseSetCopy(JpegTableSet* set)
{
    for (int32_t slot = 0; slot < 12; ++slot)
        if (set->slots[slot])
            GlobalFree(set->slots[slot]);
    std::memset(set, 0, sizeof *set);
}

// A copy of a table block; 0 when it cannot be had.
HGLOBAL CopyTableBlock(HGLOBAL from)
{
    SIZE_T bytes = GlobalSize(from);
    HGLOBAL to = GlobalAlloc(GMEM_MOVEABLE, bytes);
    const void* source = to ? GlobalLock(from) : nullptr;
    void* target = source ? GlobalLock(to) : nullptr;

    if (target)
        std::memcpy(target, source, bytes);
    if (source)
        GlobalUnlock(from);
    if (target)
        GlobalUnlock(to);
    if (!target && to) {
        GlobalFree(to);
        to = 0;
    }
    return to;
}

// Both slots empty, or both holding the same bytes.
bool SameTables(HGLOBAL a, HGLOBAL b)
{
    bool same = false;

    if (!a || !b)
        return !a && !b;
    if (GlobalSize(a) != GlobalSize(b))
        return false;
    const void* pa = GlobalLock(a);
    const void* pb = GlobalLock(b);
    same = pa && pb && std::memcmp(pa, pb, GlobalSize(a)) == 0;
    if (pa)
        GlobalUnlock(a);
    if (pb)
        GlobalUnlock(b);
    return same;
}

// The worker's copy of table set index as the shared set's version holds it;
// null when a block cannot be had.
JpegTableSet* WorkerTableSet(const TileWorkers* tw, TileWorker* worker, int32_t index)
{
    JpegTableSet* copy = &worker->sets[index];
    const JpegTableSet* shared = &tw->st->tableSets[index];

    if (worker->versions[index] == tw->versions[index])
        return copy;
    ReleaseSetCopy(copy);
    worker->versions[index] = 0;
    for (int32_t slot = 0; slot < 12; ++slot) {
        if (!shared->slots[slot] || (tw->volatileSlots[index] >> slot & 1))
            continue;
        copy->slots[slot] = CopyTableBlock(shared->slots[slot]);
        if (!copy->slots[slot]) {
            ReleaseSetCopy(copy);
            return nullptr;
        }
    }
    worker->versions[index] = tw->versions[index];
    return copy;
}

// One tile of the row in hand, on any thread: what ReadTileRow does for it
// once its checks have passed, with the worker's stream and tables.
void DecodeTileJob(void* context, int32_t workerIndex, int32_t c)
{
    TileWorkers* tw = static_cast<TileWorkers*>(context);
    RenderState* st = tw->st;
    TileWorker* worker = &tw->workers[workerIndex];
    TileJob* job = &tw->jobs[c];
    const TileEntry* tile = TileAt(st, (int64_t)tw->row * st->tilesAcross + c);
    uint8_t* slot = tw->batchStrip + (int64_t)c * st->tileBytes;
    JpegTableSet* set = nullptr;
    JpegTableSet before;
    int32_t index = tile->subtype[3];
    int32_t rgbRequest = 0, rgbDone = 0;

    job->decoded = 1;
    job->again = 0;
    job->coloured = 0;
    std::memset(job->defined, 0, sizeof job->defined);
    if (tile->compression != kTileSingleColour)
        std::memcpy(slot, tw->previousStrip + (int64_t)c * st->tileBytes, (size_t)st->tileBytes);
    switch (tile->compression) {
    case kTileRaw:
        ReadRawTile(st, worker->stream, tile, slot);
        break;
    case kTileSingleColour:
        FillSingleColourTile(st, tile, slot);
        break;
    case kTileJpeg:
        set = WorkerTableSet(tw, worker, index);
        if (!set || !SeekTile(worker->stream, st->streamSize, tile)) {
            job->again = 1;
            break;
        }
        before = *set;
        rgbRequest = job->marked ? YCbCrRequest(st, (st->channels[0].channelCode >> 15) & 1) : 0;
        job->decoded = DecodedState(DecodeJpegTile(worker->stream, set, slot, (uint32_t)st->tileBytes,
                                                   tile->subtype[1], st->conversionTables, st->convertOpacity,
                                                   rgbRequest, &rgbDone));
        // Tables the tile defined go to the job; the copy gets back what it held.
        for (int32_t s = 0; s < 12; ++s) {
            if (set->slots[s] == before.slots[s])
                continue;
            job->defined[s] = set->slots[s];
            set->slots[s] = 0;
            if (!(tw->volatileSlots[index] >> s & 1))
                worker->versions[index] = 0;   // its block was replaced: copy the set again
        }
        // An empty volatile slot may be why the tile failed.
        if (job->decoded != kTileDecoded && tw->volatileSlots[index])
            job->again = 1;
        if (job->decoded && job->marked && !rgbDone)
            ConvertYCbCr(st->tileWidth, st->tileHeight, 0, slot, st->conversionTables[0], st->conversionTables[1],
                         st->conversionTables[2], st->conversionTables[3], (st->channels[0].channelCode >> 15) & 1);
        break;
    default:
        job->decoded = 0;
        break;
    }
    job->placed = 0;
    if (tw->colourInWorkers && job->decoded && !job->again) {
        ApplyColourSteps(st, st->tileWidth, st->tileHeight, 0, slot, tw->reorder);
        job->coloured = 1;
        if (tw->batchRows) {
            PlaceSlot(st, slot, c, tw->batchRows);
            job->placed = 1;
        }
    }
}

void ReleaseDefinedTables(TileJob* job)
{
    for (int32_t s = 0; s < 12; ++s)
        if (job->defined[s])
            GlobalFree(job->defined[s]);
    std::memset(job->defined, 0, sizeof job->defined);
}

// ReadTileRow's checks and state changes for row t, in its order, without
// marking a failure: false when a tile would end the row with a code.
bool SettleTileRow(RenderState* st, TileWorkers* tw, int32_t t)
{
    const ChannelDescriptor* channels = st->channels;
    ZavHandle stream = tw->workers[0].stream;

    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        const TileEntry* tile = TileAt(st, (int64_t)t * st->tilesAcross + c);
        TileJob* job = &tw->jobs[c];

        job->marked = 0;
        switch (tile->compression) {
        case kTileAbsent:
            return false;
        case kTileRaw:
            if (!SeekTile(stream, st->streamSize, tile))
                return false;
            break;
        case kTileJpeg:
            if (tile->subtype[2] != 0 && (channels[0].spaceCode & kSpaceMask) == kSpaceRgb) {
                st->reorderChannels = 0;
                job->marked = 1;
                if (st->tableKind != kTablesYCbCr) {
                    if (!ObtainConversionTables(st))
                        return false;
                    BuildYCbCrTables(st->conversionTables[0], st->conversionTables[1], st->conversionTables[2],
                                     st->conversionTables[3]);
                    st->tableKind = kTablesYCbCr;
                }
            }
            if (tile->subtype[3] >= st->tableSetCount || !st->tableSets)
                return false;
            if (!SeekTile(stream, st->streamSize, tile))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// After tiles decoded on the calling thread changed set index: a slot they
// refilled that was not volatile becomes so (what it holds now is not known
// to be what it held). True when one did.
bool NoteSerialTables(TileWorkers* tw, int32_t index, const JpegTableSet* before)
{
    const JpegTableSet* now = &tw->st->tableSets[index];
    bool grew = false;

    for (int32_t s = 0; s < 12; ++s)
        if (now->slots[s] != before->slots[s] && !(tw->volatileSlots[index] >> s & 1)) {
            tw->volatileSlots[index] |= (uint16_t)(1u << s);
            grew = true;
        }
    if (grew)
        tw->versions[index]++;
    return grew;
}

// Columns first .. end - 1 of row t read by ReadTileRow into st->rowStrip,
// the tables they define noted. With from, each slot first takes back what
// it held before the workers decoded into it (the same slot of from).
int32_t ReadTilesSerially(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t, int32_t first,
                          int32_t end, bool* grew, const uint8_t* from)
{
    int32_t code = kFpxOk;

    for (int32_t c = first; c < end && code == kFpxOk; ++c) {
        const TileEntry* tile = TileAt(st, (int64_t)t * st->tilesAcross + c);
        tw->jobs[c].coloured = 0;
        tw->jobs[c].placed = 0;
        if (from)
            std::memcpy(st->rowStrip + (int64_t)c * st->tileBytes, from + (int64_t)c * st->tileBytes,
                        (size_t)st->tileBytes);
        bool jpeg = tile->compression == kTileJpeg && tile->subtype[3] < st->tableSetCount && st->tableSets;
        JpegTableSet before;
        if (jpeg)
            before = st->tableSets[tile->subtype[3]];
        code = ReadTileRow(st, stream, t, c, c + 1);
        if (jpeg && NoteSerialTables(tw, tile->subtype[3], &before))
            *grew = true;
    }
    return code;
}

// Row t settled and handed out to be decoded into strip into (0 or 1), its
// slots starting from the other strip (the row before), its pixels placed
// in the picture when its bands have targets there (recorded ahead bytes
// after what the picture holds: the row before's, when that is still to be
// written); false when the row's checks say it must be read serially
// (nothing is handed out then).
bool LaunchTileRow(RenderState* st, TileWorkers* tw, int32_t t, int32_t into, int64_t ahead)
{
    st->targets[into].inPlace = 0;
    if (!SettleTileRow(st, tw, t))
        return false;
    tw->st = st;
    tw->row = t;
    tw->batchStrip = tw->strips[into];
    tw->previousStrip = tw->strips[into ^ 1];
    tw->batchRows = tw->rowBlocks[into];
    TargetTileRow(st, &st->targets[into], t, ahead);
    tw->reorder = st->reorderChannels;
    tw->inFlight = 1;
    BeginWorkerJobs(tw->pool, (int32_t)st->tilesAcross, DecodeTileJob, tw);
    return true;
}

// The colour steps over the slots of the row in st->rowStrip that no worker
// coloured, when the workers colour at all, and the slots no worker placed
// into rows (the row's block) when they place them.
void ColourRemainingSlots(RenderState* st, TileWorkers* tw, uint8_t* rows)
{
    if (!tw->colourInWorkers)
        return;
    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        uint8_t* slot = st->rowStrip + (int64_t)c * st->tileBytes;
        if (!tw->jobs[c].coloured)
            ApplyColourSteps(st, st->tileWidth, st->tileHeight, 0, slot, st->reorderChannels);
        if (rows && !tw->jobs[c].placed)
            PlaceSlot(st, slot, c, rows);
    }
}

// Row t, handed out by LaunchTileRow, completed as ReadTileRow(st, stream,
// t, 0, tilesAcross) would have read it: the workers' results taken in column
// order, tiles read again where the serial order asks for it.
int32_t FinishTileRow(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t)
{
    const int32_t across = (int32_t)st->tilesAcross;
    int32_t code = kFpxOk;
    bool again = false;

    FinishWorkerJobs(tw->pool);
    tw->inFlight = 0;
    st->rowStrip = tw->batchStrip;
    for (int32_t c = 0; c < across; ++c) {
        TileJob* job = &tw->jobs[c];
        const TileEntry* tile = TileAt(st, (int64_t)t * across + c);
        int64_t index = (int64_t)t * across + c;
        bool grew = false;

        if (job->again) {
            ReleaseDefinedTables(job);
            again = true;
            code = ReadTilesSerially(st, tw, stream, t, c, c + 1, &grew, tw->previousStrip);
        } else {
            // The tables the tile defined, in the serial order's place.
            for (int32_t s = 0; s < 12; ++s) {
                if (!job->defined[s])
                    continue;
                HGLOBAL* shared = &st->tableSets[tile->subtype[3]].slots[s];
                if (SameTables(*shared, job->defined[s])) {
                    GlobalFree(job->defined[s]);
                } else {
                    if (*shared)
                        GlobalFree(*shared);
                    *shared = job->defined[s];
                    if (!(tw->volatileSlots[tile->subtype[3]] >> s & 1)) {
                        tw->volatileSlots[tile->subtype[3]] |= (uint16_t)(1u << s);
                        tw->versions[tile->subtype[3]]++;
                        grew = true;
                    }
                }
                job->defined[s] = 0;
            }
            NoteDamagedTile(st, job->decoded, index, st->rowStrip + (int64_t)c * st->tileBytes);
        }
        // Later tiles of the row decoded with tables the serial order had
        // replaced by now: they are read again.
        if (code == kFpxOk && grew && c + 1 < across) {
            for (int32_t k = c + 1; k < across; ++k)
                ReleaseDefinedTables(&tw->jobs[k]);
            again = true;
            code = ReadTilesSerially(st, tw, stream, t, c + 1, across, &grew, tw->previousStrip);
            break;
        }
        if (code) {
            for (int32_t k = c + 1; k < across; ++k)
                ReleaseDefinedTables(&tw->jobs[k]);
            break;
        }
    }
    if (code)
        return code;
    ColourRemainingSlots(st, tw, tw->batchRows);
    if (!again)
        tw->parallelRows++;
    return kFpxOk;
}

// Row t read on the calling thread, in its turn, into strip into (which
// holds the row before): a row whose checks kept it from the workers. The
// rows before it are written: its bands' targets follow what the picture holds.
int32_t ReadTileRowInTurn(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t, int32_t into)
{
    bool grew = false;
    int32_t code = kFpxOk;

    TargetTileRow(st, &st->targets[into], t, 0);
    st->rowStrip = tw->strips[into];
    code = ReadTilesSerially(st, tw, stream, t, 0, (int32_t)st->tilesAcross, &grew, nullptr);
    if (code == kFpxOk)
        ColourRemainingSlots(st, tw, tw->rowBlocks[into]);
    return code;
}

// A row handed out and not taken: its workers finish, its tables are let go.
void DropTileRow(TileWorkers* tw)
{
    if (!tw->inFlight)
        return;
    FinishWorkerJobs(tw->pool);
    tw->inFlight = 0;
    for (int32_t c = 0; c < (int32_t)tw->st->tilesAcross; ++c)
        ReleaseDefinedTables(&tw->jobs[c]);
}

void StopTileWorkers(TileWorkers* tw)
{
    if (tw->pool)
        DropTileRow(tw);
    StopWorkerPool(tw->pool);
    for (int32_t w = 0; w < kMaxWorkerThreads; ++w) {
        TileWorker* worker = &tw->workers[w];
        if (worker->stream)
            CloseStream(worker->stream);
        if (worker->sets)
            for (int32_t i = 0; i < tw->setCount; ++i)
                ReleaseSetCopy(&worker->sets[i]);
        delete[] worker->sets;
        delete[] worker->versions;
    }
    delete[] tw->jobs;
    delete[] tw->volatileSlots;
    delete[] tw->versions;
    ReleaseBlock(&tw->spareStrip);
    ReleaseBlock(&tw->rowBlock[0]);
    ReleaseBlock(&tw->rowBlock[1]);
    if (tw->st)
        for (int32_t k = 0; k < 2; ++k)
            tw->st->targets[k].rowBlock = nullptr;
    std::memset(tw, 0, sizeof *tw);
}

// A pool for an image of more than one tile row and column, when more than
// one thread may be used; false (and nothing held) otherwise, or when
// anything it needs cannot be had: the rows are then read serially.
bool StartTileWorkers(RenderState* st, TileWorkers* tw, ZavHandle stream)
{
    int32_t threads = WorkerThreadCount(st->setup ? st->setup->importOptions.threadCount : 0);
    const uint8_t* bytes = nullptr;
    uint32_t byteCount = 0;
    int32_t sets = st->tableSetCount > 0 ? st->tableSetCount : 1;

    std::memset(tw, 0, sizeof *tw);
    if (st->tilesAcross < 2 || st->tilesDown < 2 || threads < 2)
        return false;
    if (threads > st->tilesAcross)
        threads = (int32_t)st->tilesAcross;
    if (ZavStreamBytes(stream, &bytes, &byteCount) < 0 || (int64_t)byteCount != st->streamSize)
        return false;
    tw->st = st;
    tw->setCount = sets;
    tw->colourInWorkers = !st->filtering;
    if (!ObtainBlock(&tw->spareStrip, st->tilesAcross * st->tileBytes + 2))
        goto fail;
    tw->strips[0] = st->stripBuffer.bytes;
    tw->strips[1] = tw->spareStrip.bytes;
    if (tw->colourInWorkers) {
        for (int32_t k = 0; k < 2; ++k) {
            if (!ObtainBlock(&tw->rowBlock[k], st->tileHeight * st->rowStride))
                goto fail;
            tw->rowBlocks[k] = tw->rowBlock[k].bytes;
            st->targets[k].rowBlock = tw->rowBlocks[k];   // PlaceSlot puts the slots there in place
        }
    }
    tw->jobs = new (std::nothrow) TileJob[st->tilesAcross]();
    tw->volatileSlots = new (std::nothrow) uint16_t[sets]();
    tw->versions = new (std::nothrow) uint32_t[sets];
    if (!tw->jobs || !tw->volatileSlots || !tw->versions)
        goto fail;
    for (int32_t i = 0; i < sets; ++i)
        tw->versions[i] = 1;
    for (int32_t w = 0; w < threads; ++w) {
        TileWorker* worker = &tw->workers[w];
        worker->stream = ZavOpenMemoryStream(bytes, byteCount);
        if (!worker->stream || SetByteOrder(worker->stream, ZAV_BIG_ENDIAN) != 0)
            goto fail;
        worker->sets = new (std::nothrow) JpegTableSet[sets]();
        worker->versions = new (std::nothrow) uint32_t[sets]();
        if (!worker->sets || !worker->versions)
            goto fail;
    }
    tw->pool = StartWorkerPool(threads);
    if (!tw->pool)
        goto fail;
    tw->count = WorkerPoolSize(tw->pool);
    return true;

fail:
    StopTileWorkers(tw);
    return false;
}

// Mid-grey over the damaged tiles' pixels in count rows of the picture's row
// layout (rowStride bytes each), the first of them image row firstRow.
void PaintDamagedRows(const RenderState* st, int32_t firstRow, int32_t count, uint8_t* rows)
{
    if (st->damagedCount == 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        int64_t tileRow = ((int64_t)firstRow + i) / st->tileHeight;
        const uint8_t* marks = st->damaged.bytes + tileRow * st->tilesAcross;
        uint8_t* row = rows + (int64_t)i * st->rowStride;
        for (int64_t c = 0; c < st->tilesAcross; ++c) {
            if (!marks[c])
                continue;
            int64_t left = c * st->tileWidth;
            int64_t pixels = st->width - left < st->tileWidth ? st->width - left : st->tileWidth;
            std::memset(row + left * st->bytesPerPixel, kDamagedTileByte, (size_t)(pixels * st->bytesPerPixel));
        }
    }
}

// Mid-grey over the damaged tiles' pixels of the tile row placed in the
// picture at targets.
void PaintDamagedInPicture(const RenderState* st, const RowTargets* targets)
{
    if (st->damagedCount == 0)
        return;
    const int64_t tileRow = ((int64_t)st->height - st->bandTop) / st->tileHeight;
    const uint8_t* marks = st->damaged.bytes + tileRow * st->tilesAcross;
    for (int64_t c = 0; c < st->tilesAcross; ++c) {
        if (!marks[c])
            continue;
        int64_t left = c * st->tileWidth;
        int64_t pixels = st->width - left < st->tileWidth ? st->width - left : st->tileWidth;
        for (int32_t y = 0; y < targets->rows; ++y)
            std::memset(targets->rowAt[y] + left * st->bytesPerPixel, kDamagedTileByte,
                        (size_t)(pixels * st->bytesPerPixel));
    }
}

// The bands of the tile row placed at targets recorded in turn.
void CommitTileRow(RenderState* st, const RowTargets* targets)
{
    int32_t written = 0;

    PaintDamagedInPicture(st, targets);
    while (written < targets->rows) {
        int32_t band = BandRows(targets->rows - written, (int32_t)st->rowStride);
        CommitBand(&st->placement, st->bandTop, band);
        st->bandTop -= band;
        written += band;
    }
}

// The rows rows of the strip st->strip names (last: the image's last tile
// row) into the picture. Without filtering: placed in the picture already
// (targets in place; only the damaged tiles' grey and the records are left),
// or the row block (coloured and assembled slot by slot) is cut into bands,
// or the strip is converted (unless coloured: already done, slot by slot)
// and placed in the picture, or, when its bands have no targets there, cut
// into bands. With it the filter stage's finished rows are converted and
// written. reorder: the channel-order flag as the tile row left it.
void WriteTileRow(RenderState* st, int32_t rows, int32_t last, int32_t coloured, int32_t reorder,
                  uint8_t* rowBlock, const RowTargets* targets)
{
    RowTargets* own = &st->targets[0];

    if (!st->filtering && targets && targets->inPlace) {
        CommitTileRow(st, targets);
    } else if (!st->filtering && rowBlock) {
        // Coloured and assembled already: only the damaged tiles' grey.
        int32_t written = 0;
        while (written < rows) {
            int32_t band = BandRows(rows - written, (int32_t)st->rowStride);
            uint8_t* bytes = rowBlock + (int64_t)written * st->rowStride;
            PaintDamagedRows(st, st->height - st->bandTop, band, bytes);
            WriteBand(&st->placement, st->bandTop, band, bytes);
            st->bandTop -= band;
            written += band;
        }
    } else if (!st->filtering && TargetTileRow(st, own, ((int64_t)st->height - st->bandTop) / st->tileHeight, 0)) {
        for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
            uint8_t* slot = (uint8_t*)st->strip.strip + (int64_t)c * st->tileBytes;
            if (!coloured)
                ApplyColourSteps(st, st->tileWidth, st->tileHeight, 0, slot, reorder);
            PlaceSlotInPicture(st, slot, c, own);
        }
        CommitTileRow(st, own);
    } else if (!st->filtering) {
        int32_t written = 0;
        if (!coloured)
            ApplyColourSteps(st, (int32_t)(st->tilesAcross * st->tileWidth), st->tileHeight, 0,
                             (uint8_t*)st->strip.strip, reorder);
        while (written < rows) {
            int32_t band = BandRows(rows - written, (int32_t)st->rowStride);
            AssembleRows(&st->strip, written, band, st->rowBuffer.bytes, (int32_t)st->rowStride);
            PaintDamagedRows(st, st->height - st->bandTop, band, st->rowBuffer.bytes);
            WriteBand(&st->placement, st->bandTop, band, st->rowBuffer.bytes);
            st->bandTop -= band;
            written += band;
        }
    } else {
        int32_t finished = RunFilterStage(&st->stage, &st->strip, rows, last);
        uint8_t* out = st->filterOutput.bytes;
        ApplyColourSteps(st, st->width, finished, (int32_t)st->rowPad, out, reorder);
        PaintDamagedRows(st, st->height - st->bandTop, finished, out);
        WriteBands(&st->placement, st->bandTop, finished, out);
        st->bandTop -= finished;
    }
}

void EndRender(RenderState* st)
{
    if (st->imageBegun)
        EndImage(st->picture);
    ReleaseBlock(&st->tableBlock);
    ReleaseBlock(&st->stripBuffer);
    ReleaseBlock(&st->contrastTable);
    ReleaseBlock(&st->carryRows);
    ReleaseBlock(&st->filterWindow);
    ReleaseBlock(&st->filterOutput);
    ReleaseBlock(&st->rowBuffer);
    ReleaseBlock(&st->damaged);
    ReleaseBlock(&st->targetTables);
}

thread_local RenderThreadUse gLastUse;

}  // namespace

int64_t LastPredictedPictureBytes()
{
    return gPredictedBytes;
}

RenderThreadUse LastRenderThreadUse()
{
    return gLastUse;
}

int32_t RenderImage(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                    FilterSetup* setup)
{
    int32_t code = kFpxOk;
    RenderState st;
    TileWorkers workers;
    bool parallel = false;
    bool launched = false;     // the next tile row is with the workers
    int32_t held = 0;          // the strip holding the last tile row read

    std::memset(&st, 0, sizeof st);
    st.request = request;
    st.view = &request->view;
    st.setup = setup;
    st.picture = setup->pictureContext;
    st.channels = request->channels;
    st.tableSets = tableSets;
    st.tableSetCount = tableSetCount;
    st.width = request->width;
    st.height = request->height;
    st.tileWidth = request->tileWidth;
    st.tileHeight = request->tileHeight;
    st.bitsPerPixel = (st.channels[0].spaceCode & kSpaceMask) == kSpaceMonochrome ? 8 : 24;
    st.bytesPerPixel = st.bitsPerPixel / 8;
    st.filtering = st.view->filterValue != 0.0f;
    st.useContrast = st.view->contrast != 1.0f;
    st.channelOrder[0] = 0;
    st.channelOrder[1] = 1;
    st.channelOrder[2] = 2;
    st.bandTop = st.height;

    gPredictedBytes = -1;
    BeginRender(&st);
    code = CheckGeometry(&st);
    if (code)
        goto done;
    code = CheckPictureSize(&st);
    if (code)
        goto done;
    code = ObtainBuffers(&st);
    if (code)
        goto done;
    code = SetUpLayout(&st);
    if (code)
        goto done;
    PrepareStages(&st);
    st.streamSize = StreamSize(stream);
    parallel = StartTileWorkers(&st, &workers, stream);
    // The first two rows' memory, before the workers start on them.
    if (parallel && !st.filtering)
        PrepareBands(&st.placement, 0, TileRowBytes(&st, nullptr, 0) + TileRowBytes(&st, nullptr, 1));


    for (int32_t t = 0; t < (int32_t)st.tilesDown; ++t) {
        int32_t last = t == (int32_t)st.tilesDown - 1;
        int32_t rows = last ? st.height - st.tileHeight * t : st.tileHeight;
        int32_t reorder = 0;

        if (!parallel) {
            code = ReadTileRow(&st, stream, t, 0, (int32_t)st.tilesAcross);
        } else {
            // The row goes into the other strip when the workers have it
            // (handed out the turn before, or now), else over the row before.
            if (!launched)
                launched = LaunchTileRow(&st, &workers, t, held ^ 1, 0);
            if (launched) {
                code = FinishTileRow(&st, &workers, stream, t);
                held ^= 1;
                launched = false;
            } else {
                code = ReadTileRowInTurn(&st, &workers, stream, t, held);
            }
        }
        if (code)
            goto done;
        reorder = st.reorderChannels;
        st.strip.strip = parallel ? workers.strips[held] : st.stripBuffer.bytes;
        // The next row is decoded while this one is written and reported;
        // its bands are recorded after this one's.
        if (parallel && !last)
            launched = LaunchTileRow(&st, &workers, t + 1, held ^ 1, TileRowBytes(&st, &st.targets[held], t));
        WriteTileRow(&st, rows, last, parallel && workers.colourInWorkers, reorder,
                     parallel ? workers.rowBlocks[held] : nullptr, parallel ? &st.targets[held] : nullptr);
        // While the workers place the next row, the picture's memory for the
        // row after it is made ready, so that they do not fault it in together.
        if (parallel && st.targets[held].inPlace && t + 2 < (int32_t)st.tilesDown)
            PrepareBands(&st.placement, TileRowBytes(&st, launched ? &st.targets[held ^ 1] : nullptr, t + 1),
                         TileRowBytes(&st, nullptr, t + 2));
        setup->progressPercent = 100 / ((int32_t)st.tilesDown - t);
        code = ProgressStep(setup);
        if (code)
            goto done;
    }
    // The host hears how many tiles show mid-grey; an image of which no tile
    // could be decoded is no picture of it.
    if (st.damagedCount > 0) {
        int64_t tiles = st.tilesAcross * st.tilesDown;
        ReportNotice(setup, kFpxNoticeDamagedTiles, (int32_t)st.damagedCount, (int32_t)tiles);
        if (st.greyCount == tiles) {
            int32_t args[10] = {kFpxDetailNoTileDecoded, (int32_t)tiles, 0, 0, 0, 0, 0, 0, 0, 0};
            ReportMessage(setup, kFpxMissing, args);
            code = FPX_FAIL(kFpxMissing);
        }
    }

done:
    gLastUse.threads = parallel ? workers.count : 1;
    gLastUse.parallelRows = parallel ? workers.parallelRows : 0;
    if (parallel)
        StopTileWorkers(&workers);
    EndRender(&st);
    return code;
}
