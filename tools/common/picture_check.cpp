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
    // The header's inclusive bounds: a band drawn wholly outside them shows
    // nothing.
    if (size < 24)
        return false;
    const int64_t left = (int32_t)Word(bytes + 8), top = (int32_t)Word(bytes + 12);
    const int64_t right = (int32_t)Word(bytes + 16), bottom = (int32_t)Word(bytes + 20);
    // A band record: type, size, bounds (16), destination x, y, source x, y,
    // width, height (24), the bitmap's offsets and sizes, usage, operation
    // (24), destination width and height; pixels are drawn when both sizes
    // are not empty (a destination size may be negative: mirrored) and the
    // destination meets the bounds.
    constexpr size_t kSourceWidthAt = 40, kDestinationWidthAt = 72;
    size_t at = 0;
    while (at + 8 <= size) {
        uint32_t type = Word(bytes + at), length = Word(bytes + at + 4);
        if (length < 8 || length % 4 != 0 || length > size - at)
            return false;
        if (type == kEmrStretchDiBits && length >= kDestinationWidthAt + 8) {
            const uint8_t* r = bytes + at;
            int32_t width = (int32_t)Word(r + kSourceWidthAt), height = (int32_t)Word(r + kSourceWidthAt + 4);
            int64_t across = (int32_t)Word(r + kDestinationWidthAt), down = (int32_t)Word(r + kDestinationWidthAt + 4);
            int64_t x = (int32_t)Word(r + 24), y = (int32_t)Word(r + 28);
            int64_t x0 = across < 0 ? x + across : x, x1 = across < 0 ? x : x + across;
            int64_t y0 = down < 0 ? y + down : y, y1 = down < 0 ? y : y + down;
            bool meets = x0 <= right && x1 > left && y0 <= bottom && y1 > top;
            if (width > 0 && height > 0 && across != 0 && down != 0 && meets)
                return true;
        }
        if (type == kEmrEof)
            return false;
        at += length;
    }
    return false;
}
