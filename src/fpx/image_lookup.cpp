// The image object search, the resolution a choice takes and the colour
// description, shared by the import, the file-information query and the
// hosts' descriptions (fpx/file_facts). Property values are found with
// LocatePropertyValues in the byte order the caller set.
#include "fpx/image_lookup.h"

#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "fpx/property_ids.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"

namespace {

// True when the Data Object stream of image object n says it is usable.
bool ObjectIsUsable(ZavHandle root, int32_t n)
{
    char name[40];
    ZavHandle stream = 0;
    uint32_t id = kObjectUsableId;
    int32_t position = 0;
    uint16_t flag = 0;

    std::snprintf(name, sizeof name, "\x05" "Data Object %06d", (int)n);
    stream = OpenStream(root, name);
    if (!stream)
        return false;
    LocatePropertyValues(stream, 1, &id, &position);
    if (position && SeekStream(stream, position, 0) >= 0 && ReadWords(stream, &flag, 1) != 1)
        flag = 0;
    CloseStream(stream);
    return flag != 0;
}

}  // namespace

// Global Info names the highest image object to try (default 1); the search
// goes down to the first object whose Data Object stream marks it usable,
// from the highest number a name can hold when the file names a higher one.
int32_t FindImageObject(ZavHandle root, int32_t* objectNumber, int32_t* transformNumber)
{
    int32_t code = kFpxOk;
    ZavHandle stream = 0;
    uint32_t ids[2] = {kHighestObjectId, kTransformNumberId};
    int32_t positions[2] = {0, 0};
    int32_t n = 1;
    int32_t t = 0;

    stream = OpenStream(root, "\x05" "Global Info");
    if (!stream)
        return kFpxMissing;
    LocatePropertyValues(stream, 2, ids, positions);
    if (positions[0] && !ReadLongAt(stream, positions[0], &n))
        n = 1;
    // The downward search opens one stream per number: keep it bounded.
    if (n > kMaxImageObjects)
        n = kMaxImageObjects;
    while (n > 0 && !ObjectIsUsable(root, n))
        n--;
    if (n <= 0) {
        code = kFpxMissing;
        goto done;
    }
    if (positions[1] && n < 2 && !ReadLongAt(stream, positions[1], &t))
        t = 0;
    *objectNumber = n;
    if (transformNumber)
        *transformNumber = t;

done:
    CloseStream(stream);
    return code;
}

ZavHandle OpenObjectStore(ZavHandle root, int32_t n)
{
    char name[40];
    std::snprintf(name, sizeof name, "Data Object Store %06d", (int)n);
    return OpenStorage(root, name);
}

ZavHandle OpenResolution(ZavHandle store, int32_t r)
{
    char name[40];
    if (r < 0 || r > kMaxResolutionNumber)
        return 0;
    std::snprintf(name, sizeof name, "Resolution %04d", (int)r);
    return OpenStorage(store, name);
}

int32_t ChosenResolutionNumber(int32_t choice, int32_t stored, int32_t highest)
{
    if (highest <= 0)
        return 0;
    if (stored > 0)
        return stored - 1 < highest ? stored - 1 : highest;
    if (choice == 0)
        return 0;
    if (choice == 1)
        return highest / 2;
    return highest;
}

// The blob: its byte count, its first value, the channel count, then one
// "2S" descriptor per channel. A count beyond the descriptors the blob holds
// would take the bytes after the blob for descriptors: only those the blob
// holds are read.
bool ReadColourDescription(ZavHandle contents, int32_t position, ColourDescription* description)
{
    int32_t values[3] = {0, 0, 0};

    std::memset(description, 0, sizeof *description);
    if (!position || SeekStream(contents, position, 0) < 0 || ReadLongs(contents, (uint32_t*)values, 3) != 3)
        return false;
    int32_t count = values[2] < 0 ? 0 : values[2];
    int32_t held = values[0] >= 8 ? (values[0] - 8) / 4 : 0;
    description->blobCount = values[1];
    description->claimedChannels = count;
    if (count > held)
        count = held;
    if (count > kMaxChannels)
        count = kMaxChannels;
    description->channelCount = count;
    if (count > 0) {
        int32_t got = ReadFormatted(contents, "2S", description->channels, count);
        description->descriptorsRead = got > 0 ? got : 0;
    }
    return true;
}
