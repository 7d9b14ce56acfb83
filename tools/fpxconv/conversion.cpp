// Import and output of fpxconv: option block and setup handling, the progress
// bar over the import and the write, stops through the import monitor's cancel
// hook and, once writing, from the signal handler itself.
#include "conversion.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <zavpic32.h>

#include "input_file.h"
#include "output_file.h"
#include "picture_check.h"
#include "property_reader.h"
#include "signals.h"

namespace {

// The whole job as one bar: the import fills the first share, the output the rest.
struct ProgressState {
    bool draw = false;
    int last = -1;
    double importShare = 0.5;
    int32_t damagedTiles = 0;   // from the filter's damaged-tiles notice
    int32_t tiles = 0;
    int32_t tooLarge[8] = {};   // the arguments of a picture-too-large message
    bool noArea = false;        // the filter said the placement has no area
};

void TakeFailure(void* context, int32_t, const int32_t* args)
{
    auto* state = static_cast<ProgressState*>(context);
    if (args && args[0] == kFpxDetailPictureTooLarge && state->tooLarge[0] == 0)
        std::memcpy(state->tooLarge, args, sizeof state->tooLarge);
    if (args && args[0] == kFpxDetailNoArea)
        state->noArea = true;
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

void Draw(ProgressState* state, double fraction)
{
    if (!state->draw)
        return;
    int percent = fraction <= 0 ? 0 : fraction >= 1 ? 100 : (int)(fraction * 100);
    if (percent == state->last)
        return;
    state->last = percent;
    int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                 percent);
    std::fflush(stderr);
}

void DrawImport(void* context, int32_t percent)
{
    auto* state = static_cast<ProgressState*>(context);
    double share = percent < 0 ? 0 : percent > 100 ? 1 : percent / 100.0;
    Draw(state, share * state->importShare);
}

int32_t AskedToStop(void*) { return StopSignal() ? 1 : 0; }

HGLOBAL SetResolution(HGLOBAL block, int resolution)
{
    if (block && resolution >= 0) {
        int16_t choice = (int16_t)resolution;
        EscapeSetup(block, 84, 2, &choice, nullptr, 0);
    }
    return block;
}

// Runs the import the way an office host does.
int32_t ImportOffice(const InputFile& input, const ConversionOptions& options, PictureResult* picture)
{
    // An office host gets its option block from GetFilterInfo, which seeds it
    // with the profile's options (full size unless the profile says otherwise);
    // a bare CreateOptionBlock would start from all-zero options, that is, the
    // smallest resolution.
    HGLOBAL block = 0;
    GetFilterInfo(2, nullptr, &block, nullptr);
    if (!block)
        return kFpxNoMemory;
    SetResolution(block, options.resolution);
    SourceSpec source{};
    std::snprintf(source.path, sizeof source.path, "%s", input.filterPath().c_str());
    source.memoryHandle = input.memory();
    int32_t code = ImportGR(0, &source, picture, block);
    FreeOptionBlock(block);
    return code;
}

// Runs the import the way a framework host does: its own setup record, monitor
// and callback record handed to ImportFile.
int32_t ImportFramework(const InputFile& input, const ConversionOptions& options, PictureResult* picture)
{
    HGLOBAL setup = CreateSetup(0, options.profile.empty() ? nullptr : options.profile.c_str(),
                                options.mode.empty() ? nullptr : options.mode.c_str(), 0);
    if (!setup)
        return kFpxNoPreferences;
    SetResolution(setup, options.resolution);
    HostCallbackRecord callbacks{};
    callbacks.callback = DefaultImportCallback;
    callbacks.userData = OpenImportMonitor(0, "FPX Import", input.filterPath().c_str(), 0, ZAVGetFilterVersion(), 0);
    // An empty path names the memory image held in the picture handle.
    callbacks.pictureHandle = input.memory();
    ImportRequest request{};
    request.setup = setup;
    request.callbacks = &callbacks;
    int32_t code = ImportFile(0, "", "", input.filterPath().c_str(), &request);
    int32_t monitored = callbacks.userData ? CloseImportMonitor(callbacks.userData) : 0;
    if (code == 0)
        code = monitored;
    picture->picture = callbacks.pictureHandle == input.memory() ? 0 : callbacks.pictureHandle;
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

bool RegularFile(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The budget of --max-pixels before the import: the pixels the chosen
// stored resolution holds (the larger of its stated and its header's size),
// or without readable stored sizes the full size the filter reports.
bool WithinPixelBudget(const InputFile& input, const ConversionOptions& options)
{
    std::vector<StoredSize> levels = input.memory()
                                         ? ReadStoredSizes(nullptr, input.bytes(), input.size())
                                         : ReadStoredSizes(input.filterPath().c_str(), nullptr, 0);
    StoredSize chosen;
    if (!levels.empty()) {
        chosen = levels[(size_t)ChosenLevel(options.resolution, (int32_t)levels.size())];
    } else {
        FileInfoRecord info{};
        info.recordSize = sizeof info;
        if (GetFileInfo(input.memory() ? "" : input.filterPath().c_str(), &info, input.memory(), 0) != 0)
            return true;   // the import tells why
        chosen.width = info.imageWidth;
        chosen.height = info.imageHeight;
        chosen.pixels = (int64_t)info.imageWidth * info.imageHeight;
    }
    if (chosen.pixels <= options.maxPixels)
        return true;
    if (chosen.pixels == (int64_t)chosen.width * chosen.height)
        std::fprintf(stderr, "fpxconv: %s: the picture of %d x %d pixels is more than --max-pixels allows (%lld)\n",
                     input.name().c_str(), (int)chosen.width, (int)chosen.height, (long long)options.maxPixels);
    else
        std::fprintf(stderr, "fpxconv: %s: the picture holds %lld pixels to decode, more than --max-pixels allows "
                             "(%lld)\n",
                     input.name().c_str(), (long long)chosen.pixels, (long long)options.maxPixels);
    return false;
}

// The same budget for the placed picture a drawn output renders (a stored
// transform may enlarge it): the metafile header's inclusive device bounds.
bool PlacedWithinPixelBudget(const char* shown, const uint8_t* emf, size_t size, const ConversionOptions& options)
{
    if (size < 24)
        return true;
    int32_t bounds[4];
    std::memcpy(bounds, emf + 8, sizeof bounds);
    int64_t across = (int64_t)bounds[2] - bounds[0] + 1, down = (int64_t)bounds[3] - bounds[1] + 1;
    if (across <= 0 || down <= 0 || across * down <= options.maxPixels)
        return true;
    std::fprintf(stderr, "fpxconv: %s: the placed picture of %lld x %lld pixels is more than --max-pixels allows "
                         "(%lld)\n",
                 shown, (long long)across, (long long)down, (long long)options.maxPixels);
    return false;
}

// The one line naming the input and why its import failed.
void PrintImportFailure(const char* shown, int32_t code, const ProgressState& progress,
                        const ConversionOptions& options)
{
    const int32_t* large = progress.tooLarge;
    const std::string codeText = options.verbose ? " (code " + std::to_string(code) + ")" : "";
    if (code == kFpxNoMemory && large[0] == kFpxDetailPictureTooLarge)
        std::fprintf(stderr,
                     "fpxconv: %s: the picture of %d x %d pixels at %d bits would take %lld bytes, more than the "
                     "%lld a picture can hold%s\n",
                     shown, large[1], large[2], large[3], (long long)Words64(large[4], large[5]),
                     (long long)Words64(large[6], large[7]), codeText.c_str());
    else if (code == kFpxNoMemory && progress.noArea)
        std::fprintf(stderr, "fpxconv: %s: the stored placement has no area%s\n", shown, codeText.c_str());
    else if (code == kFpxMissing && progress.tiles > 0 && progress.damagedTiles == progress.tiles)
        std::fprintf(stderr, "fpxconv: %s: no tile of the image could be decoded%s\n", shown, codeText.c_str());
    else if (code == kFpxNoPreferences && options.framework && !options.profile.empty())
        std::fprintf(stderr, "fpxconv: %s: the profile cannot be used: its mode section%s%s has no Driver key\n",
                     options.profile.c_str(), options.mode.empty() ? "" : " ", options.mode.c_str());
    else
        std::fprintf(stderr, "fpxconv: %s: %s\n", shown, ImportFailure(code, options.verbose).c_str());
}

// The writers give a failed write or open in the system's words
// (strerror); anything else they report is about the picture itself.
bool SystemWords(const std::string& error)
{
    for (int e = 1; e < 256; ++e)
        if (error == std::strerror(e))
            return true;
    return false;
}

} // namespace

const char* DescribeCode(int32_t code)
{
    switch (code) {
    case kFpxCannotOpen: return "not a compound document (the file cannot be opened)";
    case kFpxNotDocument: return "not a FlashPix document, or a JPEG process the filter does not handle";
    case kFpxMissing: return "a required stream is missing or a tile cannot be reached";
    case kFpxBadJpeg: return "malformed JPEG tables";
    case kFpxNoMemory: return "the picture is too large to convert, or memory ran out";
    case kFpxStopped: return "stopped";
    case kFpxNoPreferences: return "the filter could not set up (no option block or unusable profile)";
    case kFpxRefused: return "the host's options refuse imports";
    case 9: return "the picture output refused the request";
    case 12: case 13: case 15: case 19: case 23: case 25: case 26: case 65:
        return "the picture could not be recorded";
    default: return "the import failed";
    }
}

std::string ImportFailure(int32_t code, bool verbose)
{
    std::string text = DescribeCode(code);
    if (verbose)
        text += " (code " + std::to_string(code) + ")";
    return text;
}

namespace {

// The platform reads no profile larger than this (the filter would then take
// it for one without its mode section).
constexpr off_t kMaxProfileBytes = off_t(16) << 20;

bool ProfileSizeFits(const std::string& shown, const struct stat& info)
{
    if (info.st_size <= kMaxProfileBytes)
        return true;
    std::fprintf(stderr, "fpxconv: %s: the profile is larger than 16 MiB, more than a profile may hold\n",
                 shown.c_str());
    return false;
}

} // namespace

bool CheckProfile(const std::string& profile)
{
    // A path must name a readable regular file: the filter would quietly fall
    // back to its defaults, and a FIFO would block it.
    if (profile.find('/') != std::string::npos) {
        struct stat info{};
        if (access(profile.c_str(), R_OK) != 0 || stat(profile.c_str(), &info) != 0) {
            std::fprintf(stderr, "fpxconv: %s: %s\n", profile.c_str(), std::strerror(errno));
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            std::fprintf(stderr, "fpxconv: %s: not a regular file\n", profile.c_str());
            return false;
        }
        return ProfileSizeFits(profile, info);
    }
    // A bare name is looked for where the filter looks: the current folder,
    // beside the filter library, then the configuration folder.
    std::vector<std::string> places = {profile};
    Dl_info library{};
    if (dladdr((void*)&ImportGR, &library) && library.dli_fname)
        places.push_back(FolderOf(library.dli_fname) + profile);
    char windows[260] = "";
    GetWindowsDirectoryA(windows, sizeof windows);
    if (windows[0]) {
        std::string folder = windows;
        if (folder.back() != '/')
            folder += '/';
        places.push_back(folder + profile);
    }
    for (const std::string& place : places)
        if (RegularFile(place)) {
            struct stat info{};
            return stat(place.c_str(), &info) == 0 && ProfileSizeFits(profile, info);
        }
    std::fprintf(stderr, "fpxconv: %s: no such profile in the current folder, beside the filter or in %s\n",
                 profile.c_str(), windows[0] ? windows : "the configuration folder");
    return false;
}

int ConvertFile(const std::string& inputName, const std::string& outputName, const ConversionOptions& options)
{
    InputFile input;
    if (!OpenInputOrReport(&input, inputName))
        return 1;
    if (!options.profile.empty() && !CheckProfile(options.profile))
        return 1;
    const char* shown = input.name().c_str();
    if (!WithinPixelBudget(input, options))
        return 1;

    ProgressState progress;
    progress.draw = !options.quiet && isatty(2);
    progress.importShare = options.format == OutputFormat::Emf ? 0.9 : 0.4;
    ZavMonitorHooks hooks{};
    hooks.context = &progress;
    hooks.progress = DrawImport;
    hooks.cancel = AskedToStop;
    hooks.notice = TakeNotice;
    hooks.failure = TakeFailure;
    ZavSetMonitorHooks(&hooks);
    SetStopMessage(std::string(progress.draw ? "\n" : "") + "fpxconv: " + shown + ": stopped\n");

    PictureResult picture{};
    int32_t code = options.framework ? ImportFramework(input, options, &picture)
                                     : ImportOffice(input, options, &picture);
    ZavSetMonitorHooks(nullptr);

    auto endBar = [&] {
        if (progress.draw && progress.last >= 0)
            std::fprintf(stderr, "\n");
        progress.last = -1;
    };
    if (code != 0 || !picture.picture) {
        endBar();
        if (picture.picture)
            DeleteEnhMetaFile(picture.picture);
        if (code == 0)
            code = kFpxMissing;
        if (code == kFpxStopped || StopSignal()) {
            StopHandled();
            std::fprintf(stderr, "fpxconv: %s: stopped\n", shown);
            return StopStatus();
        }
        PrintImportFailure(shown, code, progress, options);
        return 1;
    }

    if (progress.damagedTiles > 0) {
        endBar();
        std::fprintf(stderr, "fpxconv: %s: %s%d of %d tiles could not be decoded and show mid-grey\n", shown,
                     options.strict ? "" : "warning: ", progress.damagedTiles, progress.tiles);
        if (options.strict) {
            DeleteEnhMetaFile(picture.picture);
            return 1;
        }
    }

    // The metafile's bytes are written from where the metafile holds them (no
    // copy of the picture); it is deleted once the output is done.
    struct HeldMetafile {
        HENHMETAFILE handle;
        ~HeldMetafile() { DeleteEnhMetaFile(handle); }
    } held{picture.picture};
    const void* bits = nullptr;
    UINT size = 0;
    if (!W32GetEnhMetaFileBitsPointer(held.handle, &bits, &size) || size == 0) {
        endBar();
        std::fprintf(stderr, "fpxconv: %s: the picture holds no metafile\n", shown);
        return 1;
    }
    // A success that recorded no image would write a blank picture.
    if (!MetafileHoldsImage(static_cast<const uint8_t*>(bits), size)) {
        endBar();
        std::fprintf(stderr, "fpxconv: %s: the picture holds no image\n", shown);
        return 1;
    }
    if (options.format != OutputFormat::Emf &&
        !PlacedWithinPixelBudget(shown, static_cast<const uint8_t*>(bits), size, options)) {
        endBar();
        return 1;
    }

    // From here a signal ends the process at once: the output has no name
    // until it is complete (or its named temporary file is removed).
    if (!StopAtOnce()) {
        endBar();
        StopHandled();
        std::fprintf(stderr, "fpxconv: %s: stopped\n", shown);
        return StopStatus();
    }
    OutputFile output;
    const char* outShown = outputName == "-" ? "standard output" : outputName.c_str();
    std::string error;
    PictureSettings settings;
    settings.whiteBackground = options.whiteBackground;
    settings.pngLevel = options.pngLevel;
    settings.threads = options.threads;
    settings.progress = [&progress](double share) {
        Draw(&progress, progress.importShare + (1 - progress.importShare) * share);
    };
    bool ok = output.Open(outputName, &error) &&
              WritePicture(static_cast<const uint8_t*>(bits), size, options.format, output.fd(), settings, &error);
    // Once the output is in place the conversion is done: a signal from then
    // on is held back (this process, or the batch worker, ends right after).
    if (ok) {
        HoldStops();
        ok = output.Commit(&error);
        if (!ok)
            StopsReleased();
    }
    if (!ok)
        output.Discard();
    StopByFlag();
    endBar();
    if (!ok) {
        // A picture the output cannot take (too large to draw, memory for
        // the encoder) is the input's; a write that failed is the output's.
        std::fprintf(stderr, "fpxconv: %s: %s\n", SystemWords(error) ? outShown : shown, error.c_str());
        return 1;
    }
    return 0;
}

int32_t CheckImport(const InputFile& input, bool verbose, int32_t* damagedTiles, int32_t* tiles)
{
    ConversionOptions options;
    options.verbose = verbose;
    ProgressState progress;
    ZavMonitorHooks hooks{};
    hooks.context = &progress;
    hooks.notice = TakeNotice;
    hooks.failure = TakeFailure;
    ZavSetMonitorHooks(&hooks);
    PictureResult picture{};
    int32_t code = ImportOffice(input, options, &picture);
    ZavSetMonitorHooks(nullptr);
    const void* bits = nullptr;
    UINT size = 0;
    bool shows = picture.picture && W32GetEnhMetaFileBitsPointer(picture.picture, &bits, &size) &&
                 MetafileHoldsImage(static_cast<const uint8_t*>(bits), size);
    if (picture.picture)
        DeleteEnhMetaFile(picture.picture);
    if (code == 0 && !picture.picture)
        code = kFpxMissing;
    if (code == 0 && !shows) {
        std::fprintf(stderr, "fpxconv: %s: the picture holds no image\n", input.name().c_str());
        return kFpxMissing;
    }
    if (code != 0)
        PrintImportFailure(input.name().c_str(), code, progress, options);
    *damagedTiles = progress.damagedTiles;
    *tiles = progress.tiles;
    return code;
}
