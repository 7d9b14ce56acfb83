// What fpxconv and its drawing module share: the module's name and entry
// point, and the PNG settings an output's settings give.
#ifndef FPXCONV_DRAWN_OUTPUT_H
#define FPXCONV_DRAWN_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture_output.h"
#include "png_writer.h"

// Draws the metafile as format (an OutputFormat other than Emf) to fd; false
// with the reason in error.
extern "C" __attribute__((visibility("default"))) bool FpxconvDrawPicture(const uint8_t* emf, size_t size,
                                                                          int format, int fd,
                                                                          const PictureSettings* settings,
                                                                          std::string* error);
using DrawPictureFunction = bool (*)(const uint8_t*, size_t, int, int, const PictureSettings*, std::string*);

// Found beside the libraries, through fpxconv's run path.
constexpr char kDrawModuleName[] = "libfpxconv-draw.so";
constexpr char kDrawEntryName[] = "FpxconvDrawPicture";

// The rows as PNG, or as TIFF for that format.
inline bool WriteRaster(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
                        const PngSettings& png, bool tiff, const PictureSettings& settings, std::string* error)
{
    if (tiff)
        return WriteTiff(fd, width, height, colour, rows, settings.tiff, settings.reduced, error);
    return WritePng(fd, width, height, colour, rows, png, error);
}

inline PngSettings PngSettingsFor(const PictureSettings& settings, int32_t height)
{
    PngSettings png;
    png.level = settings.pngLevel >= 0 ? settings.pngLevel : kPngDefaultLevel;
    png.threads = settings.threads;
    png.chunks = &settings.pngChunks;
    png.widthMetres = settings.widthMetres;
    png.heightMetres = settings.heightMetres;
    if (settings.progress)
        png.progress = [&settings, height](int32_t rows) { settings.progress((double)rows / height); };
    return png;
}

#endif
