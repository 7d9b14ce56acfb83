// fpxconv's PNG encoder: 8-bit grey, grey with alpha, RGB or RGBA rows with
// PNG's adaptive row filters, deflated in independent chunks of rows on
// several threads and joined into one zlib stream (each chunk made to end on
// a byte boundary with an empty stored block, the checksums combined),
// written as it goes; the same zlib stream alone for PDF's image data.
#ifndef FPXCONV_PNG_WRITER_H
#define FPXCONV_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class PngColour { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

// libdeflate level 2 by measurement (4096 x 3072 photo-like picture, one
// thread, deflate alone): 11.56 MB in 303 ms, where level 1 gave 12.37 MB in
// 155 ms (more than Pillow's level 6, 12.12 MB), level 3 11.42 MB in 380 ms
// and zlib's level 3 12.03 MB in 734 ms.
constexpr int kPngDefaultLevel = 2;

int PngChannels(PngColour colour);

// Fills count rows from row y0, each width * channels bytes, one after the
// other at out. Called from several threads at once for different rows.
using PngRows = std::function<void(int32_t y0, int32_t count, uint8_t* out)>;

struct PngSettings {
    int level = kPngDefaultLevel;   // 0 (stored, no row filters) .. 9
    int threads = 0;                // 0: one per core, at most 16
    // Ancillary chunks (type, data) written after IHDR in this order, before
    // the image data; not owned.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>* chunks = nullptr;
    // The picture's physical size in metres; pHYs when both are positive.
    double widthMetres = 0, heightMetres = 0;
    // Told the rows written so far after each chunk.
    std::function<void(int32_t rowsWritten)> progress;
};

// Takes the bytes in order; false (with the reason) stops the writer.
using ByteSink = std::function<bool(const uint8_t* data, size_t size, std::string* error)>;

bool WritePng(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error);
bool WritePng(const ByteSink& out, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error);

// The filtered rows as one zlib stream, handed over in pieces in order (the
// first begins with the header, the last ends with the checksum); progress
// is told the rows done after each piece. The bytes depend on the rows and
// the level only, never on the threads.
using DeflatePiece = ByteSink;
bool DeflateRows(int32_t width, int32_t height, int channels, const PngRows& rows, int level, int threads,
                 const DeflatePiece& piece, const std::function<void(int32_t)>& progress, std::string* error);

// count pixels 0xAARRGGBB (not premultiplied) packed into colour's layout.
void PackPixels(const uint32_t* in, size_t count, PngColour colour, uint8_t* out);
// The layout for pixels that are all grey or not, with an alpha channel or not.
PngColour PngColourFor(bool grey, bool alpha);

// Writes all bytes to fd; false with the reason.
bool WriteAllBytes(int fd, const void* data, size_t size, std::string* error);

#endif
