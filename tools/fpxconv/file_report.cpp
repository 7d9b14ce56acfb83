// fpxconv --info. The file is imported as a conversion would import it (a
// file the import refuses is refused here with the same reason); width,
// height and bits per pixel come from the filter's GetFileInfo, exactly as a
// framework host sees them; the details (stored resolutions, colour space,
// channels, tile compressions, stored transform) come from the filter's own
// reader (fpx/file_facts), and header values are shown only once checked as
// the import checks them.
#include "file_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "conversion.h"
#include "fpx/file_facts.h"
#include "json_text.h"
#include "input_file.h"

namespace {

struct ResolutionInfo : ResolutionFacts {
    int number = 0;
};

struct Details {
    int imageObject = 0;
    bool transform = false;
    int jpegTableSets = 0;
    std::vector<ResolutionInfo> resolutions;
};

// The file as the filter's reader describes it (fpx/file_facts).
void ReadDetails(const InputFile& input, Details* d)
{
    ZavSourceDescriptor memory{};
    const uint8_t* bytes = input.bytes();
    memory.words[0] = (uintptr_t)&bytes;
    memory.words[1] = (uintptr_t)input.size();
    ZavHandle file = input.memory() ? OpenCompoundFile(nullptr, &memory)
                                    : OpenCompoundFile(input.filterPath().c_str(), nullptr);
    if (!file)
        return;
    DocumentFacts facts;
    if (OpenDocumentFacts(file, &facts)) {
        d->imageObject = facts.imageObject;
        d->transform = facts.transform;
        d->jpegTableSets = facts.jpegTableSets;
        // Only the resolutions stored.
        for (int32_t r = 0; facts.contents && r < facts.resolutionCount; ++r) {
            ResolutionInfo info;
            if (!ReadResolutionFacts(&facts, r, &info))
                continue;
            info.number = r;
            d->resolutions.push_back(info);
        }
    }
    CloseDocumentFacts(&facts);
    CloseCompoundFile(file);
}

// The names go into the JSON output without escaping, so they must not contain quotes, backslashes
// or control characters.
const char* SpaceName(int space)
{
    switch (space) {
    case 0: return "none";
    case 1: return "monochrome";
    case 2: return "PhotoYCC";
    case 3: return "RGB";
    case -1: return "unknown";
    default: return "other";
    }
}

// A checked value, or null (JSON) / "?" (text) for one that is not.
std::string Value(bool checked, int value, bool json)
{
    // The result is printed without quotes around it, so that null and numbers are both valid JSON
    // values.
    return checked ? std::to_string(value) : std::string(json ? "null" : "?");
}

} // namespace

std::vector<StoredResolution> StoredResolutions(const InputFile& input)
{
    Details d;
    ReadDetails(input, &d);
    std::vector<StoredResolution> out;
    for (const ResolutionInfo& r : d.resolutions)
        out.push_back({r.number, r.width, r.height, r.claimedChannels, r.channels});
    return out;
}

