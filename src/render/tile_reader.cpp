// The tile reader: raw, single-colour and JPEG tiles into their slots, and
// the marks of the tiles that do not decode.
#include "render/tile_reader.h"

#include <cstring>
#include <ir_fpx.h>

#include "context/failure_site.h"
#include "render/colour.h"

TileOutcome JpegOutcome(int32_t decoderCode)
{
    if (decoderCode == kJpegPartial)
        return kTilePartlyDecoded;
    return decoderCode == 0 ? kTileDecoded : kTileDamaged;
}

void NoteTileOutcome(RenderState* st, int64_t index, uint8_t* slot, TileOutcome outcome)
{
    if (outcome == kTileDecoded)
        return;
    if (outcome == kTileDamaged) {
        std::memset(slot, kDamagedTileByte, (size_t)st->tileBytes);
        st->greyedCount++;
    }
    st->damaged.bytes[index] = outcome;
    st->damagedCount++;
}

namespace {

// Stands for a tile that cannot be read: its compression is none this filter
// knows, so the tile shows mid-grey and counts as damaged.
const TileEntry kUnreachableTile = {0, 0, kTileAbsent - 1, {0, 0, 0, 0}};

}  // namespace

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

bool SeekTile(ZavHandle stream, int32_t streamSize, const TileEntry* tile)
{
    int64_t position = (int64_t)tile->offset + kDataPrefix;
    if (position > streamSize || position > INT32_MAX)
        return false;
    return SeekStream(stream, (int32_t)position, 0) >= 0;
}

bool MarkedYCbCr(const RenderState* st, const TileEntry* tile)
{
    return tile->subtype[2] != 0 && (st->channels[0].spaceCode & kSpaceMask) == kSpaceRgb;
}

void ReadRawTile(RenderState* st, ZavHandle stream, uint8_t* slot)
{
    int32_t bytesPerPixel = st->bytesPerPixel;

    if (!st->skipExtraChannel) {
        ReadBlock(stream, slot, (int32_t)st->tileBytes);
        return;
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
}

void FillSingleColourTile(const RenderState* st, const TileEntry* tile, uint8_t* slot)
{
    FillSingleColourRows(st, tile, st->tileHeight, slot);
}

// The first row pixel by pixel, every further row a copy.
void FillSingleColourRows(const RenderState* st, const TileEntry* tile, int32_t rows, uint8_t* slot)
{
    uint8_t colour[4] = {tile->subtype[0], tile->subtype[1], tile->subtype[2], tile->subtype[3]};
    int64_t tileRowBytes = (int64_t)st->tileWidth * st->bytesPerPixel;

    if (st->convertOpacity)
        ConvertOpacityPixels(st, 1, colour, colour);
    for (int32_t x = 0; x < st->tileWidth; ++x)
        std::memcpy(slot + (int64_t)x * st->bytesPerPixel, colour, (size_t)st->bytesPerPixel);
    for (int32_t y = 1; y < rows; ++y)
        std::memcpy(slot + y * tileRowBytes, slot, (size_t)tileRowBytes);
}

int32_t YCbCrRequest(const RenderState* st, int32_t invert)
{
    if (st->tileBytes != (int64_t)st->tileWidth * st->tileHeight * 3)
        return 0;
    return kJpegToRgb | (invert ? kJpegRgbComplement : 0);
}

TileOutcome DecodeJpegSlot(const RenderState* st, ZavHandle stream, const JpegTables* tables,
                           JpegWorkspace* workspace, const TileEntry* tile, uint8_t* slot, bool marked)
{
    const int32_t invert = (st->channels[0].channelCode >> 15) & 1;
    // The decoder converts a tile it writes whole itself (the tables are the
    // standard YCbCr ones its arithmetic equals); any other is converted here.
    int32_t rgbRequest = marked ? YCbCrRequest(st, invert) : 0, rgbDone = 0;
    TileOutcome outcome =
        JpegOutcome(DecodeJpegTileIn(workspace, tables, stream, slot, (uint32_t)st->tileBytes, tile->subtype[1],
                                     st->conversionTables, st->convertOpacity, rgbRequest, &rgbDone));
    if (KeepsPixels(outcome) && marked && !rgbDone)
        ConvertYCbCr(st->tileWidth, st->tileHeight, 0, slot, st->conversionTables[0], st->conversionTables[1],
                     st->conversionTables[2], st->conversionTables[3], invert);
    return outcome;
}

JpegWorkspace* CallerJpegWorkspace(RenderState* st)
{
    if (!st->jpegWorkspace.bytes && !ObtainBlock(&st->jpegWorkspace, JpegWorkspaceBytes()))
        return nullptr;
    return (JpegWorkspace*)st->jpegWorkspace.bytes;
}

TileOutcome DecodeJpegWithSet(RenderState* st, ZavHandle stream, const TileEntry* tile, uint8_t* slot, bool marked)
{
    JpegTableSet* set = &st->tableSets[tile->subtype[3]];
    JpegTables tables;
    JpegWorkspace* workspace = CallerJpegWorkspace(st);
    if (!workspace)
        return kTileDamaged;
    if (LockJpegTables(set, &tables) != 0)
        return kTileDamaged;
    TileOutcome outcome = DecodeJpegSlot(st, stream, &tables, workspace, tile, slot, marked);
    UnlockJpegTables(set, &tables);
    // What the tile defined stands for the tiles after it, whatever became of it.
    if (KeepDefinedTables(set, workspace) != 0)
        outcome = kTileDamaged;
    return outcome;
}

int32_t SettleTile(RenderState* st, ZavHandle stream, const TileEntry* tile, bool* marked)
{
    *marked = false;
    switch (tile->compression) {
    case kTileAbsent:
        return kFpxMissing;
    case kTileRaw:
        return SeekTile(stream, st->streamSize, tile) ? kFpxOk : kFpxMissing;
    case kTileJpeg:
        // A YCbCr tile of an RGB image ends the channel reordering.
        *marked = MarkedYCbCr(st, tile);
        if (*marked) {
            st->reorderChannels = 0;
            if (!UseYCbCrTables(st))
                return kFpxNoMemory;
        }
        // The tile names its table set; entry 0 exists and holds none.
        if (tile->subtype[3] >= st->tableSetCount || !st->tableSets)
            return kFpxMissing;
        return SeekTile(stream, st->streamSize, tile) ? kFpxOk : kFpxMissing;
    default:
        return kFpxOk;
    }
}

int32_t ReadTileRow(RenderState* st, ZavHandle stream, int32_t t, int32_t first, int32_t end)
{
    for (int32_t c = first; c < end; ++c) {
        int64_t index = (int64_t)t * st->tilesAcross + c;
        const TileEntry* tile = TileAt(st, index);
        uint8_t* slot = st->rowStrip + (int64_t)c * st->tileBytes;
        TileOutcome outcome = kTileDecoded;
        bool marked = false;
        int32_t code = SettleTile(st, stream, tile, &marked);

        if (code)
            return FPX_FAIL(code);
        switch (tile->compression) {
        case kTileRaw:
            ReadRawTile(st, stream, slot);   // SettleTile found it and left the stream there
            break;
        case kTileSingleColour:
            FillSingleColourTile(st, tile, slot);
            break;
        case kTileJpeg:
            outcome = DecodeJpegWithSet(st, stream, tile, slot, marked);
            break;
        default:
            outcome = kTileDamaged;   // a compression this filter does not know
            break;
        }
        NoteTileOutcome(st, index, slot, outcome);
    }
    return kFpxOk;
}
