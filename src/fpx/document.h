// Document structure: the image object, its description and its JPEG table sets.
#ifndef FPX_FPX_DOCUMENT_H
#define FPX_FPX_DOCUMENT_H

#include <cstdint>
#include <zavpic32.h>
#include "fpx/image_lookup.h"
#include "jpeg/jpeg.h"

struct ImageDescription {
    int32_t highestResolution;   // stored resolution count - 1, at least 0
    int32_t fullWidth;
    int32_t fullHeight;
    HGLOBAL tableSetsHandle;     // movable block of tableSetCount JpegTableSet entries
    JpegTableSet* tableSets;     // locked while the import runs
    int32_t tableSetCount;       // entries, entry 0 always empty
};

// Opens the compound file held in a host's memory block: the block is locked
// for the open file (*memoryAddress holds the address, read by the support
// library until the file is closed; unlock the block after closing it). A
// failed open gives the lock back at once. 0 when nothing could be opened.
ZavHandle OpenFileImage(HGLOBAL block, void** memoryAddress);
// The resolution count (as the highest number, at least 0) and the full size
// of Image Contents, 640 x 480 unless both are stored.
void ReadImageSize(ZavHandle contents, int32_t* highestResolution, int32_t* fullWidth, int32_t* fullHeight);
// FindImageObject with the failure marked: 14 when no usable object exists.
// transformNumber may be null.
int32_t SelectImageObject(ZavHandle root, int32_t* objectNumber, int32_t* transformNumber);
// Opens Image Contents in the data object store, reads the description and
// parses the JPEG tables. On success *contents is the open stream (caller
// closes). On failure the description's table sets may exist and must be
// released with ReleaseImageDescription. Codes 14, 27, 21.
int32_t ReadImageDescription(ZavHandle store, ImageDescription* description, ZavHandle* contents);
// Frees every table block, then the table-set array. Safe on an empty description.
void ReleaseImageDescription(ImageDescription* description);

#endif
