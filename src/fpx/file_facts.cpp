// The description of a file for hosts: image object, transform, table-set
// count and per resolution its size, channels and tile table, read with the
// import's lookups; and the stored sizes a host chooses among.
#include "fpx/file_facts.h"

#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "fpx/image_lookup.h"
#include "fpx/property_ids.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"
#include "fpx/render_request.h"

namespace {

// The subimage header's values follow a 28-byte prefix: header length,
// width, height, tile count, tile width, tile height, channels, table offset
// (counted after the prefix), entry length.
constexpr int32_t kHeaderPrefix = 28;

// The 32-bit value of property id in the stream at position, when located and read.
bool PropertyValue(ZavHandle stream, uint32_t id, int32_t* value)
{
    int32_t position = 0;
    LocatePropertyValues(stream, 1, &id, &position);
    return position && ReadLongAt(stream, position, value);
}

// Counts the compressions of the tile table when the header's tile sides and
// count are ones the import takes.
void ReadTileFacts(ZavHandle header, ResolutionFacts* out)
{
    int32_t values[9];
    if (SeekStream(header, kHeaderPrefix, 0) < 0 || ReadLongs(header, (uint32_t*)values, 9) != 9)
        return;
    out->tileCount = values[3];
    out->tileWidth = values[4];
    out->tileHeight = values[5];
    bool sides = values[4] > 0 && values[4] <= kMaxTileSide && values[5] > 0 && values[5] <= kMaxTileSide;
    // A negative offset (past INT32_MAX read unsigned) is no table.
    int64_t tablePosition = (int64_t)(uint32_t)values[7] + kHeaderPrefix;
    if (!sides || values[3] < 0 || tablePosition > 0x7fffffff ||
        SeekStream(header, (int32_t)tablePosition, 0) < 0)
        return;
    int32_t t = 0;
    for (; t < values[3] && t < kMaxTiles; ++t) {
        TileEntry entry;
        if (ReadLongs(header, (uint32_t*)&entry, 4) != 4)
            break;
        switch (entry.compression) {
        case kTileRaw: ++out->raw; break;
        case kTileSingleColour: ++out->singleColour; break;
        case kTileJpeg: ++out->jpeg; break;
        default: ++out->other; break;
        }
    }
    out->tilesChecked = t == values[3];
}

// width x height of the subimage header, 0 when not readable or not positive.
int64_t HeaderPixels(ZavHandle header)
{
    int32_t values[3] = {0, 0, 0};
    if (SeekStream(header, kHeaderPrefix, 0) < 0 || ReadLongs(header, (uint32_t*)values, 3) != 3 ||
        values[1] <= 0 || values[2] <= 0)
        return 0;
    return (int64_t)values[1] * values[2];
}

}  // namespace

bool OpenDocumentFacts(ZavHandle file, DocumentFacts* facts)
{
    std::memset(facts, 0, sizeof *facts);
    facts->imageObject = 1;
    facts->resolutionCount = 1;
    facts->root = file ? OpenStorage(file, "Root Entry") : 0;
    if (!facts->root)
        return false;
    int32_t n = 1, t = 0;
    if (FindImageObject(facts->root, &n, &t) == kFpxOk) {
        facts->imageObject = n;
        if (t != 0) {
            char name[40];
            std::snprintf(name, sizeof name, "\x05" "Transform %06d", (int)t);
            ZavHandle s = OpenStream(facts->root, name);
            facts->transform = s != 0;
            if (s)
                CloseStream(s);
        }
    }
    facts->store = OpenObjectStore(facts->root, facts->imageObject);
    facts->contents = facts->store ? OpenStream(facts->store, "\x05" "Image Contents") : 0;
    if (facts->contents) {
        int32_t count = 0, sets = 0;
        // A count of 0 or less still has resolution 0.
        if (PropertyValue(facts->contents, kResolutionCountId, &count) && count > 1)
            facts->resolutionCount = count <= kMaxResolutionNumber ? count : kMaxResolutionNumber + 1;
        if (PropertyValue(facts->contents, kTableSetCountId, &sets))
            facts->jpegTableSets = sets;
    }
    return true;
}

void CloseDocumentFacts(DocumentFacts* facts)
{
    if (facts->contents)
        CloseStream(facts->contents);
    if (facts->store)
        CloseStorage(facts->store);
    if (facts->root)
        CloseStorage(facts->root);
    std::memset(facts, 0, sizeof *facts);
}

bool ReadResolutionFacts(const DocumentFacts* facts, int32_t r, ResolutionFacts* out)
{
    std::memset(out, 0, sizeof *out);
    out->space = -1;
    ZavHandle resolution = facts->store ? OpenResolution(facts->store, r) : 0;
    if (!resolution)
        return false;
    if (facts->contents) {
        uint32_t ids[3] = {ResolutionPropertyId(kResolutionWidthId, r), ResolutionPropertyId(kResolutionHeightId, r),
                           ResolutionPropertyId(kColourDescriptionId, r)};
        int32_t positions[3] = {0, 0, 0};
        LocatePropertyValues(facts->contents, 3, ids, positions);
        if (positions[0])
            ReadLongAt(facts->contents, positions[0], &out->width);
        if (positions[1])
            ReadLongAt(facts->contents, positions[1], &out->height);
        ColourDescription colour;
        if (ReadColourDescription(facts->contents, positions[2], &colour)) {
            out->claimedChannels = colour.claimedChannels;
            out->channels = colour.channelCount;
            if (colour.descriptorsRead > 0)
                out->space = colour.channels[0].spaceCode & kSpaceLayoutMask;
        }
    }
    ZavHandle header = OpenStream(resolution, "Subimage 0000 Header");
    if (header) {
        out->headerPixels = HeaderPixels(header);
        ReadTileFacts(header, out);
        CloseStream(header);
    }
    CloseStorage(resolution);
    return true;
}

int32_t ReadStoredSizes(const char* path, const uint8_t* bytes, size_t size, StoredSize* levels)
{
    const uint8_t* address = bytes;   // read by the support library until the file closes
    ZavSourceDescriptor source;
    std::memset(&source, 0, sizeof source);
    source.words[0] = (uintptr_t)&address;
    source.words[1] = size;
    ZavHandle file = path ? OpenCompoundFile(path, nullptr) : OpenCompoundFile(nullptr, &source);
    if (!file)
        return 0;
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    DocumentFacts facts;
    int32_t count = 0, listed = 0;
    if (OpenDocumentFacts(file, &facts) && facts.contents &&
        PropertyValue(facts.contents, kResolutionCountId, &count) && count > 0 && count <= kMaxListedResolutions) {
        for (int32_t r = 0; r < count; ++r) {
            ResolutionFacts resolution;
            uint32_t ids[2] = {ResolutionPropertyId(kResolutionWidthId, r), ResolutionPropertyId(kResolutionHeightId, r)};
            int32_t positions[2] = {0, 0};
            int32_t w = 0, h = 0;
            LocatePropertyValues(facts.contents, 2, ids, positions);
            if (!positions[0] || !positions[1] || !ReadLongAt(facts.contents, positions[0], &w) ||
                !ReadLongAt(facts.contents, positions[1], &h) || w <= 0 || h <= 0) {
                listed = 0;
                break;
            }
            ReadResolutionFacts(&facts, r, &resolution);
            int64_t pixels = (int64_t)w * h;
            levels[listed++] = {w, h, pixels > resolution.headerPixels ? pixels : resolution.headerPixels};
        }
    }
    CloseDocumentFacts(&facts);
    CloseCompoundFile(file);
    return listed;
}
