// Import and output of fpxconv: option block and setup handling, the progress
// bar and Ctrl-C / SIGTERM through the import monitor's hooks and up to the
// finished output, and writing the metafile as EMF or through the player as
// PNG, PDF or SVG.
#include "conversion.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "emf_output.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// The number of the signal that asked fpxconv to stop (0: none).
void OnInterrupt(int signal) { gInterrupted = signal; }

struct ProgressState {
    bool draw = false;
    int last = -1;
    int32_t damagedTiles = 0;   // from the filter's damaged-tiles notice
    int32_t tiles = 0;
    int32_t tooLarge[8] = {};   // the arguments of a picture-too-large message
};

void TakeFailure(void* context, int32_t, const int32_t* args)
{
    auto* state = static_cast<ProgressState*>(context);
    if (args && args[0] == kFpxDetailPictureTooLarge && state->tooLarge[0] == 0)
        std::memcpy(state->tooLarge, args, sizeof state->tooLarge);
}

int64_t Words64(int32_t low, int32_t high) { return (int64_t)(uint32_t)low | ((int64_t)high << 32); }

void TakeNotice(void* context, int32_t code, int32_t value1, int32_t value2)
{
    auto* state = static_cast<ProgressState*>(context);
    if (code == kFpxNoticeDamagedTiles) {
        state->damagedTiles = value1;
        state->tiles = value2;
    }
}

void DrawProgress(void* context, int32_t percent)
{
    auto* state = static_cast<ProgressState*>(context);
    if (!state->draw || percent == state->last)
        return;
    state->last = percent;
    int filled = percent < 0 ? 0 : (percent > 100 ? 40 : percent * 40 / 100);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                 percent);
    std::fflush(stderr);
}

int32_t AskedToStop(void*) { return gInterrupted ? 1 : 0; }

bool Interrupted() { return gInterrupted != 0; }

// The shell's status for a run ended by a signal: 130 for Ctrl-C, 143 for SIGTERM.
int StoppedStatus() { return 128 + (gInterrupted ? (int)gInterrupted : SIGINT); }

// Ctrl-C (SIGINT) and SIGTERM only raise a flag while fpxconv works: the
// import polls it through the monitor's cancel hook, and the output is
// dropped (its temporary file removed) when the flag is up once it has been
// written. The previous handlers come back when the output is in place.
class InterruptHandlers {
public:
    InterruptHandlers()
    {
        struct sigaction action{};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &int_);
        sigaction(SIGTERM, &action, &term_);
    }
    ~InterruptHandlers()
    {
        sigaction(SIGINT, &int_, nullptr);
        sigaction(SIGTERM, &term_, nullptr);
    }
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    struct sigaction int_{}, term_{};
};

// Runs the import the way an office host does.
int32_t ImportOffice(const char* input, const ConversionOptions& options, PictureResult* picture)
{
    // An office host gets its option block from GetFilterInfo, which seeds it
    // with the profile's options (full size unless the profile says otherwise);
    // a bare CreateOptionBlock would start from all-zero options, that is, the
    // smallest resolution.
    HGLOBAL block = 0;
    GetFilterInfo(2, nullptr, &block, nullptr);
    if (!block)
        return kFpxNoMemory;
    if (options.resolution >= 0) {
        int16_t choice = (int16_t)options.resolution;
        EscapeSetup(block, 84, 2, &choice, nullptr, 0);
    }
    SourceSpec source{};
    std::snprintf(source.path, sizeof source.path, "%s", input);
    int32_t code = ImportGR(0, &source, picture, block);
    FreeOptionBlock(block);
    return code;
}

