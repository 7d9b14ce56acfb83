// One record per image: the bands of an axis-aligned or quarter-turned image
// that arrive as its rows are gathered into a single STRETCHDIBITS holding the
// whole image (turned, mirrored and cut here, as the band writer would), so
// hosts draw one bitmap and no band edge can show when they scale it. Rows of
// a plain image can also be written in place before they are recorded.
#include <algorithm>
#include <cstring>

#include "picture_context.h"

namespace {

bool SamePoint(const DevicePoint& a, const DevicePoint& b)
{
    return a.x == b.x && a.y == b.y;
}

// The source row that DIB line k (a DIB row from the top, or a column from
// the left when the image is turned) shows.
int64_t LineSource(const GatheredImage& g, int64_t k)
{
    return SourceRow(g.plan, k, g.rows);
}

bool LinesDescend(const GatheredImage& g)
{
    return g.plan.map.transpose ? g.plan.map.flipX : g.plan.map.flipY;
}

// The first k in [0, n] for which pred holds (pred false, then true).
template <typename Pred>
int64_t FirstWhere(int64_t n, Pred pred)
{
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The DIB lines [*k0, *k1) that show source rows [a, b): source rows map to
// lines monotonically, so they are one run.
void LinesOfRows(const GatheredImage& g, int64_t a, int64_t b, int64_t* k0, int64_t* k1)
{
    if (!LinesDescend(g)) {
        *k0 = FirstWhere(g.lines, [&](int64_t k) { return LineSource(g, k) >= a; });
        *k1 = FirstWhere(g.lines, [&](int64_t k) { return LineSource(g, k) >= b; });
    } else {
        *k0 = FirstWhere(g.lines, [&](int64_t k) { return LineSource(g, k) < b; });
        *k1 = FirstWhere(g.lines, [&](int64_t k) { return LineSource(g, k) < a; });
    }
}

// Source rows [a, a + count) (inStride bytes apart from rows) into the DIB
// lines that show them.
void FillLines(PictureContext* c, int32_t a, int32_t count, const uint8_t* rows, uint64_t inStride)
{
    GatheredImage& g = c->gathered;
    const BandPlan& p = g.plan;
    const int32_t bpp = c->imageBits / 8;
    uint8_t* dib = c->emf.data + g.pixels;
    int64_t k0 = 0, k1 = 0;
    LinesOfRows(g, a, (int64_t)a + count, &k0, &k1);
    for (int64_t k = k0; k < k1; ++k) {
        const uint8_t* in = rows + (uint64_t)(LineSource(g, k) - a) * inStride;
        if (!p.map.transpose) {
            FillDibRow(dib + (uint64_t)(p.dibH - 1 - k) * g.stride, in, p, g.width, bpp);
            continue;
        }
        // Line k is DIB column k; DIB row y (from the top) shows a source column.
        for (int64_t y = 0; y < p.dibH; ++y)
            PutDibPixel(dib + (uint64_t)(p.dibH - 1 - y) * g.stride, k, in + (uint64_t)SourceColumn(p, y, g.width) * bpp,
                        bpp);
    }
}

// Appends the image's record (pixels unwritten) where the picture ends now.
bool AppendGathered(PictureContext* c)
{
    GatheredImage& g = c->gathered;
    const BandPlan& p = g.plan;
    const EmfRect bounds = {(int32_t)p.destLeft, (int32_t)p.destTop, (int32_t)(p.destLeft + p.destCx - 1),
                            (int32_t)(p.destTop + p.destCy - 1)};
    const uint64_t start = c->emf.size;
    uint32_t stride = 0;
    uint8_t* dib = EmfAppendStretchDiBits(&c->emf, bounds, (int32_t)p.destLeft, (int32_t)p.destTop,
                                          (int32_t)p.destCx, (int32_t)p.destCy, p.dibW, p.dibH, c->imageBits,
                                          c->palette, &stride);
    if (!dib) {
        c->lost = true;
        NotePictureStatus(c, kPictureNoMemory);
        return false;
    }
    g.appended = true;
    g.start = start;
    g.pixels = (uint64_t)(dib - c->emf.data);
    g.stride = stride;
    return true;
}

// Whether a band on corners continues the image: it starts where the last
// one ended, runs along the image's rows, and the image has room for it.
bool Continues(const GatheredImage& g, const DevicePoint corners[3], int32_t rowCount)
{
    const DevicePoint u = {corners[2].x - corners[0].x, corners[2].y - corners[0].y};
    return SamePoint(corners[0], g.next) && SamePoint(u, g.u) && rowCount > 0 && rowCount <= g.rows - g.rowsDone;
}

void Advance(GatheredImage& g, const DevicePoint corners[3], int32_t rowCount)
{
    g.next = {corners[0].x + corners[1].x - corners[2].x, corners[0].y + corners[1].y - corners[2].y};
    g.rowsDone += rowCount;
}

// Keeps what was recorded of an image short of rows: the lines of its rows so
// far, on their share of the destination, or no record at all.
void KeepRowsSoFar(PictureContext* c)
{
    GatheredImage& g = c->gathered;
    if (!g.appended || g.rowsDone == g.rows)
        return;
    const BandPlan& p = g.plan;
    const int32_t bpp = c->imageBits / 8;
    int64_t k0 = 0, k1 = 0;
    LinesOfRows(g, 0, g.rowsDone, &k0, &k1);
    const bool turned = p.map.transpose;
    const int64_t destFrom = turned ? p.destLeft : p.destTop, destExtent = turned ? p.destCx : p.destCy;
    const int64_t from = destFrom + k0 * destExtent / g.lines, to = destFrom + k1 * destExtent / g.lines;
    if (k0 >= k1 || from >= to) {
        EmfTruncate(&c->emf, g.start, 1);
        return;
    }
    uint8_t* record = c->emf.data + g.start;
    uint8_t* dib = c->emf.data + g.pixels;
    int32_t dibW = p.dibW, dibH = p.dibH;
    if (!turned) {
        // DIB rows run bottom-up: lines k0..k1-1 are the rows from dibH - k1.
        dibH = (int32_t)(k1 - k0);
        std::memmove(dib, dib + (uint64_t)(p.dibH - k1) * g.stride, (size_t)dibH * g.stride);
    } else {
        dibW = (int32_t)(k1 - k0);
        const uint64_t stride = DibStride((uint64_t)dibW, (uint32_t)c->imageBits), used = (uint64_t)dibW * bpp;
        for (int32_t y = 0; y < dibH; ++y) {
            std::memmove(dib + (uint64_t)y * stride, dib + (uint64_t)y * g.stride + (uint64_t)k0 * bpp, (size_t)used);
            std::memset(dib + (uint64_t)y * stride + used, 0, (size_t)(stride - used));
        }
    }
    const int64_t left = turned ? from : p.destLeft, top = turned ? p.destTop : from;
    const int64_t cx = turned ? to - from : p.destCx, cy = turned ? p.destCy : to - from;
    const EmfRect bounds = {(int32_t)left, (int32_t)top, (int32_t)(left + cx - 1), (int32_t)(top + cy - 1)};
    EmfResizeStretchDiBits(record, bounds, (int32_t)left, (int32_t)top, (int32_t)cx, (int32_t)cy, dibW, dibH,
                           c->imageBits);
    EmfTruncate(&c->emf, g.start + StretchDiBitsBytes(dibW, dibH, c->imageBits), 0);
}

} // namespace

void BeginGatheredImage(PictureContext* c, const DevicePoint corners[3])
{
    GatheredImage& g = c->gathered;
    g = GatheredImage();
    if (c->imageLayout != ImageLayout::Aligned && c->imageLayout != ImageLayout::QuarterTurn)
        return;
    BandPlan plan;
    if (!PlanBand(corners, c->imageWidth, c->imageRows, c->imageLayout, c->clipCut ? &c->clipRect : nullptr,
                  &plan) ||
        plan.empty)
        return;   // bands that fall outside 32-bit space or draw nothing are left to the band writer
    // A DIB past what a picture holds would lose the picture whichever way it
    // is recorded: the band writer then says so band by band.
    if (StretchDiBitsBytes(plan.dibW, plan.dibH, c->imageBits) + kEmfEofBytes > kEmfMaxBytes)
        return;
    g.active = true;
    g.plan = plan;
    g.width = c->imageWidth;
    g.rows = c->imageRows;
    g.lines = plan.map.transpose ? plan.dibW : plan.dibH;
    g.plain = !plan.cut && !plan.map.flipX && !plan.map.flipY && !plan.map.transpose;
    g.recordBytes = StretchDiBitsBytes(plan.dibW, plan.dibH, c->imageBits);
    g.stride = (uint32_t)DibStride((uint64_t)plan.dibW, (uint32_t)c->imageBits);
    g.headerBytes = g.recordBytes - (uint64_t)g.stride * (uint64_t)plan.dibH;
    g.next = corners[0];
    g.u = {corners[2].x - corners[0].x, corners[2].y - corners[0].y};
}

int16_t GatherBand(PictureContext* c, const DevicePoint corners[3], int32_t rowCount, const uint8_t* rows,
                   bool* taken)
{
    GatheredImage& g = c->gathered;
    *taken = false;
    if (!g.active)
        return kPictureOk;
    if (!Continues(g, corners, rowCount)) {
        if (!EndGathering(c, true))
            return kPictureNoMemory;
        return kPictureOk;
    }
    if (!g.appended && !AppendGathered(c))
        return kPictureNoMemory;
    FillLines(c, g.rowsDone, rowCount, rows, DibStride((uint64_t)g.width, (uint32_t)c->imageBits));
    Advance(g, corners, rowCount);
    *taken = true;
    return kPictureOk;
}

bool EndGathering(PictureContext* c, bool imageGoesOn)
{
    GatheredImage& g = c->gathered;
    if (!g.active)
        return !c->lost;
    g.active = false;
    // Rows handed out past the ones recorded may still be written: records
    // appended after a cut-short image would lie where they are written.
    if (g.rowsTargeted > g.rowsDone && imageGoesOn) {
        c->lost = true;
        NotePictureStatus(c, kPictureNoMemory);
        return false;
    }
    KeepRowsSoFar(c);
    return !c->lost;
}

uint64_t GatheredLogicalSize(const PictureContext* c)
{
    const GatheredImage& g = c->gathered;
    if (!g.active)
        return c->emf.size;
    const uint64_t start = g.appended ? g.start : c->emf.size;
    return start + (g.plain ? g.headerBytes + (uint64_t)g.rowsDone * g.stride : g.recordBytes);
}

uint64_t GatheredBandBytes(const PictureContext* c, int32_t rowCount)
{
    const GatheredImage& g = c->gathered;
    return g.plain ? (uint64_t)rowCount * g.stride : 0;
}

bool TargetGatheredRows(PictureContext* c, const DevicePoint corners[3], int32_t rowCount, uint64_t ahead,
                        uint8_t** top, int32_t* rowStep, uint64_t* bytes)
{
    GatheredImage& g = c->gathered;
    EmfWriter* w = &c->emf;
    if (!g.active || !g.plain || c->lost || w->failed || !w->reserved || ahead % g.stride != 0)
        return false;
    const uint64_t first = (uint64_t)g.rowsDone + ahead / g.stride;
    const DevicePoint u = {corners[2].x - corners[0].x, corners[2].y - corners[0].y};
    if (rowCount <= 0 || first + (uint64_t)rowCount > (uint64_t)g.rows || !SamePoint(u, g.u) ||
        corners[0].x != g.next.x)
        return false;
    if (!g.appended) {
        // The record goes in now, inside the reserved block, which stays put from here on.
        if (w->size + g.recordBytes > w->capacity || !AppendGathered(c))
            return false;
    }
    EmfPin(w);
    *top = w->data + g.pixels + ((uint64_t)g.plan.dibH - 1 - first) * g.stride;
    *rowStep = -(int32_t)g.stride;
    *bytes = (uint64_t)rowCount * g.stride;
    g.rowsTargeted = std::max(g.rowsTargeted, (int32_t)(first + (uint64_t)rowCount));
    return true;
}

int16_t CommitGatheredRows(PictureContext* c, const DevicePoint corners[3], int32_t rowCount)
{
    GatheredImage& g = c->gathered;
    if (!g.active || !g.plain || !g.appended || !c->emf.pinned || !Continues(g, corners, rowCount) ||
        g.rowsDone + rowCount > g.rowsTargeted)
        return NotePictureStatus(c, kPictureBadArgument);
    Advance(g, corners, rowCount);
    return kPictureOk;
}

bool GatheredRowRange(const PictureContext* c, uint64_t ahead, uint64_t bytes, uint64_t* from, uint64_t* to)
{
    const GatheredImage& g = c->gathered;
    if (!g.active || !g.plain || g.stride == 0)
        return false;
    const uint64_t first = std::min<uint64_t>((uint64_t)g.rowsDone + ahead / g.stride, (uint64_t)g.rows);
    const uint64_t last = std::min<uint64_t>(first + (bytes + g.stride - 1) / g.stride, (uint64_t)g.rows);
    const uint64_t pixels = g.appended ? g.pixels : c->emf.size + g.headerBytes;
    // DIB rows run bottom-up: source rows first..last-1 lie from row dibH - last.
    *from = pixels + ((uint64_t)g.plan.dibH - last) * g.stride;
    *to = pixels + ((uint64_t)g.plan.dibH - first) * g.stride;
    return first < last;
}
