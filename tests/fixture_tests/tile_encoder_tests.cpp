// JPEG tiles and table blobs from the encoder options: which markers each
// stream carries, the sampling byte, and that libjpeg-turbo decodes the tile
// (with the blob when the tile is abbreviated) back to the source samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "fixture/fixture.h"

namespace {

using fixture::Bytes;
using fixture::JpegOptions;

// Marker codes of a JPEG stream in order (SOI, segments, scans, RSTn, EOI).
std::vector<int> Markers(const Bytes& s)
{
    std::vector<int> m;
    size_t i = 0;
    while (i + 1 < s.size()) {
        // Bytes other than 0xFF are entropy-coded data between markers and are stepped over one at
        // a time.
        if (s[i] != 0xFF) {
            ++i;
            continue;
        }
        int code = s[i + 1];
        // FF 00 is a stuffed data byte, so both bytes are skipped. In FF FF the first is a fill
        // byte, and moving by one lets the second still start a marker.
        if (code == 0x00 || code == 0xFF) {
            i += code == 0x00 ? 2 : 1;
            continue;
        }
        m.push_back(code);
        // SOI, EOI and the restart markers stand alone. Reading a length after them would take
        // data bytes for a size and lose the place in the stream.
        if (code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7)) {
            i += 2;
            continue;
        }
        // A marker cut off before its length is still listed, but the walk cannot go on from it.
        if (i + 3 >= s.size())
            break;
        // The stored length counts its own two bytes but not the marker, hence the 2: a length of
        // 0x43 = 67 moves on by 69. After a scan header this lands in the scan data, which is then
        // searched byte by byte.
        i += 2 + size_t(s[i + 2] << 8 | s[i + 3]);
    }
    return m;
}

bool Has(const std::vector<int>& m, int code)
{
    return std::find(m.begin(), m.end(), code) != m.end();
}

// Compares only the samples both images have and does not report a difference in size, so callers
// check width, height and channels first.
int MaxDifference(const fixture::PixelImage& a, const fixture::PixelImage& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// One row of the parameterised test. The sampling byte holds the first component's horizontal
// factor in the high four bits and the vertical one in the low four: {2, 1} gives 0x21.
struct EncoderCase {
    const char* name;
    int components;
    JpegOptions options;
    uint8_t samplingByte;
    bool progressive;
    int tolerance;  // quality 95 on a smooth ramp; more where samples are subsampled
};

// GoogleTest finds this overload by argument type and shows the case name instead of dumping the
// struct's bytes.
void PrintTo(const EncoderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sets quality 95 first and runs the callback last, so a case could still choose another quality.
JpegOptions Make(std::function<void(JpegOptions&)> f)
{
    JpegOptions o;
    o.quality = 95;
    f(o);
    return o;
}

class JpegTileEncoder : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(JpegTileEncoder, StreamHasTheAskedShapeAndDecodesToTheSource)
{
    const EncoderCase& c = GetParam();
    // Smooth content, so that quality 95 and 2x subsampling stay close to it.
    fixture::PixelImage src = fixture::MakePixels(64, 64, c.components, [](int x, int y, int ch) {
        return 40 + x + y + ch * 30;
    });
    // The blob and the tile come from separate calls, so both must get the same components and
    // options for the tables to fit the scans.
    Bytes tables = fixture::EncodeJpegTables(c.components, c.options);
    Bytes tile = fixture::EncodeJpegTile(src, c.options);
    ASSERT_FALSE(tile.empty());
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(fixture::JpegSamplingByte(c.components, c.options), c.samplingByte);

    const std::vector<int> tm = Markers(tables);
    EXPECT_EQ(tm.front(), 0xD8);
    EXPECT_EQ(tm.back(), 0xD9);
    EXPECT_TRUE(Has(tm, 0xDB) && Has(tm, 0xC4));

    const std::vector<int> m = Markers(tile);
    EXPECT_EQ(m.front(), 0xD8);
    EXPECT_EQ(m.back(), 0xD9);
    // The frame header is either SOF2 or SOF0; checking both ways round catches a stream that has
    // neither or both.
    EXPECT_EQ(Has(m, 0xC2), c.progressive);
    EXPECT_EQ(Has(m, 0xC0), !c.progressive);
    EXPECT_EQ(Has(m, 0xDB), c.options.tablesInTile);
    EXPECT_EQ(Has(m, 0xDD), c.options.restartInterval > 0);
    if (c.options.restartInterval > 0) {
        // With 2x2 sampling an MCU covers 16 x 16 pixels, so the tile has 16 of them. An interval
        // of 4 puts restarts after 4, 8 and 12, and the first one is RST0.
        EXPECT_TRUE(Has(m, 0xD0));
    }
    EXPECT_FALSE(Has(m, 0xE0)) << "no JFIF marker";

    fixture::PixelImage out;
    // The blob is passed even when the tile has its own tables. The last argument follows
    // convertRgb, so that the result can be compared with the source samples.
    ASSERT_TRUE(fixture::DecodeJpegOracle(tables, tile, &out, c.options.convertRgb));
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 64);
    // Must stop the test on a mismatch, because the sample comparison below pairs values by index.
    ASSERT_EQ(out.channels, c.components);
    EXPECT_LE(MaxDifference(out, src), c.tolerance);
    if (!c.options.tablesInTile) {
        EXPECT_FALSE(fixture::DecodeJpegOracle({}, tile, &out)) << "an abbreviated tile needs the blob";
    }
}

// Rows that give no sampling pin the defaults: 0x11 for samples coded as they are, 0x22 once
// convertRgb is set.
const EncoderCase kCases[] = {
    {"grey_baseline", 1, Make([](JpegOptions&) {}), 0x11, false, 4},
    {"rgb_to_ycc_22", 3, Make([](JpegOptions& o) { o.convertRgb = true; }), 0x22, false, 12},
    {"three_unconverted_21", 3, Make([](JpegOptions& o) { o.sampling = {{2, 1}, {1, 1}, {1, 1}}; }), 0x21, false, 10},
    {"four_with_opacity_22", 4, Make([](JpegOptions& o) { o.sampling = {{2, 2}, {1, 1}, {1, 1}, {2, 2}}; }), 0x22, false, 10},
    {"two_components", 2, Make([](JpegOptions&) {}), 0x11, false, 4},
    {"tables_in_tile", 3, Make([](JpegOptions& o) { o.tablesInTile = true; }), 0x11, false, 4},
    {"restart_every_4", 3, Make([](JpegOptions& o) { o.restartInterval = 4; o.convertRgb = true; }), 0x22, false, 12},
    {"progressive_simple", 3, Make([](JpegOptions& o) { o.progressive = true; o.convertRgb = true; }), 0x22, true, 12},
    {"progressive_grey", 1, Make([](JpegOptions& o) { o.progressive = true; }), 0x11, true, 4},
    {"progressive_custom_refinement", 3,
     Make([](JpegOptions& o) {
         // Each scan lists its components, first and last coefficient, then the previous and the
         // new low bit. A refinement must start from the bit where the earlier scan stopped:
         // component 0 sends 1 to 5 and 6 to 63 down to bit 2, then refines 2 to 1 and 1 to 0.
         o.scans = {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}, {{1}, 1, 63, 0, 1}, {{2}, 1, 63, 0, 0},
                    {{0}, 6, 63, 0, 2}, {{0}, 1, 63, 2, 1}, {{0, 1, 2}, 0, 0, 1, 0}, {{1}, 1, 63, 1, 0},
                    {{0}, 1, 63, 1, 0}};
     }),
     0x11, true, 4},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, JpegTileEncoder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& i) { return std::string(i.param.name); });

