// Tiles written by libjpeg-turbo's encoder, decoded by DecodeJpegTile and by
// libjpeg-turbo (integer IDCT, replication upsampling, no colour conversion):
// baseline and progressive, one and three components, every sampling byte the
// decoder places, restart intervals, tables in a blob or in the tile.
#include "jpeg_test_support.h"

#include <cstdlib>
#include <string>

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

const std::pair<int, int> k11 = {1, 1}, k22 = {2, 2};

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
