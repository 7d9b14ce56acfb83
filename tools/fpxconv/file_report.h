// fpxconv --info: what a user wants to know about a FlashPix file, as text or
// JSON; and the stored resolutions a conversion chooses among.
#ifndef FPXCONV_FILE_REPORT_H
#define FPXCONV_FILE_REPORT_H

#include <string>
#include <vector>

#include "input_file.h"

// Prints the report on standard output; answers the process exit status.
// "-" reads standard input. verbose adds the filter's code to a refusal;
// strict makes damaged tiles a failure (exit 1, the report still printed).
// With json a refused file is an object too, with its reason in "error".
int ReportFileInfo(const std::string& path, bool json, bool verbose, bool strict = false);

struct StoredResolution {
    int number = 0;
    int width = 0, height = 0;
    int claimedChannels = 0;     // as the file states it
    int describedChannels = 0;   // the channels with a descriptor, which the import takes (4 at most)
};
// The stored resolutions of the image object an import takes, smallest
// first; empty when they cannot be read.
std::vector<StoredResolution> StoredResolutions(const InputFile& input);

#endif
