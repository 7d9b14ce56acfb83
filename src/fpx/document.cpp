// Document structure: the import's image object and transform (found by
// fpx/image_lookup), and the image description with its JPEG table sets from
// Image Contents. Property values are found with LocatePropertyValues; table
// blobs are parsed by the JPEG side.
#include "fpx/document.h"

#include <cstring>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "fpx/property_ids.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"

// The import's image object (fpx/image_lookup); a file without one is
// refused here, where the import marks it.
int32_t SelectImageObject(ZavHandle root, int32_t* objectNumber, int32_t* transformNumber)
{
    int32_t code = FindImageObject(root, objectNumber, transformNumber);
    return code ? FPX_FAIL(code) : kFpxOk;
}

ZavHandle OpenFileImage(HGLOBAL block, void** memoryAddress)
{
    ZavSourceDescriptor descriptor;
    ZavHandle file = 0;

    *memoryAddress = block ? GlobalLock(block) : nullptr;
    if (!*memoryAddress)
        return 0;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.words[0] = (uintptr_t)memoryAddress;
    descriptor.words[1] = (uintptr_t)GlobalSize(block);
    file = OpenCompoundFile(nullptr, &descriptor);
    if (!file) {
        GlobalUnlock(block);
        *memoryAddress = nullptr;
    }
    return file;
}

void ReadImageSize(ZavHandle contents, int32_t* highestResolution, int32_t* fullWidth, int32_t* fullHeight)
{
    uint32_t ids[3] = {kResolutionCountId, kFullWidthId, kFullHeightId};
    int32_t positions[3] = {0, 0, 0};
    int32_t value = 0;
    int32_t width = 0;
    int32_t height = 0;

    LocatePropertyValues(contents, 3, ids, positions);
    *highestResolution = 0;
    if (positions[0] && ReadLongAt(contents, positions[0], &value) && value > 1)
        *highestResolution = value - 1;
    *fullWidth = 640;
    *fullHeight = 480;
    if (positions[1] && positions[2] && ReadLongAt(contents, positions[1], &width) &&
        ReadLongAt(contents, positions[2], &height)) {
        *fullWidth = width;
        *fullHeight = height;
    }
}

// Reads the resolution count, full size and JPEG table sets of Image Contents.
// The table-set array has count + 1 entries (entry 0 stays empty), or one
// empty entry when no count is stored. A count above what a tile can name
// reads the sets a tile can name; a count below 0 is refused with 21. On failure the stream is closed and *contents
// is 0; table sets built so far stay in the description for release.
int32_t ReadImageDescription(ZavHandle store, ImageDescription* description, ZavHandle* contents)
{
    int32_t code = 0;
    ZavHandle stream = 0;
    uint32_t ids[1] = {kTableSetCountId};
    int32_t positions[1] = {0};
    int32_t setCount = 0;

    std::memset(description, 0, sizeof *description);
    *contents = 0;
    stream = OpenStream(store, "\x05" "Image Contents");
    if (!stream)
        return FPX_FAIL(kFpxMissing);
    LocatePropertyValues(stream, 1, ids, positions);
    ReadImageSize(stream, &description->highestResolution, &description->fullWidth, &description->fullHeight);

    setCount = 0;
    if (positions[0]) {
        if (!ReadLongAt(stream, positions[0], &setCount) || setCount < 0) {
            code = FPX_FAIL(kFpxBadJpeg);   // a table-set count no tile could use
            goto done;
        }
        if (setCount > kMaxTableSets)
            setCount = kMaxTableSets;   // no tile names a set beyond these
    }
    // setCount + 1 entries; with no count stored that is the single empty one.
    description->tableSetsHandle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)(setCount + 1) * sizeof(JpegTableSet));
    if (!description->tableSetsHandle) {
        code = FPX_FAIL(kFpxNoMemory);
        goto done;
    }
    description->tableSets = (JpegTableSet*)GlobalLock(description->tableSetsHandle);
    if (!description->tableSets) {
        GlobalFree(description->tableSetsHandle);
        description->tableSetsHandle = 0;
        code = FPX_FAIL(kFpxNoMemory);
        goto done;
    }
    description->tableSetCount = setCount + 1;

    for (int32_t k = 1; k <= setCount; k++) {
        uint32_t id = ((uint32_t)k << 16) | kTableBlobId;
        int32_t position = 0;
        LocatePropertyValues(stream, 1, &id, &position);
        if (!position)
            continue;
        if (position > 0x7fffffff - 4 || SeekStream(stream, position + 4, 0) < 0) {
            code = FPX_FAIL(kFpxBadJpeg);
            goto done;
        }
        SetByteOrder(stream, ZAV_BIG_ENDIAN);
        code = FPX_FAIL(ParseJpegTables(&description->tableSets[k].slots[0], &description->tableSets[k].slots[8], stream));
        SetByteOrder(stream, ZAV_LITTLE_ENDIAN);
        if (code)
            goto done;
    }

done:
    if (code) {
        CloseStream(stream);
        return code;
    }
    *contents = stream;
    return 0;
}

// Frees every table block of every set, then the array; leaves the
// description empty.
void ReleaseImageDescription(ImageDescription* description)
{
    if (!description)
        return;
    ReleaseJpegTableSets(description->tableSets, description->tableSetCount);
    if (description->tableSetsHandle) {
        GlobalUnlock(description->tableSetsHandle);
        GlobalFree(description->tableSetsHandle);
    }
    description->tableSetsHandle = 0;
    description->tableSets = nullptr;
    description->tableSetCount = 0;
}
