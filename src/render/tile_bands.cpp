// Tall tile rows in bands: the image's eligibility, and each band's slots
// filled from single-colour and raw tiles (grey for a damaged one), then
// handed to the band writer.
#include "render/tile_bands.h"

#include <atomic>
#include <cstring>
#include <ir_fpx.h>

#include "context/failure_site.h"
#include "render/band_writer.h"
#include "render/colour.h"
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

// Rows of a JPEG tile as its decoder hands them over: counted only (a tile
// first decoded to learn that it decodes whole), or gathered into bands of
// the strip buffer, each coloured and written as the raw tiles' bands are.
struct JpegBands {
    RenderState* st;
    RowTargets* targets;
    int32_t rows;       // the tile row's rows in the image
    int32_t bandRows;
    int32_t seen;       // rows handed over
    int32_t held;       // rows in the band not yet written
    bool write;
    bool convert;       // YCbCr turned into RGB here, not by the decoder
    int32_t invert;
};

void WriteJpegBand(JpegBands* b)
{
    RenderState* st = b->st;
    const int32_t first = b->seen - b->held;
    if (b->convert)
        ConvertYCbCr(st->tileWidth, b->held, 0, st->stripBuffer.bytes, st->conversionTables[0],
                     st->conversionTables[1], st->conversionTables[2], st->conversionTables[3], b->invert);
    st->strip.strip = st->stripBuffer.bytes;
    st->strip.tileBytes = (int32_t)((int64_t)b->held * st->tileWidth * st->bytesPerPixel);
    WriteStripBand(st, first, b->held, st->reorderChannels, b->targets);
    b->held = 0;
}

int32_t TakeJpegRows(void* context, const uint8_t* lines, uint32_t count)
{
    JpegBands* b = static_cast<JpegBands*>(context);
    const int64_t rowBytes = (int64_t)b->st->tileWidth * b->st->bytesPerPixel;
    for (uint32_t y = 0; y < count; ++y) {
        const bool shown = b->seen++ < b->rows;
        if (!b->write || !shown)
            continue;
        std::memcpy(b->st->stripBuffer.bytes + b->held * rowBytes, lines + y * rowBytes, (size_t)rowBytes);
        if (++b->held == b->bandRows || b->seen == b->rows)
            WriteJpegBand(b);
    }
    return 0;
}

// The tile of row t decoded with the table set it names, its rows to bands;
// 0 when it decoded whole (its definitions then kept in the set when keep
// is set), nonzero otherwise.
int32_t DecodeJpegRows(RenderState* st, ZavHandle stream, const TileEntry* tile, JpegBands* bands,
                       const JpegRowSink* sink, bool keep, int32_t* rgbDone)
{
    JpegTableSet* set = &st->tableSets[tile->subtype[3]];
    JpegTables tables;
    JpegWorkspace* workspace = CallerJpegWorkspace(st);
    if (!workspace)
        return -1;
    if (!SeekTile(stream, st->streamSize, tile) || LockJpegTables(set, &tables) != 0)
        return -1;
    bands->seen = bands->held = 0;
    int32_t code = DecodeJpegTileIn(workspace, &tables, stream, nullptr, (uint32_t)st->tileBytes, tile->subtype[1],
                                    st->conversionTables, st->convertOpacity,
                                    bands->convert || *rgbDone ? YCbCrRequest(st, bands->invert) : 0, rgbDone, sink);
    UnlockJpegTables(set, &tables);
    if (code == 0 && bands->seen != st->tileHeight)
        code = -1;
    if (keep && KeepDefinedTables(set, workspace) != 0)
        code = -1;
    return code;
}

