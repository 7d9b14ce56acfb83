// Option blocks: a movable, zero-filled global memory block tagged in its
// first word, holding options 3, 4, 26 and 40 and the 28-byte import options,
// and the OptionEscape codes that read and write them. Blocks are registered
// when made so that the live count can tell freed ones apart.
#include "options.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include <windows.h>
#include <zavpic32.h>

namespace {

// "ZOPT"; never the filter's setup tag 0xffeeddcc.
constexpr uint32_t kOptionBlockTag = 0x54504F5A;
constexpr int32_t kImportOptionBytes = 28;

struct OptionBlock {
    uint32_t tag;
    uint16_t option3;
    uint16_t option4;       // nonzero refuses imports
    uint32_t option26;      // the monitor value
    uint8_t option40;
    uint8_t reserved[3];
    uint8_t importOptions[kImportOptionBytes];
};
static_assert(sizeof(OptionBlock) == 44, "option block layout");

std::mutex gLock;
std::set<HGLOBAL>* gBlocks = nullptr;   // handles made and not yet seen freed

// Locks block and answers its contents when it is one of ours, else null
// (and nothing stays locked).
OptionBlock* LockOptionBlock(HGLOBAL block)
{
    if (!block || GlobalSize(block) < sizeof(OptionBlock))
        return nullptr;
    OptionBlock* data = (OptionBlock*)GlobalLock(block);
    if (!data)
        return nullptr;
    if (data->tag != kOptionBlockTag) {
        GlobalUnlock(block);
        return nullptr;
    }
    return data;
}

bool IsOptionBlock(HGLOBAL block)
{
    OptionBlock* data = LockOptionBlock(block);
    if (!data)
        return false;
    GlobalUnlock(block);
    return true;
}

// Codes 3 and 40 set by default and read when only out is given; codes 4 and
// 26 read by default and set when only in is given.
int32_t Scalar(void* field, int32_t size, int32_t byteCount, const void* in, void* out, bool readFirst)
{
    if (byteCount != size)
        return -2;
    bool read = readFirst ? out != nullptr : (in == nullptr && out != nullptr);
    if (read) {
        std::memcpy(out, field, (size_t)size);
        return 0;
    }
    if (!in)
        return -2;
    std::memcpy(field, in, (size_t)size);
    return 0;
}

} // namespace

int32_t LiveOptionBlocks()
{
    std::lock_guard<std::mutex> g(gLock);
    if (!gBlocks)
        return 0;
    for (auto it = gBlocks->begin(); it != gBlocks->end();) {
        if (IsOptionBlock(*it))
            ++it;
        else
            it = gBlocks->erase(it);   // released with GlobalFree
    }
    return (int32_t)gBlocks->size();
}

extern "C" {

HGLOBAL ZAVAPI CreateOptionBlock(int32_t a, int32_t b, int32_t c, int32_t d)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(OptionBlock));
    if (!block)
        return 0;
    OptionBlock* data = (OptionBlock*)GlobalLock(block);
    if (!data) {
        GlobalFree(block);
        return 0;
    }
    data->tag = kOptionBlockTag;
    GlobalUnlock(block);
    std::lock_guard<std::mutex> g(gLock);
    try {
        if (!gBlocks)
            gBlocks = new std::set<HGLOBAL>();
        gBlocks->insert(block);
    } catch (const std::bad_alloc&) {
        GlobalFree(block);
        return 0;
    }
    return block;
}

int32_t ZAVAPI FreeOptionBlock(HGLOBAL block)
{
    OptionBlock* data = LockOptionBlock(block);
    if (!data)
        return -1;
    data->tag = 0;   // a stale copy of the handle no longer passes for a block
    GlobalUnlock(block);
    GlobalFree(block);
    std::lock_guard<std::mutex> g(gLock);
    if (gBlocks)
        gBlocks->erase(block);
    return 0;
}

int32_t ZAVAPI OptionEscape(HGLOBAL block, int32_t code, int32_t byteCount, const void* in, void* out, int32_t flags)
{
    OptionBlock* data = LockOptionBlock(block);
    if (!data)
        return -1;
    int32_t result;
    switch (code) {
    case 3:
        result = Scalar(&data->option3, 2, byteCount, in, out, false);
        break;
    case 4:
        result = Scalar(&data->option4, 2, byteCount, in, out, true);
        break;
    case 26:
        result = Scalar(&data->option26, 4, byteCount, in, out, true);
        break;
    case 40:
        result = Scalar(&data->option40, 1, byteCount, in, out, false);
        break;
    case 42:
        result = (byteCount == kImportOptionBytes && in) ? 0 : -2;
        if (result == 0)
            std::memcpy(data->importOptions, in, kImportOptionBytes);
        break;
    case 43:
        result = (byteCount == kImportOptionBytes && out) ? 0 : -2;
        if (result == 0)
            std::memcpy(out, data->importOptions, kImportOptionBytes);
        break;
    default:
        result = -3;
        break;
    }
    GlobalUnlock(block);
    return result;
}

} // extern "C"
