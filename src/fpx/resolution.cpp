// Resolution choice and the size search, the chosen resolution's size and
// colour channels, and the subimage header with its tile table.
#include "fpx/resolution.h"

#include <cstring>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "fpx/image_lookup.h"
#include "fpx/property_ids.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"

// The number is ChosenResolutionNumber's. The size estimate is halved as
// many times as the number taken for the middle one (M / 2 for M / 2), else
// once for each number below the highest.
// When that storage is missing the size search decides. A highest number whose
// name cannot be formed counts as the highest that can.
int32_t ChooseResolution(ZavHandle store, int32_t highest, int32_t* width, int32_t* height, int32_t choice,
                         int32_t stored, int32_t* r, ZavHandle* resolution)
{
    int32_t m = highest < 0 ? 0 : highest;
    int32_t number = 0;
    int32_t halvings = 0;
    int32_t w = *width;
    int32_t h = *height;
    ZavHandle storage = 0;

    *resolution = 0;
    if (m > kMaxResolutionNumber)
        m = kMaxResolutionNumber;
    number = ChosenResolutionNumber(choice, stored, m);
    halvings = stored <= 0 && choice == 1 ? number : m - number;
    for (int32_t i = 0; i < halvings && (w != 0 || h != 0); i++) {
        w /= 2;
        h /= 2;
    }
    *width = w;
    *height = h;
    storage = OpenResolution(store, number);
    if (storage) {
        *r = number;
        *resolution = storage;
        return 0;
    }
    return FindResolutionBySize(store, w, h, r, resolution);
}

// r = halvings of the larger side until it drops below 64, less one; tries r,
// then r + 1. 14 when neither storage exists.
int32_t FindResolutionBySize(ZavHandle store, int32_t width, int32_t height, int32_t* r, ZavHandle* resolution)
{
    int32_t m = width > height ? width : height;
    int32_t number = 0;
    ZavHandle storage = 0;

    *resolution = 0;
    while (m >= 64) {   // at most 25 rounds for a 32-bit side
        number++;
        m /= 2;
    }
    if (number > 0)
        number--;
    storage = OpenResolution(store, number);
    if (!storage) {
        number++;
        storage = OpenResolution(store, number);
    }
    if (!storage)
        return FPX_FAIL(kFpxMissing);
    *r = number;
    *resolution = storage;
    return 0;
}

// Colour description (fpx/image_lookup: blob count, the channels the import
// takes, their descriptors) and the stored size of resolution r, which replaces
// the estimate only when both values are there.
void ReadResolutionDescription(ZavHandle contents, int32_t r, RenderRequest* request, int32_t* width,
                               int32_t* height)
{
    uint32_t ids[3] = {ResolutionPropertyId(kColourDescriptionId, r), ResolutionPropertyId(kResolutionWidthId, r),
                       ResolutionPropertyId(kResolutionHeightId, r)};
    int32_t positions[3] = {0, 0, 0};
    int32_t w = 0;
    int32_t h = 0;
    ColourDescription colour;

    LocatePropertyValues(contents, 3, ids, positions);
    ReadColourDescription(contents, positions[0], &colour);
    request->colorBlobCount = colour.blobCount;
    request->channelCount = colour.channelCount;
    std::memcpy(request->channels, colour.channels, sizeof request->channels);
    if (positions[1] && positions[2] && ReadLongAt(contents, positions[1], &w) &&
        ReadLongAt(contents, positions[2], &h)) {
        *width = w;
        *height = h;
    }
}

// The nine header values, then tileCount entries of 16 bytes from the table
// offset (after the 28-byte prefix). 14 for a header that cannot be read, a
// size or tile side that is not positive, a negative table offset, or a tile
// count below 0, above kMaxTiles or larger than the header stream could hold;
// 27 when the table's block cannot be had. tilesRead tells how many entries
// the stream delivered.
int32_t ReadTileTable(ZavHandle header, RenderRequest* request)
{
    int32_t values[9];
    int32_t count = 0;
    int64_t streamBytes = 0;
    int32_t got = 0;

    request->tileTableHandle = 0;
    request->tiles = nullptr;
    request->tilesRead = 0;
    std::memset(values, 0, sizeof values);
    if (ReadFormatted(header, "9L", values, 1) != 1)
        return FPX_FAIL(kFpxMissing);
    request->headerLength = values[0];
    request->width = values[1];
    request->height = values[2];
    request->tileCount = values[3];
    request->tileWidth = values[4];
    request->tileHeight = values[5];
    request->headerChannels = values[6];
    request->tableOffset = values[7];
    request->tableEntryLength = values[8];

    if (request->width <= 0 || request->height <= 0 || request->tileWidth <= 0 || request->tileHeight <= 0)
        return FPX_FAIL(kFpxMissing);
    count = request->tileCount;
    streamBytes = StreamSize(header);
    if (count < 0 || count > kMaxTiles || (int64_t)count * 16 > streamBytes)
        return FPX_FAIL(kFpxMissing);   // a table that cannot exist in this stream
    if (request->tableOffset < 0 || (int64_t)request->tableOffset + 28 > 0x7fffffff)
        return FPX_FAIL(kFpxMissing);

    // At least one byte, so an empty table still has a block to lock.
    request->tileTableHandle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, count > 0 ? (SIZE_T)count * 16 : 1);
    if (!request->tileTableHandle)
        return FPX_FAIL(kFpxNoMemory);
    request->tiles = (TileEntry*)GlobalLock(request->tileTableHandle);
    if (!request->tiles) {
        GlobalFree(request->tileTableHandle);
        request->tileTableHandle = 0;
        return FPX_FAIL(kFpxNoMemory);
    }
    if (count > 0 && SeekStream(header, request->tableOffset + 28, 0) >= 0) {
        got = ReadFormatted(header, "3L{4C}", request->tiles, count);
        request->tilesRead = got > 0 ? got : 0;
    }
    return 0;
}
