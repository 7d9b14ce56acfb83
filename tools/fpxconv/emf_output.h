// Writing a finished metafile to a file: the EMF bytes themselves, or the
// picture played through cairo as PNG, PDF or SVG. Writes to a temporary file
// beside the target and renames it, so a failure leaves nothing behind.
// stopped (may be null) is asked once the picture is written: when it answers
// true, the temporary file is removed, the target left alone and the error is
// "stopped".
#ifndef FPXCONV_EMF_OUTPUT_H
#define FPXCONV_EMF_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "conversion.h"

bool WritePicture(const std::vector<uint8_t>& emf, OutputFormat format, const char* path, bool whiteBackground,
                  bool (*stopped)(), std::string* error);

#endif
