// The render driver: one image from its tile table into the image sink.
// Sets the render up (the image begun, its geometry checked, the picture's
// size measured, the buffers obtained, the colour layout chosen), hands the
// tile rows to the row scheduler, and reports the damaged tiles.
#include <cstring>
#include <ir_fpx.h>

#include "context/failure_site.h"
#include "context/filter_setup.h"
#include "context/import_context.h"
#include "render/band_writer.h"
#include "render/colour.h"
#include "render/filter.h"
#include "render/frame.h"
#include "render/placement.h"
#include "render/render_driver.h"
#include "render/render_state.h"
#include "render/row_scheduler.h"

namespace {

thread_local RenderThreadUse gLastUse;

// The placed image begun in the sink, with its clip outline and, for an
// 8-bit image, the grey palette.
void BeginRender(RenderState* st)
{
    uint8_t grey[256 * 3];
    ImageStart start = {&st->placement, ClipOutlineWanted(st->view) ? st->view : nullptr, nullptr};

    if (st->bitsPerPixel == 8) {
        for (int32_t i = 0; i < 256; ++i)
            grey[i * 3] = grey[i * 3 + 1] = grey[i * 3 + 2] = (uint8_t)i;
        start.palette = grey;
    }
    st->placement.picture = st->picture;
    st->placement.affine = st->view->affine;
    st->placement.width = st->width;
    st->placement.height = st->height;
    st->placement.placedWidth = PlacedWidth(st->height, st->view->aspectRatio);
    st->placement.bitsPerPixel = st->bitsPerPixel;
    st->placement.rowStride = 0;
    st->bytesBeforeImage = st->sink->beginImage(st->sink->context, &start);
    st->imageBegun = 1;
}

// Tile counts, tile and row sizes, checked against what can be held. 14 or
// 27 when the image cannot be rendered.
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
    // Tiles the table does not reach are damaged, not a failure.
    available = request->tilesRead < request->tileCount ? request->tilesRead : request->tileCount;
    st->tilesInTable = request->tiles && available > 0 ? available : 0;
    st->placement.rowStride = (int32_t)st->rowStride;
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

void EndRender(RenderState* st)
{
    if (st->imageBegun)
        st->sink->endImage(st->sink->context);
    ReleaseBlock(&st->tableBlock);
    ReleaseBlock(&st->stripBuffer);
    ReleaseBlock(&st->contrastTable);
    ReleaseBlock(&st->carryRows);
    ReleaseBlock(&st->filterWindow);
    ReleaseBlock(&st->filterOutput);
    ReleaseBlock(&st->rowBuffer);
    ReleaseBlock(&st->damaged);
    ReleaseBlock(&st->targetTables);
    ReleaseBlock(&st->rowBytes);
    if (st->jpegWorkspace.bytes)
        ReleaseJpegWorkspace((JpegWorkspace*)st->jpegWorkspace.bytes);
    ReleaseBlock(&st->jpegWorkspace);
}

// The render state of a request before its set-up steps.
void StartState(RenderState* st, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                FilterSetup* setup, const ImageSink* sink)
{
    std::memset(st, 0, sizeof *st);
    st->request = request;
    st->view = &request->view;
    st->setup = setup;
    st->picture = setup->pictureContext;
    st->sink = sink;
    st->channels = request->channels;
    st->tableSets = tableSets;
    st->tableSetCount = tableSetCount;
    st->width = request->width;
    st->height = request->height;
    st->tileWidth = request->tileWidth;
    st->tileHeight = request->tileHeight;
    st->bitsPerPixel = (st->channels[0].spaceCode & kSpaceMask) == kSpaceMonochrome ? 8 : 24;
    st->bytesPerPixel = st->bitsPerPixel / 8;
    st->filtering = st->view->filterValue != 0.0f;
    st->useContrast = st->view->contrast != 1.0f;
    st->channelOrder[0] = 0;
    st->channelOrder[1] = 1;
    st->channelOrder[2] = 2;
    st->bandTop = st->height;
}

// The set-up steps in order; 0 or the first one's code.
int32_t SetUp(RenderState* st, ZavHandle stream)
{
    int32_t code = kFpxOk;

    BeginRender(st);
    if ((code = CheckGeometry(st)) != kFpxOk || (code = CheckPictureSize(st)) != kFpxOk ||
        (code = ObtainBuffers(st)) != kFpxOk || (code = SetUpLayout(st)) != kFpxOk)
        return code;
    PrepareStages(st);
    st->streamSize = StreamSize(stream);
    return kFpxOk;
}

// The host hears how many tiles are not shown whole; an image of which no
// tile could be decoded at all is no picture of it.
int32_t ReportDamagedTiles(const RenderState* st)
{
    if (st->damagedCount == 0)
        return kFpxOk;
    int64_t tiles = st->tilesAcross * st->tilesDown;
    ReportNotice(st->setup, kFpxNoticeDamagedTiles, (int32_t)st->damagedCount, (int32_t)tiles);
    if (st->greyedCount < tiles)
        return kFpxOk;
    int32_t args[10] = {kFpxDetailNoTileDecoded, (int32_t)tiles, 0, 0, 0, 0, 0, 0, 0, 0};
    ReportMessage(st->setup, kFpxMissing, args);
    return FPX_FAIL(kFpxMissing);
}

}  // namespace

RenderThreadUse LastRenderThreadUse()
{
    return gLastUse;
}

int32_t RenderImageTo(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                      FilterSetup* setup, const ImageSink* sink)
{
    RenderState st;
    RenderThreadUse use = {1, 0, 0};

    StartState(&st, request, tableSets, tableSetCount, setup, sink);
    ForgetPrediction();
    int32_t code = SetUp(&st, stream);
    if (code == kFpxOk)
        code = RunTileRows(&st, stream, &use);
    if (code == kFpxOk)
        code = ReportDamagedTiles(&st);
    gLastUse = use;
    EndRender(&st);
    return code;
}

int32_t RenderImage(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                    FilterSetup* setup)
{
    PictureSinkContext context = {nullptr, setup};
    const ImageSink sink = PictureSink(&context);
    return RenderImageTo(stream, request, tableSets, tableSetCount, setup, &sink);
}
