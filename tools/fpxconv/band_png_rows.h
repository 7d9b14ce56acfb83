// Rows for the raster writers composed from the bands of an upright picture
// of bitmaps, one line at a time, packed to the writer's colour type.
#ifndef FPXCONV_BAND_PNG_ROWS_H
#define FPXCONV_BAND_PNG_ROWS_H

#include <vector>

#include "emf_bands.h"
#include "png_writer.h"

// Keeps a reference to index, which must outlive the rows.
inline PngRows BandPngRows(const BandRows& index, uint32_t background, PngColour colour)
{
    return [&index, background, colour](int32_t y0, int32_t count, uint8_t* out) {
        const size_t rowBytes = (size_t)index.width * PngChannels(colour);
        std::vector<uint32_t> line((size_t)index.width);
        for (int32_t r = 0; r < count; ++r) {
            ComposeRows(index, background, y0 + r, 1, line.data());
            PackPixels(line.data(), line.size(), colour, out + (size_t)r * rowBytes);
        }
    };
}

#endif
