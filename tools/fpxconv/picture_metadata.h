// The document's metadata into an output's settings (PNG chunks, TIFF tags,
// PDF and SVG metadata), shared by fpxconv and the Python binding.
#ifndef FPXCONV_PICTURE_METADATA_H
#define FPXCONV_PICTURE_METADATA_H

#include "document_metadata.h"
#include "picture_output.h"

// What format carries of input: the text, XMP and Exif when metadata, the
// colour profile and physical size when profile.
void PutMetadataInSettings(const InputMetadata& input, OutputFormat format, bool metadata, bool profile,
                           PictureSettings* settings);

#endif
