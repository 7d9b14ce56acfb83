// Writing a finished metafile: the EMF bytes themselves, PNG rows straight
// from the bands of an axis-aligned picture (through cairo's raster only when
// the picture is turned or clipped), PDF and SVG through cairo.
#ifndef FPXCONV_PICTURE_OUTPUT_H
#define FPXCONV_PICTURE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tiff_writer.h"

enum class OutputFormat { Png, Pdf, Svg, Emf, Tiff };

struct PictureSettings {
    bool whiteBackground = true;
    int pngLevel = -1;    // -1: the default
    int threads = 0;      // PNG compression threads, 0: one per core
    int longerSide = 0;   // PNG of bands: reduced to this longer side (0: as recorded)
    // The document's metadata for the output: PNG's ancillary chunks, and
    // the physical size in metres (0: none).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pngChunks;
    double widthMetres = 0, heightMetres = 0;
    // TIFF: the tags of the document, and the stored resolutions below the
    // one written (--pyramid), smallest last.
    TiffMetadata tiff;
    // PDF's information dictionary and SVG's title, desc and metadata
    // elements (vector), and the XMP packet PDF carries as its metadata stream.
    std::string pdfTitle, pdfAuthor, pdfSubject, pdfKeywords, pdfCreator, svgElements, xmp;
    std::vector<TiffLevel> reduced;
    // Told the share of the output written (0..1) now and then.
    std::function<void(double)> progress;
};

// The pixels of an upright picture of bitmaps (a stored resolution as the
// import records it), for TIFF's reduced subfiles; false with the reason.
bool PictureLevel(const uint8_t* emf, size_t size, bool whiteBackground, TiffLevel* level, std::string* error);

// Writes the picture to fd; false with the reason in error.
bool WritePicture(const uint8_t* emf, size_t size, OutputFormat format, int fd, const PictureSettings& settings,
                  std::string* error);

#endif
