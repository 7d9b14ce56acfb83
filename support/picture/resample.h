// Turned and sheared images as upright device pixels: the plan of the device
// pixels an image's parallelogram covers, the source rows held for bilinear
// resampling, and the one bitmap on the covered pixels' box, drawn through a
// clip path that follows those pixels exactly, filled as the rows arrive.
#ifndef ZAV_PICTURE_RESAMPLE_H
#define ZAV_PICTURE_RESAMPLE_H

#include <cstdint>
#include <deque>
#include <vector>

struct PictureContext;

struct DevicePoint {
    int64_t x;
    int64_t y;
};

// A device rectangle, half-open: x in [left, right), y in [top, bottom).
struct DeviceRect {
    int64_t left, top, right, bottom;
};

// The clip a resampled image is drawn under: an optional rectangle and
// optional polygons (even-odd), both in device units. A device pixel is drawn
// only when its centre lies inside every clip given.
struct ResampleClip {
    bool hasRect = false;
    DeviceRect rect = {0, 0, 0, 0};
    std::vector<std::vector<DevicePoint>> polygons;
};

// A half-open run of device pixels [x0, x1) on one device row.
struct DeviceRun {
    int64_t x0, x1;
};

struct ResampledImage {
    // The image's parallelogram: p0 the top-left corner, u along a row
    // (width pixels), v down the image (rows rows), all in device units.
    int64_t p0x = 0, p0y = 0, ux = 0, uy = 0, vx = 0, vy = 0;
    int32_t width = 0, rows = 0, bits = 0;
    double uScale = 0.0, vScale = 0.0;   // width / (2 det), rows / (2 det)
    int64_t frameWidth = 0, frameHeight = 0;
    int64_t firstY = 0, lastY = -1;      // device rows the parallelogram can touch
    bool bottomUp = false;               // rows written from the bottom (the image's top row is lowest)
    ResampleClip clip;
    // The drawn pixels of every device row firstY..lastY (runs[rowStart[k] ..
    // rowStart[k + 1]) for row firstY + k), their box, and the outline of
    // them as polygons of x, y pairs: the clip path the bitmap is drawn through.
    std::vector<DeviceRun> runs;
    std::vector<uint32_t> rowStart;
    int64_t boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
    std::vector<std::vector<int32_t>> outline;
    // Where the box's DIB pixels lie in the block once its records are in.
    bool appended = false;
    uint64_t pixels = 0;
    uint32_t stride = 0;
    // Progress: the next device row in writing order, source rows received,
    // the held source rows (firstHeld onward), the bytes planned (all
    // recorded at once, when the box's records go in).
    int64_t nextIndex = 0;
    int32_t rowsReceived = 0;
    int32_t firstHeld = 0;
    std::deque<std::vector<uint8_t>> held;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t plannedBytes = 0;
};

// Sets the image up on its parallelogram under the clip and plans its bytes.
// False when the plan cannot be held.
bool BeginResampledImage(ResampledImage* image, const DevicePoint corners[3], int32_t width, int32_t rows,
                         int32_t bits, int64_t frameWidth, int64_t frameHeight, ResampleClip clip);

// Takes rowCount more source rows (stride bytes apart) and writes every device
// row that now has the rows it samples. kPictureOk or kPictureNoMemory (the
// picture is then lost).
int16_t ResampleRows(PictureContext* picture, ResampledImage* image, int32_t rowCount, const uint8_t* rows,
                     uint64_t stride);

// The bytes the image still has to write.
uint64_t ResampledBytesToCome(const ResampledImage* image);

// The image ends: device rows its source rows never reached are cleared, so
// no byte of the bitmap is left unwritten.
void EndResampledImage(PictureContext* picture, ResampledImage* image);

#endif
