// Tiles written by libjpeg-turbo's encoder, decoded by DecodeJpegTile and by
// libjpeg-turbo (integer IDCT, replication upsampling, no colour conversion):
// baseline and progressive, one and three components, every sampling byte the
// decoder places, restart intervals, tables in a blob or in the tile.
#include "jpeg_test_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "context/failure_site.h"
#include "fixture/fixture.h"

using namespace jpegtest;

namespace {

// The two integer IDCTs agree to within one level: libjpeg-turbo transforms
// columns first and takes its shortcut on zero columns, this decoder rows
// first with the shortcut on zero rows, so a few rounding steps land on the
// other side. Measured on these tiles: never more than 1 level, on 2.0% to
// 3.2% of the samples, as often up as down (no bias). Anything beyond that is
// a decoding fault, not rounding.
constexpr int kMaxLevelDifference = 1;
constexpr double kMaxDifferingFraction = 0.05;

fixture::PixelImage TestPicture(int width, int height, int channels, int seed)
{
    return fixture::MakePixels(width, height, channels, [seed](int x, int y, int c) {
        int v = (x * (5 + c) + y * (3 + seed) + c * 60) & 0xFF;
        if (((x / 7) + (y / 5) + seed) % 3 == 0)
            v = 255 - v;                              // hard edges for high frequencies
        v += ((x * 31 + y * 17 + c * 13 + seed) * 2654435761u >> 28) - 8;   // a little noise
        return v < 0 ? 0 : (v > 255 ? 255 : v);
    });
}

struct Comparison {
    int maxDifference = 0;
    size_t differing = 0;
    size_t total = 0;
};

// ours: rows of rowBytes, bytesPerPixel bytes per pixel; oracle: tight rows.
Comparison Compare(const fixture::PixelImage& oracle, const Bytes& ours, size_t rowBytes, int bytesPerPixel)
{
    Comparison r;
    for (int y = 0; y < oracle.height; y++)
        for (int x = 0; x < oracle.width; x++)
            for (int c = 0; c < oracle.channels; c++) {
                int a = oracle.At(x, y)[c];
                int b = ours[y * rowBytes + size_t(x) * bytesPerPixel + c];
                int d = std::abs(a - b);
                r.maxDifference = std::max(r.maxDifference, d);
                r.differing += d != 0;
                r.total++;
            }
    return r;
}

void ExpectClose(const Comparison& r, const std::string& name)
{
    EXPECT_LE(r.maxDifference, kMaxLevelDifference) << name;
    EXPECT_LE(double(r.differing), kMaxDifferingFraction * double(r.total))
        << name << ": " << r.differing << " of " << r.total << " samples differ";
}

struct OracleCase {
    const char* name;
    int components;
    std::vector<std::pair<int, int>> sampling;
    int width, height;
    int quality;
    int restartInterval;
    bool tablesInTile;
    bool optimizeCoding = false;
};

const OracleCase kBaselineCases[] = {
    {"grey 64x64", 1, {}, 64, 64, 75, 0, false},
    {"grey 37x61 q100 tables in tile", 1, {}, 37, 61, 100, 0, true},
    {"grey 50x40 restart 1", 1, {}, 50, 40, 50, 1, false},
    {"0x11 64x64", 3, {{1, 1}, {1, 1}, {1, 1}}, 64, 64, 85, 0, false},
    {"0x11 37x61 restart 4", 3, {{1, 1}, {1, 1}, {1, 1}}, 37, 61, 60, 4, true},
    {"0x21 64x64", 3, {{2, 1}, {1, 1}, {1, 1}}, 64, 64, 75, 0, false},
    {"0x21 50x40 restart 1 tables in tile", 3, {{2, 1}, {1, 1}, {1, 1}}, 50, 40, 95, 1, true},
    {"0x12 all 1x2 64x64", 3, {{1, 2}, {1, 2}, {1, 2}}, 64, 64, 75, 0, false},
    {"0x12 all 1x2 37x61 restart 4", 3, {{1, 2}, {1, 2}, {1, 2}}, 37, 61, 90, 4, false},
    {"0x22 64x64", 3, {{2, 2}, {1, 1}, {1, 1}}, 64, 64, 75, 0, false},
    {"0x22 50x40", 3, {{2, 2}, {1, 1}, {1, 1}}, 50, 40, 50, 0, false},
    {"0x22 37x61 restart 4 tables in tile", 3, {{2, 2}, {1, 1}, {1, 1}}, 37, 61, 100, 4, true},
    {"0x22 64x64 restart 1", 3, {{2, 2}, {1, 1}, {1, 1}}, 64, 64, 70, 1, false},
    {"0x22 chroma 1x2 64x64", 3, {{2, 2}, {1, 2}, {1, 2}}, 64, 64, 80, 0, false},
    {"0x22 64x64 optimised tables in tile", 3, {{2, 2}, {1, 1}, {1, 1}}, 64, 64, 75, 0, false, true},
};

fixture::JpegOptions OptionsOf(const OracleCase& c)
{
    fixture::JpegOptions o;
    o.quality = c.quality;
    o.sampling = c.sampling;
    o.restartInterval = c.restartInterval;
    o.tablesInTile = c.tablesInTile;
    o.optimizeCoding = c.optimizeCoding;
    return o;
}

}  // namespace

