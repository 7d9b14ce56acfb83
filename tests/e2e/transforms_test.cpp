// End-to-end conversions of documents with a stored viewing transform: a
// quarter turn through the placement matrix, a clipping region, and the pixel
// operations (contrast, colour twist, blur, sharpen), each checked against
// values computed here from the documented formulas.
#include "e2e_support.h"

#include <array>
#include <cmath>

namespace {

using e2e::Rgb;

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

fixture::FpxSpec WithTransform(const fixture::PixelImage& px, const fixture::TransformSpec& t)
{
    fixture::ImageOptions o;
    o.layout = px.channels == 1 ? fixture::Layout::Monochrome : fixture::Layout::Rgb;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    doc.transforms.push_back(t);
    return doc;
}

// Turns through the placement matrix, in the picture's y-up space, moved back
// into positive coordinates by the translations (in units of the image
// height: 1 is 70 pixels, 1.4285715 is 100). Each comes out turned and whole.
struct TurnCase {
    const char* name;
    std::array<float, 16> affine;
    bool swapsSides;
    // The source pixel that lands at PNG column c, row r of a W x H image.
    void (*source)(int c, int r, int w, int h, int* x, int* y);
};

const TurnCase kTurns[] = {
    {"quarter_counterclockwise", {0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true,
     [](int c, int r, int w, int, int* x, int* y) { *x = w - 1 - r, *y = c; }},
    {"half", {-1, 0, 0, 1.4285715f, 0, -1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}, false,
     [](int c, int r, int w, int h, int* x, int* y) { *x = w - 1 - c, *y = h - 1 - r; }},
    {"quarter_clockwise", {0, 1, 0, 0, -1, 0, 0, 1.4285715f, 0, 0, 1, 0, 0, 0, 0, 1}, true,
     [](int c, int r, int, int h, int* x, int* y) { *x = r, *y = h - 1 - c; }},
    // Mirrors without a translation lie left of or below the origin; the frame
    // follows them there.
    {"mirror_left_right", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false,
     [](int c, int r, int w, int, int* x, int* y) { *x = w - 1 - c, *y = r; }},
    {"mirror_top_bottom", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false,
     [](int c, int r, int, int h, int* x, int* y) { *x = c, *y = h - 1 - r; }},
    {"half_in_place", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false,
     [](int c, int r, int w, int h, int* x, int* y) { *x = w - 1 - c, *y = h - 1 - r; }},
};

TEST(Placement, TurnsComeOutTurnedAndWhole)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int width = 100, height = 70;
    for (const TurnCase& turn : kTurns) {
        for (int channels : {3, 1}) {
            std::string name = std::string(turn.name) + "_" + std::to_string(channels);
            fixture::PixelImage px = fixture::MakePixels(width, height, channels, Pattern);
            fixture::TransformSpec t;
            t.affine = turn.affine;
            Rgb got;
            ASSERT_TRUE(e2e::ConvertFixture(dir, name, WithTransform(px, t), &got));
            ASSERT_EQ(got.width, turn.swapsSides ? height : width) << name;
            ASSERT_EQ(got.height, turn.swapsSides ? width : height) << name;
            Rgb want = got;
            Rgb source = e2e::FromPixels(px);
            for (int r = 0; r < want.height; ++r)
                for (int c = 0; c < want.width; ++c) {
                    int x = 0, y = 0;
                    turn.source(c, r, width, height, &x, &y);
                    for (int k = 0; k < 3; ++k)
                        want.At(c, r)[k] = source.At(x, y)[k];
                }
            EXPECT_EQ(e2e::FirstDifference(got, want), "") << name;
        }
    }
}

// Half the size on both axes: the picture's frame is halved and the image
// drawn into it (resampled by the player, so compared by PSNR with the 2 x 2
// averages of a smooth picture).
TEST(Placement, HalfScaleHalvesThePicture)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, [](int x, int y, int c) {
        return int(128 + 90 * std::sin(x / 8.0 + c) * std::cos(y / 6.0));
    });
    fixture::TransformSpec t;
    t.affine = std::array<float, 16>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, "half", WithTransform(px, t), &got));
    ASSERT_EQ(got.width, 50);
    ASSERT_EQ(got.height, 35);
    std::vector<fixture::PixelImage> pyramid = fixture::MakePyramid(px, 64, 2);
    ASSERT_EQ(pyramid[0].width, 50);
    EXPECT_GT(e2e::MinPsnr(got, e2e::FromPixels(pyramid[0])), 25.0);
}

