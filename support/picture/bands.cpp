// Band placement of axis-aligned and quarter-turned images, for bands that do
// not arrive as their image's rows (an image's own bands are gathered into one
// bitmap, image_record.cpp): each band is written as a plain STRETCHDIBITS
// with positive extents and the pixels turned and mirrored here, so every
// consumer shows it, and cut to a rectangular clip so that no clip path
// (which consumers antialias) is needed. The plan of a band is also the plan
// of a whole image. Turned and sheared images are resampled instead
// (resample.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <red_blue_swap.h>

#include "picture_context.h"

namespace {

bool FitsInt32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// The band's DIB of dibW x dibH pixels, bottom-up, from its srcW x srcRows
// source pixels: turned, mirrored and cut as planned.
void FillBandDib(uint8_t* dib, uint32_t dibStride, const BandPlan& p, const uint8_t* rows, uint64_t inStride,
                 int32_t srcW, int32_t srcRows, int32_t bits)
{
    const int32_t bpp = bits / 8;
    for (int64_t y = 0; y < p.dibH; ++y) {
        uint8_t* out = dib + (uint64_t)(p.dibH - 1 - y) * dibStride;
        if (!p.map.transpose) {
            FillDibRow(out, rows + (uint64_t)SourceRow(p, y, srcRows) * inStride, p, srcW, bpp);
            continue;
        }
        // Output row y is a source column; output column x a source row.
        const int64_t col = SourceColumn(p, y, srcW);
        for (int64_t x = 0; x < p.dibW; ++x)
            PutDibPixel(out, x, rows + (uint64_t)SourceRow(p, x, srcRows) * inStride + (uint64_t)col * bpp, bpp);
    }
}

// One axis of the cut: the band's device span [from, from + extent) of out
// pixels against the clip's [lo, hi).
void CutSpan(int64_t from, int64_t extent, int32_t out, int64_t lo, int64_t hi, CutAxis* axis, int64_t* destFrom,
             int64_t* destExtent, int32_t* dibPixels)
{
    const int64_t a = std::max(from, lo), b = std::min(from + extent, hi);
    const int64_t startOut = (a - from) * out, endOut = (b - from) * out;
    axis->out = out;
    axis->extent = extent;
    axis->exact = startOut % extent == 0 && endOut % extent == 0;
    if (axis->exact) {
        axis->first = startOut / extent;
        *dibPixels = (int32_t)(endOut / extent - axis->first);
    } else {
        axis->first = a - from;
        *dibPixels = (int32_t)(b - a);
    }
    *destFrom = a;
    *destExtent = b - a;
}

} // namespace

bool PlanBand(const DevicePoint corners[3], int32_t width, int32_t rowCount, ImageLayout layout,
              const DeviceRect* cut, BandPlan* plan)
{
    // Corners: 0 top-left, 1 bottom-right, 2 top-right. u runs along a row,
    // v down the rows.
    const DevicePoint d0 = corners[0];
    const int64_t ux = corners[2].x - d0.x, uy = corners[2].y - d0.y;
    const int64_t vx = corners[1].x - corners[2].x, vy = corners[1].y - corners[2].y;

    *plan = BandPlan{};
    plan->outW = width;
    plan->outH = rowCount;
    if (layout == ImageLayout::Aligned) {
        // The image is upright: a unit of lean in the band's truncated points is ignored.
        plan->map.flipX = ux < 0;
        plan->map.flipY = vy < 0;
        plan->left = std::min(d0.x, d0.x + ux);
        plan->top = std::min(d0.y, d0.y + vy);
        plan->cx = ux < 0 ? -ux : ux;
        plan->cy = vy < 0 ? -vy : vy;
    } else if (layout == ImageLayout::QuarterTurn) {
        // Rows run vertically, columns horizontally.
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
        return false;
    }
    if (!(FitsInt32(plan->left) && FitsInt32(plan->top) && FitsInt32(plan->cx) && FitsInt32(plan->cy) &&
          FitsInt32(plan->left + plan->cx) && FitsInt32(plan->top + plan->cy)))
        return false;
    // A collapsed band covers no area: nothing to draw.
    if (plan->cx == 0 || plan->cy == 0) {
        plan->empty = true;
        return true;
    }
    plan->destLeft = plan->left;
    plan->destTop = plan->top;
    plan->destCx = plan->cx;
    plan->destCy = plan->cy;
    plan->dibW = plan->outW;
    plan->dibH = plan->outH;
    if (cut && (cut->left > plan->left || cut->top > plan->top || cut->right < plan->left + plan->cx ||
                cut->bottom < plan->top + plan->cy)) {
        if (cut->left >= plan->left + plan->cx || cut->right <= plan->left || cut->top >= plan->top + plan->cy ||
            cut->bottom <= plan->top || cut->left >= cut->right || cut->top >= cut->bottom) {
            plan->empty = true;
            return true;
        }
        plan->cut = true;
        CutSpan(plan->left, plan->cx, plan->outW, cut->left, cut->right, &plan->cols, &plan->destLeft,
                &plan->destCx, &plan->dibW);
        CutSpan(plan->top, plan->cy, plan->outH, cut->top, cut->bottom, &plan->rows, &plan->destTop, &plan->destCy,
                &plan->dibH);
        if (plan->dibW <= 0 || plan->dibH <= 0)
            plan->empty = true;
    }
    return true;
}

namespace {

// The bytes RecordBand appends for a plan.
uint64_t PlanBytes(const BandPlan& plan, int32_t bits)
{
    if (plan.empty)
        return 0;
    return StretchDiBitsBytes(plan.dibW, plan.dibH, bits);
}

} // namespace

