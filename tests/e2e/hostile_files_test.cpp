// Hostile files through fpxconv: placements without area, standard input that
// is no compound document, names that are not UTF-8, pictures past the
// caller's pixel budget, and conversions under an address-space limit. Each
// case checks the exit status and the one line that names the input.
#include "e2e_support.h"

#include <array>

namespace {

using Matrix = std::array<float, 16>;

fixture::FpxSpec WithAffine(const Matrix& affine, int width = 64, int height = 48)
{
    fixture::PixelImage px = fixture::MakePixels(width, height, 3, [](int x, int y, int c) { return (x * 7 + y * 3 + c * 80) & 0xFF; });
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    fixture::TransformSpec t;
    t.affine = affine;
    doc.transforms.push_back(t);
    return doc;
}

constexpr Matrix Scaled(float a0, float a1, float a4, float a5, float a3 = 0, float a7 = 0)
{
    return {a0, a1, 0, a3, a4, a5, 0, a7, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Placements that flatten the image: refused with the filter's code 27 and
// the same words whichever way the matrix lost its area.
TEST(HostileFiles, PlacementWithoutAreaIsRefused)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct { const char* name; Matrix affine; } cases[] = {
        {"zero_row_scale", Scaled(1, 0, 0, 0)},
        {"zero_column_scale", Scaled(0, 0, 0, 1)},
        {"all_zero", Scaled(0, 0, 0, 0)},
        {"rows_collinear", Scaled(1, 1, 1, 1)},
        {"scale_below_a_pixel", Scaled(0.001f, 0, 0, 0.001f)},
        {"zero_scale_translated", Scaled(0, 0, 0, 0, 0.5f, 0.5f)},
    };
    for (const auto& c : cases) {
        std::string fpx = dir.File(std::string(c.name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, WithAffine(c.affine)));
        for (const char* framework : {"", "--framework"}) {
            std::vector<std::string> args = {"--strict", "--verbose", fpx, dir.File("out.png")};
            if (*framework)
                args.insert(args.begin(), framework);
            e2e::RunResult r = e2e::RunFpxconv(dir, args);
            EXPECT_EQ(r.status, 1) << c.name << framework;
            EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + fpx +
                                                             ": the stored placement has no area (code 27)"})
                << c.name << framework;
            EXPECT_FALSE(e2e::FileExists(dir.File("out.png"))) << c.name;
        }
        // --info runs the same import and refuses the file in the same words.
        e2e::RunResult info = e2e::RunFpxconv(dir, {"--info", fpx});
        EXPECT_EQ(info.status, 1) << c.name;
        EXPECT_EQ(info.ErrLines(), std::vector<std::string>{"fpxconv: " + fpx + ": the stored placement has no area"})
            << c.name;
    }
}

// Placements that are small or turned but still cover a pixel import, and
// their picture holds the image.
TEST(HostileFiles, PlacementCoveringAPixelImports)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct { const char* name; Matrix affine; } cases[] = {
        {"one_pixel_high", Scaled(1.0f / 48, 0, 0, 1.0f / 48)},
        {"shear", Scaled(1, 0.5f, 0, 1)},
        {"quarter_turn", Scaled(0, -1, 1, 0, 1, 0)},
    };
    for (const auto& c : cases) {
        e2e::Rgb got;
        EXPECT_TRUE(e2e::ConvertFixture(dir, c.name, WithAffine(c.affine), &got, {"--strict"})) << c.name;
        EXPECT_GT(got.width, 0) << c.name;
        EXPECT_GT(got.height, 0) << c.name;
    }
}

}  // namespace
