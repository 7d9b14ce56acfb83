// The file-information query: width, height and bits per pixel of a FlashPix
// file's full-size resolution, written into the host's record without an
// import. Uses the document reader's lookups and search rules.
#include "setup/file_info.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "fpx/document.h"
#include "fpx/property_set.h"
#include "fpx/reader_limits.h"
#include "fpx/render_request.h"
#include "fpx/resolution.h"

namespace {

struct FieldPlace {
    uint32_t offset;
    uint32_t flag;
};

const FieldPlace kFieldPlaces[3] = {
    {offsetof(FileInfoRecord, imageWidth), 0x4},
    {offsetof(FileInfoRecord, imageHeight), 0x8},
    {offsetof(FileInfoRecord, bitsPerPixel), 0x40},
};
constexpr uint32_t kFlagsEnd = offsetof(FileInfoRecord, validFlags) + 4;

// The query on an open file (0 when the open failed): 0, 14 or 17922.
int32_t QueryFile(ZavHandle file, FileInfoRecord* record)
{
    int32_t code = 0;
    ZavHandle root = 0;
    ZavHandle store = 0;
    ZavHandle contents = 0;
    ZavHandle resolution = 0;
    int32_t objectNumber = 0;
    uint32_t ids[3] = {0x01000000, 0x01000002, 0x01000003};
    int32_t positions[3] = {0, 0, 0};
    int32_t count = 0;
    int32_t r = -1;
    int32_t width = 640;
    int32_t height = 480;
    int32_t w = 0;
    int32_t h = 0;
    int32_t bits = 24;
    RenderRequest request;

    std::memset(&request, 0, sizeof request);
    if (!file)
        return kFpxMissing;
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    root = OpenStorage(file, "Root Entry");
    if (!root) {
        code = kFpxMissing;
        goto done;
    }
    code = SelectImageObject(root, &objectNumber, nullptr);
    if (code)
        goto done;
    store = OpenObjectStore(root, objectNumber);
    if (!store) {
        code = kFpxMissing;
        goto done;
    }
    contents = OpenStream(store, "\x05" "Image Contents");
    if (!contents) {
        code = kFpxMissing;
        goto done;
    }
    LocatePropertyValues(contents, 3, ids, positions);
    r = 0;
    // A count of 0 or less goes to the size search (which sets r); the lowest
    // count has no predecessor in 32 bits.
    if (positions[0] && ReadLongAt(contents, positions[0], &count))
        r = count > 0 ? count - 1 : 0;
    else
        count = 1;
    if (positions[1] && positions[2] && ReadLongAt(contents, positions[1], &w) &&
        ReadLongAt(contents, positions[2], &h)) {
        width = w;
        height = h;
    }
    if (count > kMaxResolutionNumber + 1) {
        code = kFpxMissing;   // no file stores that many resolutions
        goto done;
    }
    if (count > 0)
        resolution = OpenResolution(store, r);
    if (!resolution) {
        code = FindResolutionBySize(store, width, height, &r, &resolution);
        if (code)
            goto done;
    }
    ReadResolutionDescription(contents, r, &request, &width, &height);
    // An empty channel list reads as a zero descriptor: 24 bits, as in rendering.
    bits = (request.channels[0].spaceCode & kSpaceMask) == kSpaceMonochrome ? 8 : 24;

    if (SetFileInfoField(record, kFileInfoWidth, width) || SetFileInfoField(record, kFileInfoHeight, height) ||
        SetFileInfoField(record, kFileInfoBitsPerPixel, bits))
        code = kFpxFileInfoBad;

done:
    if (resolution)
        CloseStorage(resolution);
    if (contents)
        CloseStream(contents);
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    return code;
}

}  // namespace

int32_t SetFileInfoField(FileInfoRecord* record, FileInfoField field, int32_t value)
{
    const FieldPlace* place = nullptr;

    if ((int32_t)field < 0 || (int32_t)field > 2)
        return kFpxFileInfoShort;
    place = &kFieldPlaces[field];
    if (record->recordSize < place->offset + 4)
        return kFpxFileInfoShort;
    if (value <= 0)
        return kFpxFileInfoBad;
    std::memcpy((uint8_t*)record + place->offset, &value, 4);
    if (record->recordSize >= kFlagsEnd)
        record->validFlags |= place->flag;
    return 0;
}

// Opens the file from the memory block when the name is empty (the block is
// unlocked again afterwards), else by name; clears the record from byte 4 to
// its stated size and fills width, height and bits per pixel. 0, 14 or 17922.
int32_t QueryFileInfo(const char* fileName, FileInfoRecord* record, HGLOBAL memory)
{
    int32_t code = 0;
    ZavHandle file = 0;
    void* memoryAddress = nullptr;   // read by the support library until the file closes
    int32_t usedMemory = 0;
    ZavSourceDescriptor descriptor;

    if (!record)
        return kFpxFileInfoBad;
    std::memset(&descriptor, 0, sizeof descriptor);
    if (memory && (!fileName || fileName[0] == '\0')) {
        memoryAddress = GlobalLock(memory);
        if (memoryAddress) {
            descriptor.words[0] = (uintptr_t)&memoryAddress;
            descriptor.words[1] = (uintptr_t)GlobalSize(memory);
            file = OpenCompoundFile(nullptr, &descriptor);
            if (file)
                usedMemory = 1;
            else
                GlobalUnlock(memory);
        }
    } else if (fileName && fileName[0] != '\0') {
        file = OpenCompoundFile(fileName, nullptr);
    }
    if (record->recordSize > 4)
        std::memset((uint8_t*)record + 4, 0, record->recordSize - 4);
    code = QueryFile(file, record);
    // Closed before the block is unlocked: the file reads from it until then.
    if (file)
        CloseCompoundFile(file);
    if (usedMemory)
        GlobalUnlock(memory);
    return code;
}
