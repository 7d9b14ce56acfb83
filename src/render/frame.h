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
// Completes the view, then sends the frame, the units, the window, the body
// start and the image placement to the picture.
void PlacePicture(FilterSetup* setup, RenderRequest* request, int32_t width, int32_t height,
                  double millimetresPerPixel);

#endif