TEST(JpegOracle, BaselineTilesMatchLibjpeg)
{
    for (const OracleCase& c : kBaselineCases) {
        SCOPED_TRACE(c.name);
        fixture::JpegOptions options = OptionsOf(c);
        fixture::PixelImage picture = TestPicture(c.width, c.height, c.components, c.quality);
        fixture::Bytes tile = fixture::EncodeJpegTile(picture, options);
        fixture::Bytes blob = c.tablesInTile ? fixture::Bytes{} : fixture::EncodeJpegTables(c.components, options);
        ASSERT_FALSE(tile.empty());
        fixture::PixelImage oracle;
        ASSERT_TRUE(fixture::DecodeJpegOracle(blob, tile, &oracle));

        const uint8_t sampling = fixture::JpegSamplingByte(c.components, options);
        const int hs = sampling >> 4, vs = sampling & 15;
        const uint32_t padW = (c.width + 8 * hs - 1) / (8 * hs) * 8 * hs;
        const uint32_t padH = (c.height + 8 * vs - 1) / (8 * vs) * 8 * vs;
        const int bpp = c.components == 1 ? 1 : 3;
        const uint32_t outSize = padW * padH * bpp;

        LiveCounts counts;
        {
            TableSet set;
            if (!blob.empty()) {
                ASSERT_EQ(set.Parse(blob), 0);
            }
            Bytes out;
            ASSERT_EQ(DecodeTile(tile, &set.set, &out, outSize, sampling), 0);
            ExpectClose(Compare(oracle, out, padW * bpp, bpp), c.name);
            EXPECT_EQ(out[outSize], 0xCD) << "nothing written past outSize";
        }
        counts.Check(c.name);
    }
}

