// Band placement: classifies a band's parallelogram in device units and
// records it. Axis-aligned and quarter-turned bands are written as plain
// STRETCHDIBITS with the pixels turned and mirrored here, so every consumer
// shows them; any other parallelogram is drawn through a world transform set
// around the band and reset afterwards. Of the common consumers, Inkscape and
// emf2svg show such bands; LibreOffice and Wine's GDI playback do not.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture_context.h"

namespace {

bool FitsInt32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Source pixel (column, row) of output pixel (X, Y) for a turned or mirrored band.
struct PixelMap {
    bool transpose;   // output X runs along the source rows, Y along the columns
    bool flipX;
    bool flipY;
};

// Copies one band into the DIB: output size outW x outH, DIB rows bottom-up.
void FillDib(uint8_t* dib, uint32_t dibStride, int32_t outW, int32_t outH, const uint8_t* rows, uint64_t inStride,
             int32_t srcW, int32_t srcRows, int32_t bits, const PixelMap& map)
{
    const int32_t bpp = bits / 8;
    for (int32_t y = 0; y < outH; ++y) {
        uint8_t* out = dib + (uint64_t)(outH - 1 - y) * dibStride;
        if (!map.transpose) {
            int32_t srcRow = map.flipY ? srcRows - 1 - y : y;
            const uint8_t* in = rows + (uint64_t)srcRow * inStride;
            if (bpp == 1) {
                if (!map.flipX) {
                    std::memcpy(out, in, (size_t)outW);
                } else {
                    for (int32_t x = 0; x < outW; ++x)
                        out[x] = in[srcW - 1 - x];
                }
            } else {
                for (int32_t x = 0; x < outW; ++x) {
                    const uint8_t* s = in + 3 * (uint64_t)(map.flipX ? srcW - 1 - x : x);
                    out[3 * x] = s[2];       // red, green, blue in; blue, green, red out
                    out[3 * x + 1] = s[1];
                    out[3 * x + 2] = s[0];
                }
            }
        } else {
            // Output row y is source column srcCol; output column x is source row.
            int32_t srcCol = map.flipY ? srcW - 1 - y : y;
            for (int32_t x = 0; x < outW; ++x) {
                int32_t srcRow = map.flipX ? srcRows - 1 - x : x;
                const uint8_t* s = rows + (uint64_t)srcRow * inStride + (uint64_t)srcCol * bpp;
                if (bpp == 1) {
                    out[x] = s[0];
                } else {
                    out[3 * x] = s[2];
                    out[3 * x + 1] = s[1];
                    out[3 * x + 2] = s[0];
                }
            }
        }
    }
}

// How a band is recorded: nothing (no area), a plain STRETCHDIBITS of outW x
// outH pixels on the device rectangle (left, top, cx, cy), or one of the
// band's own size under a world transform. False when the rectangle leaves
// 32-bit space.
struct BandPlan {
    bool empty;
    bool plain;
    PixelMap map;
    int64_t left, top, cx, cy;
    int64_t ux, uy, vx, vy;
    int32_t outW, outH;
};

bool PlanBand(const DevicePoint corners[3], int32_t width, int32_t rowCount, BandPlan* plan)
{
    // Corners: 0 top-left, 1 bottom-right, 2 top-right. u runs along a row,
    // v down the rows.
    const DevicePoint d0 = corners[0];
    const int64_t ux = corners[2].x - d0.x, uy = corners[2].y - d0.y;
    const int64_t vx = corners[1].x - corners[2].x, vy = corners[1].y - corners[2].y;

    *plan = BandPlan{};
    plan->ux = ux;
    plan->uy = uy;
    plan->vx = vx;
    plan->vy = vy;
    plan->outW = width;
    plan->outH = rowCount;
    plan->plain = true;
    // A collapsed parallelogram covers no area: nothing to draw.
    if ((double)ux * (double)vy - (double)uy * (double)vx == 0.0) {
        plan->empty = true;
        return true;
    }
    if (uy == 0 && vx == 0) {
        plan->map.flipX = ux < 0;
        plan->map.flipY = vy < 0;
        plan->left = std::min(d0.x, d0.x + ux);
        plan->top = std::min(d0.y, d0.y + vy);
        plan->cx = ux < 0 ? -ux : ux;
        plan->cy = vy < 0 ? -vy : vy;
    } else if (ux == 0 && vy == 0) {
        // A quarter turn: rows run horizontally, columns vertically.
        plan->map.transpose = true;
        plan->map.flipX = vx < 0;
        plan->map.flipY = uy < 0;
        plan->outW = rowCount;
        plan->outH = width;
        plan->left = std::min(d0.x, d0.x + vx);
        plan->top = std::min(d0.y, d0.y + uy);
        plan->cx = vx < 0 ? -vx : vx;
        plan->cy = uy < 0 ? -uy : uy;
    } else {
        plan->plain = false;
        int64_t xs[4] = {d0.x, corners[1].x, corners[2].x, d0.x + vx};
        int64_t ys[4] = {d0.y, corners[1].y, corners[2].y, d0.y + vy};
        plan->left = *std::min_element(xs, xs + 4);
        plan->top = *std::min_element(ys, ys + 4);
        plan->cx = *std::max_element(xs, xs + 4) - plan->left;
        plan->cy = *std::max_element(ys, ys + 4) - plan->top;
    }
    return FitsInt32(plan->left) && FitsInt32(plan->top) && FitsInt32(plan->cx) && FitsInt32(plan->cy) &&
           FitsInt32(plan->left + plan->cx) && FitsInt32(plan->top + plan->cy);
}

// The bytes RecordBand appends for a plan.
uint64_t PlanBytes(const BandPlan& plan, int32_t bits)
{
    if (plan.empty)
        return 0;
    uint64_t bytes = StretchDiBitsBytes(plan.outW, plan.outH, bits);
    if (!plan.plain)
        bytes += kEmfSetWorldTransformBytes + kEmfModifyWorldTransformBytes;
    return bytes;
}

} // namespace

