// PNG's row filters for the encoder: each row takes the filter whose output
// has the smallest sum of its bytes taken as signed values (the heuristic of
// libpng and Pillow), computed sixteen bytes at a time where SSE2 is there;
// the portable version gives the same bytes and stays for the tests.
#ifndef FPXCONV_PNG_FILTERS_H
#define FPXCONV_PNG_FILTERS_H

#include <cstddef>
#include <cstdint>

// Filters one row of n bytes (bpp bytes per pixel, 1 to 4) into out[0] (the
// filter type) and out[1..n]; prev is the row above (zeros for the first).
// Not adaptive: filter 0. scratch holds 4 n bytes.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, int bpp, bool adaptive, uint8_t* out,
               uint8_t* scratch);
void FilterRowPortable(const uint8_t* row, const uint8_t* prev, size_t n, int bpp, bool adaptive, uint8_t* out,
                       uint8_t* scratch);

#endif