int ReportFileInfo(const std::string& name, bool json, bool verbose, bool strict)
{
    InputFile input;
    std::string error;
    // A refusal is one line on standard error, and with json also an object
    // on standard output, so that every input has its line there.
    auto refuse = [&](const std::string& line) {
        std::fprintf(stderr, "fpxconv: %s\n", line.c_str());
        const std::string shown = (input.name().empty() ? name : input.name()) + ": ";
        if (json)
            std::printf("{\"file\": %s, \"error\": %s}\n", JsonString(shown.substr(0, shown.size() - 2)).c_str(),
                        JsonString(line.rfind(shown, 0) == 0 ? line.substr(shown.size()) : line).c_str());
        return 1;
    };
    if (!input.Open(name, &error))
        return refuse((input.name().empty() ? name : input.name()) + ": " + error);
    const char* path = input.name().c_str();
    int32_t damagedTiles = 0, tiles = 0;
    std::string failure;
    if (CheckImport(input, verbose, &damagedTiles, &tiles, &failure) != 0)
        return refuse(failure);
    const int status = strict && damagedTiles > 0 ? 1 : 0;
    if (status)
        std::fprintf(stderr, "fpxconv: %s: %d of %d tiles could not be decoded and show mid-grey\n", path,
                     damagedTiles, tiles);
    FileInfoRecord record{};
    record.recordSize = sizeof record;
    int32_t code = GetFileInfo(input.memory() ? "" : input.filterPath().c_str(), &record, input.memory(), 0);
    if (code != 0) {
        std::string reason = code == kFpxMissing ? "not a FlashPix document, or a required stream is missing"
                                                 : "the file information cannot be reported";
        if (verbose)
            reason += " (code " + std::to_string(code) + ")";
        return refuse(std::string(path) + ": " + reason);
    }
    Details d;
    ReadDetails(input, &d);
    // The full-size resolution is the one GetFileInfo found, by the import's
    // own search: the highest-numbered one of its size.
    const ResolutionInfo* full = nullptr;
    for (const ResolutionInfo& r : d.resolutions)
        if (r.width == record.imageWidth && r.height == record.imageHeight)
            full = &r;
    int channels = full ? full->channels : 0;
    int space = full ? full->space : -1;

    if (json) {
        std::printf("{\"file\": %s, \"width\": %d, \"height\": %d, \"bitsPerPixel\": %d, \"imageObject\": %d, "
                    "\"colourSpace\": %s, \"channels\": %d, \"transform\": %s, \"jpegTableSets\": %d, "
                    "\"damagedTiles\": %d, \"resolutions\": [",
                    JsonString(path).c_str(), record.imageWidth, record.imageHeight, record.bitsPerPixel, d.imageObject,
                    JsonString(SpaceName(space)).c_str(), channels, d.transform ? "true" : "false", d.jpegTableSets, damagedTiles);
        for (size_t i = 0; i < d.resolutions.size(); ++i) {
            const ResolutionInfo& r = d.resolutions[i];
            bool t = r.tilesChecked;
            std::printf("%s{\"number\": %d, \"width\": %s, \"height\": %s, \"tileWidth\": %s, \"tileHeight\": %s, "
                        "\"tiles\": %s, \"compression\": {\"uncompressed\": %s, \"singleColour\": %s, \"jpeg\": %s, "
                        "\"other\": %s}}",
                        i ? ", " : "", r.number, Value(r.width > 0, r.width, true).c_str(),
                        Value(r.height > 0, r.height, true).c_str(), Value(t, r.tileWidth, true).c_str(),
                        Value(t, r.tileHeight, true).c_str(), Value(t, r.tileCount, true).c_str(),
                        Value(t, r.raw, true).c_str(), Value(t, r.singleColour, true).c_str(), Value(t, r.jpeg, true).c_str(),
                        Value(t, r.other, true).c_str());
        }
        std::printf("]}\n");
        return status;
    }
    std::printf("%s\n", path);
    std::printf("  size:            %d x %d pixels, %d bits per pixel\n", record.imageWidth, record.imageHeight,
                record.bitsPerPixel);
    std::printf("  colour space:    %s, %d channel%s\n", SpaceName(space), channels, channels == 1 ? "" : "s");
    std::printf("  image object:    %d%s\n", d.imageObject, d.transform ? ", with a stored viewing transform" : "");
    std::printf("  JPEG table sets: %d\n", d.jpegTableSets);
    if (damagedTiles > 0)
        std::printf("  damaged tiles:   %d of %d (shown mid-grey)\n", damagedTiles, tiles);
    std::printf("  resolutions:     %zu\n", d.resolutions.size());
    for (const ResolutionInfo& r : d.resolutions) {
        bool t = r.tilesChecked;
        std::printf("    %d: %s x %s, %s tile%s of %s x %s (uncompressed %s, single colour %s, JPEG %s, other %s)\n",
                    r.number, Value(r.width > 0, r.width, false).c_str(), Value(r.height > 0, r.height, false).c_str(),
                    Value(t, r.tileCount, false).c_str(), t && r.tileCount == 1 ? "" : "s",
                    Value(t, r.tileWidth, false).c_str(), Value(t, r.tileHeight, false).c_str(),
                    Value(t, r.raw, false).c_str(), Value(t, r.singleColour, false).c_str(), Value(t, r.jpeg, false).c_str(),
                    Value(t, r.other, false).c_str());
    }
    return status;
}
