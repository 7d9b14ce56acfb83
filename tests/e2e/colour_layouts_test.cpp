// End-to-end conversions of JPEG-compressed and PhotoYCC documents made by the
// fixture writer: each must come out as its source picture, exactly where no
// lossy step is involved (PhotoYCC through the filter's documented tables)
// and within a stated JPEG tolerance otherwise.
#include "e2e_support.h"

#include <cmath>

namespace {

using e2e::Rgb;
using fixture::Compression;
using fixture::Layout;

// The PhotoYCC tables as the filter documents them.
struct PhotoYccTables {
    int t0[256], t1[256], t2[256], t3[256], t4[256];
    PhotoYccTables()
    {
        for (int i = 0; i < 256; ++i) {
            t0[i] = int((i - 137) * 1.8215 + 0.5);
            t1[i] = int((i - 156) * 2.2179 + 0.5);
            t2[i] = int((i - 137) * -0.9271435 + 0.5);
            t3[i] = int((i - 156) * -0.4302726 + 0.5);
            t4[i] = int(i * 1.358 + 0.5);
        }
    }
};

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Y, C1, C2 to red, green, blue.
void PhotoYccToRgb(const uint8_t* ycc, uint8_t* rgb)
{
    static const PhotoYccTables t;
    rgb[0] = Clamp(t.t4[ycc[0]] + t.t0[ycc[2]]);
    rgb[1] = Clamp(t.t4[ycc[0]] + t.t3[ycc[1]] + t.t2[ycc[2]]);
    rgb[2] = Clamp(t.t4[ycc[0]] + t.t1[ycc[1]]);
}

// Premultiplied Y, C1, C2 and opacity to RGB composited on black: the
// premultiplication undone, the pixel converted, multiplied by the opacity again.
void PhotoYccOpacityToRgb(const uint8_t* p, uint8_t* rgb)
{
    static const PhotoYccTables t;
    if (p[3] == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    double a = p[3] / 255.0;
    auto undo = [&](uint8_t v) { double u = v / a; return u > 255.0 ? 255 : int(u); };
    int y = undo(p[0]), c1 = undo(p[1]), c2 = undo(p[2]);
    int v[3] = {int(a * (t.t4[y] + t.t0[c2])), int(a * (t.t2[c2] + t.t3[c1] + t.t4[y])), int(a * (t.t1[c1] + t.t4[y]))};
    for (int c = 0; c < 3; ++c) {
        int16_t w = int16_t(v[c]);
        rgb[c] = (w & 0xFF00) ? (w < 0 ? 0 : 255) : uint8_t(w);
    }
}

// Smooth colour content, so that JPEG at high quality keeps it closely.
int Smooth(int x, int y, int c)
{
    return int(128 + 100 * std::sin(x / 9.0 + c * 1.3) * std::cos(y / 13.0 - c * 0.7));
}

// PhotoYCC content inside the ranges that map onto 0..255 without much clamping.
int SmoothYcc(int x, int y, int c)
{
    double s = std::sin(x / 11.0 + c) * std::cos(y / 7.0 + c * 0.5);
    return c == 0 ? int(95 + 80 * s) : c == 1 ? int(156 + 45 * s) : int(137 + 45 * s);
}

struct LayoutCase {
    const char* name;
    Layout layout;
    Compression compression;
    bool convertRgb = false;    // the JPEG encoder turns RGB into YCbCr (conversion byte 1)
    bool progressive = false;
    bool varyingOpacity = false;
    double minPsnr = 0;         // 0: the picture must be exact
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {"rgb_jpeg_ycbcr", Layout::Rgb, Compression::Jpeg, true, false, false, 30},
    {"rgb_jpeg_ycbcr_progressive", Layout::Rgb, Compression::Jpeg, true, true, false, 30},
    {"rgb_jpeg_stored_rgb", Layout::Rgb, Compression::Jpeg, false, false, false, 30},
    {"grey_jpeg", Layout::Monochrome, Compression::Jpeg, false, false, false, 30},
    {"grey_jpeg_progressive", Layout::Monochrome, Compression::Jpeg, false, true, false, 30},
    {"photoycc_raw", Layout::PhotoYcc, Compression::Raw},
    {"photoycc_opacity_raw", Layout::PhotoYccOpacity, Compression::Raw, false, false, true},
    {"photoycc_jpeg", Layout::PhotoYcc, Compression::Jpeg, false, false, false, 30},
    {"photoycc_jpeg_progressive", Layout::PhotoYcc, Compression::Jpeg, false, true, false, 30},
    {"photoycc_opacity_jpeg", Layout::PhotoYccOpacity, Compression::Jpeg, false, false, false, 30},
    {"photoycc_opacity_jpeg_varying", Layout::PhotoYccOpacity, Compression::Jpeg, false, false, true, 30},
};

class ColourLayouts : public ::testing::TestWithParam<LayoutCase> {};

// PSNR above 30 dB at quality 95 for the JPEG cases: what a correct decoder
// gives with any IDCT rounding; wrong upsampling, a wrong conversion or a
// misplaced block drops far below it.
TEST_P(ColourLayouts, ComeOutAsTheSourcePicture)
{
    const LayoutCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int width = 130, height = 67;
    const bool ycc = k.layout == Layout::PhotoYcc || k.layout == Layout::PhotoYccOpacity;
    const bool opacity = k.layout == Layout::PhotoYccOpacity;
    const int channels = fixture::LayoutChannels(k.layout);
    fixture::PixelImage px = fixture::MakePixels(width, height, channels, [&](int x, int y, int c) {
        int alpha = k.varyingOpacity ? 128 + (x * 2 + y) % 128 : 255;
        if (opacity && c == 3)
            return alpha;
        int v = ycc ? SmoothYcc(x, y, c) : Smooth(x, y, c);
        return opacity ? v * alpha / 255 : v;   // opacity images store premultiplied samples
    });
    fixture::ImageOptions o;
    o.layout = k.layout;
    o.compression = k.compression;
    o.jpeg.quality = 95;
    o.jpeg.convertRgb = k.convertRgb;
    o.jpeg.progressive = k.progressive;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    if (k.convertRgb) {
        ASSERT_EQ(doc.images[0].resolutions.back().tiles[0].subtype[2], 1);
    }

    Rgb want;
    want.width = width;
    want.height = height;
    want.px.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = px.At(x, y);
            uint8_t* d = want.At(x, y);
            if (opacity)
                PhotoYccOpacityToRgb(s, d);
            else if (ycc)
                PhotoYccToRgb(s, d);
            else
                for (int c = 0; c < 3; ++c)
                    d[c] = s[channels == 1 ? 0 : c];
        }

    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, k.name, doc, &got));
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    if (k.minPsnr == 0) {
        EXPECT_EQ(e2e::FirstDifference(got, want), "");
    } else {
        for (int c = 0; c < 3; ++c)
            EXPECT_GT(e2e::Psnr(got, want, c), k.minPsnr) << "channel " << c;
    }
    if (channels == 1) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_TRUE(got.At(x, y)[0] == got.At(x, y)[1] && got.At(x, y)[1] == got.At(x, y)[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ColourLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace
