// Hostile files through fpxconv: placements without area, standard input that
// is no compound document, names that are not UTF-8, pictures past the
// caller's pixel budget, and conversions under an address-space limit. Each
// case checks the exit status and the one line that names the input.
#include "e2e_support.h"

#include <cstdio>
#include <array>
#include <optional>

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
    std::vector<std::pair<std::string, fixture::FpxSpec>> docs;
    for (const auto& c : cases)
        docs.push_back({c.name, WithAffine(c.affine)});
    // Moved by ten image heights, wholly outside its frame.
    docs.push_back({"outside_the_frame", WithAffine(Scaled(1, 0, 0, 1, 10, 0))});
    // A region of interest beside the image (from two to three image heights
    // across): the clip leaves nothing of it.
    fixture::FpxSpec beside = WithAffine(Scaled(1, 0, 0, 1));
    beside.transforms[0].region = std::array<float, 4>{2.0f, 0.0f, 3.0f, 1.0f};
    docs.push_back({"region_beside_the_image", beside});
    for (const auto& [name, doc] : docs) {
        struct { const char* name; } c{name.c_str()};
        std::string fpx = dir.File(name + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, doc));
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

// A stated height far above the header's: the image is as tall as stated,
// and the rows its tile table does not reach are damaged tiles (mid-grey,
// counted); the picture is made.
TEST(HostileFiles, StatedHeightAboveTheTileTableShowsDamagedTiles)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec tall = WithAffine(Scaled(1, 0, 0, 1));
    tall.images[0].resolutions.back().heightProperty = 4864u;
    const std::string fpx = dir.File("tall.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, tall));
    for (const char* framework : {"", "--framework"}) {
        std::vector<std::string> args = {fpx, dir.File("out.png")};
        if (*framework)
            args.insert(args.begin(), framework);
        e2e::RunResult r = e2e::RunFpxconv(dir, args);
        EXPECT_EQ(r.status, 0) << framework << r.err;
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + fpx + ": warning: 75 of 76 tiles could not "
                                                         "be decoded and show mid-grey"})
            << framework;
        EXPECT_TRUE(e2e::FileExists(dir.File("out.png"))) << framework;
        std::remove(dir.File("out.png").c_str());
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

// Conversions under address-space limits from far too little to plenty: each
// ends with exit 0 and its output, or exit 1, no output and one line naming
// the input or the output; never an abort. The decode's and the PNG writer's
// threads, the handle tables and the encoder's buffers all meet the limit.
TEST(FailingMachines, AddressSpaceLimitsEndInAMessage)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(1000, 700, 3, [](int x, int y, int c) { return (x ^ y) * (c + 1) & 0xFF; });
    fixture::ImageOptions o;
    o.compression = fixture::Compression::Jpeg;
    const std::string fpx = dir.File("in.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, fixture::MakeDocument(px, o)));
    int failed = 0, done = 0;
    for (int megabytes : {8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 1024}) {
        for (const char* format : {"png", "emf", "svg", "pdf"}) {
            const std::string out = dir.File(std::string("out.") + format);
            std::string command = "sh -c " + e2e::Quote("ulimit -v " + std::to_string(megabytes * 1024) + "; exec " +
                                                        e2e::Quote(e2e::Fpxconv()) + " -q " + e2e::Quote(fpx) + " " +
                                                        e2e::Quote(out));
            e2e::RunResult r = e2e::Run(dir, command, 60);
            SCOPED_TRACE(std::to_string(megabytes) + " MiB, " + format + ": " + r.err);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit " << r.status;
            if (r.status == 0) {
                ++done;
                EXPECT_TRUE(e2e::FileExists(out));
                EXPECT_EQ(r.err, "");
            } else {
                ++failed;
                EXPECT_FALSE(e2e::FileExists(out));
                ASSERT_EQ(r.ErrLines().size(), 1u);
                EXPECT_TRUE(r.err.rfind("fpxconv: " + fpx + ": ", 0) == 0 || r.err.rfind("fpxconv: " + out + ": ", 0) == 0);
            }
            std::remove(out.c_str());
        }
    }
    // The sweep reaches both sides: limits too small to convert, and enough.
    EXPECT_GT(failed, 0);
    EXPECT_GT(done, 0);
}

