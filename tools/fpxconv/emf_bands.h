// Reading an enhanced metafile without drawing it: the header, the DIB of a
// STRETCHDIBITS record, and the bands of a picture made only of bitmaps drawn
// one to one (which fpxconv writes as PNG rows without a raster). Every record
// size and offset is checked first. No drawing library is needed here.
#ifndef FPXCONV_EMF_BANDS_H
#define FPXCONV_EMF_BANDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace emf {

constexpr uint32_t kHeaderMinBytes = 88;
constexpr uint32_t kSignature = 0x464D4520;
constexpr int32_t kMaxSurfaceSide = 32767;              // cairo's own limit
constexpr int64_t kMaxSurfacePixels = int64_t(1) << 28;  // 1 GiB of ARGB

inline uint32_t U32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline int32_t I32(const uint8_t* p) { return (int32_t)U32(p); }
inline int16_t I16(const uint8_t* p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }
inline uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline float F32(const uint8_t* p)
{
    uint32_t v = U32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
inline void SetError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

// The placement fields of a STRETCHDIBITS record; false when the record is
// too short to hold them.
struct StretchFields {
    int32_t xDest, yDest, xSrc, ySrc, cxSrc, cySrc, cxDest, cyDest;
};
inline bool ReadStretchFields(const uint8_t* rec, uint32_t size, StretchFields* f)
{
    if (size < 80)
        return false;
    *f = StretchFields{I32(rec + 24), I32(rec + 28), I32(rec + 32), I32(rec + 36),
                       I32(rec + 40), I32(rec + 44), I32(rec + 72), I32(rec + 76)};
    return true;
}

}  // namespace emf

struct EmfInfo {
    int32_t boundsLeft, boundsTop, boundsRight, boundsBottom;   // device units, inclusive
    int32_t frameLeft, frameTop, frameRight, frameBottom;       // 0.01 mm
    int32_t width, height;                                      // pixels covered by the bounds (0 when empty)
    uint32_t records;
};

// The source rectangle of a STRETCHDIBITS record's DIB (8-bit with a colour
// table or 24-bit, bottom-up or top-down), checked against the record.
struct DibView {
    const uint8_t* bits = nullptr;
    const uint8_t* colours = nullptr;
    uint32_t colourCount = 0;
    uint16_t bitCount = 0;
    bool topDown = false;
    int32_t rows = 0;
    uint64_t stride = 0;
    int64_t x0 = 0, y0 = 0;
    int32_t outWidth = 0, outHeight = 0;   // the source rectangle's size

    // False when the DIB is malformed or of a kind the player does not draw.
    bool Init(const uint8_t* rec, uint32_t size, int32_t xSrc, int32_t ySrc, int32_t cxSrc, int32_t cySrc);
    // count pixels from column from of row y of the rectangle, as 0xFFRRGGBB.
    void Row(int32_t y, int32_t from, int32_t count, uint32_t* out) const;
    // True when every pixel is grey (R = G = B).
    bool Grey() const;
};

// A band drawn one to one at (x, y) of the picture (the bounds' top-left at 0, 0).
struct Band {
    DibView dib;
    int64_t x = 0, y = 0;
};

// The bands of a picture made only of bitmaps drawn one to one, with no
// transform, in the order they are drawn: unclipped, or under one clip path
// of level and upright edges (a turned picture's bitmap, drawn through the
// outline of its pixels), cut then into the runs of each row inside it.
// False when the picture needs the player (or has no header or size).
bool CollectBands(const uint8_t* emf, size_t size, EmfInfo* info, std::vector<Band>* bands);
// A bitmap of such a picture drawn one to one at (x, y) of the picture, with
// the polygons of the clip it is drawn through (picture units; none: no clip).
struct PlacedImage {
    DibView dib;
    int64_t x = 0, y = 0;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> clip;
};
// The same pictures as CollectBands takes, as their bitmaps in drawing order.
bool CollectImages(const uint8_t* emf, size_t size, EmfInfo* info, std::vector<PlacedImage>* images);
// Which of the collected bands cover each picture row, in drawing order:
// found once, so that a row visits its own bands only (a turned picture has
// a band per run of each row). Keeps a reference to bands.
struct BandRows {
    BandRows(const std::vector<Band>& bands, int32_t width, int32_t height);
    const std::vector<Band>& bands;
    int32_t width, height;
    std::vector<uint32_t> first;   // row y's bands are list[first[y] .. first[y + 1])
    std::vector<uint32_t> list;
};
// Picture rows y0 .. y0 + count - 1 of the bands as 0xAARRGGBB pixels, lines
// of the picture's width: background, then each band over it in drawing order.
void ComposeRows(const BandRows& rows, uint32_t background, int32_t y0, int32_t count, uint32_t* lines);
// True when every band's bitmap is grey.
bool BandsAllGrey(const std::vector<Band>& bands);

// Reads the header. False (with a reason in error) when the bytes are no
// metafile this player can use.
bool ReadEmfInfo(const uint8_t* emf, size_t size, EmfInfo* info, std::string* error);

#endif
