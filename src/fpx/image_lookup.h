// The lookups every reader of a document shares: which image object, which
// stored resolution a choice takes, and what a colour description holds.
// Reading only: no allocation and no failure marks (callers mark their own).
#ifndef FPX_FPX_IMAGE_LOOKUP_H
#define FPX_FPX_IMAGE_LOOKUP_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/reader_limits.h"
#include "fpx/render_request.h"

// Image object N (steps of the downward search from the highest number
// Global Info names) and transform number T (image object 1 only, else 0);
// 14 when Global Info is missing or no object is usable. transformNumber may
// be null.
int32_t FindImageObject(ZavHandle root, int32_t* objectNumber, int32_t* transformNumber);
// Opens "Data Object Store %06d" of image object n under the root; 0 when missing.
ZavHandle OpenObjectStore(ZavHandle root, int32_t n);
// Opens "Resolution %04d" of r in the data object store; 0 when r is out of
// range (four digits) or the storage is missing.
ZavHandle OpenResolution(ZavHandle store, int32_t r);
// The resolution number an import takes when the highest stored number is
// highest (0..kMaxResolutionNumber): with stored set (ImportOptions'
// storedResolution: 1 + N, 0 when not set) the number N, the highest when N
// is beyond it; else by resolutionChoice: 0 the smallest, 1 the middle,
// anything else the highest.
int32_t ChosenResolutionNumber(int32_t choice, int32_t stored, int32_t highest);

// A resolution's colour description as the import takes it.
struct ColourDescription {
    int32_t blobCount;         // the blob's first value
    int32_t claimedChannels;   // the channel count as stored, 0 for a negative one
    int32_t channelCount;      // 0..kMaxChannels, no more than the blob holds descriptors for
    int32_t descriptorsRead;   // descriptors the stream delivered (the others stay zero)
    ChannelDescriptor channels[kMaxChannels];
};
// Reads the description whose value lies at position of Image Contents (0:
// absent); false, with the description all zero, when it is absent or its
// three leading values cannot be read.
bool ReadColourDescription(ZavHandle contents, int32_t position, ColourDescription* description);

#endif