uint64_t BandBytes(const DevicePoint corners[3], int32_t width, int32_t rowCount, int32_t bits)
{
    BandPlan plan;
    if (!PlanBand(corners, width, rowCount, &plan))
        return 0;
    return PlanBytes(plan, bits);
}

int16_t RecordBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
                   const uint8_t* rows)
{
    const int32_t bits = picture->imageBits;
    const uint64_t inStride = ((uint64_t)width * bits / 8 + 3) / 4 * 4;
    const DevicePoint d0 = corners[0];
    BandPlan plan;
    if (!PlanBand(corners, width, rowCount, &plan))
        return NotePictureStatus(picture, kPictureBadArgument);
    if (plan.empty)
        return kPictureOk;
    const PixelMap map = plan.map;
    const int64_t left = plan.left, top = plan.top, cx = plan.cx, cy = plan.cy;
    const int64_t ux = plan.ux, uy = plan.uy, vx = plan.vx, vy = plan.vy;
    const int32_t outW = plan.outW, outH = plan.outH;
    const bool plain = plan.plain;

    EmfRect bounds = {(int32_t)left, (int32_t)top, (int32_t)(left + cx - 1), (int32_t)(top + cy - 1)};
    EmfWriter* w = &picture->emf;
    if (!plain) {
        // Logical (x, y) in pixels of the band maps to d0 + u x/width + v y/rows.
        const float xform[6] = {(float)((double)ux / width), (float)((double)uy / width),
                                (float)((double)vx / rowCount), (float)((double)vy / rowCount),
                                (float)d0.x, (float)d0.y};
        if (!EmfAppendSetWorldTransform(w, xform))
            goto lost;
    }
    {
        uint32_t dibStride = 0;
        uint8_t* dib = plain ? EmfAppendStretchDiBits(w, bounds, (int32_t)left, (int32_t)top, (int32_t)cx, (int32_t)cy,
                                                      outW, outH, bits, picture->palette, &dibStride)
                             : EmfAppendStretchDiBits(w, bounds, 0, 0, width, rowCount, width, rowCount, bits,
                                                      picture->palette, &dibStride);
        if (!dib)
            goto lost;
        FillDib(dib, dibStride, outW, outH, rows, inStride, width, rowCount, bits, map);
    }
    if (!plain && !EmfAppendResetWorldTransform(w))
        goto lost;
    return kPictureOk;

lost:
    picture->lost = true;
    return NotePictureStatus(picture, kPictureNoMemory);
}
