// One conversion run of fpxconv: import through the filter's exports, then
// write the picture in the requested format. Nothing is written on failure.
#ifndef FPXCONV_CONVERSION_H
#define FPXCONV_CONVERSION_H

#include <cstdint>
#include <string>

#include "input_file.h"
#include "picture_output.h"

// The default --max-pixels: 400 megapixels, 20000 x 20000, more than a
// 1200 dpi scan of an A3 page (about 280 megapixels) holds.
constexpr int64_t kDefaultMaxPixels = 400000000;

struct ConversionOptions {
    OutputFormat format = OutputFormat::Png;
    int resolution = -1;          // -1: leave the setting alone (full size by default)
    bool framework = false;       // ImportFile instead of ImportGR
    bool quiet = false;
    bool verbose = false;         // messages add the filter's code
    bool strict = false;          // damaged tiles make the conversion fail
    bool whiteBackground = true;
    int pngLevel = -1;
    int threads = 0;              // threads for PNG compression, 0: one per core
    int64_t maxPixels = kDefaultMaxPixels;   // the picture's budget, checked before the import
    std::string profile;          // INI profile (framework path)
    std::string mode;             // mode section (framework path)
};

// Words for a filter result code, for messages to people.
const char* DescribeCode(int32_t code);
// The reason for a failed import as one message's tail: the words, and with
// verbose the code.
std::string ImportFailure(int32_t code, bool verbose);
// Checks a profile given by path or bare name as the filter would find it;
// false with the reason printed.
bool CheckProfile(const std::string& profile);
// Runs the import a conversion would run, writing nothing, and answers its
// code; a failure is reported as the conversion reports it. The counts of the
// damaged-tiles notice come back (0 and 0 without one).
int32_t CheckImport(const InputFile& input, bool verbose, int32_t* damagedTiles, int32_t* tiles);
// Converts input ("-": standard input) to output ("-": standard output);
// answers the process exit status (0 success, 1 failure, 128 + signal).
int ConvertFile(const std::string& input, const std::string& output, const ConversionOptions& options);

#endif
