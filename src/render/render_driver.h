// The render driver: one image from its tile table into the image sink.
#ifndef FPX_RENDER_RENDER_DRIVER_H
#define FPX_RENDER_RENDER_DRIVER_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/render_request.h"
#include "jpeg/jpeg.h"
#include "render/image_sink.h"
#include "render/row_scheduler.h"

struct FilterSetup;

// stream: "Subimage 0000 Data" at 28, big-endian. tableSets: tableSetCount
// entries. Answers 0, 14, 27, 61 (and -23 for an image it cannot lay out).
int32_t RenderImage(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                    FilterSetup* setup);

// The same into another sink than the picture's (the clip outline and the
// grey palette still go to the picture before the image begins).
int32_t RenderImageTo(ZavHandle stream, RenderRequest* request, JpegTableSet* tableSets, int32_t tableSetCount,
                      FilterSetup* setup, const ImageSink* sink);

// The metafile bytes the last RenderImage on this thread predicted before
// its first tile (the recorder's own arithmetic; a refused picture may stop
// counting once past the limit), -1 when it predicted nothing.
int64_t LastPredictedPictureBytes();

// What the last RenderImage on the calling thread used (row_scheduler.h).
RenderThreadUse LastRenderThreadUse();

#endif