// A mirror at twice the size (entries -2 and 2): the picture is 200 x 140 and
// shows the image mirrored, compared by PSNR after 2 x 2 averaging.
TEST(Placement, ScaledMirrorShowsTheImageMirrored)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, [](int x, int y, int c) {
        return int(128 + 90 * std::sin(x / 8.0 + c) * std::cos(y / 6.0) + x / 2);
    });
    fixture::TransformSpec t;
    t.affine = std::array<float, 16>{-2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, "mirror2", WithTransform(px, t), &got));
    ASSERT_EQ(got.width, 200);
    ASSERT_EQ(got.height, 140);
    Rgb half = e2e::FromPixels(px);
    Rgb want = half;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int d = 0; d < 4; ++d)
                    sum += got.At(2 * x + d % 2, 2 * y + d / 2)[k];
                half.At(x, y)[k] = (uint8_t)(sum / 4);
                want.At(x, y)[k] = (uint8_t)px.At(99 - x, y)[k];
            }
    EXPECT_GT(e2e::MinPsnr(half, want), 25.0);
}

// Finite but absurd transforms: an aspect ratio of 3.4e38 would frame the
// picture 2^31 - 1 units wide, an affine scale of 0 would frame it empty. The
// import refuses both itself, with 27 for every output format.
TEST(Placement, FramesNoPictureCanHoldAreRefusedForEveryOutput)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(120, 80, 3, Pattern);
    fixture::TransformSpec wide;
    wide.aspectRatio = 3.4e38f;
    fixture::TransformSpec empty;
    empty.affine = std::array<float, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::pair<const char*, fixture::TransformSpec> cases[] = {{"wide", wide}, {"empty", empty}};
    for (const auto& [name, t] : cases) {
        std::string fpx = dir.File(std::string(name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, WithTransform(px, t)));
        for (const char* ext : {".png", ".emf", ".svg", ".pdf"}) {
            for (bool framework : {false, true}) {
                std::string out = dir.File(std::string(name) + ext);
                std::vector<std::string> args = {"-v", fpx, out};
                if (framework)
                    args.insert(args.begin(), "--framework");
                e2e::RunResult r = e2e::RunFpxconv(dir, args);
                EXPECT_EQ(r.status, 1) << name << ext << ": " << r.err;
                EXPECT_NE(r.err.find("(code 27)"), std::string::npos) << name << ext << ": " << r.err;
                EXPECT_FALSE(e2e::FileExists(out)) << name << ext;
            }
        }
    }
}

// Region (0.25, 0.125, 1.0, 0.75) in units of the height 70: left 17, right
// 70, top row 70 - 62 = 8, bottom 70 - 18 = 52 in image rows. Inside it the
// image shows as stored, outside the background is white; the outline's own
// pixels may be either, so one pixel each side of it is not checked.
TEST(Placement, RegionShowsOnlyTheRegion)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, Pattern);
    fixture::TransformSpec t;
    t.region = std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f};
    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, "clipped", WithTransform(px, t), &got));
    ASSERT_EQ(got.width, 100);
    ASSERT_EQ(got.height, 70);
    const int left = 17, right = 70, top = 8, bottom = 52;
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x) {
            bool inside = x > left && x < right - 1 && y > top && y < bottom - 1;
            bool outside = x < left - 1 || x > right || y < top - 1 || y > bottom;
            for (int c = 0; c < 3; ++c) {
                if (inside && got.At(x, y)[c] != px.At(x, y)[c] && wrongInside++ < 3)
                    ADD_FAILURE() << "inside (" << x << ", " << y << ") " << int(got.At(x, y)[c]);
                if (outside && got.At(x, y)[c] != 255 && wrongOutside++ < 3)
                    ADD_FAILURE() << "outside (" << x << ", " << y << ") " << int(got.At(x, y)[c]);
            }
        }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

