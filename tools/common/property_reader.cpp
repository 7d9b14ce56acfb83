// Property values of a FlashPix file through the support library's streams,
// read by the import's rules (see property_reader.h).
#include "property_reader.h"

#include <cstdio>

// Each lookup follows a stream's section offset to a table of id and offset pairs, yielding an
// absolute position that a separate seek and read turns into a value. Position 0 means absent
// throughout, so callers test for it before seeking. The lookups that open a stream by name also
// close it themselves.
bool SeekTo(ZavHandle stream, int64_t position)
{
    return position >= 0 && position <= INT32_MAX && SeekStream(stream, (int32_t)position, 0) >= 0;
}

void LocatePropertyPositions(ZavHandle stream, int n, const uint32_t* ids, int32_t* positions)
{
    // Zeroed first, so an early return leaves ids not yet found as absent.
    for (int i = 0; i < n; ++i)
        positions[i] = 0;
    uint32_t section = 0, count = 0;
    if (SeekStream(stream, 44, 0) < 0 || ReadLongs(stream, &section, 1) != 1)
        return;
    if (!SeekTo(stream, (int64_t)section + 4) || ReadLongs(stream, &count, 1) != 1)
        return;
    // A count beyond what the stream can hold ends at the first short read.
    for (uint32_t k = 0; k < count && k < 100000; ++k) {
        // Pairs are read back to back; a seek inside this loop would lose the place.
        uint32_t pair[2];
        if (ReadLongs(stream, pair, 2) != 2)
            return;
        for (int i = 0; i < n; ++i)
            if (pair[0] == ids[i]) {
                uint64_t pos = (uint64_t)section + pair[1] + 4;
                // With section 48 and offset 16 the value is at 68. An out-of-range later entry
                // resets an earlier good position to 0.
                positions[i] = pos <= INT32_MAX ? (int32_t)pos : 0;
                break;
            }
    }
}

bool ReadLongAt(ZavHandle stream, int64_t position, uint32_t* value)
{
    return position > 0 && SeekTo(stream, position) && ReadLongs(stream, value, 1) == 1;
}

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

int32_t ImportedImageObject(ZavHandle root)
{
    int32_t highest = PropertyLong(root, "\x05Global Info", 0x00010101, 1);
    char name[64];
    // A highest of 12000 starts at 9999, and -5 starts at 1.
    for (int32_t n = highest <= 0 ? 1 : highest > kMaxImageObject ? kMaxImageObject : highest; n > 0; --n) {
        std::snprintf(name, sizeof name, "\x05" "Data Object %06d", (int)n);
        ZavHandle s = OpenStream(root, name);
        if (!s)
            continue;
        uint32_t id = 0x00010100;
        int32_t pos = 0;
        uint16_t usable = 0;
        LocatePropertyPositions(s, 1, &id, &pos);
        // A missing property or failed read leaves usable at 0, so the search moves to the next
        // lower number.
        if (pos > 0 && SeekTo(s, pos))
            ReadWords(s, &usable, 1);
        CloseStream(s);
        if (usable)
            return n;
    }
    return 1;
}
