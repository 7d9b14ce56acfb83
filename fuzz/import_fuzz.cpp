// libFuzzer target for whole imports: the input is the memory image of a
// FlashPix file, imported through ImportGR (empty path, memory handle; the
// last byte modulo 3 picks the smallest, middle or full-size resolution) and
// queried through GetFileInfo. Traps on an unknown result code, a success
// without a picture or with a picture that holds no image, an implausible file-information answer and on any
// global or local block, library handle or GDI object left behind. Like a
// host with a pixel budget (fpxconv's --max-pixels, the thumbnailer's), it
// leaves out files whose chosen resolution holds more than kFuzzPixels to
// decode: those are legal pictures whose time grows with their size (a few
// seconds at 100 million pixels, ten times that under the sanitizers), not
// findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <w32_test.h>
#include <windows.h>
#include <zavpic32.h>

#include "fpx/file_facts.h"
#include "fpx/reader_limits.h"
#include "picture_check.h"

namespace {

constexpr int64_t kFuzzPixels = 16 << 20;

// IMPORT_FUZZ_VERBOSE=1 prints each input's answers (for triage).
const bool gVerbose = std::getenv("IMPORT_FUZZ_VERBOSE") != nullptr;

struct Live {
    int32_t global, local, handles, gdi;
};

Live Snapshot()
{
    return Live{W32LiveGlobalBlocks(), W32LiveLocalBlocks(), ZavLiveHandles(), W32LiveGdiObjects()};
}

bool Same(const Live& a, const Live& b)
{
    return a.global == b.global && a.local == b.local && a.handles == b.handles && a.gdi == b.gdi;
}

// The filter's own codes, and 12: the picture output refused an argument the
// file drove out of range (an empty or unplaceable image).
bool KnownImportCode(int32_t code)
{
    return code == kFpxOk || code == kFpxCannotOpen || code == kFpxNotDocument || code == kFpxMissing ||
           code == kFpxBadJpeg || code == kFpxNoMemory || code == 12;
}

HGLOBAL MemoryImage(const uint8_t* data, size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory)
        __builtin_trap();
    void* address = GlobalLock(memory);
    if (!address)
        __builtin_trap();
    std::memcpy(address, data, size);
    GlobalUnlock(memory);
    return memory;
}

// The import leaves the host's block locked; the host unlocks and frees it.
void FreeMemoryImage(HGLOBAL memory)
{
    for (int i = 0; i < 64 && GlobalUnlock(memory); i++) {
    }
    GlobalFree(memory);
}

void Import(const uint8_t* data, size_t size)
{
    HGLOBAL memory = MemoryImage(data, size);
    SourceSpec source;
    std::memset(&source, 0, sizeof source);
    source.memoryHandle = memory;
    PictureResult result;
    std::memset(&result, 0, sizeof result);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    if (!block)
        __builtin_trap();
    ImportOptions options;
    std::memset(&options, 0, sizeof options);
    options.resolutionChoice = (int16_t)(data[size - 1] % 3);
    OptionEscape(block, 42, (int32_t)sizeof options, &options, nullptr, 0);

    const int32_t code = ImportGR(0, &source, &result, block);
    if (gVerbose)
        std::fprintf(stderr, "ImportGR: %d, picture %s, %d %d %d %d at %d\n", code, result.picture ? "yes" : "no",
                     result.left, result.top, result.right, result.bottom, result.unitsPerInch);
    if (!KnownImportCode(code))
        __builtin_trap();
    if (code == kFpxOk) {
        if (!result.picture || GetObjectType(result.picture) != OBJ_ENHMETAFILE)
            __builtin_trap();
        if (result.unitsPerInch <= 0)
            __builtin_trap();
        // A success draws the image: no blank picture.
        const void* bits = nullptr;
        UINT bytes = 0;
        if (!W32GetEnhMetaFileBitsPointer((HENHMETAFILE)result.picture, &bits, &bytes) ||
            !MetafileHoldsImage(static_cast<const uint8_t*>(bits), bytes))
            __builtin_trap();
    } else if (result.picture) {
        __builtin_trap();   // a failed import hands back no picture
    }
    if (result.picture)
        DeleteEnhMetaFile((HENHMETAFILE)result.picture);
    FreeOptionBlock(block);
    FreeMemoryImage(memory);
}

void QueryInfo(const uint8_t* data, size_t size)
{
    HGLOBAL memory = MemoryImage(data, size);
    FileInfoRecord record;
    std::memset(&record, 0xA5, sizeof record);
    record.recordSize = sizeof record;

    const int32_t code = GetFileInfo("", &record, memory, 0);
    if (gVerbose)
        std::fprintf(stderr, "GetFileInfo: %d, %d x %d, %d bits, flags 0x%x\n", code, record.imageWidth,
                     record.imageHeight, record.bitsPerPixel, record.validFlags);
    if (code != 0 && code != kFpxMissing && code != kFpxFileInfoBad)
        __builtin_trap();
    if (code == 0) {
        if (record.imageWidth <= 0 || record.imageHeight <= 0)
            __builtin_trap();
        if (record.bitsPerPixel != 8 && record.bitsPerPixel != 24)
            __builtin_trap();
        if ((record.validFlags & 0x4c) != 0x4c)
            __builtin_trap();
    }
    // GetFileInfo unlocks the block itself: it must be free to discard now.
    if (GlobalUnlock(memory))
        __builtin_trap();
    GlobalFree(memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (8u << 20))
        return 0;
    StoredSize levels[kMaxListedResolutions];
    const int32_t count = ReadStoredSizes(nullptr, data, size, levels);
    if (count > 0 && levels[ChosenLevel(data[size - 1] % 3, count - 1)].pixels > kFuzzPixels)
        return 0;
    const Live start = Snapshot();
    Import(data, size);
    QueryInfo(data, size);
    if (!Same(start, Snapshot()))
        __builtin_trap();
    return 0;
}
