// fpxconv's TIFF encoder over libtiff: 8-bit grey or RGB (with alpha when
// the background is none), 256 x 256 tiles, Deflate with the horizontal
// predictor, the document's metadata as tags (text, resolution, ICC profile,
// XMP, an Exif IFD), and reduced-resolution subfiles after the image.
#ifndef FPXCONV_TIFF_WRITER_H
#define FPXCONV_TIFF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "png_writer.h"

// A reduced-resolution picture held whole: rows of width * channels bytes in
// the colour layout given.
struct TiffLevel {
    int32_t width = 0, height = 0;
    PngColour colour = PngColour::Rgb;
    std::vector<uint8_t> pixels;
};

// What the file says besides its pixels.
struct TiffMetadata {
    std::string description, artist, copyright, dateTime, make, model, software;   // UTF-8, empty: none
    double widthMetres = 0, heightMetres = 0;   // resolution tags when both are positive
    std::vector<uint8_t> iccProfile;
    std::string xmp;
    std::vector<uint8_t> exif;                  // ExifBlock's bytes: its Exif IFD becomes the file's
};

bool WriteTiff(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
               const TiffMetadata& metadata, const std::vector<TiffLevel>& reduced, std::string* error);

#endif
