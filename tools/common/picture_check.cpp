// The image test of a finished metafile: a walk over its record headers.
#include "picture_check.h"

#include <cstring>

#include <emf_records.h>

namespace {

uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

bool MetafileHoldsImage(const uint8_t* bytes, size_t size)
{
    // A band record: type, size, bounds (16), destination x, y, source x, y,
    // width, height (24), the bitmap's offsets and sizes, usage, operation
    // (24), destination width and height; pixels are drawn when both sizes
    // are not empty (a destination size may be negative: mirrored).
    constexpr size_t kSourceWidthAt = 40, kDestinationWidthAt = 72;
    size_t at = 0;
    while (at + 8 <= size) {
        uint32_t type = Word(bytes + at), length = Word(bytes + at + 4);
        if (length < 8 || length % 4 != 0 || length > size - at)
            return false;
        if (type == kEmrStretchDiBits && length >= kDestinationWidthAt + 8) {
            const uint8_t* r = bytes + at;
            int32_t width = (int32_t)Word(r + kSourceWidthAt), height = (int32_t)Word(r + kSourceWidthAt + 4);
            int32_t across = (int32_t)Word(r + kDestinationWidthAt), down = (int32_t)Word(r + kDestinationWidthAt + 4);
            if (width > 0 && height > 0 && across != 0 && down != 0)
                return true;
        }
        if (type == kEmrEof)
            return false;
        at += length;
    }
    return false;
}