ImageLayout LayoutOf(const DevicePoint corners[3])
{
    const int64_t ux = corners[2].x - corners[0].x, uy = corners[2].y - corners[0].y;
    const int64_t vx = corners[1].x - corners[2].x, vy = corners[1].y - corners[2].y;
    if ((double)ux * (double)vy - (double)uy * (double)vx == 0.0)
        return ImageLayout::Empty;
    if (uy == 0 && vx == 0)
        return ImageLayout::Aligned;
    if (ux == 0 && vy == 0)
        return ImageLayout::QuarterTurn;
    return ImageLayout::Resampled;
}

uint64_t BandBytes(const DevicePoint corners[3], int32_t width, int32_t rowCount, int32_t bits, ImageLayout layout,
                   const DeviceRect* cut)
{
    BandPlan plan;
    if (!PlanBand(corners, width, rowCount, layout, cut, &plan))
        return 0;
    return PlanBytes(plan, bits);
}

namespace {

// The band's STRETCHDIBITS appended as planned; its DIB's pixels (not
// written) and stride, or null with the picture lost.
uint8_t* AppendPlannedBand(PictureContext* picture, const BandPlan& plan, uint32_t* dibStride)
{
    const EmfRect bounds = {(int32_t)plan.destLeft, (int32_t)plan.destTop, (int32_t)(plan.destLeft + plan.destCx - 1),
                            (int32_t)(plan.destTop + plan.destCy - 1)};
    uint8_t* dib = EmfAppendStretchDiBits(&picture->emf, bounds, (int32_t)plan.destLeft, (int32_t)plan.destTop,
                                          (int32_t)plan.destCx, (int32_t)plan.destCy, plan.dibW, plan.dibH,
                                          picture->imageBits, picture->palette, dibStride);
    if (!dib) {
        picture->lost = true;
        NotePictureStatus(picture, kPictureNoMemory);
    }
    return dib;
}

// A band whose DIB is its rows as they come: upright, unmirrored, uncut,
// of some area.
bool PlainPlan(const PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
               BandPlan* plan)
{
    if (picture->imageLayout != ImageLayout::Aligned ||
        !PlanBand(corners, width, rowCount, picture->imageLayout, picture->clipCut ? &picture->clipRect : nullptr,
                  plan))
        return false;
    return !plan->empty && !plan->cut && !plan->map.flipX && !plan->map.flipY && !plan->map.transpose;
}

} // namespace

bool TargetPlainBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
                     uint64_t ahead, uint8_t** top, int32_t* rowStep, uint64_t* bytes)
{
    EmfWriter* w = &picture->emf;
    BandPlan plan;
    if (picture->lost || w->failed || !w->reserved || !PlainPlan(picture, corners, width, rowCount, &plan))
        return false;
    const int32_t bits = picture->imageBits;
    const uint64_t record = PlanBytes(plan, bits);
    const uint64_t end = w->size + ahead + record;
    if (ahead > kEmfMaxBytes || end > w->capacity || end + kEmfEofBytes > kEmfMaxBytes)
        return false;
    const uint64_t stride = DibStride((uint64_t)plan.dibW, (uint32_t)bits);
    const uint64_t pixels = w->size + ahead + StretchDiBitsBytes(plan.dibW, plan.dibH, bits) - stride * plan.dibH;
    // DIB row 0 is the band's bottom row.
    *top = w->data + pixels + (uint64_t)(plan.dibH - 1) * stride;
    *rowStep = -(int32_t)stride;
    *bytes = record;
    EmfPin(w);
    return true;
}

int16_t RecordPlacedBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount)
{
    BandPlan plan;
    if (!picture->emf.pinned || !PlainPlan(picture, corners, width, rowCount, &plan))
        return NotePictureStatus(picture, kPictureBadArgument);
    uint32_t dibStride = 0;
    return AppendPlannedBand(picture, plan, &dibStride) ? kPictureOk : kPictureNoMemory;
}

int16_t RecordBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
                   const uint8_t* rows)
{
    const int32_t bits = picture->imageBits;
    const uint64_t inStride = ((uint64_t)width * bits / 8 + 3) / 4 * 4;
    BandPlan plan;
    if (!PlanBand(corners, width, rowCount, picture->imageLayout, picture->clipCut ? &picture->clipRect : nullptr,
                  &plan))
        return NotePictureStatus(picture, kPictureBadArgument);
    if (plan.empty)
        return kPictureOk;
    uint32_t dibStride = 0;
    uint8_t* dib = AppendPlannedBand(picture, plan, &dibStride);
    if (!dib)
        return kPictureNoMemory;
    FillBandDib(dib, dibStride, plan, rows, inStride, width, rowCount, bits);
    return kPictureOk;
}

void FillDibRow(uint8_t* out, const uint8_t* in, const BandPlan& p, int64_t srcW, int32_t bpp)
{
    // Whole source pixels in order: one copy.
    if ((!p.cut || p.cols.exact) && !p.map.flipX) {
        const uint8_t* from = in + (uint64_t)(p.cut ? p.cols.first : 0) * bpp;
        if (bpp == 3)
            SwapRedBlue(out, from, p.dibW);
        else
            std::memcpy(out, from, (size_t)p.dibW);
        return;
    }
    for (int64_t x = 0; x < p.dibW; ++x)
        PutDibPixel(out, x, in + (uint64_t)SourceColumn(p, x, srcW) * bpp, bpp);
}
