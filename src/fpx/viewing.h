// Viewing parameters: defaults, the stored transform and the filter kernel.
#ifndef FPX_FPX_VIEWING_H
#define FPX_FPX_VIEWING_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/render_request.h"

void InitViewParams(ViewParams* view);
void ReadTransform(ZavHandle root, int32_t transformNumber, ViewParams* view);
void DeriveKernel(ViewParams* view);

#endif
