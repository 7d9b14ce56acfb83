// Placement of the image in the picture: the point transform, the rounding of
// pixel counts times single-precision ratios, the image and band points, the
// clip outline from the region of interest, the band writer and the pixels
// written straight into the picture.
#include <cmath>
#include <cstring>
#include <red_blue_swap.h>

#include "render/placement.h"

namespace {

// The largest distance below an integer that still counts as float noise.
constexpr double kMaxSnap = 0.001;

// Truncation toward zero into 32 bits; values beyond the range take its ends
// and a value that is not a number gives 0, so no conversion is undefined.
int32_t TruncToInt32(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)value;
}

int32_t ClampToInt32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : (int32_t)value);
}

PicturePoint Point(int32_t x, int32_t y)
{
    PicturePoint p;
    p.x = x;
    p.xHigh = 0;
    p.y = y;
    p.yHigh = 0;
    return p;
}

}  // namespace

int32_t TruncatePixels(double value)
{
    if (value > 0.0 && value < 2147483647.0) {
        double above = std::floor(value) + 1.0;
        double tolerance = 1e-6 * above;
        if (tolerance > kMaxSnap)
            tolerance = kMaxSnap;
        if (above - value < tolerance)
            return (int32_t)above;
    }
    return TruncToInt32(value);
}

void MapPoints(const PicturePoint* points, PicturePoint* out, int32_t count, const float affine[16])
{
    double a0 = affine[0], a1 = affine[1], a3 = affine[3];
    double a4 = affine[4], a5 = affine[5], a7 = affine[7];
    for (int32_t i = 0; i < count; ++i) {
        double x = points[i].x, y = points[i].y;
        out[i] = Point(TruncToInt32(x * a0 + y * a1 + a3), TruncToInt32(x * a4 + y * a5 + a7));
    }
}

int32_t PlacedWidth(int32_t height, float aspectRatio)
{
    return TruncatePixels((double)height * (double)aspectRatio);
}

int32_t BandRows(int32_t rows, int32_t rowStride)
{
    // Rows longer than a band may be still go out, one per band.
    int32_t perBand = rowStride > 0 ? 32767 / rowStride : 1;
    if (perBand < 1)
        perBand = 1;
    if (rows < 0)
        return 0;
    return rows < perBand ? rows : perBand;
}

void ImagePoints(const ImagePlacement* placement, PicturePoint out[3])
{
    PicturePoint points[3] = {Point(0, placement->height), Point(placement->placedWidth, 0),
                              Point(placement->placedWidth, placement->height)};
    MapPoints(points, out, 3, placement->affine);
}

void BandPoints(const ImagePlacement* placement, int32_t bandTop, int32_t rows, PicturePoint out[3])
{
    PicturePoint points[3] = {Point(0, bandTop), Point(placement->placedWidth, bandTop - rows),
                              Point(placement->placedWidth, bandTop)};
    MapPoints(points, out, 3, placement->affine);
}

int32_t ClipOutlineWanted(const ViewParams* view)
{
    return view->regionLeft != 0.0f || view->regionTop != 0.0f || view->regionHeight != 1.0f;
}

void ClipOutlinePoints(const ViewParams* view, int32_t height, PicturePoint out[4])
{
    // Region values come from the file: the differences are taken in 64 bits
    // and kept to the 32-bit range, whatever the region or the height.
    double h = height;
    int32_t left = TruncatePixels(h * view->regionLeft);
    int32_t top = ClampToInt32((int64_t)height - TruncatePixels(h * view->regionTop));
    int32_t right = TruncatePixels(h * view->regionWidth);
    int32_t bottom = ClampToInt32((int64_t)height - TruncatePixels(h * view->regionHeight));
    PicturePoint points[4] = {Point(left, top), Point(left, bottom), Point(right, bottom), Point(right, top)};
    MapPoints(points, out, 4, view->affine);
}

void RecordClipOutline(ZavHandle picture, const ViewParams* view, int32_t height)
{
    PicturePoint outline[4];
    ClipOutlinePoints(view, height, outline);
    BeginPath(picture, 1);
    AddPolygon(picture, 4, outline);
    EndPath(picture);
    SelectClipPath(picture, 1, 2);
}

void BeginPlacedImage(const ImagePlacement* placement)
{
    PicturePoint points[3];
    int32_t size[2] = {placement->width, placement->height};
    ImagePoints(placement, points);
    BeginImage(placement->picture, points, size, -placement->bitsPerPixel, 1, 1, 3, 0);
}

void WriteBand(const ImagePlacement* placement, int32_t bandTop, int32_t rows, const uint8_t* bytes)
{
    PicturePoint points[3];
    int32_t size[2] = {placement->width, rows};
    BandPoints(placement, bandTop, rows, points);
    WriteImageRows(placement->picture, points, size, -placement->bitsPerPixel, 1, bytes);
}

bool TargetBand(const ImagePlacement* placement, int64_t ahead, int32_t bandTop, int32_t rows, ZavBandTarget* target)
{
    PicturePoint points[3];
    int32_t size[2] = {placement->width, rows};
    BandPoints(placement, bandTop, rows, points);
    return ZavTargetImageRows(placement->picture, ahead, points, size, -placement->bitsPerPixel, target) == 0;
}

void PrepareBands(const ImagePlacement* placement, int64_t ahead, int64_t bytes)
{
    ZavPrepareImageRows(placement->picture, ahead, bytes);
}

void CommitBand(const ImagePlacement* placement, int32_t bandTop, int32_t rows)
{
    PicturePoint points[3];
    int32_t size[2] = {placement->width, rows};
    BandPoints(placement, bandTop, rows, points);
    ZavCommitImageRows(placement->picture, points, size, -placement->bitsPerPixel);
}

void PlaceRowsInPicture(uint8_t* const* rowAt, int32_t rows, int64_t offset, const uint8_t* in, int64_t inStride,
                        int32_t pixels, int32_t bytesPerPixel)
{
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* out = rowAt[y] + offset;
        const uint8_t* row = in + (int64_t)y * inStride;
        if (bytesPerPixel == 3)
            SwapRedBlue(out, row, pixels);
        else
            std::memcpy(out, row, (size_t)pixels * (size_t)bytesPerPixel);
    }
}
