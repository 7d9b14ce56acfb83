// --size: the size a picture is reduced to (the longer side given, the other
// in proportion, never enlarged) and the area-averaged reduction of its rows.
#ifndef FPXCONV_PICTURE_SIZE_H
#define FPXCONV_PICTURE_SIZE_H

#include <cstdint>
#include <functional>
#include <vector>

// The size of a width x height picture with its longer side made side: the
// same size when it is not longer than that.
void ReducedSize(int32_t width, int32_t height, int32_t side, int32_t* outWidth, int32_t* outHeight);

// One source row y (0xAARRGGBB, not premultiplied) written to line.
using SourceRow = std::function<void(int32_t y, uint32_t* line)>;

// The width x height picture that source gives, reduced to outWidth x
// outHeight (each no larger than the source's) by area averaging: each output
// pixel is the mean of the source area it covers, partly covered source
// pixels counting by the part covered, colours weighted by their opacity.
// Source rows are asked for once each, top first. Rows of the result, top
// first, 0xAARRGGBB.
std::vector<uint32_t> AreaAverage(int32_t width, int32_t height, const SourceRow& source, int32_t outWidth,
                                  int32_t outHeight);

#endif
