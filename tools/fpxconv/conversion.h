// One conversion run of fpxconv: import through the filter's exports, then
// write the picture in the requested format. Nothing is written on failure.
#ifndef FPXCONV_CONVERSION_H
#define FPXCONV_CONVERSION_H

#include <cstdint>
#include <string>

enum class OutputFormat { Png, Pdf, Svg, Emf };

struct ConversionOptions {
    OutputFormat format = OutputFormat::Png;
    int resolution = -1;          // -1: leave the setting alone (full size by default)
    bool framework = false;       // ImportFile instead of ImportGR
    bool quiet = false;
    bool strict = false;          // damaged tiles make the run fail
    bool whiteBackground = true;
    std::string profile;          // INI profile (framework path)
    std::string mode;             // mode section (framework path)
};

// Words for a filter result code, for messages to people.
const char* DescribeCode(int32_t code);
// True when path names a readable file to import; else prints the reason
// ("No such file or directory", "Is a directory", ...) naming the file.
bool CheckInputFile(const char* path);
// Runs the import a conversion would run, writing nothing, and answers its
// code; a failure is reported as the conversion reports it. The counts of the
// damaged-tiles notice come back (0 and 0 without one).
int32_t CheckImport(const char* input, int32_t* damagedTiles, int32_t* tiles);
// Converts input to output; answers the process exit status (0 success).
int ConvertFile(const char* input, const char* output, const ConversionOptions& options);

#endif
