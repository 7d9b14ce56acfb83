// fpxconv's output: PNG written from the bands with the same pixels as the
// picture played through cairo (every fixture layout, both backgrounds, turned
// and clipped pictures, every compression level), grey PNGs for grey
// pictures, SVG pixels through rsvg-convert, replaced files keeping their mode,
// nothing left after SIGKILL, and inputs that are not regular files refused.
#include "e2e_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "emf_player.h"

namespace {

int Pattern(int x, int y, int c) { return (x * 7 + y * 3 + c * 90 + (x * y) % 17) & 0xFF; }

fixture::FpxSpec Rgb(int width = 100, int height = 70)
{
    return fixture::MakeDocument(fixture::MakePixels(width, height, 3, Pattern));
}

// The PNG's colour type (IHDR byte 25): 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA.
int ColourType(const std::string& png)
{
    std::string bytes = e2e::ReadText(png);
    return bytes.size() > 25 ? (unsigned char)bytes[25] : -1;
}

// The picture as cairo keeps it (premultiplied 0xAARRGGBB), read from a PNG.
bool ReadArgb(const std::string& path, int* width, int* height, std::vector<uint32_t>* px)
{
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    *width = cairo_image_surface_get_width(s);
    *height = cairo_image_surface_get_height(s);
    bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    px->resize(size_t(*width) * *height);
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
            uint32_t v = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x];
            (*px)[size_t(y) * *width + x] = opaque ? (v | 0xFF000000u) : v;
        }
    cairo_surface_destroy(s);
    return true;
}

