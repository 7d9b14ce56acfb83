// The render driver: reads the image one tile row at a time (raw, single
// colour or JPEG tiles), runs the filter and colour steps over it and writes
// the rows into the picture in bands, reporting progress after each tile row.
// Geometry and tile table come from the file and are checked before use.
#include <cstring>
#include <ir_fpx.h>

#include "context/filter_setup.h"
#include "context/import_context.h"
#include "render/colour.h"
#include "render/filter.h"
#include "render/placement.h"
#include "render/render_driver.h"

namespace {

// A tile side beyond this is not a tile this filter can hold.
constexpr int64_t kMaxTileSide = 8192;
// Largest block the driver asks for; sizes are computed in 64 bits against it.
constexpr int64_t kMaxBlockBytes = 0x7fffffff;
// The data stream's prefix before the first tile.
constexpr int64_t kDataPrefix = 28;

struct RenderBlock {
    HGLOBAL handle;
    uint8_t* bytes;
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

}  // namespace

int32_t RenderImage(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                    FilterSetup* setup)
{
    int32_t code = 0;
    ViewParams* view = &request->view;
    ZavHandle picture = setup->pictureContext;
    const ChannelDescriptor* channels = request->channels;
    int32_t width = request->width, height = request->height;
    int32_t tileWidth = request->tileWidth, tileHeight = request->tileHeight;
    int32_t bitsPerPixel = (channels[0].spaceCode & kSpaceMask) == kSpaceMonochrome ? 8 : 24;
    int32_t bytesPerPixel = bitsPerPixel / 8;
    int32_t layout = channels[0].spaceCode & kSpaceLayoutMask;
    int32_t filtering = view->filterValue != 0.0f;
    int32_t useContrast = view->contrast != 1.0f;
    int32_t skipExtraChannel = 0, convertStripYcc = 0, tableKind = 0, convertOpacity = 0;
    int32_t reorderChannels = 0, invertColours = 0;
    uint8_t channelOrder[3] = {0, 1, 2};
    int16_t* conversionTables[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int64_t tilesAcross = 0, tilesDown = 0, tileBytes = 0, rowStride = 0, rowPad = 0, rowBufferBytes = 0;
    int32_t available = 0, streamSize = 0, bandTop = height, imageBegun = 0;
    RenderBlock rowBuffer = {0, nullptr}, stripBuffer = {0, nullptr}, filterWindow = {0, nullptr};
    RenderBlock filterOutput = {0, nullptr}, carryRows = {0, nullptr}, contrastTable = {0, nullptr};
    RenderBlock tableBlock = {0, nullptr};
    ImagePlacement placement;
    StripLayout strip;
    FilterStage stage;

    if (ClipOutlineWanted(view))
        RecordClipOutline(picture, view, height);
    if (bitsPerPixel == 8) {
        uint8_t grey[256 * 3];
        for (int32_t i = 0; i < 256; ++i)
            grey[i * 3] = grey[i * 3 + 1] = grey[i * 3 + 2] = (uint8_t)i;
        SetPalette(setup, 0, 256, grey);
    }
    placement.picture = picture;
    placement.affine = view->affine;
    placement.width = width;
    placement.height = height;
    placement.placedWidth = PlacedWidth(height, view->aspectRatio);
    placement.bitsPerPixel = bitsPerPixel;
    placement.rowStride = 0;
    BeginPlacedImage(&placement);
    imageBegun = 1;

    // An image without a tile row has nothing to render.
    if (width <= 0 || height <= 0 || tileWidth <= 0 || tileHeight <= 0) {
        code = kFpxMissing;
        goto done;
    }
    if (tileWidth > kMaxTileSide || tileHeight > kMaxTileSide) {
        code = kFpxNoMemory;
        goto done;
    }
    tilesAcross = ((int64_t)width + tileWidth - 1) / tileWidth;
    tilesDown = ((int64_t)height + tileHeight - 1) / tileHeight;
    tileBytes = (int64_t)tileWidth * tileHeight * bytesPerPixel;
    rowStride = (((int64_t)width * bitsPerPixel + 7) / 8 + 3) / 4 * 4;
    rowPad = rowStride - (int64_t)width * bytesPerPixel;
    // Every block below must be addressable in 32 bits: the strip of one tile
    // row, and rows of rowStride bytes for the row buffer and the filter
    // blocks. Only one tile row is ever held, so the image's height is no bound.
    if (tilesAcross * tileBytes + 2 > kMaxBlockBytes || rowStride * (tileHeight + 9) > kMaxBlockBytes) {
        code = kFpxNoMemory;
        goto done;
    }
    // The tile table must hold an entry for every tile of the image.
    available = request->tilesRead < request->tileCount ? request->tilesRead : request->tileCount;
    if (!request->tiles || tilesAcross * tilesDown > available) {
        code = kFpxMissing;
        goto done;
    }
    placement.rowStride = (int32_t)rowStride;

    // Rows longer than a band still go out one per band, so the row buffer
    // holds at least one row.
    rowBufferBytes = (int64_t)tileHeight * rowStride;
    if (rowBufferBytes > 32767)
        rowBufferBytes = 32767;
    if (rowBufferBytes < rowStride)
        rowBufferBytes = rowStride;
    if (!ObtainBlock(&rowBuffer, rowBufferBytes)) {
        code = kFpxNoMemory;
        goto done;
    }
    if (filtering) {
        // Room for six carried rows, a full tile row and three copies of the
        // image's last row below it.
        if (!ObtainBlock(&filterOutput, (tileHeight + 9) * rowStride) ||
            !ObtainBlock(&filterWindow, (tileHeight + 9) * rowStride) || !ObtainBlock(&carryRows, 6 * rowStride)) {
            code = kFpxNoMemory;
            goto done;
        }
    }
    if (useContrast) {
        if (!ObtainBlock(&contrastTable, 256)) {
            code = kFpxNoMemory;
            goto done;
        }
        BuildContrastTable(view->contrast, contrastTable.bytes);
    }
    if (!ObtainBlock(&stripBuffer, tilesAcross * tileBytes + 2)) {
        code = kFpxNoMemory;
        goto done;
    }

    switch (layout) {
    case kSpaceNone:
        code = kFpxNotDocument;
        goto done;
    case kSpaceMonochrome:
        skipExtraChannel = request->channelCount != 1;
        break;
    case kSpacePhotoYcc:
        // One block holds the five tables.
        if (!ObtainBlock(&tableBlock, 5 * 256 * (int64_t)sizeof(int16_t))) {
            code = kFpxNoMemory;
            goto done;
        }
        for (int32_t k = 0; k < 5; ++k)
            conversionTables[k] = (int16_t*)tableBlock.bytes + k * 256;
        BuildPhotoYccTables(conversionTables[0], conversionTables[1], conversionTables[2], conversionTables[3],
                            conversionTables[4]);
        tableKind = 2;
        if (request->channelCount == 3) {
            convertStripYcc = 1;
        } else {
            skipExtraChannel = 1;
            convertOpacity = 1;
        }
        if ((channels[1].spaceCode & kSpaceMask) != kSpacePhotoYcc || (channels[2].spaceCode & kSpaceMask) != kSpacePhotoYcc) {
            code = kFpxNotDocument;
            goto done;
        }
        break;
    case kSpaceRgb:
        skipExtraChannel = request->channelCount != 3;
        if ((channels[1].spaceCode & kSpaceMask) != kSpaceRgb || (channels[2].spaceCode & kSpaceMask) != kSpaceRgb) {
            code = kFpxNotDocument;
            goto done;
        }
        if (!(channels[1].channelCode & 1) || !(channels[2].channelCode & 2)) {
            reorderChannels = 1;
            FindChannelOrder(channels, channelOrder);
        }
        break;
    default:
        break;
    }

    if (ColorTwistActive(view->colorTwist) && ((channels[0].spaceCode & kSpaceMask) == kSpaceRgb || convertOpacity)) {
        float tmp[16];
        MultiplyMatrix4(YccToRgbMatrix, view->colorTwist, tmp);
        MultiplyMatrix4(tmp, RgbToYccMatrix, view->colorTwist);
    }

    streamSize = StreamSize(stream);
    strip.strip = stripBuffer.bytes;
    strip.tilesAcross = (int32_t)tilesAcross;
    strip.tileWidth = tileWidth;
    strip.tileBytes = (int32_t)tileBytes;
    strip.width = width;
    strip.bytesPerPixel = bytesPerPixel;
    stage.window = filterWindow.bytes;
    stage.output = filterOutput.bytes;
    stage.carry = carryRows.bytes;
    stage.rowStride = (int32_t)rowStride;
    stage.carried = -1;
    stage.bytesPerPixel = bytesPerPixel;
    stage.width = width;
    stage.rowPad = (int32_t)rowPad;
    stage.filterValue = view->filterValue;
    stage.view = view;

    for (int32_t t = 0; t < (int32_t)tilesDown; ++t) {
        int32_t last = t == (int32_t)tilesDown - 1;
        int32_t rows = last ? height - tileHeight * t : tileHeight;

        for (int32_t c = 0; c < (int32_t)tilesAcross; ++c) {
            const TileEntry* tile = &request->tiles[(int64_t)t * tilesAcross + c];
            uint8_t* slot = stripBuffer.bytes + (int64_t)c * tileBytes;

            if (tile->compression == kTileAbsent) {
                code = kFpxMissing;
                goto done;
            }
            if (tile->compression == kTileRaw) {
                if (!SeekTile(stream, streamSize, tile)) {
                    code = kFpxMissing;
                    goto done;
                }
                if (!skipExtraChannel) {
                    ReadBlock(stream, slot, (int32_t)tileBytes);
                    continue;
                }
                // One read per stored pixel; its extra byte is dropped (or,
                // with an opacity, used to turn the pixel into RGB on black
                // as the JPEG tiles of the image are). A short read delivers
                // the bytes it got and the rest of the slot keeps what it
                // held; a PhotoYCC pixel cut short has no opacity to convert
                // with, so its slot bytes are kept as well.
                for (int64_t k = 0; k < tileBytes; k += bytesPerPixel) {
                    uint8_t pixel[4] = {0, 0, 0, 0};
                    int32_t got = ReadBlock(stream, pixel, bytesPerPixel + 1);
                    if (got <= 0 || (convertOpacity && got < 4))
                        break;
                    if (convertOpacity)
                        ConvertPhotoYccOpacity(1, pixel, pixel, conversionTables[0], conversionTables[1],
                                               conversionTables[2], conversionTables[3], conversionTables[4]);
                    std::memcpy(slot + k, pixel, (size_t)(got < bytesPerPixel ? got : bytesPerPixel));
                    if (got < bytesPerPixel + 1)
                        break;
                }
            } else if (tile->compression == kTileSingleColour) {
                uint8_t colour[4] = {tile->subtype[0], tile->subtype[1], tile->subtype[2], tile->subtype[3]};
                int64_t tileRowBytes = (int64_t)tileWidth * bytesPerPixel;
                if (convertOpacity)
                    ConvertPhotoYccOpacity(1, colour, colour, conversionTables[0], conversionTables[1],
                                           conversionTables[2], conversionTables[3], conversionTables[4]);
                for (int32_t x = 0; x < tileWidth; ++x)
                    std::memcpy(slot + (int64_t)x * bytesPerPixel, colour, (size_t)bytesPerPixel);
                for (int32_t y = 1; y < tileHeight; ++y)
                    std::memcpy(slot + y * tileRowBytes, slot, (size_t)tileRowBytes);
            } else if (tile->compression == kTileJpeg) {
                int32_t marked = 0;
                if (tile->subtype[2] != 0 && (channels[0].spaceCode & kSpaceMask) == kSpaceRgb) {
                    invertColours = (channels[0].channelCode >> 15) & 1;
                    reorderChannels = 0;
                    marked = 1;
                    if (tableKind != 1) {
                        if (!tableBlock.handle && !ObtainBlock(&tableBlock, 5 * 256 * (int64_t)sizeof(int16_t))) {
                            code = kFpxNoMemory;
                            goto done;
                        }
                        for (int32_t k = 0; k < 5; ++k)
                            conversionTables[k] = (int16_t*)tableBlock.bytes + k * 256;
                        BuildYCbCrTables(conversionTables[0], conversionTables[1], conversionTables[2],
                                         conversionTables[3]);
                        tableKind = 1;
                    }
                }
                // The tile names its table set; entry 0 exists and holds none.
                if (tile->subtype[3] >= tableSetCount || !tableSets) {
                    code = kFpxMissing;
                    goto done;
                }
                if (!SeekTile(stream, streamSize, tile)) {
                    code = kFpxMissing;
                    goto done;
                }
                // A tile that fails to decode keeps what the decoder left.
                DecodeJpegTile(stream, request, &tableSets[tile->subtype[3]], slot, (uint32_t)tileBytes, setup,
                               tile->subtype[1], conversionTables, convertOpacity);
                if (marked) {
                    ConvertYCbCr(tileWidth, tileHeight, 0, slot, conversionTables[0], conversionTables[1],
                                 conversionTables[2], conversionTables[3], invertColours);
                    invertColours = 0;
                }
            }
            // Any other compression: the slot keeps what it held.
        }

        if (!filtering) {
            int32_t pixels = (int32_t)(tilesAcross * tileWidth);
            int32_t written = 0;
            if (ColorTwistActive(view->colorTwist))
                ApplyColorTwist(pixels, tileHeight, 0, stripBuffer.bytes, view->colorTwist, bytesPerPixel);
            if (convertStripYcc)
                ConvertPhotoYcc(pixels, tileHeight, 0, stripBuffer.bytes, conversionTables[0], conversionTables[1],
                                conversionTables[2], conversionTables[3], conversionTables[4]);
            if (reorderChannels)
                ReorderChannels(channelOrder, pixels, tileHeight, 0, stripBuffer.bytes);
            if (useContrast)
                ApplyByteTable(contrastTable.bytes, pixels * bytesPerPixel, tileHeight, 0, stripBuffer.bytes);
            while (written < rows) {
                int32_t band = BandRows(rows - written, (int32_t)rowStride);
                AssembleRows(&strip, written, band, rowBuffer.bytes, (int32_t)rowStride);
                WriteBand(&placement, bandTop, band, rowBuffer.bytes);
                bandTop -= band;
                written += band;
            }
        } else {
            int32_t finished = RunFilterStage(&stage, &strip, rows, last);
            uint8_t* out = filterOutput.bytes;
            if (ColorTwistActive(view->colorTwist))
                ApplyColorTwist(width, finished, (int32_t)rowPad, out, view->colorTwist, bytesPerPixel);
            if (convertStripYcc)
                ConvertPhotoYcc(width, finished, (int32_t)rowPad, out, conversionTables[0], conversionTables[1],
                                conversionTables[2], conversionTables[3], conversionTables[4]);
            if (reorderChannels)
                ReorderChannels(channelOrder, width, finished, (int32_t)rowPad, out);
            if (useContrast)
                ApplyByteTable(contrastTable.bytes, width * bytesPerPixel, finished, (int32_t)rowPad, out);
            WriteBands(&placement, bandTop, finished, out);
            bandTop -= finished;
        }

        setup->progressPercent = 100 / ((int32_t)tilesDown - t);
        code = ProgressStep(setup);
        if (code)
            goto done;
    }

done:
    if (imageBegun)
        EndImage(picture);
    ReleaseBlock(&tableBlock);
    ReleaseBlock(&stripBuffer);
    ReleaseBlock(&contrastTable);
    ReleaseBlock(&carryRows);
    ReleaseBlock(&filterWindow);
    ReleaseBlock(&filterOutput);
    ReleaseBlock(&rowBuffer);
    return code;
}
