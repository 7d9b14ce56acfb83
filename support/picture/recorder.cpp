// The picture operations of the support library: context life, output open /
// start / finish / close, recorded settings, frame and units, palette, clip
// path and images in bands. Records go straight into the context's metafile
// bytes (emf_writer.cpp); band placement is bands.cpp, turned and sheared
// images are resampled in resample.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>
#include <zavpic32.h>
#ifndef _WIN32
#include <w32_metafile.h>
#endif

#include "picture_context.h"

PictureContext::PictureContext()
{
    for (int i = 0; i < 256; ++i) {
        palette[i][0] = palette[i][1] = palette[i][2] = (uint8_t)i;   // grey until a palette is set
        palette[i][3] = 0;
    }
}

int16_t NotePictureStatus(PictureContext* picture, int16_t status)
{
    if (status != kPictureOk && !picture->pending) {
        picture->pending = true;
        picture->pendingValues[0] = (uint16_t)status;
        picture->pendingValues[1] = 0;
    }
    return status;
}

bool PictureToDevice(const PictureContext* picture, const PicturePoint& p, DevicePoint* out)
{
    int64_t x = (int64_t)p.x - picture->frameMinX;
    int64_t y = picture->frameMaxY - (int64_t)p.y;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return false;
    out->x = x;
    out->y = y;
    return true;
}

namespace {

PictureContext* Find(ZavHandle context)
{
    return Lookup<PictureContext>(context, HandleKind::Picture);
}

bool OutputOpen(const PictureContext* c)
{
    return c->state == OutputState::Open || c->state == OutputState::Started;
}

// Looks the context up and checks that the output takes drawing calls.
#define DRAWING_CONTEXT(c, context)                              \
    PictureContext* c = Find(context);                           \
    if (!c)                                                      \
        return kPictureNoContext;                                \
    if (!OutputOpen(c))                                          \
        return NotePictureStatus(c, kPictureWrongState)

std::string CopyText(const char* text)
{
    if (!text)
        return std::string();
    size_t n = 0;
    while (n < 259 && text[n])   // the filter's texts are 260-byte fields
        ++n;
    return std::string(text, n);
}

void SetFrame(PictureContext* c, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY)
{
    c->frameSet = true;
    c->frameMinX = minX;
    c->frameMinY = minY;
    c->frameMaxX = maxX;
    c->frameMaxY = maxY;
}

int16_t CheckPoints(const PicturePoint* points, DevicePoint out[3], PictureContext* c)
{
    for (int i = 0; i < 3; ++i)
        if (!PictureToDevice(c, points[i], &out[i]))
            return kPictureBadArgument;
    return kPictureOk;
}

// Restores every DC level saved for clip paths; the clip ends with them.
bool RestoreClips(PictureContext* c)
{
    c->clipCut = false;
    c->clipPolygons.clear();
    while (c->savedLevels > 0) {
        if (!EmfAppendRestoreDc(&c->emf, -1))
            return false;
        --c->savedLevels;
    }
    return true;
}

// The display's pixels per inch, the ones the filter's frame follows; 96 when
// the display gives none (or one whose 20-inch device would not fit).
int32_t DisplayPixelsPerInch()
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    int32_t pixelsPerInch = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc)
        DeleteDC(dc);
    return pixelsPerInch > 0 && pixelsPerInch <= 100000 ? pixelsPerInch : kDefaultPixelsPerInch;
}

// The open image ends: a resampled one lets its rows go, the band targets
// handed out for it are no longer written, so the block may grow again.
void CloseImage(PictureContext* c)
{
    EndGathering(c, false);
    if (c->imageOpen && c->imageLayout == ImageLayout::Resampled)
        EndResampledImage(c, &c->resampled);
    c->imageOpen = false;
    c->resampled = ResampledImage();
    EmfUnpin(&c->emf);
}