struct PictureCase {
    const char* name;
    fixture::Layout layout;
    int channels;
    std::optional<std::array<float, 16>> affine;
    std::optional<std::array<float, 4>> region;
    int colourType;         // with a white background
    int colourTypeNone;     // with --background none
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

int BlackAndWhite(int x, int y, int) { return ((x / 3 + y / 2) % 3) ? 255 : 0; }

const PictureCase kPictures[] = {
    {"rgb", fixture::Layout::Rgb, 3, {}, {}, 2, 6},
    {"ycc", fixture::Layout::PhotoYcc, 3, {}, {}, 2, 6},
    {"rgb_opacity", fixture::Layout::RgbOpacity, 4, {}, {}, 2, 6},
    {"grey", fixture::Layout::Monochrome, 1, {}, {}, 0, 4},
    {"black_and_white", fixture::Layout::Monochrome, 1, {}, {}, 0, 4},
    {"grey_quarter_turn", fixture::Layout::Monochrome, 1,
     std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, 0, 4},
    {"rgb_quarter_turn", fixture::Layout::Rgb, 3,
     std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, 2, 6},
    {"rgb_turned_30", fixture::Layout::Rgb, 3,
     std::array<float, 16>{0.866f, -0.5f, 0, 0, 0.5f, 0.866f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, 2, 6},
    {"rgb_clipped", fixture::Layout::Rgb, 3, {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}, 2, 6},
};

fixture::FpxSpec PictureDocument(const PictureCase& k)
{
    fixture::ImageOptions o;
    o.layout = k.layout;
    auto pattern = std::string(k.name) == "black_and_white" ? BlackAndWhite : Pattern;
    fixture::FpxSpec doc = fixture::MakeDocument(fixture::MakePixels(123, 77, k.channels, pattern), o);
    if (k.affine || k.region) {
        fixture::TransformSpec t;
        t.affine = k.affine;
        t.region = k.region;
        doc.transforms.push_back(t);
    }
    return doc;
}

class PngPixels : public ::testing::TestWithParam<PictureCase> {};

// The PNG holds exactly the pixels of the metafile played through cairo, for
// both backgrounds and at every level, and is grey where the picture is.
TEST_P(PngPixels, MatchThePlayedMetafile)
{
    const PictureCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("in.fpx"), emf = dir.File("in.emf");
    ASSERT_TRUE(fixture::WriteFpx(fpx, PictureDocument(k)));
    e2e::RunResult r = e2e::RunFpxconv(dir, {fpx, emf});
    ASSERT_EQ(r.status, 0) << r.err;
    fixture::Bytes bytes = e2e::ReadBytes(emf);
    for (bool white : {true, false}) {
        int32_t width = 0, height = 0;
        std::vector<uint32_t> want;
        std::string error;
        ASSERT_TRUE(RenderEmfToPixels(bytes.data(), bytes.size(), white, &width, &height, &want, &error)) << error;
        for (const char* level : {"0", "1", "6", "9"}) {
            SCOPED_TRACE(std::string(white ? "white" : "none") + " level " + level);
            const std::string png = dir.File(std::string("out") + level + (white ? "w" : "n") + ".png");
            r = e2e::RunFpxconv(dir, {"--png-level", level, "--background", white ? "white" : "none", fpx, png});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ColourType(png), white ? k.colourType : k.colourTypeNone);
            int gotWidth = 0, gotHeight = 0;
            std::vector<uint32_t> got;
            ASSERT_TRUE(ReadArgb(png, &gotWidth, &gotHeight, &got));
            ASSERT_EQ(gotWidth, width);
            ASSERT_EQ(gotHeight, height);
            size_t differ = 0, first = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && differ++ == 0)
                    first = i;
            EXPECT_EQ(differ, 0u) << "first at (" << first % width << ", " << first / width << "): " << std::hex
                                  << got[first] << " instead of " << want[first];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fpxconv, PngPixels, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// The real samples too: the PNG holds the played metafile's pixels, grey for
// the grey and black-and-white ones.
TEST(PngSamples, RealSamplesMatchThePlayedMetafile)
{
    if (!e2e::SamplesPresent())
        GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* name;
        int colourType;
    } samples[] = {{"input_truecolor", 2}, {"input_256", 2}, {"input_jpeg", 2}, {"input_bw", 0},
                   {"input_grayscale", 0}, {"pillow_input_bw_one_band", 0}, {"pillow_input_bw_fill", 0}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        const std::string emf = dir.File("s.emf"), png = dir.File("s.png");
        ASSERT_EQ(e2e::RunFpxconv(dir, {e2e::Sample(sample.name), emf}).status, 0);
        ASSERT_EQ(e2e::RunFpxconv(dir, {e2e::Sample(sample.name), png}).status, 0);
        fixture::Bytes bytes = e2e::ReadBytes(emf);
        int32_t width = 0, height = 0;
        std::vector<uint32_t> want;
        std::string error;
        ASSERT_TRUE(RenderEmfToPixels(bytes.data(), bytes.size(), true, &width, &height, &want, &error)) << error;
        int gotWidth = 0, gotHeight = 0;
        std::vector<uint32_t> got;
        ASSERT_TRUE(ReadArgb(png, &gotWidth, &gotHeight, &got));
        ASSERT_EQ(gotWidth, width);
        ASSERT_EQ(gotHeight, height);
        EXPECT_TRUE(got == want);
        EXPECT_EQ(ColourType(png), sample.colourType);
    }
}

// A larger picture spans many compression chunks (compressed on several
// threads): the same pixels from one thread and from many, smaller files at
// higher levels.
TEST(PngLevels, ChunkedCompressionGivesThePicture)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("big.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, Rgb(1500, 1100)));
    e2e::Rgb reference;
    size_t sizes[3] = {};
    const char* levels[3] = {"0", "1", "9"};
    for (int i = 0; i < 3; ++i)
        for (const char* threads : {"1", "7"}) {
            SCOPED_TRACE(std::string("level ") + levels[i] + " threads " + threads);
            const std::string png = dir.File(std::string("l") + levels[i] + "t" + threads + ".png");
            e2e::RunResult r = e2e::RunFpxconv(dir, {"--png-level=" + std::string(levels[i]), "--threads", threads,
                                                     fpx, png});
            ASSERT_EQ(r.status, 0) << r.err;
            e2e::Rgb got;
            ASSERT_TRUE(e2e::ReadPng(png, &got));
            if (reference.width == 0)
                reference = got;
            EXPECT_EQ(e2e::FirstDifference(got, reference), "");
            sizes[i] = e2e::ReadText(png).size();
        }
    EXPECT_GT(sizes[0], 1500u * 1100u * 3u);   // stored, not compressed
    EXPECT_LT(sizes[1], sizes[0]);
    EXPECT_LE(sizes[2], sizes[1]);
}

// rsvg-convert draws fpxconv's SVG with exactly the PNG's pixels: one pixel
// of the picture is one user unit, drawn without smoothing.
TEST(Svg, RsvgGivesThePngPixels)
{
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not on PATH";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (int k : {0, 4}) {   // rgb, black and white
        SCOPED_TRACE(kPictures[k].name);
        const std::string fpx = dir.File("in.fpx"), svg = dir.File("in.svg"), png = dir.File("in.png"),
                          rsvg = dir.File("rsvg.png");
        ASSERT_TRUE(fixture::WriteFpx(fpx, PictureDocument(kPictures[k])));
        ASSERT_EQ(e2e::RunFpxconv(dir, {fpx, svg}).status, 0);
        ASSERT_EQ(e2e::RunFpxconv(dir, {fpx, png}).status, 0);
        std::string head = e2e::ReadText(svg).substr(0, 400);
        EXPECT_NE(head.find("width=\"123px\" height=\"77px\" viewBox=\"0 0 123 77\""), std::string::npos) << head;
        EXPECT_NE(head.find("image-rendering"), std::string::npos) << head;
        e2e::RunResult r = e2e::Run(dir, "rsvg-convert -o " + e2e::Quote(rsvg) + " " + e2e::Quote(svg));
        ASSERT_EQ(r.status, 0) << r.err;
        e2e::Rgb want, got;
        ASSERT_TRUE(e2e::ReadPng(png, &want));
        ASSERT_TRUE(e2e::ReadPng(rsvg, &got));
        EXPECT_EQ(e2e::FirstDifference(got, want), "");
    }
}

// PDF and SVG of pictures of bitmaps (upright, grey, turned through a clip
// path, and one that spans many compression chunks) show exactly the PNG's
// pixels as poppler and rsvg-convert draw them, hold one image with PNG
// predictors, and keep their bytes from one thread to many.
TEST(VectorOutputs, ShowThePngPixelsWithTheSameBytesOnEveryThreadCount)
{
    if (std::system("command -v pdftocairo >/dev/null 2>&1 && command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs pdftocairo (poppler-utils) and rsvg-convert";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char* name;
        fixture::FpxSpec doc;
    };
    const Case cases[] = {{"rgb", PictureDocument(kPictures[0])},
                          {"grey", PictureDocument(kPictures[3])},
                          {"rgb_quarter_turn", PictureDocument(kPictures[6])},
                          {"large", Rgb(1500, 1100)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fpx = dir.File(std::string(c.name) + ".fpx"), png = dir.File("want.png");
        ASSERT_TRUE(fixture::WriteFpx(fpx, c.doc));
        ASSERT_EQ(e2e::RunFpxconv(dir, {fpx, png}).status, 0);
        e2e::Rgb want;
        ASSERT_TRUE(e2e::ReadPng(png, &want));
        for (const char* ext : {".pdf", ".svg"}) {
            SCOPED_TRACE(ext);
            std::string first;
            for (const char* threads : {"1", "2", "3", ""}) {
                const std::string out = dir.File(std::string("t") + threads + ext);
                std::vector<std::string> args = {fpx, out};
                if (*threads)
                    args = {"--threads", threads, fpx, out};
                e2e::RunResult r = e2e::RunFpxconv(dir, args);
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string bytes = e2e::ReadText(out);
                if (first.empty())
                    first = bytes;
                EXPECT_TRUE(bytes == first) << "threads " << threads;
            }
            const std::string out = dir.File(std::string("t1") + ext), drawn = dir.File("drawn");
            if (std::string(ext) == ".pdf") {
                EXPECT_NE(first.find("/Predictor 15"), std::string::npos);
                EXPECT_EQ(first.find("/Subtype /Image", first.find("/Subtype /Image") + 1), std::string::npos);
                e2e::RunResult r = e2e::Run(dir, "pdftocairo -png -r 96 -singlefile " + e2e::Quote(out) + " " +
                                                     e2e::Quote(drawn));
                ASSERT_EQ(r.status, 0) << r.err;
            } else {
                EXPECT_EQ(first.find("<image", first.find("<image") + 1), std::string::npos);
                e2e::RunResult r = e2e::Run(dir, "rsvg-convert -o " + e2e::Quote(drawn + ".png") + " " + e2e::Quote(out));
                ASSERT_EQ(r.status, 0) << r.err;
            }
            e2e::Rgb got;
            ASSERT_TRUE(e2e::ReadPng(drawn + ".png", &got));
            EXPECT_EQ(e2e::FirstDifference(got, want), "");
        }
    }
}

// Peak memory of a PNG conversion stays within 16 MiB of the .emf conversion
// of the same picture (which holds the metafile): no picture-sized raster.
TEST(PngMemory, NoRasterOfTheWholePicture)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers hold freed memory back and shadow the rest";
#endif
    if (std::system("test -x /usr/bin/time") != 0)
        GTEST_SKIP() << "/usr/bin/time is not installed";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("big.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, Rgb(3000, 2000)));
    auto peak = [&](const char* output) {
        e2e::RunResult r = e2e::Run(dir, "/usr/bin/time -f %M -o " + e2e::Quote(dir.File("peak")) + " " +
                                             e2e::Quote(e2e::Fpxconv()) + " -q " + e2e::Quote(fpx) + " " +
                                             e2e::Quote(dir.File(output)));
        EXPECT_EQ(r.status, 0) << r.err;
        return std::atol(e2e::ReadText(dir.File("peak")).c_str());   // KiB
    };
    long emf = peak("out.emf"), png = peak("out.png");
    EXPECT_LT(png, emf + 16 * 1024) << "emf " << emf << " KiB, png " << png << " KiB";
    // The metafile (18 MB of pixels) is there; a raster of the picture would add 24 MB.
    EXPECT_GT(emf, 18 * 1000);
}

// Peak resident size (KiB, wait4's ru_maxrss) of fpxconv converting input to
// output, or -1. A child's peak counts its parent's at the fork, so the test
// process keeps itself small (the input is made in a child of its own).
long FpxconvPeakKiB(const std::string& input, const std::string& output)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execl(e2e::Fpxconv().c_str(), "fpxconv", "--quiet", input.c_str(), output.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The memory goal for the metafile at path, which holds at least pixelBytes
// of pixels: 1.1x its bytes + 16 MiB, in KiB (*outputKiB: its bytes); 0 when
// it is missing or short. This process's own peak must stay well below it.
double PictureBudgetKiB(const std::string& path, double pixelBytes, double* outputKiB)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    *outputKiB = (double)st.st_size / 1024;
    EXPECT_GT(*outputKiB, pixelBytes / 1024) << "the pixels are all there";
    if (*outputKiB <= pixelBytes / 1024)
        return 0;
    const double budget = 1.1 * *outputKiB + 16 * 1024;
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    EXPECT_LT(self.ru_maxrss, budget / 2) << "this process's own peak would mask the child's";
    return budget;
}

// Broad ramps with a little texture: about 1.8 bits per pixel in JPEG, as a
// photo (the file's tile stream is held whole while it is imported).
int PhotoLikeRamps(int x, int y, int c) { return (x / 16 + y / 12 + c * 60 + ((x * 5 + y * 3) & 15)) & 0xFF; }

// The file made and written in a child, so that this process's peak stays
// below the child fpxconv's.
bool WriteFpxInChild(const std::string& path, const std::function<fixture::FpxSpec()>& make)
{
    pid_t maker = fork();
    if (maker < 0)
        return false;
    if (maker == 0)
        _exit(fixture::WriteFpx(path, make()) ? 0 : 1);
    int status = 0;
    return waitpid(maker, &status, 0) == maker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture is held once: the recorder's block is handed to the metafile
// and fpxconv writes from it, so a large axis-aligned picture's .emf run peaks
// within 1.1x the output + 16 MiB, and its .png run within 1.1x the metafile
// + 16 MiB.
TEST(PictureMemory, HeldOnceForEmfAndPng)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers hold freed memory back and shadow the rest";
#endif
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fpx = dir.File("big.fpx");
    ASSERT_TRUE(WriteFpxInChild(fpx, [] {
        fixture::ImageOptions options;
        options.compression = fixture::Compression::Jpeg;
        return fixture::MakeDocument(fixture::MakePixels(4096, 3072, 3, PhotoLikeRamps), options);
    }));

    long emfPeak = FpxconvPeakKiB(fpx, dir.File("out.emf"));
    long pngPeak = FpxconvPeakKiB(fpx, dir.File("out.png"));
    ASSERT_GT(emfPeak, 0);
    ASSERT_GT(pngPeak, 0);
    double outputKiB = 0;
    const double budget = PictureBudgetKiB(dir.File("out.emf"), 4096.0 * 3072 * 3, &outputKiB);
    ASSERT_GT(budget, 0);
    EXPECT_LE(emfPeak, budget) << ".emf peak " << emfPeak << " KiB, output " << outputKiB << " KiB";
    EXPECT_LE(pngPeak, budget) << ".png peak " << pngPeak << " KiB, metafile " << outputKiB << " KiB";
}

// A tall tile row is read and written a band of rows at a time: one 4096 x
// 4096 tile (a 48 MiB picture), single colour or baseline JPEG, peaks within
// 1.1x the output + 16 MiB, where a strip of the whole tile row held a second
// picture.
TEST(PictureMemory, TallTileHeldInBands)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers hold freed memory back and shadow the rest";
#endif
    for (const bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "baseline JPEG" : "single colour");
        e2e::TempDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string fpx = dir.File("tall.fpx");
        ASSERT_TRUE(WriteFpxInChild(fpx, [jpeg] {
            fixture::FpxSpec doc;
            if (jpeg) {
                fixture::ImageOptions options;
                options.compression = fixture::Compression::Jpeg;
                options.tileSize = 4096;
                doc = fixture::MakeDocument(fixture::MakePixels(4096, 4096, 3, PhotoLikeRamps), options);
            } else {
                doc.images.push_back(fixture::MakeUniformImage(4096, 4096, 3, 0x80, 1, 4096));
            }
            return doc;
        }));

        long peak = FpxconvPeakKiB(fpx, dir.File("out.emf"));
        ASSERT_GT(peak, 0);
        double outputKiB = 0;
        const double budget = PictureBudgetKiB(dir.File("out.emf"), 4096.0 * 4096 * 3, &outputKiB);
        ASSERT_GT(budget, 0);
        EXPECT_LE(peak, budget) << ".emf peak " << peak << " KiB, output " << outputKiB << " KiB";
    }
}

// A file that a conversion replaces keeps its mode.
TEST(Output, ReplacedFileKeepsItsMode)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), Rgb()));
    for (const char* ext : {".png", ".emf", ".svg", ".pdf"})
        for (mode_t mode : {0600, 0640, 0755, 0444}) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(mode));
            const std::string out = dir.File(std::string("out") + ext);
            std::remove(out.c_str());
            ASSERT_TRUE(e2e::WriteBytes(out, "old\n"));
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            e2e::RunResult r = e2e::RunFpxconv(dir, {dir.File("a.fpx"), out});
            ASSERT_EQ(r.status, 0) << r.err;
            struct stat info{};
            ASSERT_EQ(stat(out.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_NE(e2e::ReadText(out), "old\n");
        }
}

