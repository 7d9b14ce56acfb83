// The render stage's one output: a record of functions that measure and take
// an image's finished rows. The picture sink hands them to the picture
// recorder, which keeps the in-place writing and its byte arithmetic; a test
// may record them.
#ifndef FPX_RENDER_IMAGE_SINK_H
#define FPX_RENDER_IMAGE_SINK_H

#include <cstdint>
#include <zavpic32.h>

#include "render/placement.h"

struct FilterSetup;

// Rows are image rows counted from the top edge: a band whose top is bandTop
// (the image's height for its first row, counting down) holds rows rows of
// rowStride bytes, top row first, in the picture's pixel order.
// How an image starts: where it is placed, the view whose region of
// interest it is cut to (null: no outline), and the palette of an 8-bit
// image (256 red, green, blue triples; null for colour).
struct ImageStart {
    const ImagePlacement* placement;
    const ViewParams* clipView;
    const uint8_t* palette;
};

struct ImageSink {
    void* context;
    // Once, before any rows; answers the bytes the output held before the
    // image itself began (so that an image that adds none can be told).
    int64_t (*beginImage)(void* context, const ImageStart* start);
    // The size prediction, after beginImage and before the first band. The
    // bytes the output holds now with what closing it adds; the bytes a band
    // will add when committed (0 for one counted whole by heldBytes or that
    // records nothing); a hint that the whole output will come to bytes.
    int64_t (*heldBytes)(void* context);
    int64_t (*measureRows)(void* context, int32_t bandTop, int32_t rows);
    void (*reserveBytes)(void* context, int64_t bytes);
    // Where the band's pixels may be written in place, ahead bytes after what
    // the sink holds (the bands before it that are not committed yet); false
    // when it has no such place (the band is then committed with its bytes).
    bool (*targetRows)(void* context, int64_t ahead, int32_t bandTop, int32_t rows, ZavBandTarget* target);
    // A hint: bytes of room from ahead bytes on will be targeted soon.
    void (*prepareRows)(void* context, int64_t ahead, int64_t bytes);
    // The band, from bytes, or written at its target when bytes is null.
    void (*commitRows)(void* context, int32_t bandTop, int32_t rows, const uint8_t* bytes);
    // percent of the image done; nonzero when the import is to stop.
    int32_t (*progress)(void* context, int32_t percent);
    // The image ends (also after a failure, when it began).
    void (*endImage)(void* context);
};

// The picture sink's state: the placement it records with and the setup
// whose host hears progress.
struct PictureSinkContext {
    const ImagePlacement* placement;
    FilterSetup* setup;
};

// The sink over the picture recorder and the host's progress callback.
ImageSink PictureSink(PictureSinkContext* context);

#endif