// Runs the import the way a framework host does: its own setup record, monitor
// and callback record handed to ImportFile.
int32_t ImportFramework(const char* input, const ConversionOptions& options, PictureResult* picture)
{
    HGLOBAL setup = CreateSetup(0, options.profile.empty() ? nullptr : options.profile.c_str(),
                                options.mode.empty() ? nullptr : options.mode.c_str(), 0);
    if (!setup)
        return kFpxNoPreferences;
    if (options.resolution >= 0) {
        int16_t choice = (int16_t)options.resolution;
        EscapeSetup(setup, 84, 2, &choice, nullptr, 0);
    }
    HostCallbackRecord callbacks{};
    callbacks.callback = DefaultImportCallback;
    callbacks.userData = OpenImportMonitor(0, "FPX Import", input, 0, ZAVGetFilterVersion(), 0);
    ImportRequest request{};
    request.setup = setup;
    request.callbacks = &callbacks;
    int32_t code = ImportFile(0, "", "", input, &request);
    int32_t monitored = callbacks.userData ? CloseImportMonitor(callbacks.userData) : 0;
    if (code == 0)
        code = monitored;
    picture->picture = callbacks.pictureHandle;
    picture->left = callbacks.left;
    picture->top = callbacks.top;
    picture->right = callbacks.right;
    picture->bottom = callbacks.bottom;
    picture->unitsPerInch = callbacks.unitsPerInch;
    if (code != 0 && picture->picture) {
        DeleteEnhMetaFile(picture->picture);
        picture->picture = 0;
    }
    DestroySetup(setup);
    return code;
}

// The one line naming the input and why its import failed.
void PrintImportFailure(const char* input, int32_t code, const ProgressState& progress,
                        const ConversionOptions& options)
{
    const int32_t* large = progress.tooLarge;
    if (code == kFpxNoMemory && large[0] == kFpxDetailPictureTooLarge)
        std::fprintf(stderr,
                     "fpxconv: %s: the picture of %d x %d pixels at %d bits would take %lld bytes, more than the "
                     "%lld a picture can hold (code %d)\n",
                     input, large[1], large[2], large[3], (long long)Words64(large[4], large[5]),
                     (long long)Words64(large[6], large[7]), code);
    else if (code == kFpxMissing && progress.tiles > 0 && progress.damagedTiles == progress.tiles)
        std::fprintf(stderr, "fpxconv: %s: no tile of the image could be decoded (code %d)\n", input, code);
    else if (code == kFpxNoPreferences && options.framework && !options.profile.empty())
        std::fprintf(stderr, "fpxconv: %s: the profile cannot be used: its mode section%s%s has no Driver key\n",
                     options.profile.c_str(), options.mode.empty() ? "" : " ", options.mode.c_str());
    else
        std::fprintf(stderr, "fpxconv: %s: %s (code %d)\n", input, DescribeCode(code), code);
}

} // namespace

const char* DescribeCode(int32_t code)
{
    switch (code) {
    case kFpxCannotOpen: return "not a compound document (the file cannot be opened)";
    case kFpxNotDocument: return "not a FlashPix document, or a JPEG process the filter does not handle";
    case kFpxMissing: return "a required stream is missing or a tile cannot be reached";
    case kFpxBadJpeg: return "malformed JPEG tables";
    case kFpxNoMemory: return "out of memory (or no display context)";
    case kFpxStopped: return "stopped";
    case kFpxNoPreferences: return "the filter could not set up (no option block or unusable profile)";
    case kFpxRefused: return "the host's options refuse imports";
    case 9: return "the picture output refused the request";
    case 12: case 13: case 15: case 19: case 23: case 25: case 26: case 65:
        return "the picture could not be recorded";
    default: return "the import failed";
    }
}

