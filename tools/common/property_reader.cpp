// Property values of a FlashPix file through the support library's streams,
// read by the import's rules (see property_reader.h).
#include "property_reader.h"

#include <algorithm>
#include <cstdio>

#include <ir_fpx.h>

// Finds and reads property values in the streams of a compound file, to tell which image object is
// used and how large its stored levels are. LocatePropertyPositions turns ids into stream
// positions, with 0 for not found, and ReadLongAt refuses 0, so a missing property and a failed
// read look alike to callers. ReadStoredSizes opens the file, has ImportedImageObject pick the
// object, then reads each level. Functions close the handles they open, children before parents.
// SeekTo takes 64-bit positions so that sums can be checked before they are narrowed to the
// stream's 32 bits.
bool SeekTo(ZavHandle stream, int64_t position)
{
    return position >= 0 && position <= INT32_MAX && SeekStream(stream, (int32_t)position, 0) >= 0;
}

void LocatePropertyPositions(ZavHandle stream, int n, const uint32_t* ids, int32_t* positions)
{
    for (int i = 0; i < n; ++i)
        positions[i] = 0;
    // Byte 44 of a property set holds the offset of its first section. The section starts with its
    // size, then the property count, then pairs of id and offset.
    uint32_t section = 0, count = 0;
    if (SeekStream(stream, 44, 0) < 0 || ReadLongs(stream, &section, 1) != 1)
        return;
    if (!SeekTo(stream, (int64_t)section + 4) || ReadLongs(stream, &count, 1) != 1)
        return;
    // A count beyond what the stream can hold ends at the first short read.
    for (uint32_t k = 0; k < count && k < 100000; ++k) {
        uint32_t pair[2];
        if (ReadLongs(stream, pair, 2) != 2)
            return;
        for (int i = 0; i < n; ++i)
            if (pair[0] == ids[i]) {
                // Offsets count from the section's start, and the 4 skips the value's type:
                // section 48 and offset 200 give 252. The sum is made in 64 bits so that it cannot
                // wrap.
                uint64_t pos = (uint64_t)section + pair[1] + 4;
                positions[i] = pos <= INT32_MAX ? (int32_t)pos : 0;
                break;
            }
    }
}

bool ReadLongAt(ZavHandle stream, int64_t position, uint32_t* value)
{
    return position > 0 && SeekTo(stream, position) && ReadLongs(stream, value, 1) == 1;
}

// The fallback covers a missing stream, a missing property and a short read alike.
int32_t PropertyLong(ZavHandle parent, const char* streamName, uint32_t id, int32_t fallback)
{
    ZavHandle s = OpenStream(parent, streamName);
    if (!s)
        return fallback;
    int32_t pos = 0;
    uint32_t v = 0;
    LocatePropertyPositions(s, 1, &id, &pos);
    int32_t result = ReadLongAt(s, pos, &v) ? (int32_t)v : fallback;
    CloseStream(s);
    return result;
}

// Counts down from the highest object number, held between 1 and kMaxImageObject, to the first
// whose usable word is not zero. With 3 unusable and 2 absent, 1 is returned; 1 is also the answer
// when none qualifies.
int32_t ImportedImageObject(ZavHandle root)
{
    int32_t highest = PropertyLong(root, "\x05Global Info", 0x00010101, 1);
    char name[64];
    for (int32_t n = highest <= 0 ? 1 : highest > kMaxImageObject ? kMaxImageObject : highest; n > 0; --n) {
        // The literal is split because D is a hex digit and would otherwise be read as part of the
        // \x05 escape.
        std::snprintf(name, sizeof name, "\x05" "Data Object %06d", (int)n);
        ZavHandle s = OpenStream(root, name);
        if (!s)
            continue;
        uint32_t id = 0x00010100;
        int32_t pos = 0;
        uint16_t usable = 0;
        LocatePropertyPositions(s, 1, &id, &pos);
        if (pos > 0 && SeekTo(s, pos))
            ReadWords(s, &usable, 1);
        CloseStream(s);
        if (usable)
            return n;
    }
    return 1;
}

