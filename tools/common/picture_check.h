// Whether a finished metafile holds an image, for the hosts that must not
// report success for a picture that shows nothing (fpxconv, the GdkPixbuf
// loader).
#ifndef FPX_TOOLS_PICTURE_CHECK_H
#define FPX_TOOLS_PICTURE_CHECK_H

#include <cstddef>
#include <cstdint>

// True when the metafile's records (walked by their sizes, within size bytes)
// hold at least one image band record with pixels that lands within the
// picture's bounds.
bool MetafileHoldsImage(const uint8_t* bytes, size_t size);

#endif