TEST(TileEncoders, CutTilePadsAndSingleColourSubtype)
{
    fixture::PixelImage img = fixture::MakePixels(5, 3, 2, [](int x, int y, int c) { return 10 * y + x + 100 * c; });
    // The image is 5 wide and 3 high, so only its column 4 falls in this tile. The other three
    // columns and row 3 are padding.
    fixture::PixelImage t = fixture::CutTile(img, 1, 0, 4, 4, 0xEE);  // columns 4..7, rows 0..3
    EXPECT_EQ(t.At(0, 0)[0], 4);
    // Image pixel (4, 2) in channel 1: 10 * 2 + 4 + 100 = 124.
    EXPECT_EQ(t.At(0, 2)[1], 124);
    EXPECT_EQ(t.At(1, 0)[0], 0xEE);
    EXPECT_EQ(t.At(0, 3)[1], 0xEE);
    EXPECT_FALSE(fixture::IsUniform(t));
    fixture::PixelImage flat = fixture::MakePixels(3, 3, 2, [](int, int, int c) { return 7 + c; });
    EXPECT_TRUE(fixture::IsUniform(flat));
    EXPECT_FALSE(fixture::IsUniform(fixture::CutTile(flat, 0, 0, 4, 4, 7))) << "padding differs in channel 1";
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(fixture::SingleColourSubtype(px, 3), (std::array<uint8_t, 4>{1, 2, 3, 0}));
    // Only the given number of channels is taken from the pixel; the remaining bytes are 0.
    EXPECT_EQ(fixture::SingleColourSubtype(px, 1), (std::array<uint8_t, 4>{1, 0, 0, 0}));
}

TEST(TileEncoders, EncoderAndOracleErrorsComeBackAsResults)
{
    fixture::PixelImage src = fixture::MakePixels(16, 16, 3, [](int x, int, int) { return x; });
    JpegOptions bad;
    bad.sampling = {{5, 1}, {1, 1}, {1, 1}};  // factors above 4 are refused by the encoder
    // A refused option must come back as an empty result, not end the process as libjpeg's default
    // error handler would.
    EXPECT_TRUE(fixture::EncodeJpegTile(src, bad).empty());
    fixture::PixelImage out;
    // The stream ends inside the length of its frame header, so the decoder has to fail without a
    // picture.
    EXPECT_FALSE(fixture::DecodeJpegOracle({}, Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00}, &out));
}

}  // namespace