// A single polygon that is an axis-aligned rectangle of some area: its
// corners in turn (a closing point repeating the first allowed), each edge
// level or upright.
bool RectangleOf(const std::vector<std::vector<DevicePoint>>& polygons, DeviceRect* rect)
{
    if (polygons.size() != 1)
        return false;
    std::vector<DevicePoint> p = polygons[0];
    if (p.size() == 5 && p[4].x == p[0].x && p[4].y == p[0].y)
        p.pop_back();
    if (p.size() != 4)
        return false;
    int64_t left = p[0].x, right = p[0].x, top = p[0].y, bottom = p[0].y;
    for (const DevicePoint& q : p) {
        left = std::min(left, q.x);
        right = std::max(right, q.x);
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y);
    }
    if (left == right || top == bottom)
        return false;
    bool seen[4] = {false, false, false, false};
    for (size_t i = 0; i < 4; ++i) {
        const DevicePoint& a = p[i];
        const DevicePoint& b = p[(i + 1) % 4];
        if ((a.x != left && a.x != right) || (a.y != top && a.y != bottom))
            return false;
        if (a.x != b.x && a.y != b.y)
            return false;   // a diagonal edge
        seen[(a.x == right ? 1 : 0) + (a.y == bottom ? 2 : 0)] = true;
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        return false;
    *rect = {left, top, right, bottom};
    return true;
}

int16_t Finish(PictureContext* c)
{
    if (!RestoreClips(c))
        c->lost = true;
    EmfRect bounds, frame;
    int64_t w = c->frameMaxX - c->frameMinX, h = c->frameMaxY - c->frameMinY;
    if (w <= 0 || h <= 0) {
        bounds = {0, 0, -1, -1};   // an empty picture
        frame = {0, 0, -1, -1};
    } else {
        bounds = {0, 0, (int32_t)(w - 1), (int32_t)(h - 1)};
        // Rounded down: hosts that size the picture from the frame (Inkscape)
        // then enlarge it by a hair to whole pixels instead of shrinking it,
        // which would blur every pixel edge of its bitmaps. The small
        // allowance keeps an exact product from falling a unit short.
        double hundredths = c->millimetresPerUnit * 100.0;
        double fx = std::floor((double)w * hundredths + 1e-6), fy = std::floor((double)h * hundredths + 1e-6);
        frame = {0, 0, (int32_t)std::fmin(fx, (double)INT32_MAX), (int32_t)std::fmin(fy, (double)INT32_MAX)};
    }
    if (c->lost || !EmfFinish(&c->emf, bounds, frame, DisplayPixelsPerInch())) {
        c->lost = true;
        return NotePictureStatus(c, kPictureNoMemory);
    }
    c->state = OutputState::Finished;
    return kPictureOk;
}

} // namespace

extern "C" {

ZavHandle ZAVAPI CreatePictureContext(int32_t flags)
{
    PictureContext* c = new (std::nothrow) PictureContext();
    if (!c)
        return 0;
    c->flags = flags;
    if (!EmfStart(&c->emf)) {
        delete c;
        return 0;
    }
    return AddHandle(HandleKind::Picture, c);
}

int16_t ZAVAPI DestroyPictureContext(ZavHandle context)
{
    // The context owns only its recorded bytes: a metafile exists only once it
    // has been handed to the callback record, and then it is the host's.
    return RemoveHandle(context, HandleKind::Picture) ? kPictureOk : kPictureNoContext;
}

int16_t ZAVAPI SetPictureStrings(ZavHandle context, const char* text1, const char* text2, const char* text3)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    try {
        c->texts[0] = CopyText(text1);
        c->texts[1] = CopyText(text2);
        c->texts[2] = CopyText(text3);
    } catch (const std::bad_alloc&) {
        return NotePictureStatus(c, kPictureNoMemory);
    }
    return kPictureOk;
}

