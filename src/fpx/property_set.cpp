// Property-set lookup (value positions of property IDs in the first section of
// a property-set stream) and the Summary Information document test. Streams
// are read through the support library in the byte order the caller set.
#include "fpx/property_set.h"

#include <cstring>
#include <ir_fpx.h>

namespace {

// FMTID_SummaryInformation in the byte order it is stored.
const uint8_t kSummaryFormatId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                      0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};

// Compares like a bounded text comparison: stops after the first zero byte.
int32_t CompareIdentifier(const uint8_t* bytes)
{
    for (int32_t i = 0; i < 16; i++) {
        if (bytes[i] != kSummaryFormatId[i])
            return 1;
        if (bytes[i] == 0)
            break;
    }
    return 0;
}

}  // namespace

// Fills positions[j] with section offset + value offset + 4 for the last
// property of the section carrying ids[j]; 0 for an ID that is absent, and for
// one whose value position cannot be a stream position. A failing read ends
// the scan.
void LocatePropertyValues(ZavHandle stream, int32_t n, const uint32_t* ids, int32_t* positions)
{
    uint32_t sectionOffset = 0;
    uint32_t count = 0;
    int64_t pairs = 0;
    int64_t streamBytes = 0;
    int64_t limit = 0;

    if (n <= 0 || !ids || !positions)
        return;
    for (int32_t j = 0; j < n; j++)
        positions[j] = 0;
    if (SeekStream(stream, 44, 0) < 0 || ReadLongs(stream, &sectionOffset, 1) != 1)
        return;
    if ((int64_t)sectionOffset + 8 > 0x7fffffff)
        return;
    if (SeekStream(stream, (int32_t)sectionOffset + 4, 0) < 0 || ReadLongs(stream, &count, 1) != 1)
        return;
    pairs = (int32_t)count;   // a count of zero or less scans nothing
    // The pairs cannot outnumber what the stream holds after the count.
    streamBytes = StreamSize(stream);
    limit = (streamBytes - ((int64_t)sectionOffset + 8)) / 8;
    if (pairs > limit)
        pairs = limit;
    for (int64_t i = 0; i < pairs; i++) {
        uint32_t pair[2] = {0, 0};
        if (ReadLongs(stream, pair, 2) != 2)
            return;
        for (int32_t j = 0; j < n; j++) {
            if (pair[0] != ids[j])
                continue;
            int64_t position = (int64_t)sectionOffset + pair[1] + 4;
            positions[j] = position <= 0x7fffffff ? (int32_t)position : 0;
            break;
        }
    }
}

// 0 when the class-identifier field of the Summary Information property set
// (stream position 8) starts with FMTID_SummaryInformation up to its first
// zero byte, -23 otherwise or when the storage or stream is missing.
int32_t CheckSummaryInformation(ZavHandle file)
{
    int32_t code = kFpxNotDocument;
    ZavHandle root = 0;
    ZavHandle stream = 0;
    uint8_t bytes[16];

    std::memset(bytes, 0, sizeof bytes);
    root = OpenStorage(file, "Root Entry");
    if (!root)
        goto done;
    stream = OpenStream(root, "\x05" "SummaryInformation");
    if (!stream)
        goto done;
    if (SeekStream(stream, 8, 1) < 0)
        goto done;
    ReadBytes(stream, bytes, 16);   // a short stream leaves zeros, which differ
    code = CompareIdentifier(bytes) == 0 ? kFpxOk : kFpxNotDocument;

done:
    if (stream)
        CloseStream(stream);
    if (root)
        CloseStorage(root);
    return code;
}

int32_t ReadLongAt(ZavHandle stream, int32_t position, int32_t* value)
{
    uint32_t word = 0;
    if (SeekStream(stream, position, 0) < 0 || ReadLongs(stream, &word, 1) != 1)
        return 0;
    *value = (int32_t)word;
    return 1;
}
