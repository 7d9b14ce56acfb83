// The file-information query: width, height and bits per pixel of a FlashPix
// file's full-size resolution, written into the host's record without an
// import. Uses the document reader's lookups and search rules.
#include "setup/file_info.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "fpx/document.h"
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

// The query on an open file (0 when the open failed): 0, 14 or 17922. The
// image object, the full size and the full-size resolution are found by the
// document reader's own functions, as an import at full size finds them.
int32_t QueryFile(ZavHandle file, FileInfoRecord* record)
{
    int32_t code = 0;
    ZavHandle root = 0;
    ZavHandle store = 0;
    ZavHandle contents = 0;
    ZavHandle resolution = 0;
    int32_t objectNumber = 0;
    int32_t highest = 0;
    int32_t r = -1;
    int32_t width = 0;
    int32_t height = 0;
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
    ReadImageSize(contents, &highest, &width, &height);
    code = ChooseResolution(store, highest, &width, &height, kResolutionFull, 0, &r, &resolution);
    if (code)
        goto done;
    ReadResolutionDescription(contents, r, &request, &width, &height);
    // Monochrome is the low four bits of the first channel's colour space; an
    // empty channel list reads as a zero descriptor: 24 bits, as in rendering.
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

    if (!record)
        return kFpxFileInfoBad;
    if (memory && (!fileName || fileName[0] == '\0')) {
        file = OpenFileImage(memory, &memoryAddress);
        usedMemory = file != 0;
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