int16_t ZAVAPI OpenPictureOutput(ZavHandle context, const char* outputName, const char* outputDriver, int32_t flags,
                                 HGLOBAL libraryHandle, HostCallbackRecord* callbacks)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (c->state != OutputState::Created)
        return NotePictureStatus(c, kPictureWrongState);
    try {
        c->outputName = CopyText(outputName);
        c->outputDriver = CopyText(outputDriver);
    } catch (const std::bad_alloc&) {
        return NotePictureStatus(c, kPictureNoMemory);
    }
    c->libraryHandle = libraryHandle;
    c->callbacks = callbacks;
    c->state = OutputState::Open;
    return kPictureOk;
}

int16_t ZAVAPI StartPictureOutput(ZavHandle context, const char* outputName)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (c->state != OutputState::Open)
        return NotePictureStatus(c, kPictureWrongState);
    c->state = OutputState::Started;
    return kPictureOk;
}

int16_t ZAVAPI FinishPicture(ZavHandle context)
{
    DRAWING_CONTEXT(c, context);
    if (c->imageOpen)
        CloseImage(c);   // an image left open ends with the picture
    return Finish(c);
}

int16_t ZAVAPI ClosePictureOutput(ZavHandle context)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (c->state == OutputState::Created || c->state == OutputState::Closed)
        return NotePictureStatus(c, kPictureWrongState);
    int16_t status = kPictureOk;
    if (c->state != OutputState::Finished) {
        CloseImage(c);
        status = Finish(c);
    }
    c->state = OutputState::Closed;
    if (status == kPictureOk && c->lost)
        status = NotePictureStatus(c, kPictureNoMemory);
    HENHMETAFILE metafile = 0;
    if (status == kPictureOk && c->callbacks) {
#ifdef _WIN32
        // gdi32 copies the bits: the recorded block goes at once.
        metafile = SetEnhMetaFileBits((UINT)c->emf.size, c->emf.data);
        EmfRelease(&c->emf);
#else
        // The platform's metafile takes the recorded block itself, no copy.
        uint64_t size = 0;
        uint8_t* bytes = EmfTakeBytes(&c->emf, &size);
        metafile = W32AdoptEnhMetaFileBits((UINT)size, bytes, std::free);
        if (!metafile)
            std::free(bytes);
#endif
        if (!metafile)
            status = NotePictureStatus(c, kPictureNoMemory);
    }
    if (c->callbacks) {
        // The record's handle came in holding the file image's memory block:
        // it is replaced on every path, by the metafile or by null after a failure.
        HostCallbackRecord* r = c->callbacks;
        r->pictureHandle = metafile;
        if (c->frameFromImage) {
            // The frame was taken from the first image: give it as left, top, right, bottom.
            r->left = (int32_t)c->frameMinX;
            r->top = (int32_t)c->frameMinY;
            r->right = (int32_t)c->frameMaxX;
            r->bottom = (int32_t)c->frameMaxY;
        } else {
            r->left = c->frameGiven[0];
            r->top = c->frameGiven[1];
            r->right = c->frameGiven[2];
            r->bottom = c->frameGiven[3];
        }
        r->unitsPerInch = c->unitsSet ? (int32_t)std::lround(25.4 / c->millimetresPerUnit) : 0;
    }
    EmfRelease(&c->emf);
    return status;
}

int16_t ZAVAPI GetPictureStatus(ZavHandle context, int32_t which, int32_t* pending, uint16_t values[2])
{
    if (!pending || !values)
        return kPictureBadArgument;
    PictureContext* c = Find(context);
    if (!c) {
        // A status check on a context that does not exist reports the misuse.
        *pending = 1;
        values[0] = (uint16_t)kPictureNoContext;
        values[1] = 0;
        return kPictureNoContext;
    }
    if (which != 1) {
        *pending = 0;
        return kPictureBadArgument;
    }
    *pending = c->pending ? 1 : 0;
    if (c->pending) {
        values[0] = c->pendingValues[0];
        values[1] = c->pendingValues[1];
        c->pending = false;
    }
    return kPictureOk;
}

