// Enhanced-metafile record types the picture recorder writes, shared by the
// recorder (support/picture), the command-line host's player
// (tools/fpxconv/emf_player.cpp) and the tests' metafile parser. C++ only.
#ifndef EMF_RECORDS_H
#define EMF_RECORDS_H

#include <cstdint>

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrPolygon = 3;
constexpr uint32_t kEmrSetBrushOrgEx = 13;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmrSetStretchBltMode = 21;
constexpr uint32_t kEmrSaveDc = 33;
constexpr uint32_t kEmrRestoreDc = 34;
constexpr uint32_t kEmrSetWorldTransform = 35;
constexpr uint32_t kEmrModifyWorldTransform = 36;
constexpr uint32_t kEmrBeginPath = 59;
constexpr uint32_t kEmrEndPath = 60;
constexpr uint32_t kEmrSelectClipPath = 67;
constexpr uint32_t kEmrStretchDiBits = 81;
constexpr uint32_t kEmrPolygon16 = 86;

// EMR_SETSTRETCHBLTMODE value: hosts that scale a bitmap smooth it.
constexpr uint32_t kStretchHalftone = 4;

#endif
