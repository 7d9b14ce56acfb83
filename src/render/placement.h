// Point mapping through the placement matrix, the picture-size rounding rule,
// the image and band points, the clip outline and the band writer.
#ifndef FPX_RENDER_PLACEMENT_H
#define FPX_RENDER_PLACEMENT_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/render_request.h"

// Integer pixels from a real product: truncation toward zero, except that a
// value a hair below an integer (single-precision noise) becomes that integer.
// "A hair" is 1e-6 of the integer, but never more than 0.001: the relative
// part covers a pixel count times a single-precision ratio for the sizes
// images have (70 x 46, 480 x 0.9), the fixed cap keeps large values from
// swallowing real fractions (1500000.3 stays 1500000). Noise larger than
// 0.001 on huge products is left to plain truncation.
int32_t TruncatePixels(double value);
// x' = trunc(x a0 + y a1 + a3), y' = trunc(x a4 + y a5 + a7).
void MapPoints(const PicturePoint* points, PicturePoint* out, int32_t count, const float affine[16]);
// trunc(height x aspectRatio) with the rounding rule above.
int32_t PlacedWidth(int32_t height, float aspectRatio);
// Rows per band for rows of rowStride bytes: min(rows, 32767 / rowStride), at least 1.
int32_t BandRows(int32_t rows, int32_t rowStride);

// What the band writer needs to place an image and its bands in the picture.
struct ImagePlacement {
    ZavHandle picture;
    const float* affine;      // 16 entries, row-major
    int32_t width;
    int32_t height;
    int32_t placedWidth;
    int32_t bitsPerPixel;     // 8 or 24
    int32_t rowStride;        // bytes of one row, a multiple of 4
};

// Mapped (0, height), (placedWidth, 0), (placedWidth, height).
void ImagePoints(const ImagePlacement* placement, PicturePoint out[3]);
// Mapped (0, bandTop), (placedWidth, bandTop - rows), (placedWidth, bandTop).
void BandPoints(const ImagePlacement* placement, int32_t bandTop, int32_t rows, PicturePoint out[3]);
// Nonzero when the region of interest asks for a clip outline.
int32_t ClipOutlineWanted(const ViewParams* view);
// The outline's four mapped corners (left-top, left-bottom, right-bottom, right-top).
void ClipOutlinePoints(const ViewParams* view, int32_t height, PicturePoint out[4]);
// Records the outline as the clip path of what follows.
void RecordClipOutline(ZavHandle picture, const ViewParams* view, int32_t height);
// BeginImage on the image points, size (width, height), depth -bitsPerPixel.
void BeginPlacedImage(const ImagePlacement* placement);
// One band of rows (rows x rowStride bytes, top row first) whose top is bandTop.
void WriteBand(const ImagePlacement* placement, int32_t bandTop, int32_t rows, const uint8_t* bytes);
// Where a band's pixels go when they are written in place: the picture's
// target for the band whose top is bandTop, ahead bytes after what it holds.
// False when the band has none (it is then written with WriteBand).
bool TargetBand(const ImagePlacement* placement, int64_t ahead, int32_t bandTop, int32_t rows, ZavBandTarget* target);
// Asks the picture to make bytes of room from ahead bytes after what it
// holds ready for pixels written in place (only a hint).
void PrepareBands(const ImagePlacement* placement, int64_t ahead, int64_t bytes);
// Records a band whose pixels were written at its target.
void CommitBand(const ImagePlacement* placement, int32_t bandTop, int32_t rows);
// pixels pixels of rows rows (inStride bytes apart from in) to the rows
// rowAt names, each at its byte offset: grey as it is, red, green, blue as
// blue, green, red (the picture's pixel order).
void PlaceRowsInPicture(uint8_t* const* rowAt, int32_t rows, int64_t offset, const uint8_t* in, int64_t inStride,
                        int32_t pixels, int32_t bytesPerPixel);

#endif
