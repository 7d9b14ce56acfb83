// The command-line host's metafile player: reads an enhanced metafile from
// memory and plays the records the picture recorder writes (bitmaps, clip
// paths, saved states, world transforms) onto cairo, to an image surface or to
// PNG, PDF and SVG files. Every record size and offset is checked first, so a
// hostile metafile is refused or skipped, never followed out of its buffer.
#ifndef FPXCONV_EMF_PLAYER_H
#define FPXCONV_EMF_PLAYER_H

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct EmfInfo {
    int32_t boundsLeft, boundsTop, boundsRight, boundsBottom;   // device units, inclusive
    int32_t frameLeft, frameTop, frameRight, frameBottom;       // 0.01 mm
    int32_t width, height;                                      // pixels covered by the bounds (0 when empty)
    uint32_t records;
};

// Reads the header. False (with a reason in error) when the bytes are no
// metafile this player can use.
bool ReadEmfInfo(const uint8_t* emf, size_t size, EmfInfo* info, std::string* error);

// Plays the records onto cr in device units, the bounds' top-left corner at
// user-space (0, 0) of cr's current transform. Records it does not know are
// skipped by their size; malformed ones are skipped or end the play. False
// when the header cannot be read.
bool PlayEmf(cairo_t* cr, const uint8_t* emf, size_t size, std::string* error);

// Renders the metafile at one pixel per device unit into an ARGB32 surface of
// the bounds' size, white or transparent behind. Null on failure; the caller
// destroys the surface.
cairo_surface_t* RenderEmfToImage(const uint8_t* emf, size_t size, bool whiteBackground, std::string* error);

// The same as pixels: width x height values 0xAARRGGBB (premultiplied, as
// cairo keeps them), top row first.
bool RenderEmfToPixels(const uint8_t* emf, size_t size, bool whiteBackground, int32_t* width, int32_t* height,
                       std::vector<uint32_t>* pixels, std::string* error);

// Files: PNG at one pixel per device unit; PDF and SVG with the page size
// taken from the frame (0.01 mm), or from the bounds at 96 pixels per inch
// when the frame is empty.
bool WriteEmfAsPng(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsPdf(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsSvg(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);

#endif
