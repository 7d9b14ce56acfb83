// fpxconv --info. The file is imported as a conversion would import it (a
// file the import refuses is refused here with the same reason); width,
// height and bits per pixel come from the filter's GetFileInfo, exactly as a
// framework host sees them; the details (stored resolutions, colour space,
// channels, tile compressions, stored transform) are read through the support
// library's compound-file streams, and header values are shown only once
// checked as the import checks them.
#include "file_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "conversion.h"
#include "document_metadata.h"
#include "json_text.h"
#include "property_reader.h"
#include "input_file.h"

namespace {

// Widest tile side the filter renders.
constexpr int kMaxTileSide = 8192;
// Resolution numbers have four digits.
constexpr uint32_t kMaxResolutions = 10000;

struct ResolutionInfo {
    int number = 0;
    int width = 0, height = 0;
    bool tilesChecked = false;   // the header's tile values hold and its table was read whole
    int tileWidth = 0, tileHeight = 0, tileCount = 0;
    int raw = 0, single = 0, jpeg = 0, other = 0;
    int channels = 0;
    int claimedChannels = 0;
    int space = -1;
};

struct Details {
    bool read = false;
    int imageObject = 0;
    bool transform = false;
    int jpegTableSets = 0;
    std::vector<ResolutionInfo> resolutions;
};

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
    ZavHandle root = OpenStorage(file, "Root Entry");
    if (!root) {
        CloseCompoundFile(file);
        return;
    }
    int32_t transform = PropertyLong(root, "\x05Global Info", 0x00010102, 0);
    char name[64];
    d->imageObject = ImportedImageObject(root);
    if (d->imageObject == 1 && transform != 0) {
        std::snprintf(name, sizeof name, "\x05" "Transform %06d", transform);
        ZavHandle s = OpenStream(root, name);
        d->transform = s != 0;
        if (s)
            CloseStream(s);
    }
    std::snprintf(name, sizeof name, "Data Object Store %06d", d->imageObject);
    ZavHandle store = OpenStorage(root, name);
    ZavHandle contents = store ? OpenStream(store, "\x05Image Contents") : 0;
    if (contents) {
        d->read = true;
        const uint32_t ids[2] = {0x01000000, 0x03000002};
        int32_t pos[2];
        uint32_t count = 0, sets = 0;
        LocatePropertyPositions(contents, 2, ids, pos);
        ReadLongAt(contents, pos[0], &count);
        if (ReadLongAt(contents, pos[1], &sets))
            d->jpegTableSets = (int)sets;
        // Only the resolutions stored; a count of 0 or less still has resolution 0.
        uint32_t stored = (int32_t)count <= 0 ? 1 : (count < kMaxResolutions ? count : kMaxResolutions);
        for (uint32_t r = 0; r < stored; ++r) {
            ResolutionInfo info;
            info.number = (int)r;
            std::snprintf(name, sizeof name, "Resolution %04u", r);
            ZavHandle res = OpenStorage(store, name);
            if (!res)
                continue;
            const uint32_t rids[3] = {(r << 16) | 0x02000000, (r << 16) | 0x02000001, (r << 16) | 0x02000002};
            int32_t rpos[3];
            uint32_t v = 0;
            LocatePropertyPositions(contents, 3, rids, rpos);
            if (ReadLongAt(contents, rpos[0], &v))
                info.width = (int)v;
            if (ReadLongAt(contents, rpos[1], &v))
                info.height = (int)v;
            // The channel count as the reader takes it: 0 to 4, and no more
            // than the descriptors the blob holds.
            uint32_t blobBytes = 0, channels = 0, descriptor = 0;
            if (rpos[2] > 0 && ReadLongAt(contents, rpos[2], &blobBytes) &&
                ReadLongAt(contents, (int64_t)rpos[2] + 8, &channels)) {
                int32_t bytes = (int32_t)blobBytes;
                int32_t held = bytes >= 8 ? (bytes - 8) / 4 : 0;
                int32_t count = (int32_t)channels < 0 ? 0 : (int32_t)channels;
                info.claimedChannels = count;
                count = count > 4 ? 4 : count;
                info.channels = count > held ? held : count;
                if (info.channels > 0 && ReadLongs(contents, &descriptor, 1) == 1)
                    info.space = (int)((descriptor >> 16) & 0x3f);
            }
            ZavHandle header = OpenStream(res, "Subimage 0000 Header");
            uint32_t values[9];
            if (header && SeekTo(header, 28) && ReadLongs(header, values, 9) == 9) {
                info.tileCount = (int)values[3];
                info.tileWidth = (int)values[4];
                info.tileHeight = (int)values[5];
                // The table offset is counted after the 28-byte prefix; a
                // negative one (read unsigned, it lies past INT32_MAX) is no table.
                bool sides = info.tileWidth > 0 && info.tileWidth <= kMaxTileSide && info.tileHeight > 0 &&
                             info.tileHeight <= kMaxTileSide;
                if (sides && info.tileCount >= 0 && SeekTo(header, (int64_t)values[7] + 28)) {
                    uint32_t t = 0;
                    for (; t < values[3] && t < 1000000; ++t) {
                        uint32_t entry[4];
                        if (ReadLongs(header, entry, 4) != 4)
                            break;
                        switch (entry[2]) {
                        case 0: ++info.raw; break;
                        case 1: ++info.single; break;
                        case 2: ++info.jpeg; break;
                        default: ++info.other; break;
                        }
                    }
                    info.tilesChecked = t == values[3];
                }
            }
            if (header)
                CloseStream(header);
            CloseStorage(res);
            d->resolutions.push_back(info);
        }
        CloseStream(contents);
    }
    if (store)
        CloseStorage(store);
    CloseStorage(root);
    CloseCompoundFile(file);
}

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
    const InputMetadata metadata = ReadInputMetadata(input.memory() ? nullptr : input.filterPath().c_str(),
                                                     input.bytes(), input.size(), d.imageObject);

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
                        Value(t, r.raw, true).c_str(), Value(t, r.single, true).c_str(), Value(t, r.jpeg, true).c_str(),
                        Value(t, r.other, true).c_str());
        }
        std::printf("], \"metadata\": %s}\n", metadata.read ? MetadataJson(*metadata.record).c_str() : "null");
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
                    Value(t, r.raw, false).c_str(), Value(t, r.single, false).c_str(), Value(t, r.jpeg, false).c_str(),
                    Value(t, r.other, false).c_str());
    }
    if (metadata.read)
        std::printf("  metadata:\n%s", MetadataLines(*metadata.record, "    ").c_str());
    return status;
}
