// How the rows of an axis-aligned or quarter-turned placement are laid out as
// one bitmap: the pixel map (turns and mirrors), the cut by a rectangular clip
// and the destination rectangle. Shared by the band writer (bands.cpp) and the
// image gatherer (image_record.cpp), which plans a whole image the same way.
#ifndef ZAV_PICTURE_BAND_PLAN_H
#define ZAV_PICTURE_BAND_PLAN_H

#include <cstdint>

#include "resample.h"

enum class ImageLayout : uint8_t;

// Source pixel (column, row) of output pixel (X, Y) for a turned or mirrored band.
struct PixelMap {
    bool transpose;   // output X runs along the source rows, Y along the columns
    bool flipX;
    bool flipY;
};

// Output pixel of the full (turned) band for DIB pixel k of a cut: the same
// column when the cut falls on the band's pixel edges, else the pixel under
// the device pixel's centre (the DIB is then one pixel per device pixel).
struct CutAxis {
    bool exact;
    int64_t first;         // first output pixel (exact), or first device pixel from the band's edge
    int64_t out, extent;   // output pixels over device extent of the whole band
};

inline int64_t CutIndex(const CutAxis& a, int64_t k)
{
    if (a.exact)
        return a.first + k;
    return ((2 * (a.first + k) + 1) * a.out) / (2 * a.extent);
}

// How a band is recorded: nothing (no area, or nothing left inside the cut),
// or a plain STRETCHDIBITS of the band's outW x outH output pixels on the
// device rectangle (left, top, cx, cy); under a cut, the DIB is dibW x dibH
// pixels on the cut's rectangle.
struct BandPlan {
    bool empty;
    PixelMap map;
    int64_t left, top, cx, cy;
    int32_t outW, outH;
    bool cut;
    CutAxis cols, rows;
    int64_t destLeft, destTop, destCx, destCy;
    int32_t dibW, dibH;
};

// Plans width x rowCount source pixels on the parallelogram corners (0
// top-left, 1 bottom-right, 2 top-right) under layout (Aligned or
// QuarterTurn) and the cut (null: none). False when the layout is neither or
// the rectangle leaves 32-bit space.
bool PlanBand(const DevicePoint corners[3], int32_t width, int32_t rowCount, ImageLayout layout,
              const DeviceRect* cut, BandPlan* plan);

// The source row that DIB line k shows: a DIB row from the top, or a DIB
// column when the plan turns the rows; the cut first, then the mirror.
inline int64_t SourceRow(const BandPlan& p, int64_t k, int64_t srcRows)
{
    const int64_t o = p.cut ? CutIndex(p.map.transpose ? p.cols : p.rows, k) : k;
    return (p.map.transpose ? p.map.flipX : p.map.flipY) ? srcRows - 1 - o : o;
}

// The source column that DIB pixel k across a line shows: a DIB column, or a
// DIB row from the top when the plan turns the rows.
inline int64_t SourceColumn(const BandPlan& p, int64_t k, int64_t srcW)
{
    const int64_t o = p.cut ? CutIndex(p.map.transpose ? p.rows : p.cols, k) : k;
    return (p.map.transpose ? p.map.flipY : p.map.flipX) ? srcW - 1 - o : o;
}

// One DIB row of a plan that does not turn the rows, from the source row in
// (srcW pixels of bpp bytes): its dibW pixels cut and mirrored.
void FillDibRow(uint8_t* out, const uint8_t* in, const BandPlan& p, int64_t srcW, int32_t bpp);

// Stores source pixel s as DIB pixel x: grey as it is, red, green, blue in as
// blue, green, red out.
inline void PutDibPixel(uint8_t* out, int64_t x, const uint8_t* s, int32_t bpp)
{
    if (bpp == 1) {
        out[x] = s[0];
    } else {
        out[3 * x] = s[2];
        out[3 * x + 1] = s[1];
        out[3 * x + 2] = s[0];
    }
}

#endif
