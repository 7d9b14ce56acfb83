// Sharpen and blur of the rows of a tile row: the row assembly out of the
// strip of tiles, the filter window with its carried rows and replicated
// image edges, and the blur and sharpen kernels for 3-byte and 1-byte pixels.
#include <cstring>

#include "render/filter.h"

namespace {

uint8_t ClampFiltered(double v)
{
    if (!(v > 0.0))
        return 0;              // below 0, or 0 / 0
    if (v > 255.0)
        return 255;
    return (uint8_t)(int32_t)v;
}

// One kernel over rows - 6 output rows. Columns outside the image are left
// out of both sums; rows always exist thanks to the window's context rows.
void RunKernel(int32_t channels, int32_t sharpen, int32_t width, int32_t rowPad, int32_t rows,
               const ViewParams* view, const uint8_t* window, uint8_t* output)
{
    int32_t stride = width * channels + rowPad;
    int32_t half = 1;
    if (!sharpen && view->kernelSize == 7)
        half = 3;
    else if (!sharpen && view->kernelSize == 5)
        half = 2;
    for (int32_t k = 0; k + 6 < rows; ++k) {
        const uint8_t* centre = window + (size_t)(k + 3) * (size_t)stride;
        uint8_t* out = output + (size_t)k * (size_t)stride;
        for (int32_t x = 0; x < width; ++x) {
            int32_t dxLow = -x > -half ? -x : -half;
            int32_t dxHigh = width - 1 - x < half ? width - 1 - x : half;
            double sums[3] = {0.0, 0.0, 0.0};
            double weights = 0.0;
            for (int32_t dy = -half; dy <= half; ++dy) {
                const uint8_t* row = centre + (ptrdiff_t)dy * stride;
                for (int32_t dx = dxLow; dx <= dxHigh; ++dx) {
                    double w = view->kernel[(3 + dy) * 7 + (3 + dx)];
                    const uint8_t* pixel = row + (ptrdiff_t)(x + dx) * channels;
                    weights += w;
                    for (int32_t c = 0; c < channels; ++c)
                        sums[c] += w * pixel[c];
                }
            }
            // Blur weights are never negative, so its quotient is already a
            // byte; the clamp keeps a zero weight sum from reaching the cast.
            for (int32_t c = 0; c < channels; ++c)
                out[x * channels + c] = ClampFiltered(sums[c] / weights);
        }
    }
}

}  // namespace

void AssembleRows(const StripLayout* layout, int32_t first, int32_t count, uint8_t* out, int32_t rowStride)
{
    int32_t bpp = layout->bytesPerPixel;
    size_t tileRowBytes = (size_t)layout->tileWidth * (size_t)bpp;
    for (int32_t j = 0; j < count; ++j) {
        uint8_t* dest = out + (size_t)j * (size_t)rowStride;
        size_t rowInTile = (size_t)(first + j) * tileRowBytes;
        for (int32_t c = 0; c < layout->tilesAcross; ++c) {
            int32_t pixels = layout->tileWidth;
            if (c == layout->tilesAcross - 1) {
                pixels = layout->width - layout->tileWidth * c;
                if (pixels > layout->tileWidth)
                    pixels = layout->tileWidth;
            }
            const uint8_t* source = layout->strip + (size_t)c * (size_t)layout->tileBytes + rowInTile;
            std::memcpy(dest + (size_t)c * tileRowBytes, source, (size_t)pixels * (size_t)bpp);
        }
    }
}

int32_t FinishedFilterRows(int32_t* carried, int32_t rows, int32_t last)
{
    // Three copies of the first row above it at the top edge, three of the
    // last below it at the bottom edge.
    int32_t filled = 0;
    int32_t finished = 0;

    if (rows <= 0)
        return 0;
    filled = (*carried < 0 ? 3 : *carried) + rows + (last ? 3 : 0);
    finished = filled > 6 ? filled - 6 : 0;
    *carried = filled - finished;
    return finished;
}

int32_t RunFilterStage(FilterStage* stage, const StripLayout* layout, int32_t rows, int32_t last)
{
    size_t stride = (size_t)stage->rowStride;
    int32_t filled = 0;
    int32_t finished = 0;
    if (rows <= 0)
        return 0;
    if (stage->carried < 0) {
        // Top edge: three copies of the first row above it.
        AssembleRows(layout, 0, 1, stage->window, stage->rowStride);
        ReplicateRows(stage->window, stage->rowStride, 3);
        AssembleRows(layout, 1, rows - 1, stage->window + 4 * stride, stage->rowStride);
        filled = 3 + rows;
    } else {
        std::memcpy(stage->window, stage->carry, (size_t)stage->carried * stride);
        AssembleRows(layout, 0, rows, stage->window + (size_t)stage->carried * stride, stage->rowStride);
        filled = stage->carried + rows;
    }
    if (last) {
        // Bottom edge: three copies of the last image row below it, so the
        // held-back rows finish here and rows beyond the image are never read.
        ReplicateRows(stage->window + (size_t)(filled - 1) * stride, stage->rowStride, 3);
    }
    // The rows from three above the first unfinished row on are the context
    // of the next tile row: at most six.
    finished = FinishedFilterRows(&stage->carried, rows, last);
    std::memcpy(stage->carry, stage->window + (size_t)finished * stride, (size_t)stage->carried * stride);
    FilterBand(stage->bytesPerPixel, stage->filterValue, stage->width, stage->rowPad, finished + 6, stage->view,
               stage->window, stage->output);
    return finished;
}

void FilterBand(int32_t bytesPerPixel, float filterValue, int32_t width, int32_t rowPad, int32_t rows,
                const ViewParams* view, const uint8_t* window, uint8_t* output)
{
    if (bytesPerPixel == 3) {
        if (filterValue > 0.0f)
            SharpenRgb(width, rowPad, rows, view, window, output);
        else
            BlurRgb(width, rowPad, rows, view, window, output);
    } else {
        if (filterValue > 0.0f)
            SharpenGrey(width, rowPad, rows, view, window, output);
        else
            BlurGrey(width, rowPad, rows, view, window, output);
    }
}

void BlurRgb(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
             uint8_t* output)
{
    RunKernel(3, 0, width, rowPad, rows, view, window, output);
}

void BlurGrey(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
              uint8_t* output)
{
    RunKernel(1, 0, width, rowPad, rows, view, window, output);
}

void SharpenRgb(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
                uint8_t* output)
{
    RunKernel(3, 1, width, rowPad, rows, view, window, output);
}

void SharpenGrey(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
                 uint8_t* output)
{
    RunKernel(1, 1, width, rowPad, rows, view, window, output);
}

void ReplicateRows(uint8_t* row, int32_t rowStride, int32_t count)
{
    for (int32_t i = 1; i <= count; ++i)
        std::memcpy(row + (size_t)i * (size_t)rowStride, row, (size_t)rowStride);
}
