// The metafile fpxconv writes, rendered by an independent consumer: Inkscape
// turns the .emf of an axis-aligned, a quarter-turned, a clipped, a turned
// (30 degrees) and a sheared document
// into a PNG that must match fpxconv's own PNG. Skipped without inkscape.
#include "e2e_support.h"

#include <array>

namespace {

using e2e::Rgb;

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

bool RenderWithInkscape(const e2e::TempDir& dir, const std::string& emf, const std::string& png, int width,
                        e2e::RunResult* result, const std::string& area = "")
{
    std::string home = dir.File("inkscape_home");
    ::mkdir(home.c_str(), 0700);
    std::string command = "env HOME=" + e2e::Quote(home) + " inkscape " + e2e::Quote(emf) +
                          " --export-type=png --export-background=white --export-background-opacity=1"
                          " --export-filename=" + e2e::Quote(png);
    if (width > 0)
        command += " --export-width=" + std::to_string(width);
    if (!area.empty())
        command += " --export-area=" + area;
    *result = e2e::Run(dir, command, 90);
    return result->status == 0 && e2e::FileExists(png);
}

struct InkscapeCase {
    const char* name;
    std::optional<std::array<float, 16>> affine;
    std::optional<std::array<float, 4>> region;
    bool slanted = false;   // turned or sheared: resampled, its outline slanted
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const InkscapeCase& c, std::ostream* os) { *os << c.name; }

const InkscapeCase kInkscapeCases[] = {
    {"axis_aligned", {}, {}},
    {"quarter_turn", std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
    {"clipped", {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}},
    {"turned_30", std::array<float, 16>{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, true},
    {"sheared", std::array<float, 16>{1, 0.4f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, true},
};

class Inkscape : public ::testing::TestWithParam<InkscapeCase> {};

// Tolerance: Inkscape resamples the bitmaps on its own, so a pixel may be off
// by a few levels (at most 8 here); at the picture's border and along a clip
// outline it antialiases, so the pixels within one of them are not compared.
// Inkscape sizes the page from the metafile's frame; at its 96 pixels per
// inch that is fpxconv's size. When another DPI gives another size, the
// aspect ratio must still agree and the picture is exported again at
// fpxconv's width.
TEST_P(Inkscape, RendersTheMetafileLikeFpxconv)
{
    if (!e2e::HaveInkscape())
        GTEST_SKIP() << "inkscape is not on PATH";
    const InkscapeCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, Pattern);
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    fixture::TransformSpec t;
    t.affine = k.affine;
    t.region = k.region;
    if (k.affine || k.region)
        doc.transforms.push_back(t);

    Rgb ours;
    ASSERT_TRUE(e2e::ConvertFixture(dir, k.name, doc, &ours));
    std::string emf = dir.File(std::string(k.name) + ".emf");
    e2e::RunResult r = e2e::RunFpxconv(dir, {dir.File(std::string(k.name) + ".fpx"), emf});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string inkPng = dir.File(std::string(k.name) + "_inkscape.png");
    ASSERT_TRUE(RenderWithInkscape(dir, emf, inkPng, 0, &r)) << "inkscape exit " << r.status << ": " << r.err;
    Rgb theirs;
    ASSERT_TRUE(e2e::ReadPng(inkPng, &theirs));
    if (theirs.width != ours.width || theirs.height != ours.height) {
        ASSERT_NEAR(double(theirs.width) / theirs.height, double(ours.width) / ours.height, 0.02)
            << "Inkscape shows " << theirs.width << " x " << theirs.height << ", fpxconv " << ours.width << " x "
            << ours.height;
        ASSERT_TRUE(RenderWithInkscape(dir, emf, inkPng, ours.width, &r)) << r.err;
        ASSERT_TRUE(e2e::ReadPng(inkPng, &theirs));
    }
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);
    // Inkscape takes the frame as inclusive, so its page is a hundredth of a
    // millimetre larger than the picture and exporting the page resamples it;
    // the picture's own extent (one device pixel per Inkscape pixel, from the
    // header's reference device) is exported as drawn.
    ASSERT_TRUE(RenderWithInkscape(dir, emf, inkPng, 0, &r,
                                   "0:0:" + std::to_string(ours.width) + ":" + std::to_string(ours.height)))
        << r.err;
    ASSERT_TRUE(e2e::ReadPng(inkPng, &theirs));
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);

    // Columns and rows of the clip outline in the PNG (none without a region).
    int clipLeft = -10, clipRight = -10, clipTop = -10, clipBottom = -10;
    if (k.region) {
        clipLeft = 17, clipRight = 70, clipTop = 8, clipBottom = 52;
    }
    // A turned or sheared picture's outline is its pixels next to the
    // background (white in fpxconv's PNG; the pattern is never white).
    auto nextToBackground = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= ours.width || ny >= ours.height)
                    continue;
                const uint8_t* p = ours.At(nx, ny);
                if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                    return true;
            }
        return false;
    };
    auto nearEdge = [&](int x, int y) {
        auto near = [](int v, int edge) { return v >= edge - 1 && v <= edge; };
        return x == 0 || y == 0 || x == ours.width - 1 || y == ours.height - 1 || near(x, clipLeft) ||
               near(x, clipRight) || near(y, clipTop) || near(y, clipBottom) || (k.slanted && nextToBackground(x, y));
    };
    int worst = 0, compared = 0;
    std::string where;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            if (nearEdge(x, y))
                continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                int d = std::abs(int(ours.At(x, y)[c]) - int(theirs.At(x, y)[c]));
                if (d > worst) {
                    worst = d;
                    where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    // A slanted picture leaves its bounding box's corners to the background.
    EXPECT_GT(compared, ours.width * ours.height / (k.slanted ? 3 : 2));
    EXPECT_LE(worst, 8) << "largest difference at " << where;
    EXPECT_GT(e2e::MinPsnr(ours, theirs), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Inkscape, ::testing::ValuesIn(kInkscapeCases),
                         [](const ::testing::TestParamInfo<InkscapeCase>& i) { return std::string(i.param.name); });

}  // namespace