bool CheckInputFile(const char* path)
{
    if (std::strlen(path) >= 260) {
        std::fprintf(stderr, "fpxconv: %s: the path is longer than 259 characters\n", path);
        return false;
    }
    struct stat info{};
    if (access(path, R_OK) != 0 || stat(path, &info) != 0) {
        std::fprintf(stderr, "fpxconv: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "fpxconv: %s: %s\n", path, std::strerror(EISDIR));
        return false;
    }
    return true;
}

int ConvertFile(const char* input, const char* output, const ConversionOptions& options)
{
    if (!CheckInputFile(input))
        return 1;

    // A profile named with a folder must be a readable regular file: the
    // filter would quietly fall back to its defaults, and a FIFO would block
    // it. A bare name is searched beside the filter and in the configuration
    // folder, as the filter does.
    if (!options.profile.empty() && options.profile.find('/') != std::string::npos) {
        const char* profile = options.profile.c_str();
        struct stat info{};
        if (access(profile, R_OK) != 0 || stat(profile, &info) != 0) {
            std::fprintf(stderr, "fpxconv: %s: %s\n", profile, std::strerror(errno));
            return 1;
        }
        if (!S_ISREG(info.st_mode)) {
            std::fprintf(stderr, "fpxconv: %s: not a regular file\n", profile);
            return 1;
        }
    }

    ProgressState progress;
    progress.draw = !options.quiet && isatty(2);
    ZavMonitorHooks hooks{};
    hooks.context = &progress;
    hooks.progress = DrawProgress;
    hooks.cancel = AskedToStop;
    hooks.notice = TakeNotice;
    hooks.failure = TakeFailure;
    ZavSetMonitorHooks(&hooks);
    InterruptHandlers handlers;

    PictureResult picture{};
    int32_t code = options.framework ? ImportFramework(input, options, &picture)
                                     : ImportOffice(input, options, &picture);

    ZavSetMonitorHooks(nullptr);
    if (progress.draw && progress.last >= 0)
        std::fprintf(stderr, "\n");

    if (code != 0 || !picture.picture) {
        if (picture.picture)
            DeleteEnhMetaFile(picture.picture);
        if (code == 0)
            code = kFpxMissing;
        PrintImportFailure(input, code, progress, options);
        return code == kFpxStopped ? StoppedStatus() : 1;
    }

    if (progress.damagedTiles > 0) {
        std::fprintf(stderr, "fpxconv: %s: %s%d of %d tiles could not be decoded and show mid-grey\n", input,
                     options.strict ? "" : "warning: ", progress.damagedTiles, progress.tiles);
        if (options.strict) {
            DeleteEnhMetaFile(picture.picture);
            return 1;
        }
    }

    std::vector<uint8_t> bits;
    UINT size = GetEnhMetaFileBits(picture.picture, 0, nullptr);
    if (size > 0) {
        bits.resize(size);
        GetEnhMetaFileBits(picture.picture, size, bits.data());
    }
    DeleteEnhMetaFile(picture.picture);
    if (bits.empty()) {
        std::fprintf(stderr, "fpxconv: %s: the picture holds no metafile\n", input);
        return 1;
    }

    std::string error;
    if (Interrupted() || !WritePicture(bits, options.format, output, options.whiteBackground, Interrupted, &error)) {
        if (Interrupted()) {
            std::fprintf(stderr, "fpxconv: %s: %s (code %d)\n", input, DescribeCode(kFpxStopped), kFpxStopped);
            return StoppedStatus();
        }
        std::fprintf(stderr, "fpxconv: %s: %s\n", output, error.c_str());
        return 1;
    }
    return 0;
}

int32_t CheckImport(const char* input, int32_t* damagedTiles, int32_t* tiles)
{
    ConversionOptions options;
    ProgressState progress;
    ZavMonitorHooks hooks{};
    hooks.context = &progress;
    hooks.notice = TakeNotice;
    hooks.failure = TakeFailure;
    ZavSetMonitorHooks(&hooks);
    PictureResult picture{};
    int32_t code = ImportOffice(input, options, &picture);
    ZavSetMonitorHooks(nullptr);
    if (picture.picture)
        DeleteEnhMetaFile(picture.picture);
    if (code == 0 && !picture.picture)
        code = kFpxMissing;
    if (code != 0)
        PrintImportFailure(input, code, progress, options);
    *damagedTiles = progress.damagedTiles;
    *tiles = progress.tiles;
    return code;
}
