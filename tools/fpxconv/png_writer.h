// fpxconv's PNG encoder: 8-bit grey, grey with alpha, RGB or RGBA rows with
// PNG's adaptive row filters, deflated in independent chunks of rows on
// several threads and joined into one zlib stream (each chunk ends on a byte
// boundary with a sync flush, the checksums combined), written as it goes.
#ifndef FPXCONV_PNG_WRITER_H
#define FPXCONV_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class PngColour { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

// Level 3 by measurement (4096 x 3072 photo-like picture, 15 cores): 12.0 MB in
// 0.21 s, where level 6 gave 12.1 MB in 0.47 s and level 1 13.5 MB in 0.20 s; the
// adaptive row filters leave little for the slower levels to find.
constexpr int kPngDefaultLevel = 3;

int PngChannels(PngColour colour);

// Fills count rows from row y0, each width * channels bytes, one after the
// other at out. Called from several threads at once for different rows.
using PngRows = std::function<void(int32_t y0, int32_t count, uint8_t* out)>;

struct PngSettings {
    int level = kPngDefaultLevel;   // zlib level 0..9
    int threads = 0;                // 0: one per core, at most 16
    // Ancillary chunks (type, data) written after IHDR in this order, before
    // the image data; not owned.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>* chunks = nullptr;
    // The picture's physical size in metres; pHYs when both are positive.
    double widthMetres = 0, heightMetres = 0;
    // Told the rows written so far after each chunk.
    std::function<void(int32_t rowsWritten)> progress;
};

bool WritePng(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error);

// count pixels 0xAARRGGBB (not premultiplied) packed into colour's layout.
void PackPixels(const uint32_t* in, size_t count, PngColour colour, uint8_t* out);
// The layout for pixels that are all grey or not, with an alpha channel or not.
PngColour PngColourFor(bool grey, bool alpha);

// Writes all bytes to fd; false with the reason.
bool WriteAllBytes(int fd, const void* data, size_t size, std::string* error);

#endif
