// The picture's frame and placement, from the view and the chosen resolution.
#ifndef FPX_RENDER_FRAME_H
#define FPX_RENDER_FRAME_H

#include <cstdint>
#include "fpx/render_request.h"

struct FilterSetup;

// Display scale: millimetres per display pixel; 27 when no display context.
int32_t DisplayScale(double* millimetresPerPixel);
// Completes the view for a width x height resolution: aspect ratio and region
// width from the size when not given, translations from heights to pixels.
void CompleteView(ViewParams* view, int32_t width, int32_t height);
// Computes the frame rectangle (left, top, right, bottom) of a placement.
void ComputeFrame(const ViewParams* view, int32_t height, int32_t frame[4]);
// 27 for a frame the picture cannot hold: empty (a scale of 0), or a side
// whose size in hundredths of a millimetre leaves 32 bits (an absurd aspect
// ratio); else 0.
int32_t CheckFrame(const int32_t frame[4], double millimetresPerPixel);
// 27 for a placement that flattens the image to a line or a point (its frame
// or its placed image covers no pixel), with that failure detail reported.
int32_t RefusePlacementWithoutArea(FilterSetup* setup);
// Completes the view, then (27 and nothing sent when the frame has no area or
// CheckFrame refuses it) sends the frame, the units, the window, the body
// start and the image placement to the picture.
int32_t PlacePicture(FilterSetup* setup, RenderRequest* request, int32_t width, int32_t height,
                     double millimetresPerPixel);

#endif