void ZAVAPI ZavSetPendingStatus(ZavHandle context, uint16_t primary, uint16_t secondary)
{
    PictureContext* c = Find(context);
    if (!c)
        return;
    c->pending = true;
    c->pendingValues[0] = primary;
    c->pendingValues[1] = secondary;
}

int16_t ZAVAPI BeginPicture(ZavHandle context, const char* name)
{
    DRAWING_CONTEXT(c, context);
    try {
        c->pictureName = CopyText(name);
    } catch (const std::bad_alloc&) {
        return NotePictureStatus(c, kPictureNoMemory);
    }
    return kPictureOk;
}

int16_t ZAVAPI BeginPictureBody(ZavHandle context)
{
    DRAWING_CONTEXT(c, context);
    c->bodyOpen = true;
    return kPictureOk;
}

int16_t ZAVAPI EndPictureBody(ZavHandle context)
{
    DRAWING_CONTEXT(c, context);
    c->bodyOpen = false;
    return kPictureOk;
}

int16_t ZAVAPI SetPictureColor(ZavHandle context, int32_t red, int32_t green, int32_t blue)
{
    DRAWING_CONTEXT(c, context);
    c->color[0] = red;
    c->color[1] = green;
    c->color[2] = blue;
    return kPictureOk;
}

int16_t ZAVAPI SetPicturePalette(ZavHandle context, int16_t first, int32_t count, const ZavPaletteEntry* entries)
{
    DRAWING_CONTEXT(c, context);
    if (first < 0 || count < 0 || (int32_t)first + count > 256 || (count > 0 && !entries))
        return NotePictureStatus(c, kPictureBadArgument);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* e = c->palette[first + i];
        e[0] = (uint8_t)std::clamp(entries[i].blue, 0, 255);
        e[1] = (uint8_t)std::clamp(entries[i].green, 0, 255);
        e[2] = (uint8_t)std::clamp(entries[i].red, 0, 255);
        e[3] = 0;
    }
    return kPictureOk;
}

int16_t ZAVAPI SetPictureSetting1(ZavHandle context, int32_t value)
{
    DRAWING_CONTEXT(c, context);
    c->settings[0] = value;
    return kPictureOk;
}

int16_t ZAVAPI SetPictureSetting2(ZavHandle context, int32_t value)
{
    DRAWING_CONTEXT(c, context);
    c->settings[1] = value;
    return kPictureOk;
}

int16_t ZAVAPI SetPictureSetting3(ZavHandle context, int32_t value)
{
    DRAWING_CONTEXT(c, context);
    c->settings[2] = value;
    return kPictureOk;
}

int16_t ZAVAPI SetPictureFrame(ZavHandle context, const int32_t rect[4])
{
    DRAWING_CONTEXT(c, context);
    if (!rect)
        return NotePictureStatus(c, kPictureBadArgument);
    // Records already made are placed relative to the frame: it cannot move later.
    if (c->emf.records > 0 || c->imageOpen || c->inPath || c->pathClosed || c->clipCut)
        return NotePictureStatus(c, kPictureWrongState);
    // The picture's bounds run from 0 to width - 1 in 32 bits.
    if ((int64_t)std::max(rect[0], rect[2]) - std::min(rect[0], rect[2]) > INT32_MAX ||
        (int64_t)std::max(rect[1], rect[3]) - std::min(rect[1], rect[3]) > INT32_MAX)
        return NotePictureStatus(c, kPictureBadArgument);
    std::memcpy(c->frameGiven, rect, sizeof c->frameGiven);
    SetFrame(c, std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
             std::max(rect[1], rect[3]));
    return kPictureOk;
}

int16_t ZAVAPI SetPictureUnits(ZavHandle context, int32_t mode, double value)
{
    DRAWING_CONTEXT(c, context);
    if (mode != 1)
        return kPictureOk;   // only mode 1 (millimetres per unit) gives the picture a size
    if (!std::isfinite(value) || value <= 0.0 || value > 1e6)
        return NotePictureStatus(c, kPictureBadArgument);
    c->unitsSet = true;
    c->millimetresPerUnit = value;
    return kPictureOk;
}

int16_t ZAVAPI SetPictureWindow(ZavHandle context, int16_t left, int16_t top, int16_t right, int16_t bottom,
                                int32_t mode)
{
    DRAWING_CONTEXT(c, context);
    c->window[0] = left;
    c->window[1] = top;
    c->window[2] = right;
    c->window[3] = bottom;
    c->windowMode = mode;
    return kPictureOk;
}

int16_t ZAVAPI SetImagePlacement(ZavHandle context, const int32_t rect[4])
{
    DRAWING_CONTEXT(c, context);
    if (!rect)
        return NotePictureStatus(c, kPictureBadArgument);
    std::memcpy(c->placement, rect, sizeof c->placement);
    return kPictureOk;
}

int16_t ZAVAPI BeginPath(ZavHandle context, int16_t mode)
{
    DRAWING_CONTEXT(c, context);
    if (c->inPath)
        return NotePictureStatus(c, kPictureWrongState);
    c->inPath = true;
    c->pathClosed = false;
    c->pathPolygons.clear();
    return kPictureOk;
}

int16_t ZAVAPI AddPolygon(ZavHandle context, int32_t count, const PicturePoint* points)
{
    DRAWING_CONTEXT(c, context);
    if (!c->inPath)
        return NotePictureStatus(c, kPictureWrongState);
    // A clip outline is a handful of corners; a million is far beyond any use.
    if (count < 1 || count > (1 << 20) || !points)
        return NotePictureStatus(c, kPictureBadArgument);
    try {
        std::vector<DevicePoint> polygon((size_t)count);
        for (int32_t i = 0; i < count; ++i)
            if (!PictureToDevice(c, points[i], &polygon[(size_t)i]))
                return NotePictureStatus(c, kPictureBadArgument);
        c->pathPolygons.push_back(std::move(polygon));
    } catch (const std::bad_alloc&) {
        c->lost = true;
        return NotePictureStatus(c, kPictureNoMemory);
    }
    return kPictureOk;
}

int16_t ZAVAPI EndPath(ZavHandle context)
{
    DRAWING_CONTEXT(c, context);
    if (!c->inPath)
        return NotePictureStatus(c, kPictureWrongState);
    c->inPath = false;
    c->pathClosed = true;
    return kPictureOk;
}

int16_t ZAVAPI SelectClipPath(ZavHandle context, int16_t mode, int16_t combine)
{
    DRAWING_CONTEXT(c, context);
    if (!c->pathClosed || c->pathPolygons.empty())
        return NotePictureStatus(c, kPictureWrongState);
    // A clip chosen while an image is open applies to its later bands only:
    // the rows so far stay one record, the rest go band by band.
    if (c->imageOpen && !EndGathering(c, true))
        return NotePictureStatus(c, kPictureNoMemory);
    // A rectangle on whole device pixels, with no clip path selected before
    // it, cuts the bands instead: consumers antialias clip paths, so the
    // picture's edge would be soft.
    DeviceRect rect;
    if (c->savedLevels == 0 && RectangleOf(c->pathPolygons, &rect)) {
        c->clipCut = true;
        c->clipRect = rect;
        c->clipPolygons.clear();
        c->pathPolygons.clear();
        c->pathClosed = false;
        return kPictureOk;
    }
    // The clip replaces any earlier one (RGN_COPY) and holds until the image
    // ends: saved first, restored at EndImage.
    c->clipCut = false;
    bool ok = true;
    try {
        c->clipPolygons = c->pathPolygons;
        std::vector<std::vector<int32_t>> outline(c->pathPolygons.size());
        for (size_t i = 0; i < outline.size(); ++i)
            for (const DevicePoint& p : c->pathPolygons[i])
                outline[i].insert(outline[i].end(), {(int32_t)p.x, (int32_t)p.y});
        ok = EmfAppendClipPath(&c->emf, outline);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok)
        ++c->savedLevels;
    c->pathPolygons.clear();
    c->pathClosed = false;
    if (!ok) {
        c->lost = true;
        return NotePictureStatus(c, kPictureNoMemory);
    }
    return kPictureOk;
}

