// Import and output of fpxconv: option block and setup handling, the progress
// bar over the import and the write, stops through the import monitor's cancel
// hook and, once writing, from the signal handler itself.
#include "conversion.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <zavpic32.h>

#include "fpx/file_facts.h"
#include "fpx/image_lookup.h"
#include "fpx/reader_limits.h"
#include "input_file.h"
#include "file_report.h"
#include "output_file.h"
#include "picture_check.h"
#include "picture_size.h"
#include "sha256.h"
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

// The resolution (a stored one through its own option) and the import's
// thread count, when given, into the option block or setup record.
HGLOBAL SetResolution(HGLOBAL block, int resolution, int threads)
{
    if (block && resolution >= kFpxStoredResolution) {
        int16_t number = (int16_t)(resolution - kFpxStoredResolution);
        EscapeSetup(block, kEscapeStoredResolution, 2, &number, nullptr, 0);
    } else if (block && resolution >= 0) {
        int16_t choice = (int16_t)resolution;
        EscapeSetup(block, kEscapeResolutionChoice, 2, &choice, nullptr, 0);
    }
    if (block && threads > 0) {
        uint16_t count = (uint16_t)threads;
        EscapeSetup(block, kEscapeThreadCount, 2, &count, nullptr, 0);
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
    SetResolution(block, options.resolution, options.importThreads);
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
    SetResolution(setup, options.resolution, options.importThreads);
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
bool WithinPixelBudget(const InputFile& input, const ConversionOptions& options, std::string* line)
{
    StoredSize levels[kMaxListedResolutions];
    const int32_t count = input.memory() ? ReadStoredSizes(nullptr, input.bytes(), input.size(), levels)
                                         : ReadStoredSizes(input.filterPath().c_str(), nullptr, 0, levels);
    StoredSize chosen{};
    if (count > 0) {
        chosen = levels[ChosenLevel(options.resolution, count - 1)];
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
        *line = input.name() + ": the picture of " + std::to_string(chosen.width) + " x " +
                std::to_string(chosen.height) + " pixels is more than --max-pixels allows (" +
                std::to_string(options.maxPixels) + ")";
    else
        *line = input.name() + ": the picture holds " + std::to_string(chosen.pixels) +
                " pixels to decode, more than --max-pixels allows (" + std::to_string(options.maxPixels) + ")";
    return false;
}

// The same budget for the placed picture a drawn output renders (a stored
// transform may enlarge it): the metafile header's inclusive device bounds.
bool PlacedWithinPixelBudget(const std::string& shown, const uint8_t* emf, size_t size,
                             const ConversionOptions& options, std::string* line)
{
    if (size < 24)
        return true;
    int32_t bounds[4];
    std::memcpy(bounds, emf + 8, sizeof bounds);
    int64_t across = (int64_t)bounds[2] - bounds[0] + 1, down = (int64_t)bounds[3] - bounds[1] + 1;
    if (across <= 0 || down <= 0 || across * down <= options.maxPixels)
        return true;
    *line = shown + ": the placed picture of " + std::to_string(across) + " x " + std::to_string(down) +
            " pixels is more than --max-pixels allows (" + std::to_string(options.maxPixels) + ")";
    return false;
}

// The line naming the input and why its import failed (without "fpxconv: ").
std::string ImportFailureLine(const InputFile& input, int32_t code, const ProgressState& progress,
                              const ConversionOptions& options)
{
    const std::string shown = input.name();
    const int32_t* large = progress.tooLarge;
    const std::string codeText = options.verbose ? " (code " + std::to_string(code) + ")" : "";
    if (code == kFpxNoMemory && large[0] == kFpxDetailPictureTooLarge)
        return shown + ": the picture of " + std::to_string(large[1]) + " x " + std::to_string(large[2]) +
               " pixels at " + std::to_string(large[3]) + " bits would take " + std::to_string(Words64(large[4], large[5])) +
               " bytes, more than the " + std::to_string(Words64(large[6], large[7])) + " a picture can hold" +
               codeText;
    if (code == kFpxNoMemory && progress.noArea)
        return shown + ": the stored placement has no area" + codeText;
    if (code == kFpxMissing && progress.tiles > 0 && progress.damagedTiles == progress.tiles)
        return shown + ": no tile of the image could be decoded" + codeText;
    if (code == kFpxNoPreferences && options.framework && !options.profile.empty())
        return options.profile + ": the profile cannot be used: its mode section" + (options.mode.empty() ? "" : " ") +
               options.mode + " has no Driver key";
    // A file cut short says so rather than being called no compound file.
    std::string cut = CutShort(input);
    if (!cut.empty())
        return shown + ": " + cut + codeText;
    return shown + ": " + ImportFailure(code, options.verbose);
}

// The picture's size in pixels: the metafile header's inclusive device bounds.
void PictureSize(const void* bits, UINT size, int32_t* width, int32_t* height)
{
    int32_t bounds[4] = {};
    if (size >= 24)
        std::memcpy(bounds, static_cast<const uint8_t*>(bits) + 8, sizeof bounds);
    *width = bounds[2] >= bounds[0] ? bounds[2] - bounds[0] + 1 : 0;
    *height = bounds[3] >= bounds[1] ? bounds[3] - bounds[1] + 1 : 0;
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

bool ProfileSizeFits(const std::string& shown, const struct stat& info, std::string* error)
{
    if (info.st_size <= kMaxProfileBytes)
        return true;
    *error = shown + ": the profile is larger than 16 MiB, more than a profile may hold";
    return false;
}

} // namespace

bool CheckProfile(const std::string& profile, std::string* error)
{
    // A path must name a readable regular file: the filter would quietly fall
    // back to its defaults, and a FIFO would block it.
    if (profile.find('/') != std::string::npos) {
        struct stat info{};
        if (access(profile.c_str(), R_OK) != 0 || stat(profile.c_str(), &info) != 0) {
            *error = profile + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            *error = profile + ": not a regular file";
            return false;
        }
        return ProfileSizeFits(profile, info, error);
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
            if (stat(place.c_str(), &info) != 0) {
                *error = profile + ": " + std::strerror(errno);
                return false;
            }
            return ProfileSizeFits(profile, info, error);
        }
    *error = profile + ": no such profile in the current folder, beside the filter or in " +
             (windows[0] ? windows : "the configuration folder");
    return false;
}

void JobResult::Say(const std::string& line)
{
    size_t used = std::strlen(message);
    size_t room = sizeof message - 1 - used;
    std::string text = (used ? "\n" : "") + line;
    if (text.size() > room)
        text.resize(room);
    std::memcpy(message + used, text.data(), text.size());
    message[used + text.size()] = 0;
}

std::string CutShort(const InputFile& input)
{
    uint64_t present = 0, claimed = 0;
    ZavSourceDescriptor memory{};
    const uint8_t* bytes = input.bytes();
    memory.words[0] = (uintptr_t)&bytes;
    memory.words[1] = (uintptr_t)input.size();
    int32_t measured = input.memory() ? ZavMeasureCompoundFile(nullptr, &memory, &present, &claimed)
                                      : ZavMeasureCompoundFile(input.filterPath().c_str(), nullptr, &present, &claimed);
    if (measured < 0 || present >= claimed)
        return "";
    return "ends before its data: " + std::to_string(present) + " of " + (measured == 1 ? "at least " : "") +
           std::to_string(claimed) + " bytes";
}

namespace {

// The stored resolution an import with this choice takes (as the filter
// chooses it), -1 when the file's resolutions are not known.
int32_t ResolutionTaken(const std::vector<StoredResolution>& stored, int choice)
{
    if (stored.empty())
        return -1;
    return ChosenLevel(choice, (int32_t)stored.size() - 1);
}

// For --size: the smallest stored resolution whose longer side is at least
// side, else the largest.
int32_t ResolutionForSize(const std::vector<StoredResolution>& stored, int side)
{
    int32_t best = -1, bestSide = 0, largest = -1, largestSide = -1;
    for (const StoredResolution& r : stored) {
        int32_t longer = r.width > r.height ? r.width : r.height;
        if (longer >= side && (best < 0 || longer < bestSide))
            best = r.number, bestSide = longer;
        if (longer > largestSide)
            largest = r.number, largestSide = longer;
    }
    return best >= 0 ? best : largest;
}

} // namespace

int ConvertFile(const std::string& inputName, const std::string& outputName, const ConversionOptions& given,
                JobResult* resultGiven)
{
    JobResult local;
    JobResult& result = resultGiven ? *resultGiven : local;
    const auto start = std::chrono::steady_clock::now();
    ConversionOptions options = given;
    // Each message goes into the result, and to standard error unless the
    // batch's parent prints it.
    auto say = [&](const std::string& line) {
        result.Say(line);
        if (!options.deferMessages)
            std::fprintf(stderr, "fpxconv: %s\n", line.c_str());
    };
    auto finish = [&](JobState state, int status) {
        result.state = state;
        result.exitStatus = status;
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
    };

    InputFile input;
    std::string error;
    if (!input.Open(inputName, &error)) {
        say((input.name().empty() ? inputName : input.name()) + ": " + error);
        return finish(JobState::Failed, 1);
    }
    if (options.digests) {
        std::string hex;
        uint64_t bytes = 0;
        if (input.Digest(&hex, &bytes)) {
            std::snprintf(result.inputSha256, sizeof result.inputSha256, "%s", hex.c_str());
            result.inputBytes = (int64_t)bytes;
        }
    }
    if (!options.profile.empty() && !CheckProfile(options.profile, &error)) {
        say(error);
        return finish(JobState::Failed, 1);
    }
    const char* shown = input.name().c_str();
    if (!WithinPixelBudget(input, options, &error)) {
        say(error);
        return finish(JobState::Failed, 1);
    }
    std::vector<StoredResolution> stored;
    if (options.digests || options.size > 0 || options.verbose)
        stored = StoredResolutions(input);
    if (options.size > 0 && !stored.empty())
        options.resolution = kFpxStoredResolution + ResolutionForSize(stored, options.size);
    if (options.verbose)
        for (const StoredResolution& r : stored)
            if (r.claimedChannels > r.describedChannels)
                say(std::string(shown) + ": note: resolution " + std::to_string(r.number) + " claims " +
                    std::to_string(r.claimedChannels) + " channels but describes " +
                    std::to_string(r.describedChannels) + "; " + std::to_string(r.describedChannels) +
                    (r.describedChannels == 1 ? " is" : " are") + " used");

    ProgressState progress;
    progress.draw = !options.quiet && isatty(2);
    progress.importShare = options.check ? 1.0 : options.format == OutputFormat::Emf ? 0.9 : 0.4;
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
    result.damagedTiles = progress.damagedTiles;
    result.tiles = progress.tiles;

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
            say(std::string(shown) + ": stopped");
            return finish(JobState::Stopped, StopStatus());
        }
        say(ImportFailureLine(input, code, progress, options));
        return finish(JobState::Failed, 1);
    }
    result.resolution = ResolutionTaken(stored, options.resolution < 0 ? 2 : options.resolution);

    // Warnings: tiles that show mid-grey, a file whose tail is missing.
    bool warned = false;
    if (progress.damagedTiles > 0) {
        endBar();
        say(std::string(shown) + ": " + (options.strict ? "" : "warning: ") + std::to_string(progress.damagedTiles) +
            " of " + std::to_string(progress.tiles) + " tiles could not be decoded and show mid-grey");
        warned = true;
    }
    std::string cut = CutShort(input);
    if (!cut.empty()) {
        endBar();
        say(std::string(shown) + ": " + (options.strict ? "" : "warning: ") + cut +
            " (the picture was read from what is there)");
        warned = true;
    }
    if (warned && options.strict) {
        DeleteEnhMetaFile(picture.picture);
        return finish(JobState::Failed, 1);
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
        say(std::string(shown) + ": the picture holds no metafile");
        return finish(JobState::Failed, 1);
    }
    // A success that recorded no image would write a blank picture.
    if (!MetafileHoldsImage(static_cast<const uint8_t*>(bits), size)) {
        endBar();
        say(std::string(shown) + ": the picture holds no image");
        return finish(JobState::Failed, 1);
    }
    if (options.format != OutputFormat::Emf && !options.check &&
        !PlacedWithinPixelBudget(shown, static_cast<const uint8_t*>(bits), size, options, &error)) {
        endBar();
        say(error);
        return finish(JobState::Failed, 1);
    }
    PictureSize(bits, size, &result.width, &result.height);
    const JobState done = warned ? JobState::Warning : JobState::Ok;
    if (options.check) {
        endBar();
        if (options.verbose)
            say(std::string(shown) + ": sound, " + std::to_string(result.width) + " x " +
                std::to_string(result.height) + " pixels");
        return finish(done, 0);
    }
    if (options.size > 0 && options.format == OutputFormat::Png)
        ReducedSize(result.width, result.height, options.size, &result.width, &result.height);

    // From here a signal ends the process at once: the output has no name
    // until it is complete (or its named temporary file is removed).
    if (!StopAtOnce()) {
        endBar();
        StopHandled();
        say(std::string(shown) + ": stopped");
        return finish(JobState::Stopped, StopStatus());
    }
    OutputFile output;
    const std::string outShown = outputName == "-" ? "standard output" : outputName;
    PictureSettings settings;
    settings.whiteBackground = options.whiteBackground;
    settings.pngLevel = options.pngLevel;
    settings.threads = options.threads;
    settings.longerSide = options.size;
    settings.progress = [&progress](double share) {
        Draw(&progress, progress.importShare + (1 - progress.importShare) * share);
    };
    output.SetReplace(options.replace);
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
        say((SystemWords(error) ? outShown : std::string(shown)) + ": " + error);
        return finish(JobState::Failed, 1);
    }
    if (options.digests && outputName != "-") {
        int fd = open(outputName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        std::string hex;
        uint64_t bytes = 0;
        struct stat info{};
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && Sha256OfFile(fd, &hex, &bytes))
            std::snprintf(result.outputSha256, sizeof result.outputSha256, "%s", hex.c_str());
        if (fd >= 0)
            close(fd);
    }
    if (options.verbose)
        say(std::string(shown) + ": written to " + outShown + ", " + std::to_string(result.width) + " x " +
            std::to_string(result.height) + " pixels" +
            (result.resolution >= 0 ? ", stored resolution " + std::to_string(result.resolution) : std::string()));
    return finish(done, 0);
}

int32_t CheckImport(const InputFile& input, bool verbose, int32_t* damagedTiles, int32_t* tiles,
                    std::string* failure)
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
    // A success that recorded no image is no sound file.
    const bool noImage = code == 0 && !shows;
    if (noImage)
        code = kFpxMissing;
    if (code != 0) {
        std::string line = noImage ? input.name() + ": the picture holds no image"
                                   : ImportFailureLine(input, code, progress, options);
        if (failure)
            *failure = line;
        else
            std::fprintf(stderr, "fpxconv: %s\n", line.c_str());
    }
    *damagedTiles = progress.damagedTiles;
    *tiles = progress.tiles;
    return code;
}