// ---- Pixel operations, computed here from their formulas

std::array<float, 16> Multiply(const std::array<float, 16>& a, const std::array<float, 16>& b)
{
    std::array<float, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += double(a[i * 4 + k]) * double(b[k * 4 + j]);
            out[i * 4 + j] = float(s);
        }
    return out;
}

const std::array<float, 16> kRgbToYcc = {0.299f, 0.587f, 0.114f, 0.0f, -0.16874f, -0.33126f, 0.5f, 0.5f,
                                         0.5f, -0.41869f, -0.08131f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 16> kYccToRgb = {1.0f, 0.0f, 1.402f, -0.701f, 1.0f, -0.34414f, -0.71414f, 0.52914f,
                                         1.0f, 1.772f, 0.0f, -0.886f, 0.0f, 0.0f, 0.0f, 1.0f};

uint8_t ClampWord(double v)
{
    int16_t w = int16_t(int32_t(v));   // truncated, then taken as its low 16 bits
    return uint8_t(w < 0 ? 0 : w > 255 ? 255 : w);
}

// The twist acts on luma and chroma: for RGB it is wrapped between the
// conversions; for grey only m0 and m3 act.
void ApplyTwist(fixture::PixelImage* img, const std::array<float, 16>& twist)
{
    std::array<float, 16> m = img->channels == 3 ? Multiply(Multiply(kYccToRgb, twist), kRgbToYcc) : twist;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            uint8_t* p = img->At(x, y);
            if (img->channels == 1) {
                p[0] = ClampWord(double(m[0]) * p[0] + double(m[3]));
                continue;
            }
            uint8_t in[3] = {p[0], p[1], p[2]};
            for (int r = 0; r < 3; ++r)
                p[r] = ClampWord(double(m[4 * r]) * in[0] + double(m[4 * r + 1]) * in[1] +
                                 double(m[4 * r + 2]) * in[2] + double(m[4 * r + 3]));
        }
}

// Keeps the level 109.65 (= 0.43 x 255) and bends the rest by the power.
void ApplyContrast(fixture::PixelImage* img, float contrast)
{
    uint8_t table[256];
    table[0] = 0;
    for (int i = 1; i < 256; ++i) {
        double v = std::pow(i / 109.65, double(contrast)) * 0.43 * 255.0;
        table[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v));
    }
    for (uint8_t& b : img->pixels)
        b = table[b];
}

// The 7 x 7 weights of a sharpen/blur amount, and the side actually used.
struct Kernel {
    float w[49];
    int size;
};

Kernel DeriveKernel(float filterValue)
{
    Kernel k;
    const double s = filterValue < 0 ? 1.0 : -1.0;
    const float d = float(std::min(std::fabs(double(filterValue)), 25.0));
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            int ring = std::max(std::abs(r - 3), std::abs(c - 3));
            double w = ring * s;   // the centre (replaced below) and ring 1
            if (ring == 2)
                w = d > 5.0 ? (d + 5.0) * s / 20.0 : 0;
            else if (ring == 3)
                w = d > 10.0 ? (d - 10.0) * s / 5.0 : 0;
            k.w[r * 7 + c] = float(w);
        }
    k.size = d <= 5.0 ? 3 : d <= 10.0 ? 5 : 7;
    k.w[24] = float(s > 0 ? (25.0 - d) / 5.0 : (25.0 - d) / 5.0 + 8.0);
    if (s < 0)
        k.size = 3;
    return k;
}