int16_t ZAVAPI BeginImage(ZavHandle context, const PicturePoint points[3], const int32_t size[2], int32_t bits,
                          int32_t a, int32_t b, int32_t cValue, int32_t d)
{
    DRAWING_CONTEXT(c, context);
    if (c->imageOpen || c->inPath)
        return NotePictureStatus(c, kPictureWrongState);
    if (!points || !size || (bits != -8 && bits != -24) || size[0] <= 0 || size[1] <= 0)
        return NotePictureStatus(c, kPictureBadArgument);
    // A row must be addressable in 32 bits.
    if ((uint64_t)size[0] * (uint64_t)(-bits) / 8 > 0x7FFFFFF0u)
        return NotePictureStatus(c, kPictureBadArgument);
    if (!c->frameSet) {
        // No frame: the picture takes the image's own extent. A clip outline
        // already placed against the unset frame would land elsewhere under
        // the new one, so the frame can no longer be taken (as SetPictureFrame
        // refuses to move it once records exist).
        if (c->emf.records > 0 || !c->pathPolygons.empty() || c->clipCut)
            return NotePictureStatus(c, kPictureWrongState);
        int64_t minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
        int64_t fourthX = (int64_t)points[0].x + points[1].x - points[2].x;
        int64_t fourthY = (int64_t)points[0].y + points[1].y - points[2].y;
        const int64_t xs[3] = {points[1].x, points[2].x, fourthX};
        const int64_t ys[3] = {points[1].y, points[2].y, fourthY};
        for (int i = 0; i < 3; ++i) {
            minX = std::min(minX, xs[i]);
            maxX = std::max(maxX, xs[i]);
            minY = std::min(minY, ys[i]);
            maxY = std::max(maxY, ys[i]);
        }
        if (maxX - minX > INT32_MAX || maxY - minY > INT32_MAX || minX < INT32_MIN || maxX > INT32_MAX ||
            minY < INT32_MIN || maxY > INT32_MAX)
            return NotePictureStatus(c, kPictureBadArgument);
        SetFrame(c, minX, minY, maxX, maxY);
        c->frameFromImage = true;
    }
    DevicePoint device[3];
    if (CheckPoints(points, device, c) != kPictureOk)
        return NotePictureStatus(c, kPictureBadArgument);
    c->imageOpen = true;
    c->imageWidth = size[0];
    c->imageRows = size[1];
    c->imageBits = -bits;
    c->imageLayout = LayoutOf(device);
    BeginGatheredImage(c, device);
    if (c->imageLayout == ImageLayout::Resampled) {
        bool ok = false;
        try {
            ResampleClip clip;
            clip.hasRect = c->clipCut;
            clip.rect = c->clipRect;
            clip.polygons = c->clipPolygons;
            ok = BeginResampledImage(&c->resampled, device, size[0], size[1], -bits, c->frameMaxX - c->frameMinX,
                                     c->frameMaxY - c->frameMinY, std::move(clip));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (!ok) {
            c->lost = true;
            return NotePictureStatus(c, kPictureNoMemory);
        }
    }
    // Hosts that draw the picture at another size than its own smooth its
    // bitmaps: asked once, before the first image that draws anything (an
    // image that draws nothing leaves the picture as it was, so that its
    // measure shows it).
    // Once asked, later images need not be planned for it.
    const bool draws = !c->stretchModeSet &&
                       (c->gathered.active ||
                        (c->imageLayout == ImageLayout::Resampled
                             ? c->resampled.plannedBytes > 0
                             : BandBytes(device, size[0], size[1], -bits, c->imageLayout,
                                         c->clipCut ? &c->clipRect : nullptr) > 0));
    if (draws) {
        if (!EmfAppendHalftone(&c->emf)) {
            c->lost = true;
            return NotePictureStatus(c, kPictureNoMemory);
        }
        c->stretchModeSet = true;
    }
    return kPictureOk;
}

int16_t ZAVAPI WriteImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2], int32_t bits,
                              int32_t one, const uint8_t* rows)
{
    DRAWING_CONTEXT(c, context);
    if (!c->imageOpen)
        return NotePictureStatus(c, kPictureWrongState);
    if (!points || !size || !rows || -bits != c->imageBits || size[0] != c->imageWidth || size[1] <= 0)
        return NotePictureStatus(c, kPictureBadArgument);
    // A lost picture records nothing more: later bands cost no work or memory.
    if (c->lost)
        return NotePictureStatus(c, kPictureNoMemory);
    // One band's DIB must fit a record; any larger band is refused whole.
    uint64_t dibBytes = DibStride((uint64_t)size[0], (uint32_t)c->imageBits) * (uint64_t)size[1];
    if (dibBytes > kEmfMaxBytes)
        return NotePictureStatus(c, kPictureBadArgument);
    DevicePoint device[3];
    if (CheckPoints(points, device, c) != kPictureOk)
        return NotePictureStatus(c, kPictureBadArgument);
    switch (c->imageLayout) {
    case ImageLayout::Resampled:
        // Placed from the image's own parallelogram and the rows before this
        // band, not from the band's points.
        return ResampleRows(c, &c->resampled, size[1], rows, DibStride((uint64_t)size[0], (uint32_t)c->imageBits));
    case ImageLayout::Empty:
        return kPictureOk;
    default: {
        bool taken = false;
        int16_t status = GatherBand(c, device, size[1], rows, &taken);
        if (status != kPictureOk || taken)
            return status;
        return RecordBand(c, device, size[0], size[1], rows);
    }
    }
}

