// Private helpers of the import entry points (src/host/entry_points.cpp),
// declared here so that their tests can reach them.
#ifndef FPX_HOST_ENTRY_POINTS_H
#define FPX_HOST_ENTRY_POINTS_H

#include <cstdint>

// Units per inch for a picture whose output gave none: the larger side of the
// bounding box divided by 5 (computed without overflow for any box).
int32_t DefaultUnitsPerInch(int32_t left, int32_t top, int32_t right, int32_t bottom);

#endif
