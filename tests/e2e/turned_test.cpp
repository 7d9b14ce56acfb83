// Turned and sheared pictures against an independent resampler: fpxconv's
// PNG of an image placed at 30 degrees, or sheared, is the source placed on
// the same corners by Pillow's bilinear affine transform, within a stated
// tolerance, with no seam. Skipped without python3-pil.
#include "e2e_support.h"

#include <array>
#include <fstream>

namespace {

using e2e::Rgb;

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

bool HavePil() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

bool WritePpm(const std::string& path, const fixture::PixelImage& px)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << px.width << " " << px.height << "\n255\n";
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.put((char)px.At(x, y)[px.channels == 1 ? 0 : c]);
    return (bool)out;
}

struct TurnCase {
    const char* name;
    int channels;
    float a0, a1, a4, a5;
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

const TurnCase kTurnCases[] = {
    {"turn_30", 3, 0.8660254f, -0.5f, 0.5f, 0.8660254f},
    {"turn_30_grey", 1, 0.8660254f, -0.5f, 0.5f, 0.8660254f},
    {"turn_200_scaled", 3, -1.2216004f, 0.4446262f, -0.4446262f, -1.2216004f},
    {"shear", 3, 1.0f, 0.4f, 0.0f, 1.0f},
};

class Turned : public ::testing::TestWithParam<TurnCase> {};

// Tolerance: Pillow blends in doubles, the recorder with 11-bit weights, so a
// pixel may be a level off; a pixel centre exactly on the image's outline may
// be drawn by one and not the other (at most a few). Seams would be whole
// runs of background or of wrong pixels inside the outline.
TEST_P(Turned, PixelsAreTheSourceResampledBilinearly)
{
    if (!HavePil())
        GTEST_SKIP() << "python3-pil is not installed";
    const TurnCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(200, 150, k.channels, Pattern);
    fixture::ImageOptions o;
    o.layout = k.channels == 1 ? fixture::Layout::Monochrome : fixture::Layout::Rgb;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    fixture::TransformSpec t;
    t.affine = std::array<float, 16>{k.a0, k.a1, 0, 0, k.a4, k.a5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    doc.transforms.push_back(t);
    Rgb ours;
    ASSERT_TRUE(e2e::ConvertFixture(dir, k.name, doc, &ours));

    std::string ppm = dir.File("source.ppm"), oracle = dir.File("oracle.png");
    ASSERT_TRUE(WritePpm(ppm, px));
    e2e::RunResult r = e2e::RunPython(dir, {std::string(FPX_SOURCE_DIR) + "/tests/e2e/turn_oracle.py", ppm,
                                            std::to_string(k.a0), std::to_string(k.a1), std::to_string(k.a4),
                                            std::to_string(k.a5), oracle});
    ASSERT_EQ(r.status, 0) << r.err;
    Rgb theirs;
    ASSERT_TRUE(e2e::ReadPng(oracle, &theirs));
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);

    auto white = [](const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; };
    int worst = 0, coverage = 0, drawn = 0;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            const uint8_t* a = ours.At(x, y);
            const uint8_t* b = theirs.At(x, y);
            if (white(a) != white(b)) {
                ++coverage;
                continue;
            }
            if (white(a))
                continue;
            ++drawn;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
        }
    EXPECT_GT(drawn, 200 * 150 * 9 / 10);
    EXPECT_LE(worst, 1);
    EXPECT_LE(coverage, 4);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Turned, ::testing::ValuesIn(kTurnCases),
                         [](const ::testing::TestParamInfo<TurnCase>& i) { return std::string(i.param.name); });

}  // namespace