// SIGKILL at any moment of the write leaves nothing but a complete output:
// the file has no name until it is whole.
TEST(Output, KillDuringTheWriteLeavesNothing)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("big.fpx"), Rgb(3000, 2250)));
    std::map<std::string, size_t> whole;   // the size of each complete output
    for (const char* output : {"out.png", "out.emf", "out.pdf"}) {
        ASSERT_EQ(e2e::RunFpxconv(dir, {dir.File("big.fpx"), dir.File(output)}).status, 0);
        whole[output] = e2e::ReadText(dir.File(output)).size();
        std::remove(dir.File(output).c_str());
    }
    const std::string before = dir.Listing();
    for (const char* output : {"out.png", "out.emf", "out.pdf"})
        for (double delay : {0.15, 0.3, 0.45, 0.6, 0.9}) {
            SCOPED_TRACE(std::string(output) + " after " + std::to_string(delay));
            char seconds[16];
            std::snprintf(seconds, sizeof seconds, "%.2f", delay);
            e2e::RunResult r = e2e::Run(dir, std::string("timeout -s KILL ") + seconds + " " +
                                                 e2e::Quote(e2e::Fpxconv()) + " -q " +
                                                 e2e::Quote(dir.File("big.fpx")) + " " + e2e::Quote(dir.File(output)));
            if (r.status != 0) {
                EXPECT_EQ(r.status, 137) << r.err;
            }
            // Killed after the output got its name (or not killed): it is whole.
            if (e2e::FileExists(dir.File(output))) {
                EXPECT_EQ(e2e::ReadText(dir.File(output)).size(), whole[output]);
                std::remove(dir.File(output).c_str());
            }
            EXPECT_EQ(dir.Listing(), before);
        }
}

// Inputs that are not regular files are refused at once, for a conversion and
// for --info, in one line naming the file.
TEST(Input, NotRegularFilesAreRefusedAtOnce)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkfifo(dir.File("pipe.fpx").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder.fpx").c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.File("pipe.fpx"), "a FIFO, not a regular file"},
        {"/dev/zero", "a device, not a regular file"},
        {"/dev/null", "a device, not a regular file"},
        {dir.File("folder.fpx"), "Is a directory"},
    };
    for (const auto& c : cases)
        for (int form = 0; form < 3; ++form) {
            std::vector<std::string> args;
            if (form == 0)
                args = {c.path, dir.File("out.png")};
            else if (form == 1)
                args = {"--info", c.path};
            else
                args = {"--json", c.path};
            SCOPED_TRACE(c.path + " form " + std::to_string(form));
            auto start = std::chrono::steady_clock::now();
            e2e::RunResult r = e2e::RunFpxconv(dir, args, 10);
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_LT(took, 5.0);
            ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
            EXPECT_EQ(r.ErrLines()[0], "fpxconv: " + c.path + ": " + c.reason);
            EXPECT_FALSE(e2e::FileExists(dir.File("out.png")));
        }
}

}  // namespace
