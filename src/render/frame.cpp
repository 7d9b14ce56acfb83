// The picture's frame and placement: the display scale, the view completed
// for the chosen resolution, the frame of the placed picture, and the picture
// calls that place it. Uses the point mapping and pixel rounding of placement.
#include "render/frame.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "context/filter_setup.h"
#include "context/import_context.h"
#include "context/picture_output.h"
#include "render/placement.h"

// Millimetres per pixel of the display, from its horizontal pixels per inch.
int32_t DisplayScale(double* millimetresPerPixel)
{
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    int32_t pixelsPerInch = 0;

    if (!dc)
        return FPX_FAIL(kFpxNoMemory);
    pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSX);
    DeleteDC(dc);
    if (pixelsPerInch <= 0)
        return FPX_FAIL(kFpxNoMemory);   // a display without a resolution cannot scale the picture
    *millimetresPerPixel = 1.0 / ((double)pixelsPerInch / 25.4);
    return 0;
}

// The frame of the placed picture in picture coordinates (y up). An
// axis-aligned matrix of scale near 1 frames (0, 0, width, height); other
// axis-aligned matrices frame the mapped corners by the aspect-ratio rule. A
// matrix that turns the image (a shear or rotation term) or mirrors it (a
// negative diagonal entry) frames the mapped corners' bounding box, so the
// picture is neither cut by an unturned frame nor left outside it.
void ComputeFrame(const ViewParams* view, int32_t height, int32_t frame[4])
{
    const float* a = view->affine;
    double aspect = view->aspectRatio;
    double scale = std::sqrt((double)a[0] * a[0] + (double)a[1] * a[1]);
    // Terms within float noise of 0 (an identity matrix that went through
    // arithmetic) leave the matrix axis-aligned.
    int32_t turned = std::fabs(a[1]) > 1e-6f || std::fabs(a[4]) > 1e-6f || a[0] < 0.0f || a[5] < 0.0f;
    int32_t x = TruncatePixels(aspect * height);
    int32_t minX = 0, minY = 0, maxX = x, maxY = height;

    if (!turned && scale >= 1.0 - 0.02 && scale <= 1.0 + 0.02) {
        frame[0] = 0;
        frame[1] = 0;
        frame[2] = x;
        frame[3] = height;
        return;
    }
    PicturePoint corners[4];
    PicturePoint mapped[4];
    std::memset(corners, 0, sizeof corners);
    std::memset(mapped, 0, sizeof mapped);
    corners[1].y = height;
    corners[2].x = x;
    corners[2].y = height;
    corners[3].x = x;
    MapPoints(corners, mapped, 4, a);
    minX = maxX = mapped[0].x;
    minY = maxY = mapped[0].y;
    for (int32_t i = 1; i < 4; i++) {
        if (mapped[i].x < minX)
            minX = mapped[i].x;
        if (mapped[i].x > maxX)
            maxX = mapped[i].x;
        if (mapped[i].y < minY)
            minY = mapped[i].y;
        if (mapped[i].y > maxY)
            maxY = mapped[i].y;
    }
    if (turned) {
        frame[0] = minX;
        frame[1] = minY;
        frame[2] = maxX;
        frame[3] = maxY;
        return;
    }
    if (minX < minY) {
        frame[0] = minX;
        frame[2] = maxX;
        frame[3] = TruncatePixels(maxX / aspect);
        frame[1] = TruncatePixels(std::fabs((double)minX) * (1.0 - aspect) + minX);
    } else {
        frame[1] = minY;
        frame[3] = maxY;
        frame[2] = TruncatePixels(aspect * maxY);
        frame[0] = TruncatePixels(std::fabs((double)minY) * (1.0 - aspect) + minY);
    }
}

void CompleteView(ViewParams* view, int32_t width, int32_t height)
{
    // A resolution without a usable size keeps a square ratio rather than
    // dividing by zero; the render driver refuses such images itself.
    float ratio = (width > 0 && height > 0) ? (float)((double)width / (double)height) : 1.0f;

    if (view->regionWidth == -1.0f)
        view->regionWidth = ratio;
    if (view->aspectRatio == -1.0f)
        view->aspectRatio = ratio;
    view->affine[3] = (float)((double)view->affine[3] * height);
    view->affine[7] = (float)((double)view->affine[7] * height);
}

int32_t CheckFrame(const int32_t frame[4], double millimetresPerPixel)
{
    int64_t across = (int64_t)frame[2] - frame[0];
    int64_t down = (int64_t)frame[3] - frame[1];
    double hundredths = millimetresPerPixel * 100.0;

    if (across < 0)
        across = -across;
    if (down < 0)
        down = -down;
    if (across == 0 || down == 0)
        return FPX_FAIL(kFpxNoMemory);
    // The metafile gives its size in hundredths of a millimetre in 32 bits.
    if ((double)across * hundredths > (double)INT32_MAX || (double)down * hundredths > (double)INT32_MAX)
        return FPX_FAIL(kFpxNoMemory);
    return kFpxOk;
}

int32_t RefusePlacementWithoutArea(FilterSetup* setup)
{
    int32_t args[10] = {kFpxDetailNoArea, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ReportMessage(setup, kFpxNoMemory, args);
    return FPX_FAIL(kFpxNoMemory);
}

// Completes the view, checks the frame, then sends the frame, the units, the
// window, the body start and the image placement to the picture. A frame the
// picture cannot hold sends nothing.
int32_t PlacePicture(FilterSetup* setup, RenderRequest* request, int32_t width, int32_t height,
                     double millimetresPerPixel)
{
    int32_t frame[4] = {0, 0, 0, 0};
    int32_t code = kFpxOk;

    CompleteView(&request->view, width, height);
    ComputeFrame(&request->view, height, frame);
    if (frame[2] == frame[0] || frame[3] == frame[1])
        return RefusePlacementWithoutArea(setup);
    code = CheckFrame(frame, millimetresPerPixel);
    if (code)
        return code;
    std::memcpy(request->frame, frame, sizeof request->frame);
    SetPictureFrame(setup->pictureContext, frame);
    Output().units(setup->pictureContext, 1, millimetresPerPixel);
    SetWindow(setup, frame[0], frame[1], frame[2], frame[3], 1);
    BeginBody(setup);   // a failure is reported there; the import goes on
    SetImagePlacement(setup->pictureContext, frame);
    return kFpxOk;
}
