// Resolution choice and the size search, the chosen resolution's size and
// colour channels, and the subimage header with its tile table.
#include "fpx/resolution.h"

#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"

namespace {

constexpr uint32_t kColourDescriptionId = 0x02000002;
constexpr uint32_t kResolutionWidthId = 0x02000000;
constexpr uint32_t kResolutionHeightId = 0x02000001;

}  // namespace

// A stored number N (stored = 1 + N, 0 when none is asked) takes N (the
// highest when N is beyond it); else choice 0 takes resolution 0, choice 1
// the middle number, anything else the highest. The size estimate is halved as many times as the number taken for
// the middle one (M / 2 for M / 2), else once for each number below the
// highest.
// When that storage is missing the size search decides. A highest number whose
// name cannot be formed counts as the highest that can.
int32_t ChooseResolution(ZavHandle store, int32_t highest, int32_t* width, int32_t* height, int32_t choice,
                         int32_t stored, int32_t* r, ZavHandle* resolution)
{
    int32_t m = highest < 0 ? 0 : highest;
    int32_t number = m;
    int32_t halvings = 0;
    int32_t w = *width;
    int32_t h = *height;
    ZavHandle storage = 0;

    *resolution = 0;
    if (m > kMaxResolutionNumber)
        m = kMaxResolutionNumber;
    number = m;
    if (m != 0) {
        if (stored > 0) {
            number = stored - 1 < m ? stored - 1 : m;
            halvings = m - number;
        } else if (choice == kResolutionSmallest) {
            number = 0;
            halvings = m;
        } else if (choice == kResolutionMiddle) {
            number = m / 2;
            halvings = number;
        } else {
            number = m;
            halvings = 0;
        }
    }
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

// Colour description (blob count, channel count limited to 0..4, one "2S"
// descriptor per channel) and the stored size of resolution r, which replaces
// the estimate only when both values are there.
void ReadResolutionDescription(ZavHandle contents, int32_t r, RenderRequest* request, int32_t* width,
                               int32_t* height)
{
    uint32_t base = (uint32_t)r << 16;
    uint32_t ids[3] = {base | kColourDescriptionId, base | kResolutionWidthId, base | kResolutionHeightId};
    int32_t positions[3] = {0, 0, 0};
    int32_t w = 0;
    int32_t h = 0;
    int32_t values[3] = {0, 0, 0};

    request->colorBlobCount = 0;
    request->channelCount = 0;
    std::memset(request->channels, 0, sizeof request->channels);
    LocatePropertyValues(contents, 3, ids, positions);

    // values: the blob's byte count, then its first value and the channel count.
    if (positions[0] && SeekStream(contents, positions[0], 0) >= 0 && ReadLongs(contents, (uint32_t*)values, 3) == 3) {
        int32_t count = values[2];
        // A count beyond the descriptors the blob holds would take the bytes
        // after the blob for descriptors: only those the blob holds are read.
        int32_t held = values[0] >= 8 ? (values[0] - 8) / 4 : 0;
        if (count > held)
            count = held;
        if (count > kMaxChannels)
            count = kMaxChannels;
        if (count < 0)
            count = 0;
        request->colorBlobCount = values[1];
        request->channelCount = count;
        if (count > 0) {
            ChannelDescriptor read[kMaxChannels];
            std::memset(read, 0, sizeof read);
            int32_t got = ReadFormatted(contents, "2S", read, count);
            // Descriptors the stream does not hold stay zero.
            if (got > 0)
                std::memcpy(request->channels, read, (size_t)got * sizeof(ChannelDescriptor));
        }
    }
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

ZavHandle OpenResolution(ZavHandle store, int32_t r)
{
    char name[40];
    if (r < 0 || r > kMaxResolutionNumber)
        return 0;
    std::snprintf(name, sizeof name, "Resolution %04d", (int)r);
    return OpenStorage(store, name);
}
