// The render driver: tile rows into picture bands.
#ifndef FPX_RENDER_RENDER_DRIVER_H
#define FPX_RENDER_RENDER_DRIVER_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/render_request.h"
#include "jpeg/jpeg.h"

struct FilterSetup;

// stream: "Subimage 0000 Data" at 28, big-endian. tableSets: tableSetCount
// entries. Answers 0, 14, 27, 61 (and -23 for an image it cannot lay out).
int32_t RenderImage(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                    FilterSetup* setup);

// The metafile bytes the last RenderImage on this thread predicted before
// its first tile (the recorder's own arithmetic; a refused picture may stop
// counting once past the limit), -1 when it predicted nothing.
int64_t LastPredictedPictureBytes();

// What the last RenderImage on the calling thread used: the threads that
// decoded its tiles (1 on the serial path) and the tile rows they decoded
// together (a row read again serially is not counted).
struct RenderThreadUse {
    int32_t threads;
    int32_t parallelRows;
};
RenderThreadUse LastRenderThreadUse();

#endif
