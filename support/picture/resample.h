// Turned and sheared images as upright device pixels: the plan of the device
// rows an image's parallelogram covers, the source rows held for bilinear
// resampling, and the one-row STRETCHDIBITS runs written as their rows arrive.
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
    // Progress: the next device row in writing order, source rows received,
    // the held source rows (firstHeld onward), the bytes planned and written.
    int64_t nextIndex = 0;
    int32_t rowsReceived = 0;
    int32_t firstHeld = 0;
    std::deque<std::vector<uint8_t>> held;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t plannedBytes = 0;
    uint64_t writtenBytes = 0;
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

#endif