// Neighbours left and right of the image are left out; above and below, the
// first and last rows stand in for the rows beyond them.
fixture::PixelImage ApplyFilter(const fixture::PixelImage& img, float filterValue)
{
    const Kernel k = DeriveKernel(filterValue);
    const bool sharpen = filterValue > 0;
    const int h = sharpen ? 1 : k.size == 7 ? 3 : k.size == 5 ? 2 : 1;
    fixture::PixelImage out = img;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < img.channels; ++c) {
                double sum = 0, weights = 0;
                for (int dy = -h; dy <= h; ++dy)
                    for (int dx = std::max(-h, -x); dx <= std::min(h, img.width - 1 - x); ++dx) {
                        int row = std::min(std::max(y + dy, 0), img.height - 1);
                        double w = k.w[(3 + dy) * 7 + (3 + dx)];
                        sum += w * img.At(x + dx, row)[c];
                        weights += w;
                    }
                double v = sum / weights;
                if (sharpen)
                    v = (std::isnan(v) || v < 0) ? 0 : v > 255 ? 255 : v;
                out.At(x, y)[c] = uint8_t(int(v));
            }
    return out;
}

struct PixelCase {
    const char* name;
    int width, height, channels;
    std::optional<float> contrast, filterValue;
    std::optional<std::array<float, 16>> twist;
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

std::array<float, 16> Twist(std::initializer_list<std::pair<int, float>> entries)
{
    std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto [i, v] : entries)
        m[i] = v;
    return m;
}

const PixelCase kPixelCases[] = {
    {"contrast_2_rgb", 100, 70, 3, 2.0f, {}, {}},
    {"contrast_half_grey", 130, 67, 1, 0.5f, {}, {}},
    {"twist_luma_plus_10_rgb", 100, 70, 3, {}, {}, Twist({{3, 10.0f}})},
    {"twist_no_chroma_rgb", 100, 70, 3, {}, {}, Twist({{5, 0.0f}, {10, 0.0f}})},
    {"twist_half_grey", 130, 67, 1, {}, {}, Twist({{0, 0.5f}})},
    {"twist_then_contrast_rgb", 100, 70, 3, 1.5f, {}, Twist({{0, 0.8f}, {3, 20.0f}})},
    {"blur_3_rgb_three_tile_rows", 100, 150, 3, {}, -3.0f, {}},
    {"blur_8_grey", 130, 67, 1, {}, -8.0f, {}},
    {"blur_40_rgb", 100, 70, 3, {}, -40.0f, {}},
    {"sharpen_2_rgb_three_tile_rows", 100, 150, 3, {}, 2.0f, {}},
    {"sharpen_12_grey", 130, 67, 1, {}, 12.0f, {}},
};

class PixelOperations : public ::testing::TestWithParam<PixelCase> {};

// Filtered pictures keep exactly their height: the three rows held back at the
// end of every tile row are all written, the bottom three included.
TEST_P(PixelOperations, MatchTheDocumentedFormulas)
{
    const PixelCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(k.width, k.height, k.channels, Pattern);
    fixture::TransformSpec t;
    t.contrast = k.contrast;
    t.filterValue = k.filterValue;
    t.colorTwist = k.twist;

    fixture::PixelImage want = px;
    if (k.filterValue)
        want = ApplyFilter(want, *k.filterValue);
    if (k.twist)
        ApplyTwist(&want, *k.twist);
    if (k.contrast)
        ApplyContrast(&want, *k.contrast);

    Rgb got;
    ASSERT_TRUE(e2e::ConvertFixture(dir, k.name, WithTransform(px, t), &got));
    EXPECT_EQ(got.height, k.height);
    EXPECT_EQ(e2e::FirstDifference(got, e2e::FromPixels(want)), "");
    // The operation did something: the picture is not the stored one.
    EXPECT_NE(e2e::FirstDifference(got, e2e::FromPixels(px)), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PixelOperations, ::testing::ValuesIn(kPixelCases),
                         [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

}  // namespace