namespace {

struct ProgressiveCase {
    const char* name;
    int components;
    std::vector<std::pair<int, int>> sampling;
    int width, height;
    std::vector<fixture::JpegScan> scans;   // empty: libjpeg's simple progression
    int restartInterval = 0;
};

// DC and AC in successive approximation, refinement scans, bands split in two.
std::vector<fixture::JpegScan> ColourScript()
{
    return {
        {{0, 1, 2}, 0, 0, 0, 1},
        {{0}, 1, 5, 0, 2},
        {{2}, 1, 63, 0, 1},
        {{1}, 1, 63, 0, 1},
        {{0}, 6, 63, 0, 2},
        {{0}, 1, 63, 2, 1},
        {{0, 1, 2}, 0, 0, 1, 0},
        {{2}, 1, 63, 1, 0},
        {{1}, 1, 63, 1, 0},
        {{0}, 1, 63, 1, 0},
    };
}

// DC of one component at a time (not interleaved), listed out of frame order.
std::vector<fixture::JpegScan> SeparateDcScript()
{
    return {
        {{2}, 0, 0, 0, 0}, {{0}, 0, 0, 0, 0}, {{1}, 0, 0, 0, 0},
        {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0},
    };
}

std::vector<fixture::JpegScan> GreyScript()
{
    return {
        {{0}, 0, 0, 0, 2}, {{0}, 1, 9, 0, 1}, {{0}, 10, 63, 0, 1}, {{0}, 0, 0, 2, 1},
        {{0}, 1, 63, 1, 0}, {{0}, 0, 0, 1, 0},
    };
}

const std::pair<int, int> k11 = {1, 1}, k22 = {2, 2}, k12 = {1, 2};

std::vector<ProgressiveCase> ProgressiveCases()
{
    return {
        {"simple 1x1 width 64", 3, {k11, k11, k11}, 64, 64, {}},
        {"simple 1x1 width 50", 3, {k11, k11, k11}, 50, 40, {}},
        {"simple 2x2 width 64", 3, {k22, k11, k11}, 64, 64, {}},
        {"simple 2x2 width 50", 3, {k22, k11, k11}, 50, 40, {}},
        {"script 2x2 width 50", 3, {k22, k11, k11}, 50, 61, ColourScript()},
        {"script 1x1 width 64", 3, {k11, k11, k11}, 64, 64, ColourScript()},
        {"separate DC scans 2x2 width 64", 3, {k22, k11, k11}, 64, 64, SeparateDcScript()},
        {"restart 2, 2x2 width 50", 3, {k22, k11, k11}, 50, 40, {}, 2},
        // Chroma 1x2 under 2x2: two stacked blocks per MCU; at height 40 the
        // AC scans cover five block rows of the six the MCUs hold.
        {"simple chroma 1x2 width 50", 3, {k22, k12, k12}, 50, 40, {}},
        {"script chroma 1x2 width 64", 3, {k22, k12, k12}, 64, 40, ColourScript()},
        {"separate DC scans chroma 1x2 width 37", 3, {k22, k12, k12}, 37, 40, SeparateDcScript()},
        {"restart 3, chroma 1x2 width 50", 3, {k22, k12, k12}, 50, 61, {}, 3},
        {"grey simple width 50", 1, {k11}, 50, 40, {}},
        {"grey script width 37", 1, {k11}, 37, 61, GreyScript()},
        {"grey 2x2 factors width 50", 1, {k22}, 50, 40, GreyScript()},
    };
}

}  // namespace

TEST(JpegOracle, ProgressiveTilesMatchLibjpeg)
{
    for (const ProgressiveCase& c : ProgressiveCases()) {
        SCOPED_TRACE(c.name);
        fixture::JpegOptions options;
        options.quality = 80;
        options.progressive = true;
        options.scans = c.scans;
        options.sampling = c.sampling;
        options.restartInterval = c.restartInterval;
        fixture::PixelImage picture = TestPicture(c.width, c.height, c.components, c.width);
        fixture::Bytes tile = fixture::EncodeJpegTile(picture, options);
        fixture::Bytes blob = fixture::EncodeJpegTables(c.components, options);
        ASSERT_FALSE(tile.empty());
        fixture::PixelImage oracle;
        ASSERT_TRUE(fixture::DecodeJpegOracle(blob, tile, &oracle));

        int hMax = 1, vMax = 1;
        for (auto [h, v] : c.sampling) {
            hMax = std::max(hMax, h);
            vMax = std::max(vMax, v);
        }
        const int bpp = c.components == 1 ? 1 : 3;
        const uint32_t padW = (c.width + 8 * hMax - 1) / (8 * hMax) * 8 * hMax;
        const uint32_t padH = (c.height + 8 * vMax - 1) / (8 * vMax) * 8 * vMax;
        const uint32_t outSize = padW * padH * bpp;
        const uint32_t row = (bpp * c.width + 3) / 4 * 4;   // rows compacted to a multiple of 4

        LiveCounts counts;
        {
            TableSet set;
            ASSERT_EQ(set.Parse(blob), 0);
            Bytes out;
            ASSERT_EQ(DecodeTile(tile, &set.set, &out, outSize, 0x11), 0);
            ExpectClose(Compare(oracle, out, row, bpp), c.name);
            EXPECT_EQ(out[outSize], 0xCD);
        }
        counts.Check(c.name);
    }
}

