// One conversion run of fpxconv: import through the filter's exports, then
// write the picture in the requested format (or, when checking, nothing).
// Nothing is written on failure. What happened comes back as a JobResult,
// which a batch worker hands to the process that writes the report.
#ifndef FPXCONV_CONVERSION_H
#define FPXCONV_CONVERSION_H

#include <cstdint>
#include <string>

#include "code_words.h"
#include "input_file.h"
#include "picture_output.h"

// The default --max-pixels: 400 megapixels, 20000 x 20000, more than a
// 1200 dpi scan of an A3 page (about 280 megapixels) holds.
constexpr int64_t kDefaultMaxPixels = 400000000;

struct ConversionOptions {
    OutputFormat format = OutputFormat::Png;
    int resolution = -1;          // -1: leave the setting alone (full size by default)
    int size = 0;                 // --size: the longer side wanted (0: as stored)
    bool framework = false;       // ImportFile instead of ImportGR
    bool quiet = false;
    bool verbose = false;         // messages add the filter's code; a note on success
    bool strict = false;          // damaged tiles make the conversion fail
    bool check = false;           // import only, write nothing
    bool replace = true;          // an existing output may be replaced
    bool deferMessages = false;   // messages only into the result (a batch worker's parent prints them)
    bool digests = false;         // the input's and the output's SHA-256 for the report
    bool whiteBackground = true;
    int pngLevel = -1;
    int threads = 0;              // threads for PNG compression, 0: one per core
    int importThreads = 0;        // --threads: the import's own thread count; 0: FPX_THREADS decides
    int64_t maxPixels = kDefaultMaxPixels;   // the picture's budget, checked before the import
    std::string profile;          // INI profile (framework path)
    std::string mode;             // mode section (framework path)
};

// How one input ended, as the report gives it.
enum class JobState : int32_t { NotRun = 0, Ok, Warning, Skipped, Failed, Stopped };

// A plain record (no pointers), so a batch worker can hand it over through
// memory shared with its parent.
struct JobResult {
    JobState state = JobState::NotRun;
    int32_t exitStatus = 0;            // 0, 1, or 128 + the signal
    int32_t resolution = -1;           // stored resolution imported (-1: unknown)
    int32_t width = 0, height = 0;     // of the picture written (or checked)
    int32_t damagedTiles = 0, tiles = 0;
    int64_t inputBytes = -1;           // -1: not read
    double seconds = 0;
    char inputSha256[65] = "";
    char outputSha256[65] = "";
    char message[6144] = "";           // lines, each "NAME: words", without "fpxconv: "

    // Adds a line to the message (cut to fit).
    void Say(const std::string& line);
};

// The reason for a failed import as one message's tail: the words, and with
// verbose the code.
std::string ImportFailure(int32_t code, bool verbose);
// Checks a profile given by path or bare name as the filter would find it;
// false with the reason in error.
bool CheckProfile(const std::string& profile, std::string* error);
// The words for a compound file cut short ("ends before its data: N of M
// bytes"), or empty when the input holds every byte its structure claims.
std::string CutShort(const InputFile& input);
// Runs the import a conversion would run, writing nothing, and answers its
// code; a failure is reported as the conversion reports it (the line comes
// back in failure, and is printed unless quiet). The counts of the
// damaged-tiles notice come back (0 and 0 without one).
int32_t CheckImport(const InputFile& input, bool verbose, int32_t* damagedTiles, int32_t* tiles,
                    std::string* failure = nullptr);
// Converts input ("-": standard input) to output ("-": standard output);
// answers the process exit status (0 success, 1 failure, 128 + signal) and
// fills result when given.
int ConvertFile(const std::string& input, const std::string& output, const ConversionOptions& options,
                JobResult* result = nullptr);

#endif
