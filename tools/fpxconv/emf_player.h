// The command-line host's metafile player: reads an enhanced metafile from
// memory and plays the records the picture recorder writes (bitmaps, clip
// paths, saved states, world transforms) onto cairo, to an image surface or to
// PNG, PDF and SVG files. Every record size and offset is checked first, so a
// hostile metafile is refused or skipped, never followed out of its buffer.
#ifndef FPXCONV_EMF_PLAYER_H
#define FPXCONV_EMF_PLAYER_H

#include <cairo.h>

#include "emf_bands.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Told the share of the records played so far (0..1), now and then.
using PlayProgress = std::function<void(double)>;

// Plays the records onto cr in device units, the bounds' top-left corner at
// user-space (0, 0) of cr's current transform. Records it does not know are
// skipped by their size; malformed ones are skipped or end the play. False
// when the header cannot be read.
bool PlayEmf(cairo_t* cr, const uint8_t* emf, size_t size, std::string* error,
             const PlayProgress* progress = nullptr);

// Renders the metafile at one pixel per device unit into an ARGB32 surface of
// the bounds' size, white or transparent behind. Null on failure; the caller
// destroys the surface.
cairo_surface_t* RenderEmfToImage(const uint8_t* emf, size_t size, bool whiteBackground, std::string* error,
                                  const PlayProgress* progress = nullptr);

// The same as pixels: width x height values 0xAARRGGBB (premultiplied, as
// cairo keeps them), top row first.
bool RenderEmfToPixels(const uint8_t* emf, size_t size, bool whiteBackground, int32_t* width, int32_t* height,
                       std::vector<uint32_t>* pixels, std::string* error);

// Files: PNG at one pixel per device unit; PDF with the page sized from the
// bounds at 96 pixels per inch; SVG with one user unit per pixel on a page
// sized in pixels, drawn without smoothing.
bool WriteEmfAsPng(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsPdf(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsSvg(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);

enum class VectorKind { Pdf, Svg };
// The document's metadata for PDF's information dictionary (UTF-8 text,
// empty: none) and the elements placed first inside SVG's root (ready XML).
struct VectorMetadata {
    std::string title, author, subject, keywords, creator;
    std::string svgElements;
};
// PDF or SVG through cairo's stream output.
bool WriteEmfAsVector(const uint8_t* emf, size_t size, VectorKind kind, cairo_write_func_t write, void* closure,
                      bool whiteBackground, std::string* error, const PlayProgress* progress = nullptr,
                      const VectorMetadata* metadata = nullptr);

#endif
