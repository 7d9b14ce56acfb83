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
#include "band_plan.h"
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
constexpr int16_t kPictureOk = kZavOk;
constexpr int16_t kPictureNoContext = kZavNoContext;
constexpr int16_t kPictureWrongState = kZavWrongState;
constexpr int16_t kPictureBadArgument = kZavBadArgument;
constexpr int16_t kPictureNoMemory = kZavNoMemory;

enum class OutputState : uint8_t { Created, Open, Started, Finished, Closed };

// How the open image is recorded, from its own parallelogram: bands placed
// on their own points (axis-aligned, or a quarter turn with the pixels
// turned here), resampled into upright device pixels (any other turn or a
// shear), or nothing (a parallelogram of no area).
enum class ImageLayout : uint8_t { Aligned, QuarterTurn, Resampled, Empty };

// An axis-aligned or quarter-turned image whose bands arrive as its rows (top
// first, contiguous, each starting where the one before ended and as wide as
// the image) is recorded as one STRETCHDIBITS holding the whole image: hosts
// draw one bitmap, so no band edge shows when they scale it. The record is
// appended when the first rows come (or are targeted) and its rows are filled
// as the bands arrive. A band that does not continue the image ends the
// gathering: the rows so far stay as one record, the rest go band by band.
struct GatheredImage {
    bool active = false;     // the open image's bands are gathered
    bool appended = false;   // its record is in the block, at start
    // The DIB rows are the source rows in their order, uncut and unturned,
    // so rows can be targeted and written in place.
    bool plain = false;
    BandPlan plan;           // the whole image as one bitmap
    int32_t width = 0, rows = 0;
    int64_t lines = 0;       // DIB rows (or columns, when turned) the source rows run across
    uint64_t start = 0;
    uint64_t pixels = 0;     // offset of the DIB's pixel bytes in the block
    uint32_t stride = 0;
    uint64_t recordBytes = 0;
    uint64_t headerBytes = 0;   // all of the record but the pixel rows
    int32_t rowsDone = 0;       // source rows recorded
    int32_t rowsTargeted = 0;   // source rows whose place was handed out
    DevicePoint next = {0, 0};  // where the next band must start
    DevicePoint u = {0, 0};     // the image's row vector, every band's too
};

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
    GatheredImage gathered;      // the open image, while its bands are gathered
    bool stretchModeSet = false; // HALFTONE and the brush origin recorded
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
// Gathering (image_record.cpp). Begins gathering the image just begun on
// corners when its layout allows (nothing is recorded yet).
void BeginGatheredImage(PictureContext* picture, const DevicePoint corners[3]);
// A band of the gathered image: recorded into its bitmap when it continues
// the image (*taken set), else the gathering ends (the rows so far kept as
// one record) and the caller records the band on its own.
int16_t GatherBand(PictureContext* picture, const DevicePoint corners[3], int32_t rowCount, const uint8_t* rows,
                   bool* taken);
// Ends the gathering: an image short of rows keeps the rows it has as one
// smaller record (none for no rows). While the image goes on (its later
// bands recorded on their own), rows handed out past the ones recorded lose
// the picture: they may still be written where later records go. False
// when the picture is lost.
bool EndGathering(PictureContext* picture, bool imageGoesOn);
// What the picture holds now as the size prediction counts it: the gathered
// image's record header and the rows recorded so far (the rows to come are
// the bands' own), or the whole record when its rows cannot be targeted.
uint64_t GatheredLogicalSize(const PictureContext* picture);
// Bytes a band of the gathered image adds to the prediction: its pixel rows
// when rows can be targeted, else 0 (the record is counted whole).
uint64_t GatheredBandBytes(const PictureContext* picture, int32_t rowCount);
// In-place rows of a plain gathered image: the band on corners of rowCount
// rows that starts ahead bytes (as GatheredBandBytes counts them) after what
// the picture holds. False (nothing handed out) when it cannot have them.
bool TargetGatheredRows(PictureContext* picture, const DevicePoint corners[3], int32_t rowCount, uint64_t ahead,
                        uint8_t** top, int32_t* rowStep, uint64_t* bytes);
// Records such a band, its pixels written at its target. 23 when it was not
// targeted or does not continue the image.
int16_t CommitGatheredRows(PictureContext* picture, const DevicePoint corners[3], int32_t rowCount);
// The block range of the gathered rows ahead bytes on, bytes long (for the
// page hint); false when there is none.
bool GatheredRowRange(const PictureContext* picture, uint64_t ahead, uint64_t bytes, uint64_t* from, uint64_t* to);

// The layout a parallelogram (corners 0 top-left, 1 bottom-right, 2 top-right) asks for.
ImageLayout LayoutOf(const DevicePoint corners[3]);

#endif
