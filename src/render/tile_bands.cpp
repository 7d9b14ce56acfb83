// Tall tile rows in bands: the image's eligibility, and each band's slots
// filled from single-colour and raw tiles (grey for a damaged one), then
// handed to the band writer.
#include "render/tile_bands.h"

#include <atomic>
#include <cstring>

#include "render/band_writer.h"
#include "render/tile_reader.h"

namespace {

std::atomic<int64_t> gBandedStripBytes{kBandedStripBytes};
std::atomic<int64_t> gStripBandBytes{kStripBandBytes};

// The bytes a raw tile's pixel takes in the stream.
int64_t StoredPixelBytes(const RenderState* st)
{
    return st->skipExtraChannel ? st->bytesPerPixel + 1 : st->bytesPerPixel;
}

// Rows first .. first + rows - 1 of a raw tile (held in full) into slot.
void ReadRawBand(const RenderState* st, ZavHandle stream, const TileEntry* tile, int32_t first, int32_t rows,
                 uint8_t* slot)
{
    const int64_t stored = StoredPixelBytes(st);
    const int64_t position = (int64_t)tile->offset + kDataPrefix + (int64_t)first * st->tileWidth * stored;
    const int64_t bytes = (int64_t)rows * st->tileWidth * st->bytesPerPixel;

    SeekStream(stream, (int32_t)position, 0);
    if (!st->skipExtraChannel) {
        ReadBlock(stream, slot, (int32_t)bytes);
        return;
    }
    // Each stored pixel's extra byte dropped, or used to turn the pixel into
    // RGB on black, as ReadRawTile does.
    for (int64_t k = 0; k < bytes; k += st->bytesPerPixel) {
        uint8_t pixel[4] = {0, 0, 0, 0};
        ReadBlock(stream, pixel, st->bytesPerPixel + 1);
        if (st->convertOpacity)
            ConvertOpacityPixels(st, 1, pixel, pixel);
        std::memcpy(slot + k, pixel, (size_t)st->bytesPerPixel);
    }
}

// rows rows of a single-colour tile into slot.
void FillSingleColourBand(const RenderState* st, const TileEntry* tile, int32_t rows, uint8_t* slot)
{
    uint8_t colour[4] = {tile->subtype[0], tile->subtype[1], tile->subtype[2], tile->subtype[3]};
    const int64_t rowBytes = (int64_t)st->tileWidth * st->bytesPerPixel;

    if (st->convertOpacity)
        ConvertOpacityPixels(st, 1, colour, colour);
    for (int32_t x = 0; x < st->tileWidth; ++x)
        std::memcpy(slot + (int64_t)x * st->bytesPerPixel, colour, (size_t)st->bytesPerPixel);
    for (int32_t y = 1; y < rows; ++y)
        std::memcpy(slot + y * rowBytes, slot, (size_t)rowBytes);
}

}  // namespace

void SetStripBandLimits(int64_t stripBytes, int64_t bandBytes)
{
    gBandedStripBytes = stripBytes > 0 ? stripBytes : kBandedStripBytes;
    gStripBandBytes = bandBytes > 0 ? bandBytes : kStripBandBytes;
}

bool WritesWholeSlot(const RenderState* st, const TileEntry* tile)
{
    if (tile->compression == kTileSingleColour)
        return true;
    if (tile->compression != kTileRaw || tile->offset < 0)
        return false;
    const int64_t pixels = st->tileBytes / st->bytesPerPixel;
    const int64_t needed = st->skipExtraChannel ? pixels * (st->bytesPerPixel + 1) : st->tileBytes;
    return (int64_t)tile->offset + kDataPrefix + needed <= st->streamSize;
}

int32_t StripBandRows(const RenderState* st)
{
    const int64_t stripRowBytes = st->tilesAcross * st->tileWidth * st->bytesPerPixel;

    if (st->filtering || st->tilesAcross * st->tileBytes <= gBandedStripBytes || stripRowBytes <= 0)
        return 0;
    // A whole number of the band writer's bands, so that the bands it
    // commits are the ones a whole strip gives.
    const int64_t perBand = BandRows(st->tileHeight, (int32_t)st->rowStride);
    int64_t bands = gStripBandBytes / (perBand * stripRowBytes);
    const int64_t rows = (bands < 1 ? 1 : bands) * perBand;
    if (rows >= st->tileHeight)
        return 0;
    for (int64_t i = 0; i < st->tilesAcross * st->tilesDown; ++i) {
        const TileEntry* tile = TileAt(st, i);
        const bool grey = tile->compression != kTileRaw && tile->compression != kTileSingleColour &&
                          tile->compression != kTileJpeg && tile->compression != kTileAbsent;
        if (!grey && !WritesWholeSlot(st, tile))
            return 0;
    }
    return (int32_t)rows;
}

void WriteTileRowInBands(RenderState* st, ZavHandle stream, int32_t t, int32_t bandRows)
{
    const int32_t rows = TileRowRows(st, t);
    const StripLayout whole = st->strip;
    RowTargets* targets = &st->targets[0];

    // A damaged tile is marked before any of its rows is written.
    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        const int64_t index = (int64_t)t * st->tilesAcross + c;
        const TileEntry* tile = TileAt(st, index);
        if (tile->compression != kTileRaw && tile->compression != kTileSingleColour) {
            st->damaged.bytes[index] = kTileDamaged;
            st->damagedCount++;
            st->greyedCount++;
        }
    }
    TargetTileRow(st, targets, t, 0);
    for (int32_t first = 0; first < rows; first += bandRows) {
        const int32_t band = rows - first < bandRows ? rows - first : bandRows;
        const int64_t slotBytes = (int64_t)band * st->tileWidth * st->bytesPerPixel;
        for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
            const TileEntry* tile = TileAt(st, (int64_t)t * st->tilesAcross + c);
            uint8_t* slot = st->stripBuffer.bytes + c * slotBytes;
            if (tile->compression == kTileRaw)
                ReadRawBand(st, stream, tile, first, band, slot);
            else if (tile->compression == kTileSingleColour)
                FillSingleColourBand(st, tile, band, slot);
            else
                std::memset(slot, kDamagedTileByte, (size_t)slotBytes);
        }
        st->strip.strip = st->stripBuffer.bytes;
        st->strip.tileBytes = (int32_t)slotBytes;
        WriteStripBand(st, first, band, st->reorderChannels, targets);
    }
    st->strip = whole;
}
