// PDF and SVG of a picture of bitmaps drawn one to one, written without a
// drawing library: each bitmap one image (through its clip path when it has
// one), its pixels compressed by the PNG encoder's threaded filters and
// deflate: Flate with PNG predictors in PDF, base64 PNG in SVG.
#ifndef FPXCONV_VECTOR_IMAGES_H
#define FPXCONV_VECTOR_IMAGES_H

#include <string>
#include <vector>

#include "emf_bands.h"
#include "picture_output.h"

// The page is the picture's pixels at 96 per inch; white behind when the
// settings say so; the document information and the XMP packet from the
// settings, and no date of the run.
bool WriteImagesAsPdf(const EmfInfo& info, const std::vector<PlacedImage>& images, int fd,
                      const PictureSettings& settings, std::string* error);
// One user unit per pixel on a page sized in pixels, drawn without smoothing;
// the settings' elements first inside the root.
bool WriteImagesAsSvg(const EmfInfo& info, const std::vector<PlacedImage>& images, int fd,
                      const PictureSettings& settings, std::string* error);

#endif
