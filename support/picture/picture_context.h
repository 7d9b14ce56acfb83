// The picture context behind the recorder's handles: output state, frame and
// units, palette, the open image and clip path, the pending status, and the
// metafile bytes being recorded. Shared by recorder.cpp and bands.cpp.
#ifndef ZAV_PICTURE_CONTEXT_H
#define ZAV_PICTURE_CONTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include <zavpic32.h>

#include "../handles.h"
#include "emf_writer.h"
#include "resample.h"

// Statuses answered by the picture operations (16-bit, 0 = success). They are
// chosen from the filter's status table, so each maps to a filter code:
//   21 no such picture context (null, stale or foreign handle)    -> 12
//   22 the call does not fit the context's state (no output open,
//      rows with no image begun, a path call out of order, ...)    -> 12
//   23 an argument is out of range (size, depth, point count,
//      palette range, a coordinate that leaves 32-bit space)       -> 12
//  300 the picture cannot be held (out of memory, or the metafile
//      would pass 1 GiB); the picture is lost and no metafile is
//      handed over at ClosePictureOutput                           -> 27
constexpr int16_t kPictureOk = 0;
constexpr int16_t kPictureNoContext = 21;
constexpr int16_t kPictureWrongState = 22;
constexpr int16_t kPictureBadArgument = 23;
constexpr int16_t kPictureNoMemory = 300;

enum class OutputState : uint8_t { Created, Open, Started, Finished, Closed };

// How the open image is recorded, from its own parallelogram: bands placed
// on their own points (axis-aligned, or a quarter turn with the pixels
// turned here), resampled into upright device pixels (any other turn or a
// shear), or nothing (a parallelogram of no area).
enum class ImageLayout : uint8_t { Aligned, QuarterTurn, Resampled, Empty };

struct PictureContext final : HandleObject {
    int32_t flags = 0;
    OutputState state = OutputState::Created;
    HostCallbackRecord* callbacks = nullptr;
    HGLOBAL libraryHandle = 0;   // the host's option block, as given
    std::string outputName, outputDriver, pictureName;
    std::string texts[3];

    // Recorded state with no visible effect in the metafile.
    int32_t color[3] = {0, 0, 0};
    int32_t settings[3] = {0, 0, 0};
    int16_t window[4] = {0, 0, 0, 0};
    int32_t windowMode = 0;
    int32_t placement[4] = {0, 0, 0, 0};
    bool bodyOpen = false;

    // Frame as given (the callback record gets it unchanged) and normalised.
    bool frameSet = false;
    bool frameFromImage = false;   // no frame was set: the first image's extent
    int32_t frameGiven[4] = {0, 0, 0, 0};
    int64_t frameMinX = 0, frameMinY = 0, frameMaxX = 0, frameMaxY = 0;

    bool unitsSet = false;
    double millimetresPerUnit = 25.4 / 96.0;

    // 256 palette entries as blue, green, red, 0 (the DIB colour-table order).
    uint8_t palette[256][4];

    // The clip path under construction and the saved DC levels to restore.
    bool inPath = false;
    bool pathClosed = false;
    std::vector<std::vector<DevicePoint>> pathPolygons;
    int32_t savedLevels = 0;
    // The selected clip until the image ends: a rectangle on whole device
    // pixels cuts the bands (no clip path is recorded for it); any other
    // outline is a clip path, whose polygons the resampler also keeps to.
    bool clipCut = false;
    DeviceRect clipRect = {0, 0, 0, 0};
    std::vector<std::vector<DevicePoint>> clipPolygons;

    // The open image.
    bool imageOpen = false;
    int32_t imageWidth = 0;
    int32_t imageRows = 0;
    int32_t imageBits = 0;       // 8 or 24
    ImageLayout imageLayout = ImageLayout::Aligned;
    ResampledImage resampled;    // the open image when it is resampled

    // Pending status (first failure wins until it is read) and the sticky loss.
    bool pending = false;
    uint16_t pendingValues[2] = {0, 0};
    bool lost = false;

    EmfWriter emf;

    PictureContext();
};

// Records status as pending unless one already is; answers it.
int16_t NotePictureStatus(PictureContext* picture, int16_t status);

// Picture coordinates (y up) to device units (y down, origin at the frame's
// top-left corner). Answers false when the result leaves 32-bit space.
bool PictureToDevice(const PictureContext* picture, const PicturePoint& p, DevicePoint* out);

// Records one band of rows of an axis-aligned or quarter-turned image on the
// band's parallelogram points (device units) as a plain STRETCHDIBITS (pixels
// turned and mirrored here, cut to a rectangular clip). The image's layout
// decides the band's orientation, so a band whose truncated points lean by a
// unit is still placed upright. rows holds rowCount rows of the input stride
// for width pixels of bits 8/24.
int16_t RecordBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
                   const uint8_t* rows);
// For a band RecordBand would record as its rows come (aligned layout, no
// mirror, no cut, of some area), ahead bytes after what the picture holds
// now and inside its reserved block: where the band's DIB pixels lie (*top
// the band's top row, *rowStep bytes to the row below it, negative as DIB
// rows run bottom-up) and the bytes of its record. The block is pinned from
// then on. False, with nothing handed out, for any other band, a lost
// picture or a block not reserved or too small.
bool TargetPlainBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount,
                     uint64_t ahead, uint8_t** top, int32_t* rowStep, uint64_t* bytes);
// Records such a band, its pixels written in place already: RecordBand
// without the pixel copy (the rows' padding is cleared). Refused (23) for a
// band that is not plain or a block never pinned.
int16_t RecordPlacedBand(PictureContext* picture, const DevicePoint corners[3], int32_t width, int32_t rowCount);
// The bytes RecordBand appends for such a band at bits 8 or 24 under layout
// (Aligned or QuarterTurn) and the cut (null: none); 0 for a band of no area,
// one the cut leaves nothing of, or one it refuses.
uint64_t BandBytes(const DevicePoint corners[3], int32_t width, int32_t rowCount, int32_t bits, ImageLayout layout,
                   const DeviceRect* cut);
// The layout a parallelogram (corners 0 top-left, 1 bottom-right, 2 top-right) asks for.
ImageLayout LayoutOf(const DevicePoint corners[3]);

#endif