// Standard input that is no compound document is refused from its first
// bytes: an endless stream of zeros ends at once, within a small address
// space, in the same line as a short one.
TEST(HostileFiles, StandardInputIsJudgedByItsFirstBytes)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string refused = "fpxconv: standard input: not a compound document (it does not begin with the "
                                "compound-file signature)";
    const struct { const char* name; std::string source; std::string line; } cases[] = {
        {"endless zeros", "cat /dev/zero", refused},
        {"three bytes", "printf abc", refused},
        {"nothing", "true", "fpxconv: standard input: empty"},
        // The signature, then zeros: the filter's own refusal, still one line.
        {"signature then zeros", "{ printf '\\320\\317\\021\\340\\241\\261\\032\\341'; head -c 4096 /dev/zero; }",
         "fpxconv: standard input: not a compound document (the file cannot be opened)"},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit = "";   // the sanitizers' shadow memory needs more address space
#else
    const std::string limit = "ulimit -v 131072; ";
#endif
    for (const auto& c : cases) {
        std::string script = c.source + " | { " + limit + "exec " + e2e::Quote(e2e::Fpxconv()) + " -q - " +
                             e2e::Quote(dir.File("out.png")) + "; }";
        e2e::RunResult r = e2e::Run(dir, "bash -c " + e2e::Quote(script), 10);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_FALSE(e2e::FileExists(dir.File("out.png"))) << c.name;
    }
    // A whole document through standard input still converts.
    const std::string fpx = dir.File("in.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, WithAffine(Scaled(1, 0, 0, 1))));
    e2e::RunResult r = e2e::Run(dir, "sh -c " + e2e::Quote("exec " + e2e::Quote(e2e::Fpxconv()) + " -q - " +
                                                          e2e::Quote(dir.File("out.png")) + " <" + e2e::Quote(fpx)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::FileExists(dir.File("out.png")));
}

// A picture the drawn outputs cannot take is the input's fault, named so;
// the metafile of the same file is written.
TEST(HostileFiles, PictureTooLargeToDrawNamesTheInput)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = WithAffine(Scaled(1, 0, 0, 1));
    doc.transforms[0].aspectRatio = 1000.0f;   // 48 rows placed 48000 pixels wide
    const std::string fpx = dir.File("wide.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, doc));
    for (const char* format : {"svg", "pdf"}) {
        e2e::RunResult r = e2e::RunFpxconv(dir, {fpx, dir.File(std::string("out.") + format)});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + fpx + ": picture too large to render"}) << format;
    }
    EXPECT_EQ(e2e::RunFpxconv(dir, {fpx, dir.File("out.emf")}).status, 0);
}

// A profile past what the platform reads is refused for its size, not taken
// for one without a mode section.
TEST(HostileFiles, OversizedProfileIsRefusedForItsSize)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("in.fpx"), profile = dir.File("big.ini");
    ASSERT_TRUE(fixture::WriteFpx(fpx, WithAffine(Scaled(1, 0, 0, 1))));
    ASSERT_TRUE(e2e::WriteBytes(profile, "[ir_fpx]\n~Mode=m\n[m]\nDriver=x\n"));
    ASSERT_EQ(::truncate(profile.c_str(), (16 << 20) + 1), 0);
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--profile", profile, fpx, dir.File("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + profile +
                                                     ": the profile is larger than 16 MiB, more than a profile may hold"});
    ASSERT_EQ(::truncate(profile.c_str(), 16 << 20), 0);   // at the limit it is read
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--profile", profile, fpx, dir.File("out.png")}).status, 0);
}

// Files of a few kilobytes that claim huge pictures in single-colour tiles.
fixture::FpxSpec Uniform(int width, int height, int channels, int levels, std::optional<float> blur = {})
{
    fixture::FpxSpec doc;
    doc.images.push_back(fixture::MakeUniformImage(width, height, channels, 90, levels, 4096));
    if (blur) {
        fixture::TransformSpec t;
        t.filterValue = *blur;
        doc.transforms.push_back(t);
    }
    return doc;
}