namespace {

// The pixels the subimage header of "Resolution r" states (0 when it cannot
// be read); its width and height are the second and third values after the
// 28-byte prefix.
int64_t HeaderPixels(ZavHandle store, uint32_t r)
{
    char name[32];
    std::snprintf(name, sizeof name, "Resolution %04u", r);
    ZavHandle resolution = OpenStorage(store, name);
    ZavHandle header = resolution ? OpenStream(resolution, "Subimage 0000 Header") : 0;
    uint32_t values[3] = {0, 0, 0};
    int64_t pixels = 0;
    // Both sizes are positive 32-bit values here, so their product fits 64 bits.
    if (header && SeekTo(header, 28) && ReadLongs(header, values, 3) == 3 && (int32_t)values[1] > 0 &&
        (int32_t)values[2] > 0)
        pixels = (int64_t)values[1] * values[2];
    if (header)
        CloseStream(header);
    if (resolution)
        CloseStorage(resolution);
    return pixels;
}

} // namespace

std::vector<StoredSize> ReadStoredSizes(const char* path, const uint8_t* bytes, size_t size)
{
    std::vector<StoredSize> levels;
    const uint8_t* address = bytes;
    ZavSourceDescriptor source{};
    // The descriptor holds the address of the local pointer, not of the bytes, so that variable
    // has to outlive the open file.
    source.words[0] = (uintptr_t)&address;
    source.words[1] = size;
    ZavHandle file = path ? OpenCompoundFile(path, nullptr) : OpenCompoundFile(nullptr, &source);
    if (!file)
        return levels;
    // Property sets are little-endian, so the order is set before the first read.
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    ZavHandle root = OpenStorage(file, "Root Entry");
    ZavHandle store = 0, contents = 0;
    char name[64];
    if (root) {
        std::snprintf(name, sizeof name, "Data Object Store %06d", (int)ImportedImageObject(root));
        store = OpenStorage(root, name);
    }
    if (store)
        contents = OpenStream(store, "\x05Image Contents");
    if (contents) {
        uint32_t countId = 0x01000000, count = 0;
        int32_t position = 0;
        LocatePropertyPositions(contents, 1, &countId, &position);
        if (ReadLongAt(contents, position, &count) && count > 0 && count <= kMaxStoredLevels) {
            bool ok = true;
            for (uint32_t r = 0; r < count && ok; ++r) {
                // The level number sits in bits 16 and up: level 2 has its width at 0x02020000 and
                // its height at 0x02020001.
                const uint32_t ids[2] = {(r << 16) | 0x02000000, (r << 16) | 0x02000001};
                int32_t positions[2];
                uint32_t w = 0, h = 0;
                LocatePropertyPositions(contents, 2, ids, positions);
                ok = ReadLongAt(contents, positions[0], &w) && ReadLongAt(contents, positions[1], &h) && w > 0 &&
                     h > 0 && w <= INT32_MAX && h <= INT32_MAX;
                if (ok) {
                    StoredSize level;
                    level.width = (int32_t)w;
                    level.height = (int32_t)h;
                    // The larger of the two statements counts; an unreadable header gives 0 and
                    // leaves the contents' own figure.
                    level.pixels = std::max((int64_t)w * h, HeaderPixels(store, r));
                    levels.push_back(level);
                }
            }
            // One bad level discards them all, so the result is complete or empty.
            if (!ok)
                levels.clear();
        }
        CloseStream(contents);
    }
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(file);
    return levels;
}

// With five levels, choice 0 gives 0, choice 1 gives 2 and kFpxStoredResolution + 7 is held to 4;
// with no levels the result is 0.
int32_t ChosenLevel(int32_t choice, int32_t count)
{
    int32_t highest = count > 0 ? count - 1 : 0;
    if (choice >= kFpxStoredResolution)
        return std::min(choice - kFpxStoredResolution, highest);
    if (choice == 0)
        return 0;
    if (choice == 1)
        return highest / 2;
    return highest;
}