int64_t ZAVAPI ZavMeasurePicture(ZavHandle context)
{
    PictureContext* c = Find(context);
    if (!c)
        return 0;
    uint64_t toCome = c->imageOpen && c->imageLayout == ImageLayout::Resampled ? ResampledBytesToCome(&c->resampled) : 0;
    return (int64_t)(GatheredLogicalSize(c) + toCome + (uint64_t)c->savedLevels * kEmfRestoreDcBytes + kEmfEofBytes);
}

int16_t ZAVAPI ZavReservePicture(ZavHandle context, int64_t bytes)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (bytes < 0 || bytes > (int64_t)kEmfMaxBytes || c->lost || c->state == OutputState::Closed)
        return kPictureBadArgument;
    return EmfReserve(&c->emf, (uint64_t)bytes) ? kPictureOk : kPictureNoMemory;
}

int16_t ZAVAPI ZavTargetImageRows(ZavHandle context, int64_t ahead, const PicturePoint points[3],
                                  const int32_t size[2], int32_t bits, ZavBandTarget* target)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (!points || !size || !target || ahead < 0)
        return kPictureBadArgument;
    if (!OutputOpen(c) || !c->imageOpen)
        return kPictureWrongState;
    if (-bits != c->imageBits || size[0] != c->imageWidth || size[1] <= 0)
        return kPictureBadArgument;
    DevicePoint device[3];
    uint8_t* top = nullptr;
    int32_t step = 0;
    uint64_t bytes = 0;
    if (DibStride((uint64_t)size[0], (uint32_t)c->imageBits) * (uint64_t)size[1] > kEmfMaxBytes ||
        CheckPoints(points, device, c) != kPictureOk)
        return kPictureWrongState;
    if (c->gathered.active ? !TargetGatheredRows(c, device, size[1], (uint64_t)ahead, &top, &step, &bytes)
                           : !TargetPlainBand(c, device, size[0], size[1], (uint64_t)ahead, &top, &step, &bytes))
        return kPictureWrongState;
    target->top = top;
    target->rowStep = step;
    target->reserved = 0;
    target->bytes = (int64_t)bytes;
    return kPictureOk;
}