// Tile row t of one JPEG tile: decoded once to learn that it decodes whole,
// then again with its rows written band by band. A tile that does not decode
// whole is read into a whole strip instead, as the tile rows are read
// otherwise, and written from it in the same bands: it writes every byte of
// its slot (the image was chosen for that), so what the strip held before
// does not show. The tables it leaves are those one decoding leaves.
int32_t WriteJpegRowInBands(RenderState* st, ZavHandle stream, int32_t t, int32_t bandRows)
{
    const TileEntry* tile = TileAt(st, t);
    bool marked = false;
    int32_t code = SettleTile(st, stream, tile, &marked);
    if (code)
        return FPX_FAIL(code);
    const int32_t invert = (st->channels[0].channelCode >> 15) & 1;
    const int64_t rowBytes = (int64_t)st->tileWidth * st->bytesPerPixel;
    const int32_t mcuLines = 8 * (tile->subtype[1] & 15);
    RenderBlock mcuRow;
    if (!ObtainBlock(&mcuRow, mcuLines * rowBytes))
        return FPX_FAIL(kFpxNoMemory);
    JpegBands bands = {st, &st->targets[0], TileRowRows(st, t), bandRows, 0, 0, false, false, invert};
    const JpegRowSink sink = {mcuRow.bytes, (uint32_t)(mcuLines * rowBytes), TakeJpegRows, &bands};
    int32_t rgbDone = marked;   // asks for RGB from the decoder
    const StripLayout whole = st->strip;

    TargetTileRow(st, bands.targets, t, 0);
    if (DecodeJpegRows(st, stream, tile, &bands, &sink, false, &rgbDone) == 0) {
        bands.write = true;
        bands.convert = marked && !rgbDone;
        rgbDone = marked && !bands.convert;
        code = DecodeJpegRows(st, stream, tile, &bands, &sink, true, &rgbDone) == 0 ? kFpxOk : FPX_FAIL(kFpxNoMemory);
        ReleaseBlock(&mcuRow);
        st->strip = whole;
        return code;
    }
    ReleaseBlock(&mcuRow);
    RenderBlock strip;
    if (!ObtainBlock(&strip, st->tileBytes + 2))
        return FPX_FAIL(kFpxNoMemory);
    uint8_t* const held = st->rowStrip;
    st->rowStrip = strip.bytes;
    code = ReadTileRow(st, stream, t, 0, 1);
    st->rowStrip = held;
    for (int32_t first = 0; first < bands.rows && code == kFpxOk; first += bandRows) {
        const int32_t band = bands.rows - first < bandRows ? bands.rows - first : bandRows;
        st->strip.strip = strip.bytes + first * rowBytes;
        st->strip.tileBytes = (int32_t)(band * rowBytes);
        WriteStripBand(st, first, band, st->reorderChannels, bands.targets);
    }
    ReleaseBlock(&strip);
    st->strip = whole;
    return code;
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

namespace {

// A JPEG tile read in bands: one tile column (the band holds every column's
// rows at once, and a JPEG tile's rows come in order only from its own
// decoder), no opacity to convert, and a tile that writes its whole slot
// however its decoding ends.
bool JpegTileInBands(const RenderState* st, ZavHandle stream, const TileEntry* tile)
{
    if (st->tilesAcross != 1 || st->convertOpacity || st->skipExtraChannel ||
        st->tileBytes != (int64_t)st->tileWidth * st->tileHeight * st->bytesPerPixel)
        return false;
    if (tile->subtype[3] >= st->tableSetCount || !SeekTile(stream, st->streamSize, tile))
        return false;
    return JpegTileFillsOutput(stream, tile->subtype[1], (uint32_t)st->tileWidth, (uint32_t)st->tileHeight,
                               (uint32_t)st->bytesPerPixel);
}

}  // namespace

int32_t StripBandRows(const RenderState* st, ZavHandle stream)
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
        if (!grey && !WritesWholeSlot(st, tile) &&
            !(tile->compression == kTileJpeg && JpegTileInBands(st, stream, tile)))
            return 0;
    }
    return (int32_t)rows;
}

int32_t WriteTileRowInBands(RenderState* st, ZavHandle stream, int32_t t, int32_t bandRows)
{
    const int32_t rows = TileRowRows(st, t);
    const StripLayout whole = st->strip;
    RowTargets* targets = &st->targets[0];

    if (TileAt(st, t)->compression == kTileJpeg)   // one tile column
        return WriteJpegRowInBands(st, stream, t, bandRows);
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
                FillSingleColourRows(st, tile, band, slot);
            else
                std::memset(slot, kDamagedTileByte, (size_t)slotBytes);
        }
        st->strip.strip = st->stripBuffer.bytes;
        st->strip.tileBytes = (int32_t)slotBytes;
        WriteStripBand(st, first, band, st->reorderChannels, targets);
    }
    st->strip = whole;
    return kFpxOk;
}
