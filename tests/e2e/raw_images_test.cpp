// End-to-end conversions of uncompressed and single-colour documents made by
// the fixture writer: every pixel of fpxconv's PNG must equal the source, for
// odd sizes, several resolutions, extra channels and other channel orders,
// and --resolution must pick the stored resolution the filter's rule names.
#include "e2e_support.h"

namespace {

using e2e::Rgb;
using fixture::Layout;

int Pattern(int x, int y, int c) { return (x * 7 + y * 13 + c * 80 + (x * y) % 17) & 0xFF; }

struct RawCase {
    const char* name;
    int width, height;
    Layout layout;
    bool singleColourTiles;   // a picture made of uniform 64 x 64 blocks, stored as single-colour tiles
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

const RawCase kRawCases[] = {
    {"rgb_100x70", 100, 70, Layout::Rgb, false},
    {"rgb_130x67", 130, 67, Layout::Rgb, false},
    {"grey_100x70", 100, 70, Layout::Monochrome, false},
    {"grey_130x67", 130, 67, Layout::Monochrome, false},
    {"rgb_opacity_130x67", 130, 67, Layout::RgbOpacity, false},
    {"grey_opacity_100x70", 100, 70, Layout::MonochromeOpacity, false},
    {"rgb_single_colour_200x130", 200, 130, Layout::Rgb, true},
    {"grey_single_colour_130x67", 130, 67, Layout::Monochrome, true},
};

class RawImages : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawImages, ConvertToTheSourcePixels)
{
    const RawCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int channels = fixture::LayoutChannels(k.layout);
    const bool opacity = k.layout == Layout::RgbOpacity || k.layout == Layout::MonochromeOpacity;
    fixture::PixelImage px = fixture::MakePixels(k.width, k.height, channels, [&](int x, int y, int c) {
        if (opacity && c == channels - 1)
            return 255 - ((x + y) & 0x7F);   // an extra channel that must be dropped, not shown
        if (k.singleColourTiles)
            return ((x / 64) * 70 + (y / 64) * 110 + c * 40) & 0xFF;
        return Pattern(x, y, c);
    });
    fixture::ImageOptions o;
    o.layout = k.layout;
    o.uniformAsSingleColour = k.singleColourTiles;
    o.pad = 0xEE;   // padding of edge tiles never reaches the picture
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    ASSERT_GE(doc.images[0].resolutions.size(), 2u);
    if (k.singleColourTiles) {
        int single = 0;
        for (const fixture::TileSpec& t : doc.images[0].resolutions.back().tiles)
            single += t.compression == fixture::kTileSingleColour;
        ASSERT_GT(single, 0) << "the fixture was meant to hold single-colour tiles";
    }

    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, k.name, doc, &got));

    fixture::PixelImage colour = px;
    if (opacity) {   // what the picture shows: the colour channels alone
        colour = fixture::MakePixels(k.width, k.height, channels - 1,
                                     [&](int x, int y, int c) { return px.At(x, y)[c]; });
    }
    Rgb want = e2e::FromPixels(colour);
    EXPECT_EQ(e2e::FirstDifference(got, want), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RawImages, ::testing::ValuesIn(kRawCases),
                         [](const ::testing::TestParamInfo<RawCase>& i) { return std::string(i.param.name); });

// Channels stored in another order than red, green, blue come out in that
// order all the same. The stored pixel holds the colours in the order of the
// channel codes (0 red, 1 green, 2 blue).
TEST(ChannelOrder, StoredOrdersComeOutRedGreenBlue)
{
    const std::vector<std::vector<uint16_t>> orders = {{2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    fixture::PixelImage rgb = fixture::MakePixels(100, 70, 3, Pattern);
    const Rgb want = e2e::FromPixels(rgb);
    for (const std::vector<uint16_t>& codes : orders) {
        e2e::TempDir dir;
        ASSERT_TRUE(dir.ok());
        std::string name = "order_" + std::to_string(codes[0]) + std::to_string(codes[1]) + std::to_string(codes[2]);
        fixture::PixelImage stored = fixture::MakePixels(100, 70, 3, [&](int x, int y, int c) {
            return rgb.At(x, y)[codes[c]];
        });
        fixture::ImageOptions o;
        o.channelCodes = codes;
        Rgb got;
        ASSERT_TRUE(e2e::ConvertFixture(dir, name, fixture::MakeDocument(stored, o), &got));
        EXPECT_EQ(e2e::FirstDifference(got, want), "") << name;
    }
}

// A 300 x 200 image stored at four resolutions (37 x 25, 75 x 50, 150 x 100,
// 300 x 200): small takes resolution 0, middle resolution 3 / 2 = 1, full
// resolution 3; each comes out with the stored pixels of that resolution.
TEST(ResolutionChoice, SmallMiddleFullPickTheStoredResolution)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage full = fixture::MakePixels(300, 200, 3, Pattern);
    fixture::ImageOptions o;
    o.resolutions = 4;
    fixture::FpxSpec doc = fixture::MakeDocument(full, o);
    std::vector<fixture::PixelImage> pyramid = fixture::MakePyramid(full, 64, 4);
    ASSERT_EQ(pyramid.size(), 4u);
    ASSERT_EQ(pyramid[0].width, 37);
    ASSERT_EQ(pyramid[0].height, 25);

    struct Choice { const char* option; int resolution, width, height; };
    const Choice choices[] = {
        {"small", 0, 37, 25}, {"middle", 1, 75, 50}, {"full", 3, 300, 200}, {nullptr, 3, 300, 200}};
    for (const Choice& c : choices) {
        std::string label = c.option ? c.option : "default";
        std::vector<std::string> extra;
        if (c.option)
            extra = {"--resolution", c.option};
        Rgb got;
        ASSERT_TRUE(e2e::ConvertFixture(dir, label, doc, &got, extra));
        EXPECT_EQ(got.width, c.width) << label;
        EXPECT_EQ(got.height, c.height) << label;
        EXPECT_EQ(e2e::FirstDifference(got, e2e::FromPixels(pyramid[c.resolution])), "") << label;
    }
    // The framework path (ImportFile with a setup record) chooses alike.
    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, "framework_middle", doc, &got, {"--framework", "--resolution", "middle"}));
    EXPECT_EQ(e2e::FirstDifference(got, e2e::FromPixels(pyramid[1])), "");
}

}  // namespace