namespace {

// The PhotoYCC tables built from their formulas, independently of the render
// driver's builder: T0 red from C2, T1 blue from C1, T2 green from C2, T3
// green from C1, T4 luma.
struct PhotoYcc {
    std::vector<int16_t> values = std::vector<int16_t>(5 * 256);
    int16_t* slots[5];
    PhotoYcc()
    {
        for (int i = 0; i < 256; i++) {
            values[i] = int16_t(std::trunc((i - 137) * 1.8215 + 0.5));
            values[256 + i] = int16_t(std::trunc((i - 156) * 2.2179 + 0.5));
            values[512 + i] = int16_t(std::trunc((i - 137) * -0.9271435 + 0.5));
            values[768 + i] = int16_t(std::trunc((i - 156) * -0.4302726 + 0.5));
            values[1024 + i] = int16_t(std::trunc(i * 1.358 + 0.5));
        }
        for (int t = 0; t < 5; t++)
            slots[t] = &values[256 * t];
    }
};

// One pixel of the opacity output from premultiplied Y, C1, C2 and opacity:
// undo the premultiplication, convert through the tables, multiply again.
std::array<uint8_t, 3> OpacityPixel(const PhotoYcc& t, int y, int c1, int c2, int opacity)
{
    if (opacity == 0)
        return {0, 0, 0};
    const double a = opacity / 255.0;
    auto unpremultiply = [a](int v) { return std::min(int(v / a), 255); };
    auto channel = [a](int sum) {
        int16_t v = int16_t(int32_t(a * sum));
        return (v & 0xFF00) ? uint8_t(v < 0 ? 0 : 255) : uint8_t(v);
    };
    const int yu = unpremultiply(y), c1u = unpremultiply(c1), c2u = unpremultiply(c2);
    const int16_t *t0 = t.slots[0], *t1 = t.slots[1], *t2 = t.slots[2], *t3 = t.slots[3], *t4 = t.slots[4];
    return {channel(t4[yu] + t0[c2u]), channel(t2[c2u] + t3[c1u] + t4[yu]), channel(t1[c1u] + t4[yu])};
}

// Premultiplied PhotoYCC with opacity: 16 x 16 squares that are transparent
// (every channel 0), opaque, or of opacity 40 to 219 varying per pixel.
fixture::PixelImage OpacityPicture(int width, int height)
{
    return fixture::MakePixels(width, height, 4, [](int x, int y, int c) {
        const int square = (x / 16 + 2 * (y / 16)) % 4;
        const int opacity = square == 0 ? 0 : (square == 1 ? 255 : 40 + (x * 7 + y * 3) % 180);
        if (c == 3)
            return opacity;
        int v = (x * (5 + c) + y * (3 + c) + c * 60) & 0xFF;
        if (((x / 7) + (y / 5)) % 3 == 0)
            v = 255 - v;
        return v * opacity / 255;
    });
}

struct OpacityCase {
    const char* name;
    std::vector<std::pair<int, int>> sampling;
    int width, height, quality, restartInterval;
    bool tablesInTile;
};

}  // namespace

