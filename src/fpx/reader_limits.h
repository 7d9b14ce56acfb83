// Bounds the document reader puts on counts and numbers taken from a file, so
// that names stay well formed, allocations stay sane and loops end.
#ifndef FPX_FPX_READER_LIMITS_H
#define FPX_FPX_READER_LIMITS_H

#include <cstdint>

// Highest image object number searched downward: "Data Object %06d" holds
// six digits; a file naming a higher one is searched from here.
constexpr int32_t kMaxImageObjects = 999999;
// Highest resolution number: "Resolution %04d" keeps four digits; a higher
// count is taken as this one.
constexpr int32_t kMaxResolutionNumber = 9999;
// A tile names its JPEG table set with one byte, so no file needs more sets;
// a higher count reads these.
constexpr int32_t kMaxTableSets = 255;
// Tiles in one tile table (4M tiles of 64 x 64 are 16 gigapixels).
constexpr int32_t kMaxTiles = 1 << 22;
// Channels a resolution's colour description may give.
constexpr int32_t kMaxChannels = 4;
// Widest and tallest tile the filter renders.
constexpr int32_t kMaxTileSide = 8192;
// Stored resolutions listed for a host choosing among them (the pixel budget,
// the desktop loader's sizes): every real pyramid has far fewer levels.
constexpr int32_t kMaxListedResolutions = 32;

#endif
