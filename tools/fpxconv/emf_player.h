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
#include <functional>
#include <string>
#include <vector>

struct EmfInfo {
    int32_t boundsLeft, boundsTop, boundsRight, boundsBottom;   // device units, inclusive
    int32_t frameLeft, frameTop, frameRight, frameBottom;       // 0.01 mm
    int32_t width, height;                                      // pixels covered by the bounds (0 when empty)
    uint32_t records;
};

// Told the share of the records played so far (0..1), now and then.
using PlayProgress = std::function<void(double)>;

// The source rectangle of a STRETCHDIBITS record's DIB (8-bit with a colour
// table or 24-bit, bottom-up or top-down), checked against the record.
struct DibView {
    const uint8_t* bits = nullptr;
    const uint8_t* colours = nullptr;
    uint32_t colourCount = 0;
    uint16_t bitCount = 0;
    bool topDown = false;
    int32_t rows = 0;
    uint64_t stride = 0;
    int64_t x0 = 0, y0 = 0;
    int32_t outWidth = 0, outHeight = 0;   // the source rectangle's size

    // False when the DIB is malformed or of a kind the player does not draw.
    bool Init(const uint8_t* rec, uint32_t size, int32_t xSrc, int32_t ySrc, int32_t cxSrc, int32_t cySrc);
    // count pixels from column from of row y of the rectangle, as 0xFFRRGGBB.
    void Row(int32_t y, int32_t from, int32_t count, uint32_t* out) const;
    // True when every pixel is grey (R = G = B).
    bool Grey() const;
};

// A band drawn one to one at (x, y) of the picture (the bounds' top-left at 0, 0).
struct Band {
    DibView dib;
    int64_t x = 0, y = 0;
};

// The bands of a picture made only of bitmaps drawn one to one, with no
// transform and no clip (what the filter records for an untransformed
// image), in the order they are drawn; false when the picture needs the
// player (or has no header or size).
bool CollectBands(const uint8_t* emf, size_t size, EmfInfo* info, std::vector<Band>* bands);

// Reads the header. False (with a reason in error) when the bytes are no
// metafile this player can use.
bool ReadEmfInfo(const uint8_t* emf, size_t size, EmfInfo* info, std::string* error);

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

// Files: PNG at one pixel per device unit; PDF with the page size taken from
// the frame (0.01 mm), or from the bounds at 96 pixels per inch when the
// frame is empty; SVG with one user unit per pixel on a page sized in pixels,
// drawn without smoothing.
bool WriteEmfAsPng(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsPdf(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);
bool WriteEmfAsSvg(const uint8_t* emf, size_t size, const char* path, bool whiteBackground, std::string* error);

enum class VectorKind { Pdf, Svg };
// PDF or SVG through cairo's stream output.
bool WriteEmfAsVector(const uint8_t* emf, size_t size, VectorKind kind, cairo_write_func_t write, void* closure,
                      bool whiteBackground, std::string* error, const PlayProgress* progress = nullptr);

#endif