// Four-component tiles (Y, C1, C2, opacity) in the opacity output mode. The
// expected RGB comes from libjpeg's samples through the opacity arithmetic.
// Tolerance: each of the four samples may differ from libjpeg's by the one
// level the tests above allow, so a pixel must equal the arithmetic applied
// to some choice of sample - 1, sample, sample + 1 in each channel; and a
// pixel differs from the value of libjpeg's own samples only where one of its
// four samples does, at most 4 x 5% of the pixels. Measured: 4.8% to 6.3%.
TEST(JpegOracle, OpacityTilesMatchLibjpegThroughTheOpacityArithmetic)
{
    const OpacityCase cases[] = {
        {"0x22 64x64", {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, 64, 64, 90, 0, false},
        {"0x22 50x40 restart 2 tables in tile", {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, 50, 40, 75, 2, true},
        {"0x11 64x64", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 64, 64, 85, 0, false},
        {"0x11 37x61 tables in tile", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 37, 61, 95, 0, true},
    };
    const PhotoYcc tables;
    for (const OpacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::JpegOptions options;
        options.quality = c.quality;
        options.sampling = c.sampling;
        options.restartInterval = c.restartInterval;
        options.tablesInTile = c.tablesInTile;
        fixture::Bytes tile = fixture::EncodeJpegTile(OpacityPicture(c.width, c.height), options);
        fixture::Bytes blob = c.tablesInTile ? fixture::Bytes{} : fixture::EncodeJpegTables(4, options);
        ASSERT_FALSE(tile.empty());
        fixture::PixelImage oracle;
        ASSERT_TRUE(fixture::DecodeJpegOracle(blob, tile, &oracle));
        ASSERT_EQ(oracle.channels, 4);

        const uint8_t sampling = fixture::JpegSamplingByte(4, options);
        const int hs = sampling >> 4, vs = sampling & 15;
        const uint32_t padW = (c.width + 8 * hs - 1) / (8 * hs) * 8 * hs;
        const uint32_t padH = (c.height + 8 * vs - 1) / (8 * vs) * 8 * vs;
        const uint32_t outSize = padW * padH * 3;

        LiveCounts counts;
        {
            TableSet set;
            if (!blob.empty()) {
                ASSERT_EQ(set.Parse(blob), 0);
            }
            Bytes out;
            ASSERT_EQ(DecodeTile(tile, &set.set, &out, outSize, sampling, tables.slots, 1), 0);
            EXPECT_EQ(out[outSize], 0xCD) << "nothing written past outSize";

            size_t transparent = 0, opaque = 0, partial = 0, differing = 0, outside = 0;
            const size_t pixels = size_t(c.width) * c.height;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    const uint8_t* s = oracle.At(x, y);
                    transparent += s[3] == 0;
                    opaque += s[3] == 255;
                    partial += s[3] != 0 && s[3] != 255;
                    const uint8_t* got = &out[size_t(y) * padW * 3 + size_t(x) * 3];
                    const std::array<uint8_t, 3> ours{got[0], got[1], got[2]};
                    if (ours == OpacityPixel(tables, s[0], s[1], s[2], s[3]))
                        continue;
                    differing++;
                    bool reachable = false;
                    for (int n = 0; n < 81 && !reachable; n++) {
                        int v[4];
                        for (int k = 0, m = n; k < 4; k++, m /= 3)
                            v[k] = std::clamp(s[k] + m % 3 - 1, 0, 255);
                        reachable = ours == OpacityPixel(tables, v[0], v[1], v[2], v[3]);
                    }
                    if (!reachable && outside++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": (" << int(got[0]) << ", " << int(got[1])
                                      << ", " << int(got[2]) << ") from samples within one level of (" << int(s[0])
                                      << ", " << int(s[1]) << ", " << int(s[2]) << ", " << int(s[3]) << ")";
                }
            EXPECT_EQ(outside, 0u);
            EXPECT_LE(double(differing), 4 * kMaxDifferingFraction * double(pixels))
                << differing << " of " << pixels << " pixels differ";
            // The tile exercises every branch: transparent, opaque and partial pixels.
            EXPECT_GT(transparent, pixels / 8);
            EXPECT_GT(opaque, pixels / 8);
            EXPECT_GT(partial, pixels / 4);
        }
        counts.Check(c.name);
    }
}

namespace {

// A 64 x 64 tile of three components, 2x2 luma (16 x 16 MCUs, 4 x 4 of
// them), tables in the tile, restart interval 2: 7 RST markers.
struct McuTile {
    fixture::PixelImage picture = TestPicture(64, 64, 3, 7);
    fixture::JpegOptions options;
    fixture::Bytes tile;
    fixture::PixelImage oracle;
    static constexpr uint32_t kOutSize = 64 * 64 * 3;
    McuTile(bool progressive = false)
    {
        options.quality = 85;
        options.sampling = {{2, 2}, {1, 1}, {1, 1}};
        options.tablesInTile = true;
        options.restartInterval = progressive ? 0 : 2;
        options.progressive = progressive;
        tile = fixture::EncodeJpegTile(picture, options);
    }
};

// Positions of marker 0xFF code in the bytes (after SOI).
std::vector<size_t> MarkerPositions(const fixture::Bytes& bytes, uint8_t code)
{
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < bytes.size(); i++)
        if (bytes[i] == 0xFF && bytes[i + 1] == code)
            at.push_back(i);
    return at;
}

// The 16 x 16 MCU m (row-major over 4 x 4) of out: each sample within the
// oracle's tolerance (1 level) or every sample mid-grey.
bool McuMatches(const fixture::PixelImage& oracle, const Bytes& out, int m)
{
    for (int y = 16 * (m / 4); y < 16 * (m / 4) + 16; y++)
        for (int x = 16 * (m % 4); x < 16 * (m % 4) + 16; x++)
            for (int c = 0; c < 3; c++)
                if (std::abs(int(oracle.At(x, y)[c]) - int(out[(size_t(y) * 64 + x) * 3 + c])) > kMaxLevelDifference)
                    return false;
    return true;
}
bool McuGrey(const Bytes& out, int m)
{
    for (int y = 16 * (m / 4); y < 16 * (m / 4) + 16; y++)
        for (int x = 16 * (m % 4); x < 16 * (m % 4) + 16; x++)
            for (int c = 0; c < 3; c++)
                if (out[(size_t(y) * 64 + x) * 3 + c] != kJpegDamagedByte)
                    return false;
    return true;
}

}  // namespace

// What follows a tile's last block does not undo it: fill bytes before the
// EOI and before every restart marker (which libjpeg-turbo reads without a
// warning), no EOI, bytes that are no marker, bytes after the EOI. Each
// decodes as libjpeg-turbo decodes the tile as written.
TEST(JpegOracle, WhatFollowsTheLastBlockKeepsEveryPixel)
{
    McuTile t;
    ASSERT_FALSE(t.tile.empty());
    ASSERT_TRUE(fixture::DecodeJpegOracle({}, t.tile, &t.oracle));
    const fixture::Bytes body(t.tile.begin(), t.tile.end() - 2);   // without the EOI
    fixture::Bytes fillEverywhere;
    for (size_t i = 0; i < t.tile.size(); i++) {
        if (i > 1 && i + 1 < t.tile.size() && t.tile[i] == 0xFF && t.tile[i + 1] >= 0xD0 && t.tile[i + 1] <= 0xD9)
            fillEverywhere.insert(fillEverywhere.end(), 3, 0xFF);
        fillEverywhere.push_back(t.tile[i]);
    }
    auto with = [&](std::initializer_list<uint8_t> tail) {
        fixture::Bytes b = body;
        b.insert(b.end(), tail);
        return b;
    };
    const struct {
        const char* name;
        fixture::Bytes bytes;
        bool oracleReads;   // libjpeg-turbo decodes these bytes themselves without an error
    } cases[] = {
        {"fill bytes before the EOI", with({0xFF, 0xFF, 0xFF, 0xFF, 0xD9}), true},
        {"fill bytes before every marker", fillEverywhere, true},
        {"no EOI", body, false},
        {"bytes that are no marker", with({0x12, 0x34, 0x56}), false},
        {"a lone 0xFF", with({0xFF}), false},
        {"bytes after the EOI", with({0xFF, 0xD9, 0x00, 0x5A, 0xFF}), false},
    };
    LiveCounts counts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oracleReads) {
            fixture::PixelImage own;
            ASSERT_TRUE(fixture::DecodeJpegOracle({}, c.bytes, &own));
            EXPECT_EQ(own.pixels, t.oracle.pixels);
        }
        JpegTableSet set{};
        Bytes out;
        EXPECT_EQ(DecodeTile(c.bytes, &set, &out, McuTile::kOutSize, 0x22), 0);
        ExpectClose(Compare(t.oracle, out, 64 * 3, 3), c.name);
        ReleaseJpegTableSets(&set, 1);
    }
    counts.Check();
}