// --max-pixels refuses, before any tile, the stored resolution a conversion
// would decode: the default refuses a 32000 x 32000 picture, a smaller budget
// a 16384 x 16384 one, and a stated size smaller than the header's does not
// hide the header's. A smaller resolution of the same file fits the budget.
TEST(HostileFiles, PicturesPastThePixelBudgetAreRefused)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec lying = Uniform(16384, 16384, 3, 1);
    lying.images[0].resolutions[0].widthProperty = 64u;
    lying.images[0].resolutions[0].heightProperty = 64u;
    const struct {
        const char* name;
        fixture::FpxSpec doc;
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        {"mono_32000_blur", Uniform(32000, 32000, 1, 1, -0.5f), {},
         "the picture of 32000 x 32000 pixels is more than --max-pixels allows (400000000)"},
        {"rgb_16384", Uniform(16384, 16384, 3, 1), {"--max-pixels", "100000000"},
         "the picture of 16384 x 16384 pixels is more than --max-pixels allows (100000000)"},
        {"stated_smaller_than_header", lying, {"--max-pixels=100000000"},
         "the picture holds 268435456 pixels to decode, more than --max-pixels allows (100000000)"},
        {"pyramid_full_size", Uniform(16384, 16384, 3, 0), {"--max-pixels", "16777215"},
         "the picture of 16384 x 16384 pixels is more than --max-pixels allows (16777215)"},
    };
    for (const auto& c : cases) {
        const std::string fpx = dir.File(std::string(c.name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, c.doc));
        for (const char* format : {"png", "emf"}) {
            std::vector<std::string> args = c.options;
            args.push_back(fpx);
            args.push_back(dir.File(std::string("out.") + format));
            e2e::RunResult r = e2e::RunFpxconv(dir, args, 5);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + fpx + ": " + c.reason}) << c.name;
        }
    }
    // The budget is the chosen resolution's: of the pyramid's 4096, 8192 and
    // 16384 pixels square, the smallest fits 4096 x 4096 pixels, the middle
    // one does not.
    const std::string pyramid = dir.File("pyramid_full_size.fpx");
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--max-pixels", "16777216", "--resolution", "small", pyramid, dir.File("s.emf")}).status, 0);
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--max-pixels", "16777216", "--resolution", "0", pyramid, dir.File("s.emf")}).status, 0);
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--max-pixels", "16777216", "--resolution", "middle", pyramid, dir.File("s.emf")}).ErrLines(),
              std::vector<std::string>{"fpxconv: " + pyramid +
                                       ": the picture of 8192 x 8192 pixels is more than --max-pixels allows (16777216)"});
    // A transform that enlarges the picture is held to the budget as drawn.
    fixture::FpxSpec doc = WithAffine(Scaled(8, 0, 0, 8));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("enlarged.fpx"), doc));
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--max-pixels", "100000", dir.File("enlarged.fpx"), dir.File("e.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: " + dir.File("enlarged.fpx") +
                                                     ": the placed picture of 512 x 384 pixels is more than "
                                                     "--max-pixels allows (100000)"});
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--max-pixels", "100000", dir.File("enlarged.fpx"), dir.File("e.emf")}).status, 0);
    EXPECT_EQ(e2e::RunFpxconv(dir, {"--max-pixels", "0", pyramid, dir.File("s.png")}).status, 2);
}

// A full disk under every format: exit 1 and one line naming the output.
TEST(FailingMachines, FullDiskEndsInAMessage)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("in.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, WithAffine(Scaled(1, 0, 0, 1))));
    for (const char* format : {"png", "emf", "svg", "pdf"}) {
        e2e::RunResult r = e2e::Run(dir, "sh -c " + e2e::Quote("exec " + e2e::Quote(e2e::Fpxconv()) + " -q --format " +
                                                              format + " " + e2e::Quote(fpx) + " - >/dev/full"));
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{"fpxconv: standard output: No space left on device"}) << format;
    }
}

}  // namespace
