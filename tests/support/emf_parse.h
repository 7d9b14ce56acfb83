// A small, strict reader of the enhanced metafiles our recorder writes, for
// tests: the header, every record's type and size (with the byte and record
// counts checked against the header), and the STRETCHDIBITS bands decoded to
// their DIBs. Header-only so the end-to-end tests can include it too.
#ifndef TESTS_SUPPORT_EMF_PARSE_H
#define TESTS_SUPPORT_EMF_PARSE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <emf_records.h>
#include <windows.h>

namespace emftest {

// The shared record types under the short names the tests use.
enum : uint32_t {
    kHeader = kEmrHeader,
    kPolygon = kEmrPolygon,
    kSetBrushOrgEx = kEmrSetBrushOrgEx,
    kSetStretchBltMode = kEmrSetStretchBltMode,
    kEof = kEmrEof,
    kSaveDc = kEmrSaveDc,
    kRestoreDc = kEmrRestoreDc,
    kSetWorldTransform = kEmrSetWorldTransform,
    kModifyWorldTransform = kEmrModifyWorldTransform,
    kBeginPath = kEmrBeginPath,
    kEndPath = kEmrEndPath,
    kSelectClipPath = kEmrSelectClipPath,
    kStretchDiBits = kEmrStretchDiBits,
    kPolygon16 = kEmrPolygon16,
};

inline uint32_t U32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline int32_t I32(const uint8_t* p) { return (int32_t)U32(p); }
inline float F32(const uint8_t* p)
{
    uint32_t v = U32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

struct Rect {
    int32_t left, top, right, bottom;
    bool operator==(const Rect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

struct Record {
    uint32_t type;
    uint32_t size;
    size_t offset;   // from the start of the metafile
};

// One STRETCHDIBITS record with its DIB.
struct Band {
    size_t recordIndex;
    Rect bounds;
    int32_t xDest, yDest, cxDest, cyDest;
    int32_t xSrc, ySrc, cxSrc, cySrc;
    uint32_t usage, rop;
    int32_t dibWidth, dibHeight;   // dibHeight as stored: > 0 bottom-up
    uint32_t bits;
    uint32_t bmiBytes, bitsBytes;
    std::vector<uint8_t> colours;  // 4 bytes per entry: blue, green, red, 0
    std::vector<uint8_t> pixels;   // the DIB's bytes as stored

    int32_t Rows() const { return dibHeight < 0 ? -dibHeight : dibHeight; }
    uint32_t Stride() const { return ((uint32_t)dibWidth * bits + 31) / 32 * 4; }
    // 0xRRGGBB of the pixel in column x, row y counted from the top.
    uint32_t Rgb(int32_t x, int32_t y) const
    {
        int32_t row = dibHeight < 0 ? y : Rows() - 1 - y;
        const uint8_t* p = pixels.data() + (size_t)row * Stride();
        if (bits == 24) {
            const uint8_t* q = p + 3 * x;
            return (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
        }
        const uint8_t* c = colours.data() + 4 * p[x];
        return (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0];
    }
};

struct Metafile {
    Rect bounds, frame;
    uint32_t headerSize, signature, version, nBytes, nRecords, nPalEntries;
    uint16_t nHandles;
    int32_t deviceX, deviceY, millimetresX, millimetresY;
    std::vector<Record> records;   // the header is records[0]
    std::vector<Band> bands;
    std::vector<uint8_t> bytes;

    std::vector<uint32_t> Types() const
    {
        std::vector<uint32_t> t;
        for (const Record& r : records)
            t.push_back(r.type);
        return t;
    }
    const uint8_t* At(const Record& r) const { return bytes.data() + r.offset; }
    // The first record of type (the header when there is none).
    const Record& FirstOf(uint32_t type) const
    {
        for (const Record& r : records)
            if (r.type == type)
                return r;
        return records[0];
    }
};

inline Rect ReadRect(const uint8_t* p) { return {I32(p), I32(p + 4), I32(p + 8), I32(p + 12)}; }

// Parses bytes strictly: header first, records 4-byte sized and inside the
// file, EOF last, nBytes and nRecords equal to what is there, every band's
// colour table and bits inside its record. False with the reason in error.
inline bool Parse(const std::vector<uint8_t>& bytes, Metafile* out, std::string* error)
{
    Metafile m{};
    m.bytes = bytes;
    const uint8_t* b = m.bytes.data();
    size_t n = m.bytes.size();
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (n < 88 || U32(b) != kHeader)
        return fail("no header record");
    m.headerSize = U32(b + 4);
    m.bounds = ReadRect(b + 8);
    m.frame = ReadRect(b + 24);
    m.signature = U32(b + 40);
    m.version = U32(b + 44);
    m.nBytes = U32(b + 48);
    m.nRecords = U32(b + 52);
    m.nHandles = (uint16_t)(b[56] | b[57] << 8);
    m.nPalEntries = U32(b + 68);
    m.deviceX = I32(b + 72);
    m.deviceY = I32(b + 76);
    m.millimetresX = I32(b + 80);
    m.millimetresY = I32(b + 84);
    if (m.nBytes != n)
        return fail("nBytes " + std::to_string(m.nBytes) + " but the file has " + std::to_string(n));
    size_t offset = 0;
    while (offset < n) {
        if (n - offset < 8)
            return fail("a record header is cut off");
        uint32_t type = U32(b + offset), size = U32(b + offset + 4);
        if (size < 8 || size % 4 || size > n - offset)
            return fail("record " + std::to_string(m.records.size()) + " has a bad size");
        m.records.push_back({type, size, offset});
        if (type == kStretchDiBits) {
            const uint8_t* r = b + offset;
            if (size < 80)
                return fail("short STRETCHDIBITS");
            Band band{};
            band.recordIndex = m.records.size() - 1;
            band.bounds = ReadRect(r + 8);
            band.xDest = I32(r + 24);
            band.yDest = I32(r + 28);
            band.xSrc = I32(r + 32);
            band.ySrc = I32(r + 36);
            band.cxSrc = I32(r + 40);
            band.cySrc = I32(r + 44);
            uint32_t offBmi = U32(r + 48), cbBmi = U32(r + 52), offBits = U32(r + 56), cbBits = U32(r + 60);
            band.usage = U32(r + 64);
            band.rop = U32(r + 68);
            band.cxDest = I32(r + 72);
            band.cyDest = I32(r + 76);
            band.bmiBytes = cbBmi;
            band.bitsBytes = cbBits;
            if (cbBmi < 40 || (uint64_t)offBmi + cbBmi > size || (uint64_t)offBits + cbBits > size)
                return fail("STRETCHDIBITS parts outside the record");
            const uint8_t* bmi = r + offBmi;
            band.dibWidth = I32(bmi + 4);
            band.dibHeight = I32(bmi + 8);
            band.bits = (uint32_t)(bmi[14] | bmi[15] << 8);
            if (band.dibWidth <= 0 || band.dibHeight == 0 || (band.bits != 8 && band.bits != 24))
                return fail("unexpected DIB");
            if ((uint64_t)band.Stride() * band.Rows() != cbBits)
                return fail("DIB bits are not stride x rows");
            if (band.bits == 8) {
                if (cbBmi != 40 + 1024)
                    return fail("8-bit DIB without a 256-entry colour table");
                band.colours.assign(bmi + 40, bmi + 40 + 1024);
            }
            band.pixels.assign(r + offBits, r + offBits + cbBits);
            m.bands.push_back(std::move(band));
        }
        offset += size;
    }
    if (m.records.empty() || m.records.back().type != kEof)
        return fail("the last record is not EOF");
    if (m.nRecords != m.records.size())
        return fail("nRecords " + std::to_string(m.nRecords) + " but " + std::to_string(m.records.size()) +
                    " records");
    *out = std::move(m);
    return true;
}

// The bytes of a metafile handle.
inline std::vector<uint8_t> MetafileBytes(HENHMETAFILE metafile)
{
    UINT n = GetEnhMetaFileBits(metafile, 0, nullptr);
    std::vector<uint8_t> bytes(n);
    if (n)
        GetEnhMetaFileBits(metafile, n, bytes.data());
    return bytes;
}

} // namespace emftest

#endif