// A baseline tile that fails part-way keeps the whole MCUs decoded before
// the failure, as libjpeg-turbo decodes them, and is mid-grey after them; a
// wrong restart marker keeps the whole intervals before it.
TEST(JpegOracle, PartDecodedBaselineTilesKeepTheirWholeMcus)
{
    McuTile t;
    ASSERT_TRUE(fixture::DecodeJpegOracle({}, t.tile, &t.oracle));
    const std::vector<size_t> restarts = MarkerPositions(t.tile, 0xD0 + 2);   // RST2: after MCU 6
    ASSERT_EQ(restarts.size(), 1u);
    const std::vector<size_t> scans = MarkerPositions(t.tile, 0xDA);
    ASSERT_EQ(scans.size(), 1u);
    // The data cut inside the interval after RST2; and a marker that is no
    // restart in its place (the next tile's SOI, say).
    fixture::Bytes cut(t.tile.begin(), t.tile.begin() + restarts[0] + 2 + 10);
    fixture::Bytes foreignMarker = t.tile;
    foreignMarker[restarts[0] + 1] = 0xD8;
    const struct {
        const char* name;
        fixture::Bytes bytes;
        int wantKept;   // MCUs kept; -1: at least 6, fewer than 16
    } cases[] = {
        {"SOI in a restart marker's place", foreignMarker, 6},
        {"data cut short", cut, -1},
        {"cut just after the scan header", fixture::Bytes(t.tile.begin(), t.tile.begin() + scans[0] + 14 + 1), 0},
    };
    LiveCounts counts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegTableSet set{};
        Bytes out;
        const int32_t code = DecodeTile(c.bytes, &set, &out, McuTile::kOutSize, 0x22);
        ReleaseJpegTableSets(&set, 1);
        if (c.wantKept == 0) {
            EXPECT_EQ(code, kJpegMalformed);
            continue;
        }
        ASSERT_EQ(code, kJpegPartial);
        int kept = 0;
        while (kept < 16 && !McuGrey(out, kept) && McuMatches(t.oracle, out, kept))
            kept++;
        for (int m = kept; m < 16; m++)
            EXPECT_TRUE(McuGrey(out, m)) << "MCU " << m;
        if (c.wantKept > 0) {
            EXPECT_EQ(kept, c.wantKept);
        } else {
            EXPECT_GE(kept, 6);
            EXPECT_LT(kept, 16);
        }
        EXPECT_EQ(out[McuTile::kOutSize], 0xCD) << "nothing past outSize";
    }
    counts.Check();
}

