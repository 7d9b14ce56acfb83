// What a host shows of a FlashPix file beside an import (fpxconv --info and
// its pixel budget, the desktop loader's sizes), read by the import's own
// lookups (fpx/image_lookup, fpx/property_set) and bounds (fpx/reader_limits).
// Values are reported as stored; a check the import makes is reported as
// passed or not, never replaced by a guess.
#ifndef FPX_FPX_FILE_FACTS_H
#define FPX_FPX_FILE_FACTS_H

#include <cstddef>
#include <cstdint>
#include <zavpic32.h>

#include "fpx/image_lookup.h"

// The tools' one value for a resolution: a resolutionChoice (0 the smallest,
// 1 the middle, 2 the full size) or kFpxStoredResolution + N for stored
// resolution N (fpxconv's --resolution N, the loader's levels), which they
// hand the filter as its stored-resolution option (escape 85).
constexpr int32_t kFpxStoredResolution = 1000;
// The resolution number the filter takes for such a value (see
// ChosenResolutionNumber) when the highest stored number is highest.
inline int32_t ChosenLevel(int32_t value, int32_t highest)
{
    return value >= kFpxStoredResolution ? ChosenResolutionNumber(2, value - kFpxStoredResolution + 1, highest)
                                         : ChosenResolutionNumber(value, 0, highest);
}

// The open document: its image object and what Image Contents says of it.
// Metadata read for a host (Summary Information, Image Info) is to be read
// here too, from root, by functions beside ReadResolutionFacts.
struct DocumentFacts {
    ZavHandle root;
    ZavHandle store;          // Data Object Store of imageObject, 0 when missing
    ZavHandle contents;       // its Image Contents, 0 when missing
    int32_t imageObject;      // the one an import takes, 1 when none is usable
    bool transform;           // image object 1 names a stored viewing transform that exists
    int32_t jpegTableSets;    // the stored count, 0 when absent
    int32_t resolutionCount;  // resolutions to look at: the stored count, 1 to kMaxResolutionNumber + 1
};
// Opens the root of an open compound file and reads the facts; false when
// the file has no root. Release with CloseDocumentFacts in every case.
bool OpenDocumentFacts(ZavHandle file, DocumentFacts* facts);
void CloseDocumentFacts(DocumentFacts* facts);

// One stored resolution as a host is shown it.
struct ResolutionFacts {
    int32_t width, height;    // as stored, 0 when absent
    int64_t headerPixels;     // its subimage header's width x height, 0 when not readable or not positive
    int32_t claimedChannels;  // the channel count as stored
    int32_t channels;         // the channels the import takes
    int32_t space;            // low six bits of the first channel's colour space, -1 when not read
    bool tilesChecked;        // tile sides and count hold and the whole table was read
    int32_t tileWidth, tileHeight, tileCount;
    int32_t raw, singleColour, jpeg, other;   // tiles of each compression
};
// Reads resolution r of the open document; false when its storage is missing.
bool ReadResolutionFacts(const DocumentFacts* facts, int32_t r, ResolutionFacts* resolution);

// One stored resolution's size, and the pixels an import would decode for it:
// the larger of that size and its subimage header's (the render reads the
// header), so a file cannot promise a small size and hold a huge one.
struct StoredSize {
    int32_t width, height;
    int64_t pixels;
};
// The stored sizes of every resolution of the imported image object, index 0
// the smallest, into levels (room for kMaxListedResolutions); 0 when they
// cannot be read, when there are more than that, or when a size is missing or
// not positive. The file is the one at path, or the memory image bytes when
// path is null.
int32_t ReadStoredSizes(const char* path, const uint8_t* bytes, size_t size, StoredSize* levels);

#endif