int16_t ZAVAPI ZavPrepareImageRows(ZavHandle context, int64_t ahead, int64_t bytes)
{
    PictureContext* c = Find(context);
    if (!c)
        return kPictureNoContext;
    if (ahead < 0 || bytes < 0 || ahead > (int64_t)kEmfMaxBytes || bytes > (int64_t)kEmfMaxBytes)
        return kPictureBadArgument;
    uint64_t from = 0, to = 0;
    if (c->gathered.active) {
        if (GatheredRowRange(c, (uint64_t)ahead, (uint64_t)bytes, &from, &to))
            EmfPrepare(&c->emf, from, to);
        return kPictureOk;
    }
    EmfPrepare(&c->emf, c->emf.size + (uint64_t)ahead, c->emf.size + (uint64_t)ahead + (uint64_t)bytes);
    return kPictureOk;
}

int16_t ZAVAPI ZavCommitImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                  int32_t bits)
{
    DRAWING_CONTEXT(c, context);
    if (!c->imageOpen)
        return NotePictureStatus(c, kPictureWrongState);
    if (!points || !size || -bits != c->imageBits || size[0] != c->imageWidth || size[1] <= 0)
        return NotePictureStatus(c, kPictureBadArgument);
    if (c->lost)
        return NotePictureStatus(c, kPictureNoMemory);
    if (DibStride((uint64_t)size[0], (uint32_t)c->imageBits) * (uint64_t)size[1] > kEmfMaxBytes)
        return NotePictureStatus(c, kPictureBadArgument);
    DevicePoint device[3];
    if (CheckPoints(points, device, c) != kPictureOk)
        return NotePictureStatus(c, kPictureBadArgument);
    if (c->gathered.active)
        return CommitGatheredRows(c, device, size[1]);
    return RecordPlacedBand(c, device, size[0], size[1]);
}

int64_t ZAVAPI ZavMeasureImageRows(ZavHandle context, const PicturePoint points[3], const int32_t size[2],
                                   int32_t bits)
{
    PictureContext* c = Find(context);
    if (!c || !points || !size || (bits != -8 && bits != -24) || size[0] <= 0 || size[1] <= 0)
        return 0;
    // WriteImageRows refuses a band whose DIB alone passes what a picture holds.
    if (DibStride((uint64_t)size[0], (uint32_t)-bits) * (uint64_t)size[1] > kEmfMaxBytes)
        return 0;
    DevicePoint device[3];
    if (CheckPoints(points, device, c) != kPictureOk)
        return 0;
    // A resampled image's bands add nothing of their own: its whole plan is
    // counted by ZavMeasurePicture from the moment it begins.
    if (c->imageOpen && c->gathered.active)
        return (int64_t)GatheredBandBytes(c, size[1]);
    ImageLayout layout = c->imageOpen ? c->imageLayout : LayoutOf(device);
    return (int64_t)BandBytes(device, size[0], size[1], -bits, layout, c->clipCut ? &c->clipRect : nullptr);
}

int16_t ZAVAPI EndImage(ZavHandle context)
{
    DRAWING_CONTEXT(c, context);
    if (!c->imageOpen)
        return NotePictureStatus(c, kPictureWrongState);
    CloseImage(c);
    if (!RestoreClips(c)) {
        c->lost = true;
        return NotePictureStatus(c, kPictureNoMemory);
    }
    return kPictureOk;
}

} // extern "C"