// A progressive tile that fails in a scan keeps the scans before it: what
// libjpeg-turbo decodes from those scans alone.
TEST(JpegOracle, PartDecodedProgressiveTilesKeepTheirCompletedScans)
{
    McuTile t(true);
    ASSERT_FALSE(t.tile.empty());
    const std::vector<size_t> scans = MarkerPositions(t.tile, 0xDA);
    ASSERT_GE(scans.size(), 4u);
    LiveCounts counts;
    for (size_t k : {size_t(1), size_t(3)}) {
        SCOPED_TRACE("cut inside scan " + std::to_string(k));
        fixture::Bytes before(t.tile.begin(), t.tile.begin() + scans[k]);
        before.push_back(0xFF);
        before.push_back(0xD9);
        fixture::PixelImage oracle;
        ASSERT_TRUE(fixture::DecodeJpegOracle({}, before, &oracle));
        // Scan k cut just after its header: its first data bytes only.
        const size_t header = size_t(t.tile[scans[k] + 2]) << 8 | t.tile[scans[k] + 3];
        fixture::Bytes cut(t.tile.begin(), t.tile.begin() + scans[k] + 2 + header + 3);
        JpegTableSet set{};
        Bytes out;
        EXPECT_EQ(DecodeTile(cut, &set, &out, McuTile::kOutSize, 0x11), kJpegPartial);
        ExpectClose(Compare(oracle, out, 64 * 3, 3), "scans before the cut");
        EXPECT_EQ(out[McuTile::kOutSize], 0xCD);
        ReleaseJpegTableSets(&set, 1);
    }
    // Every scan whole but no EOI: the tile stands.
    {
        ASSERT_TRUE(fixture::DecodeJpegOracle({}, t.tile, &t.oracle));
        JpegTableSet set{};
        Bytes out;
        EXPECT_EQ(DecodeTile(fixture::Bytes(t.tile.begin(), t.tile.end() - 2), &set, &out, McuTile::kOutSize, 0x11),
                  0);
        ExpectClose(Compare(t.oracle, out, 64 * 3, 3), "no EOI");
        ReleaseJpegTableSets(&set, 1);
    }
    counts.Check();
}

// A tile that fails names the check that refused it.
TEST(JpegOracle, FailuresNameTheirSite)
{
    McuTile t;
    fixture::Bytes sof1 = t.tile;
    const std::vector<size_t> frames = MarkerPositions(sof1, 0xC0);
    ASSERT_EQ(frames.size(), 1u);
    sof1[frames[0] + 1] = 0xC1;
    JpegTableSet set{};
    Bytes out;
    ClearFailureSite();
    EXPECT_EQ(DecodeTile(sof1, &set, &out, McuTile::kOutSize, 0x22), kJpegUnsupported);
    FailureSite site = LastFailureSite();
    ASSERT_NE(site.file, nullptr);
    EXPECT_NE(std::string(site.file).find("jpeg/tile_decoder.cpp"), std::string::npos) << site.file;
    EXPECT_EQ(site.code, kJpegUnsupported);
    ReleaseJpegTableSets(&set, 1);
    ClearFailureSite();
}
