// Turned and sheared images as upright device pixels. Every device pixel
// whose centre maps inside the image (and inside the clip) is drawn once,
// bilinearly resampled from the source rows around that point, with the edge
// rows and columns repeated where the four samples reach past the image;
// pixels whose centre maps outside are not drawn at all, so the background
// shows there. The drawn pixels are one upright bitmap on their box, drawn
// through a clip path that follows their outline along pixel edges (whole
// device units, so a host drawing at the picture's own size keeps exactly
// those pixels): one bitmap, so no seam can show where a host scales it.
// The box's pixels outside the outline repeat the nearest drawn pixel of
// their row, so a host that smooths at the clip's edge blends in the
// picture's own colours. A device row is filled as soon as the source rows
// it samples have arrived; only the source rows some later device row still
// samples are held. The arithmetic is plain IEEE double (products of integers, one
// scale) and fixed-point weights, so every build gives the same bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "picture_context.h"

namespace {

// Weights of the bilinear samples: 11 bits, so four weighted bytes fit 32 bits.
constexpr int32_t kWeightBits = 11;
constexpr int32_t kWeightOne = 1 << kWeightBits;
// Recycled row buffers kept for the rows to come.
constexpr size_t kSpareRows = 64;

using Run = DeviceRun;

// Where the centre of device pixel (X, Y) lies in the source, in source pixels
// (pixel (i, j) covers [i, i + 1) x [j, j + 1)).
inline void SourceAt(const ResampledImage& im, int64_t X, int64_t Y, double* u, double* v)
{
    const double dx = (double)(2 * (X - im.p0x) + 1), dy = (double)(2 * (Y - im.p0y) + 1);
    *u = (dx * (double)im.vy - dy * (double)im.vx) * im.uScale;
    *v = (dy * (double)im.ux - dx * (double)im.uy) * im.vScale;
}

inline bool Inside(const ResampledImage& im, int64_t X, int64_t Y)
{
    double u, v;
    SourceAt(im, X, Y, &u, &v);
    return u >= 0.0 && u < (double)im.width && v >= 0.0 && v < (double)im.rows;
}

// The pixels of device row Y whose centres map inside the image, and the
// least source row position on the row's centre line through the whole
// parallelogram (for dropping rows no later device row samples).
struct RowSpan {
    bool line;     // the centre line crosses the parallelogram
    double vMin;   // least source position on that line
    bool any;      // some pixel centre maps inside
    Run run;
};

// Narrows [lo, hi] to the X where a + b X lies in [0, limit); false when empty.
bool Narrow(double a, double b, double limit, double* lo, double* hi)
{
    if (b == 0.0)
        return a >= 0.0 && a < limit;
    double t0 = -a / b, t1 = (limit - a) / b;
    *lo = std::max(*lo, std::min(t0, t1));
    *hi = std::min(*hi, std::max(t0, t1));
    return *lo <= *hi;
}

RowSpan ImageSpan(const ResampledImage& im, int64_t Y)
{
    RowSpan s = {false, 0.0, false, {0, 0}};
    // u(X) = au + bu X and v(X) = av + bv X along the row's pixel centres.
    const double dy = (double)(2 * (Y - im.p0y) + 1), c = (double)(1 - 2 * im.p0x);
    const double au = (c * (double)im.vy - dy * (double)im.vx) * im.uScale, bu = 2.0 * (double)im.vy * im.uScale;
    const double av = (dy * (double)im.ux - c * (double)im.uy) * im.vScale, bv = -2.0 * (double)im.uy * im.vScale;
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    if (!Narrow(au, bu, (double)im.width, &lo, &hi) || !Narrow(av, bv, (double)im.rows, &lo, &hi))
        return s;
    s.line = true;
    s.vMin = std::min(av + bv * lo, av + bv * hi);
    // The pixels near the line's ends are decided by the same arithmetic as
    // the samples, so the run holds exactly the pixels drawn.
    const double last = (double)(im.frameWidth - 1);
    double from = std::floor(lo) - 1.0, to = std::ceil(hi) + 1.0;
    if (from < 0.0)
        from = 0.0;
    if (to > last)
        to = last;
    if (from > to)
        return s;
    int64_t x0 = (int64_t)from, x1 = (int64_t)to;
    while (x0 <= x1 && !Inside(im, x0, Y))
        ++x0;
    while (x1 >= x0 && !Inside(im, x1, Y))
        --x1;
    if (x0 > x1)
        return s;
    s.any = true;
    s.run = {x0, x1 + 1};
    return s;
}

// The image run of row Y cut by the clip: the rectangle, then the polygons'
// even-odd inside (pixel centres).
void ClipRuns(const ResampledImage& im, int64_t Y, Run run, std::vector<Run>* out)
{
    out->clear();
    const ResampleClip& clip = im.clip;
    if (clip.hasRect) {
        if (Y < clip.rect.top || Y >= clip.rect.bottom)
            return;
        run.x0 = std::max(run.x0, clip.rect.left);
        run.x1 = std::min(run.x1, clip.rect.right);
        if (run.x0 >= run.x1)
            return;
    }
    if (clip.polygons.empty()) {
        out->push_back(run);
        return;
    }
    const double yc = (double)Y + 0.5;
    std::vector<double> crossings;
    for (const std::vector<DevicePoint>& polygon : clip.polygons) {
        const size_t n = polygon.size();
        for (size_t i = 0; i < n; ++i) {
            const DevicePoint& p = polygon[i];
            const DevicePoint& q = polygon[(i + 1) % n];
            if (((double)p.y < yc) == ((double)q.y < yc))
                continue;
            crossings.push_back((double)p.x + (yc - (double)p.y) * (double)(q.x - p.x) / (double)(q.y - p.y));
        }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        // Centres X + 0.5 in [c0, c1).
        int64_t a = (int64_t)std::ceil(crossings[i] - 0.5), b = (int64_t)std::ceil(crossings[i + 1] - 0.5);
        a = std::max(a, run.x0);
        b = std::min(b, run.x1);
        if (a < b)
            out->push_back({a, b});
    }
}

int64_t DeviceRow(const ResampledImage& im, int64_t index)
{
    return im.bottomUp ? im.lastY - index : im.firstY + index;
}

int64_t RowCount(const ResampledImage& im)
{
    return im.lastY - im.firstY + 1;
}

// Source row of a sample position, below and above (clamped to the image).
inline int64_t FloorRow(double position)
{
    return (int64_t)std::floor(position - 0.5);
}

// The last source row the runs sample.
int64_t RowsNeeded(const ResampledImage& im, int64_t Y, const Run* runs, uint32_t count)
{
    int64_t need = 0;
    for (const Run* r = runs; r < runs + count; ++r)
        for (int64_t X : {r->x0, r->x1 - 1}) {
            double u, v;
            SourceAt(im, X, Y, &u, &v);
            need = std::max(need, std::min<int64_t>(im.rows - 1, FloorRow(v) + 1));
        }
    return need;
}

bool GreyPalette(const uint8_t (*palette)[4])
{
    for (int i = 0; i < 256; ++i)
        if (palette[i][0] != i || palette[i][1] != i || palette[i][2] != i)
            return false;
    return true;
}

inline int64_t Clamp(int64_t v, int64_t hi)
{
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// The run's pixels into its place in a bitmap row (blue, green, red or palette indices).
void SampleRun(const ResampledImage& im, int64_t Y, const Run& run, bool interpolate, uint8_t* out)
{
    const int32_t bpp = im.bits / 8;
    for (int64_t X = run.x0; X < run.x1; ++X, out += bpp) {
        double u, v;
        SourceAt(im, X, Y, &u, &v);
        if (!interpolate) {
            // Palette indices are not colours: the pixel under the centre.
            int64_t row = Clamp((int64_t)std::floor(v), im.rows - 1), col = Clamp((int64_t)std::floor(u), im.width - 1);
            out[0] = im.held[(size_t)(row - im.firstHeld)][(size_t)col];
            continue;
        }
        const double sx = u - 0.5, sy = v - 0.5;
        const double fx = std::floor(sx), fy = std::floor(sy);
        const uint32_t wx = (uint32_t)((sx - fx) * kWeightOne + 0.5), wy = (uint32_t)((sy - fy) * kWeightOne + 0.5);
        const int64_t ix = (int64_t)fx, iy = (int64_t)fy;
        const int64_t c0 = Clamp(ix, im.width - 1) * bpp, c1 = Clamp(ix + 1, im.width - 1) * bpp;
        const uint8_t* top = im.held[(size_t)(Clamp(iy, im.rows - 1) - im.firstHeld)].data();
        const uint8_t* bottom = im.held[(size_t)(Clamp(iy + 1, im.rows - 1) - im.firstHeld)].data();
        for (int32_t k = 0; k < bpp; ++k) {
            uint32_t a = top[c0 + k] * (kWeightOne - wx) + top[c1 + k] * wx;
            uint32_t b = bottom[c0 + k] * (kWeightOne - wx) + bottom[c1 + k] * wx;
            uint32_t value = (a * (kWeightOne - wy) + b * wy + (1u << (2 * kWeightBits - 1))) >> (2 * kWeightBits);
            // Red, green, blue in; blue, green, red out.
            out[bpp == 3 ? 2 - k : 0] = (uint8_t)value;
        }
    }
}

} // namespace

namespace {

// The outline of the drawn pixels as closed polygons along pixel edges: each
// stretch of consecutive rows with one run each is one staircase (down the
// left ends, up the right ends); a row with several runs gives a rectangle
// for each. The polygons do not overlap, so any fill rule gives their union.
void BuildOutline(ResampledImage* im)
{
    im->outline.clear();
    const int64_t rowCount = im->lastY - im->firstY + 1;
    auto runsOf = [&](int64_t k) { return im->rowStart[(size_t)k + 1] - im->rowStart[(size_t)k]; };
    auto push = [](std::vector<int32_t>& xy, int64_t x, int64_t y) {
        const size_t n = xy.size();
        if (n >= 2 && xy[n - 2] == (int32_t)x && xy[n - 1] == (int32_t)y)
            return;
        // A point on the line through the last two is dropped for the new one.
        if (n >= 4 && ((xy[n - 4] == xy[n - 2] && xy[n - 2] == (int32_t)x) ||
                       (xy[n - 3] == xy[n - 1] && xy[n - 1] == (int32_t)y))) {
            xy[n - 2] = (int32_t)x;
            xy[n - 1] = (int32_t)y;
            return;
        }
        xy.push_back((int32_t)x);
        xy.push_back((int32_t)y);
    };
    int64_t k = 0;
    while (k < rowCount) {
        const uint32_t n = runsOf(k);
        if (n == 0) {
            ++k;
            continue;
        }
        if (n > 1) {
            const int64_t y = im->firstY + k;
            for (uint32_t i = im->rowStart[(size_t)k]; i < im->rowStart[(size_t)k + 1]; ++i) {
                const Run& r = im->runs[i];
                im->outline.push_back({(int32_t)r.x0, (int32_t)y, (int32_t)r.x0, (int32_t)(y + 1), (int32_t)r.x1,
                                       (int32_t)(y + 1), (int32_t)r.x1, (int32_t)y});
            }
            ++k;
            continue;
        }
        int64_t end = k;
        while (end < rowCount && runsOf(end) == 1)
            ++end;
        std::vector<int32_t> xy;
        for (int64_t j = k; j < end; ++j) {
            const Run& r = im->runs[im->rowStart[(size_t)j]];
            push(xy, r.x0, im->firstY + j);
            push(xy, r.x0, im->firstY + j + 1);
        }
        for (int64_t j = end - 1; j >= k; --j) {
            const Run& r = im->runs[im->rowStart[(size_t)j]];
            push(xy, r.x1, im->firstY + j + 1);
            push(xy, r.x1, im->firstY + j);
        }
        im->outline.push_back(std::move(xy));
        k = end;
    }
}

bool FitsShort(const std::vector<int32_t>& xy)
{
    for (int32_t v : xy)
        if (v < -32768 || v > 32767)
            return false;
    return true;
}

uint64_t ClipRecordBytes(const ResampledImage& im)
{
    // SAVEDC, BEGINPATH, the polygons, ENDPATH, SELECTCLIPPATH; RESTOREDC after the bitmap.
    uint64_t bytes = 8 + 8 + 8 + 12 + kEmfRestoreDcBytes;
    for (const std::vector<int32_t>& xy : im.outline)
        bytes += PolygonBytes((uint32_t)(xy.size() / 2), FitsShort(xy));
    return bytes;
}

// The clip path, the box's bitmap (its pixels not yet written) and the
// restore after it.
bool AppendBox(PictureContext* picture, ResampledImage* im)
{
    EmfWriter* w = &picture->emf;
    if (!EmfAppendClipPath(w, im->outline))
        return false;
    const int64_t cx = im->boxRight - im->boxLeft, cy = im->boxBottom - im->boxTop;
    const EmfRect bounds = {(int32_t)im->boxLeft, (int32_t)im->boxTop, (int32_t)(im->boxRight - 1),
                            (int32_t)(im->boxBottom - 1)};
    uint32_t stride = 0;
    uint8_t* dib = EmfAppendStretchDiBits(w, bounds, (int32_t)im->boxLeft, (int32_t)im->boxTop, (int32_t)cx,
                                          (int32_t)cy, (int32_t)cx, (int32_t)cy, im->bits, picture->palette, &stride);
    if (!dib)
        return false;
    im->pixels = (uint64_t)(dib - w->data);
    im->stride = stride;
    if (!EmfAppendRestoreDc(w, -1))
        return false;
    im->appended = true;
    return true;
}

// The DIB row of device row Y (DIB rows run bottom-up).
uint8_t* BoxRow(PictureContext* picture, const ResampledImage& im, int64_t Y)
{
    return picture->emf.data + im.pixels + (uint64_t)(im.boxBottom - 1 - Y) * im.stride;
}

// The box's pixels of row Y around its runs: each repeats the nearest drawn
// pixel to its left (before the first run, the first drawn pixel).
void FillAroundRuns(const ResampledImage& im, const Run* runs, uint32_t count, uint8_t* row)
{
    const int32_t bpp = im.bits / 8;
    const int64_t width = im.boxRight - im.boxLeft;
    int64_t x = 0;
    for (uint32_t i = 0; i <= count; ++i) {
        const int64_t upTo = i < count ? runs[i].x0 - im.boxLeft : width;
        const uint8_t* from = i == 0 ? row + (runs[0].x0 - im.boxLeft) * bpp : row + (x - 1) * bpp;
        for (; x < upTo; ++x)
            std::memcpy(row + x * bpp, from, (size_t)bpp);
        if (i < count)
            x = runs[i].x1 - im.boxLeft;
    }
}

} // namespace

bool BeginResampledImage(ResampledImage* im, const DevicePoint corners[3], int32_t width, int32_t rows, int32_t bits,
                         int64_t frameWidth, int64_t frameHeight, ResampleClip clip)
{
    *im = ResampledImage();
    im->p0x = corners[0].x;
    im->p0y = corners[0].y;
    im->ux = corners[2].x - corners[0].x;
    im->uy = corners[2].y - corners[0].y;
    im->vx = corners[1].x - corners[2].x;
    im->vy = corners[1].y - corners[2].y;
    im->width = width;
    im->rows = rows;
    im->bits = bits;
    const double det = (double)im->ux * (double)im->vy - (double)im->uy * (double)im->vx;
    im->uScale = (double)width / (2.0 * det);
    im->vScale = (double)rows / (2.0 * det);
    im->frameWidth = frameWidth;
    im->frameHeight = frameHeight;
    // Along a source column, moving down the device goes up the source when
    // v points up: then the bottom device rows come first. Written in that
    // order, the least and the greatest source row a device row samples only
    // grow. With v level (source rows upright in the device) every device row
    // may sample every source row.
    im->bottomUp = im->vy < 0;
    im->clip = std::move(clip);
    const int64_t ys[4] = {corners[0].y, corners[1].y, corners[2].y, corners[0].y + im->vy};
    im->firstY = std::max<int64_t>(0, *std::min_element(ys, ys + 4));
    im->lastY = std::min<int64_t>(frameHeight, *std::max_element(ys, ys + 4)) - 1;
    try {
        std::vector<Run> runs;
        const int64_t rowCount = RowCount(*im);
        im->rowStart.assign(rowCount > 0 ? (size_t)rowCount + 1 : 1, 0);
        bool any = false;
        for (int64_t k = 0; k < rowCount; ++k) {
            const int64_t Y = im->firstY + k;
            im->rowStart[(size_t)k] = (uint32_t)im->runs.size();
            RowSpan span = ImageSpan(*im, Y);
            if (!span.any)
                continue;
            ClipRuns(*im, Y, span.run, &runs);
            for (const Run& r : runs) {
                if (!any) {
                    im->boxLeft = r.x0;
                    im->boxRight = r.x1;
                    im->boxTop = Y;
                    any = true;
                }
                im->boxLeft = std::min(im->boxLeft, r.x0);
                im->boxRight = std::max(im->boxRight, r.x1);
                im->boxBottom = Y + 1;
                im->runs.push_back(r);
            }
            // A row has at most a run for each crossing of the clip: the
            // counts stay far below 2^32 for any picture a block can hold.
            if (im->runs.size() > (size_t)UINT32_MAX / 2)
                return false;
        }
        if (rowCount > 0)
            im->rowStart[(size_t)rowCount] = (uint32_t)im->runs.size();
        if (any) {
            BuildOutline(im);
            const uint64_t cx = (uint64_t)(im->boxRight - im->boxLeft), cy = (uint64_t)(im->boxBottom - im->boxTop);
            // A box past what a picture holds is refused by its size before
            // StretchDiBitsBytes's 32-bit sides are asked for.
            if (DibStride(cx, (uint32_t)bits) * cy > kEmfMaxBytes)
                im->plannedBytes = kEmfMaxBytes + 1;
            else
                im->plannedBytes = ClipRecordBytes(*im) + StretchDiBitsBytes((int32_t)cx, (int32_t)cy, bits);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint64_t ResampledBytesToCome(const ResampledImage* im)
{
    return im->appended ? 0 : im->plannedBytes;
}

int16_t ResampleRows(PictureContext* picture, ResampledImage* im, int32_t rowCount, const uint8_t* rows,
                     uint64_t stride)
{
    const size_t rowBytes = (size_t)im->width * (size_t)(im->bits / 8);
    if (im->plannedBytes == 0)
        return kPictureOk;   // no device pixel's centre falls inside the image
    try {
        if (!im->appended && !AppendBox(picture, im))
            goto lost;
        for (int32_t i = 0; i < rowCount && im->rowsReceived < im->rows; ++i) {
            // The rows held are bounded as a picture is: a turn of an image
            // far larger than its picture could otherwise need gigabytes.
            if ((uint64_t)(im->held.size() + 1) * rowBytes > kEmfMaxBytes)
                goto lost;
            std::vector<uint8_t> row;
            if (!im->spare.empty()) {
                row = std::move(im->spare.back());
                im->spare.pop_back();
            }
            row.resize(rowBytes);
            std::memcpy(row.data(), rows + (uint64_t)i * stride, rowBytes);
            im->held.push_back(std::move(row));
            ++im->rowsReceived;
        }
        const bool interpolate = im->bits == 24 || GreyPalette(picture->palette);
        const int32_t bpp = im->bits / 8;
        for (; im->nextIndex < RowCount(*im); ++im->nextIndex) {
            const int64_t Y = DeviceRow(*im, im->nextIndex), k = Y - im->firstY;
            const uint32_t first = im->rowStart[(size_t)k], count = im->rowStart[(size_t)k + 1] - first;
            if (count == 0) {
                // Inside the box but drawn nowhere: cleared.
                if (Y >= im->boxTop && Y < im->boxBottom)
                    std::memset(BoxRow(picture, *im, Y), 0, (size_t)(im->boxRight - im->boxLeft) * bpp);
                continue;
            }
            const Run* runs = &im->runs[first];
            if (RowsNeeded(*im, Y, runs, count) >= im->rowsReceived)
                break;
            uint8_t* row = BoxRow(picture, *im, Y);
            for (const Run* r = runs; r < runs + count; ++r)
                SampleRun(*im, Y, *r, interpolate, row + (r->x0 - im->boxLeft) * bpp);
            FillAroundRuns(*im, runs, count, row);
        }
        // Rows below every later device row's reach are let go: the least
        // source position on a later row's line is at least this row's.
        int64_t keepFrom = im->rowsReceived;
        if (im->nextIndex < RowCount(*im)) {
            RowSpan span = ImageSpan(*im, DeviceRow(*im, im->nextIndex));
            keepFrom = span.line && im->vy != 0 ? FloorRow(span.vMin) - 1 : im->firstHeld;
        }
        while (im->firstHeld < keepFrom && !im->held.empty()) {
            if (im->spare.size() < kSpareRows)
                im->spare.push_back(std::move(im->held.front()));
            im->held.pop_front();
            ++im->firstHeld;
        }
    } catch (const std::bad_alloc&) {
        goto lost;
    }
    return kPictureOk;

lost:
    picture->lost = true;
    im->held.clear();
    im->spare.clear();
    return NotePictureStatus(picture, kPictureNoMemory);
}

void EndResampledImage(PictureContext* picture, ResampledImage* im)
{
    if (!im->appended || picture->lost)
        return;
    const size_t bytes = (size_t)(im->boxRight - im->boxLeft) * (size_t)(im->bits / 8);
    for (; im->nextIndex < RowCount(*im); ++im->nextIndex) {
        const int64_t Y = DeviceRow(*im, im->nextIndex);
        if (Y >= im->boxTop && Y < im->boxBottom)
            std::memset(BoxRow(picture, *im, Y), 0, bytes);
    }
}
