// Sharpen and blur: the row assembly out of a strip of tiles, the window that
// carries rows from one tile row to the next and replicates the image's top
// and bottom rows, and the four kernels.
#ifndef FPX_RENDER_FILTER_H
#define FPX_RENDER_FILTER_H

#include <cstdint>
#include "fpx/render_request.h"

// One tile row held as tilesAcross slots of tileBytes side by side, each
// tileHeight rows of tileWidth pixels without padding.
struct StripLayout {
    const uint8_t* strip;
    int32_t tilesAcross;
    int32_t tileWidth;
    int32_t tileBytes;
    int32_t width;            // image width in pixels
    int32_t bytesPerPixel;
};

// Assembles strip rows first .. first + count - 1 into output rows of
// rowStride bytes: width pixels each; the padding after them is not written.
void AssembleRows(const StripLayout* layout, int32_t first, int32_t count, uint8_t* out, int32_t rowStride);

// The window of the filter stage. window and output hold (tileHeight + 9)
// rows of rowStride bytes, carry 6 rows: up to six rows of context carried
// over, a full tile row and three copies of the image's last row below it.
struct FilterStage {
    uint8_t* window;
    uint8_t* output;
    uint8_t* carry;
    int32_t rowStride;
    int32_t carried;          // rows held in carry; -1 before the first tile row
    int32_t bytesPerPixel;
    int32_t width;
    int32_t rowPad;
    float filterValue;
    const ViewParams* view;
};

// The rows a filter stage finishes when rows more image rows come in (last:
// they end the image), carried being the rows it holds back (-1 before the
// first tile row); carried is updated. RunFilterStage counts with it.
int32_t FinishedFilterRows(int32_t* carried, int32_t rows, int32_t last);

// Takes the rows image rows of the next tile row from the strip (last: nonzero
// for the image's last tile row) and leaves the finished rows, in image order,
// at the start of output; answers how many. Over a whole image every row is
// finished exactly once.
int32_t RunFilterStage(FilterStage* stage, const StripLayout* layout, int32_t rows, int32_t last);

// Filters window positions 3 .. rows - 4 into output rows 0 .. rows - 7.
void FilterBand(int32_t bytesPerPixel, float filterValue, int32_t width, int32_t rowPad, int32_t rows,
                const ViewParams* view, const uint8_t* window, uint8_t* output);
void BlurRgb(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
             uint8_t* output);
void BlurGrey(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
              uint8_t* output);
void SharpenRgb(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
                uint8_t* output);
void SharpenGrey(int32_t width, int32_t rowPad, int32_t rows, const ViewParams* view, const uint8_t* window,
                 uint8_t* output);
// Copies the rowStride bytes at row into each of the count rows that follow it.
void ReplicateRows(uint8_t* row, int32_t rowStride, int32_t count);

#endif
