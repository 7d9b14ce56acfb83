// Reading FlashPix property values through the support library's stream API,
// for the hosts that describe a file before or beside an import (fpxconv's
// --info, the GdkPixbuf loader's size request). The rules are the import's:
// the last entry of an id counts, and the image object is searched as the
// import searches it.
#ifndef FPX_TOOLS_PROPERTY_READER_H
#define FPX_TOOLS_PROPERTY_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zavpic32.h>

// The tools' resolution value for stored resolution N: kFpxStoredResolution
// + N (0, 1 and 2 are the filter's smallest, middle and full size). Handed to
// the filter as its stored-resolution option.
constexpr int32_t kFpxStoredResolution = 1000;

// The highest image object number an import searches from.
constexpr int32_t kMaxImageObject = 999999;

// Seeks to a position computed from file data, in 64 bits so that no sum
// overflows; false (no seek) when it lies outside 0..INT32_MAX.
bool SeekTo(ZavHandle stream, int64_t position);
// Value position of each id in the first section of a property-set stream
// (section offset + value offset + 4; 0 when absent), the last entry of an id
// winning.
void LocatePropertyPositions(ZavHandle stream, int n, const uint32_t* ids, int32_t* positions);
// The 32-bit value at position (a located one; 0 is absent): false when it
// cannot be read.
bool ReadLongAt(ZavHandle stream, int64_t position, uint32_t* value);
// The 32-bit value of property id in stream streamName of parent, fallback
// when the stream, the id or the value is missing.
int32_t PropertyLong(ZavHandle parent, const char* streamName, uint32_t id, int32_t fallback);
// The image object an import takes: the highest usable data object at or below
// the one Global Info names (kMaxImageObject at most), the first when none is.
int32_t ImportedImageObject(ZavHandle root);

// One stored resolution's size as its properties give it, and the pixels the
// import would decode for it: the larger of that size and its subimage
// header's (the render reads the header), so a hostile file cannot promise a
// small size and hold a huge one.
struct StoredSize {
    int32_t width = 0, height = 0;
    int64_t pixels = 0;
};
// Resolutions looked at: every real pyramid has far fewer levels.
constexpr uint32_t kMaxStoredLevels = 32;
// The stored sizes of every resolution of the imported image object, index 0
// the smallest; empty when they cannot be read, or when one is missing or not
// positive. The compound file is the one at path, or the memory image bytes
// when path is null.
std::vector<StoredSize> ReadStoredSizes(const char* path, const uint8_t* bytes, size_t size);
// The index of the stored resolution an import with resolution choice
// `choice` (a value of option escape 84; -1 the full size) takes of count.
int32_t ChosenLevel(int32_t choice, int32_t count);

#endif
