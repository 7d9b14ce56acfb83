// Point mapping through the placement matrix, the picture-size rounding rule,
// the image and band points, the clip outline and the band writer.
#ifndef FPX_RENDER_PLACEMENT_H
#define FPX_RENDER_PLACEMENT_H

#include <cstdint>
#include <zavpic32.h>

// Integer pixels from a real product: truncation toward zero, except that a
// value a hair below an integer (single-precision noise, relative distance
// below 1e-6) becomes that integer.
int32_t TruncatePixels(double value);
// x' = trunc(x a0 + y a1 + a3), y' = trunc(x a4 + y a5 + a7).
void MapPoints(const PicturePoint* points, PicturePoint* out, int32_t count, const float affine[16]);
// trunc(height x aspectRatio) with the rounding rule above.
int32_t PlacedWidth(int32_t height, float aspectRatio);
// Rows per band for rows of rowStride bytes: min(rows, 32767 / rowStride), at least 1.
int32_t BandRows(int32_t rows, int32_t rowStride);

#endif
