// The picture as hosts draw it at other sizes than its own: LibreOffice fits
// large pictures to its page and scales pictures 2x and 0.5x, Inkscape
// draws them opaque, PDF viewers (poppler's cairo backend) draw fpxconv's PDF
// at several resolutions, and the PDF page is the picture's pixels at 96 per
// inch. Each image is one bitmap in the metafile, so no host may show a seam
// inside it. Each part is skipped when its host is not installed.
#include "e2e_support.h"

#include <array>

namespace {

using e2e::Rgb;

bool Have(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

const uint8_t kColour[3] = {70, 150, 210};

std::array<float, 16> Matrix(float a0, float a1, float a4, float a5)
{
    return {a0, a1, 0, 0, a4, a5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

struct Shape {
    const char* name;
    int width, height;
    std::optional<std::array<float, 16>> affine;
};

// Upright (many bands of rows: 700 x 500 RGB is 2,100 bytes a row), turned,
// sheared and quarter-turned pictures of one colour.
const Shape kShapes[] = {
    {"upright", 700, 500, {}},
    {"turned_30", 400, 300, Matrix(0.8660254f, -0.5f, 0.5f, 0.8660254f)},
    {"sheared", 400, 300, Matrix(1, 0.4f, 0, 1)},
    {"quarter_turn", 300, 200, Matrix(0, -1, 1, 0)},
};

// The shape's document, written to dir/name.fpx.
std::string WriteShape(const e2e::TempDir& dir, const Shape& s, int channels = 3)
{
    fixture::PixelImage px = fixture::MakePixels(s.width, s.height, channels,
                                                 [&](int, int, int c) { return channels == 1 ? 128 : kColour[c]; });
    fixture::ImageOptions o;
    o.layout = channels == 1 ? fixture::Layout::Monochrome : fixture::Layout::Rgb;
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    if (s.affine) {
        fixture::TransformSpec t;
        t.affine = s.affine;
        doc.transforms.push_back(t);
    }
    std::string path = dir.File(std::string(s.name) + (channels == 1 ? "_grey" : "") + ".fpx");
    EXPECT_TRUE(fixture::WriteFpx(path, doc));
    return path;
}

// Converts input to dir/stem.ext with fpxconv.
std::string Convert(const e2e::TempDir& dir, const std::string& input, const std::string& stem, const char* ext)
{
    std::string out = dir.File(stem + ext);
    e2e::RunResult r = e2e::RunFpxconv(dir, {input, out}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// A large picture of smooth waves that differ everywhere, so that a wrong
// piece or a streak of rows shows against the reduction of fpxconv's own
// PNG, while a host's own smoothing (a fraction of a pixel off) does not.
int Landscape(int x, int y, int c)
{
    double v = 128 + 70 * std::sin(x / 151.0 + c * 2.1) * std::cos(y / 97.0 - c) + 40 * std::sin((x + 2 * y) / 613.0);
    return (int)std::lround(std::clamp(v, 0.0, 255.0));
}

TEST(HostScaling, PdfPagesAreThePicturesPixelsAt96PerInch)
{
    if (!Have("pdfinfo"))
        GTEST_SKIP() << "pdfinfo is not installed (poppler-utils)";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (std::array<int, 2> size : std::vector<std::array<int, 2>>{{300, 200}, {300, 201}, {57, 31}, {1001, 7}}) {
        const std::string stem = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        SCOPED_TRACE(stem);
        fixture::PixelImage px = fixture::MakePixels(size[0], size[1], 3, [](int x, int y, int c) {
            return (x * 3 + y * 5 + c * 60) & 255;
        });
        std::string fpx = dir.File(stem + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, fixture::MakeDocument(px)));
        std::string pdf = Convert(dir, fpx, stem, ".pdf");
        e2e::RunResult r = e2e::Run(dir, "pdfinfo " + e2e::Quote(pdf));
        ASSERT_EQ(r.status, 0) << r.err;
        double w = 0, h = 0;
        size_t at = r.out.find("Page size:");
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "Page size: %lf x %lf pts", &w, &h), 2) << r.out;
        EXPECT_NEAR(w, size[0] * 0.75, 1e-3);
        EXPECT_NEAR(h, size[1] * 0.75, 1e-3);
        // Drawn at 96 dots per inch, the page is the picture's own pixels.
        r = e2e::Run(dir, "pdftocairo -png -r 96 -singlefile " + e2e::Quote(pdf) + " " + e2e::Quote(dir.File(stem)));
        ASSERT_EQ(r.status, 0) << r.err;
        Rgb page;
        ASSERT_TRUE(e2e::ReadPng(dir.File(stem + ".png"), &page));
        EXPECT_EQ(page.width, size[0]);
        EXPECT_EQ(page.height, size[1]);
    }
}

TEST(HostScaling, PdfViewersDrawNoHairlines)
{
    if (!Have("pdftocairo"))
        GTEST_SKIP() << "pdftocairo is not installed (poppler-utils)";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const Shape& s : kShapes) {
        std::string pdf = Convert(dir, WriteShape(dir, s), s.name, ".pdf");
        for (int dpi : {72, 100, 150}) {
            SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(dpi) + " dpi");
            std::string stem = dir.File(std::string(s.name) + "_" + std::to_string(dpi));
            e2e::RunResult r = e2e::Run(dir, "pdftocairo -png -singlefile -r " + std::to_string(dpi) + " " +
                                                 e2e::Quote(pdf) + " " + e2e::Quote(stem));
            ASSERT_EQ(r.status, 0) << r.err;
            Rgb page;
            ASSERT_TRUE(e2e::ReadPng(stem + ".png", &page));
            EXPECT_EQ(e2e::SeamPixels(page, kColour, 3, 10), 0);
        }
    }
}

// Inkscape sizes the picture from the metafile's frame and draws every
// bitmap with its own edges blended: inside the picture, away from its
// outline, every pixel must be opaque.
TEST(HostScaling, InkscapeDrawsThePictureOpaque)
{
    if (!e2e::HaveInkscape())
        GTEST_SKIP() << "inkscape is not on PATH";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string home = dir.File("inkscape_home");
    ::mkdir(home.c_str(), 0700);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        std::string emf = Convert(dir, WriteShape(dir, s), s.name, ".emf");
        std::string png = dir.File(std::string(s.name) + "_inkscape.png");
        e2e::RunResult r = e2e::Run(dir,
                                    "env HOME=" + e2e::Quote(home) + " inkscape " + e2e::Quote(emf) +
                                        " --export-type=png --export-filename=" + e2e::Quote(png),
                                    90);
        ASSERT_EQ(r.status, 0) << r.err;
        cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(surface);
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        // Alpha as a grey picture on white: opaque pixels black, the rest lighter.
        Rgb alpha;
        alpha.width = w;
        alpha.height = h;
        alpha.px.resize((size_t)w * h * 3);
        int64_t opaque = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t a = (uint8_t)(reinterpret_cast<const uint32_t*>(data + (size_t)y * stride)[x] >> 24);
                opaque += a == 255;
                std::memset(alpha.At(x, y), 255 - a, 3);
            }
        cairo_surface_destroy(surface);
        const uint8_t full[3] = {0, 0, 0};
        EXPECT_GT(opaque, (int64_t)w * h / 3);
        EXPECT_EQ(e2e::SeamPixels(alpha, full, 2, 5), 0) << "translucent pixels inside the picture";
    }
}

// One soffice run for several metafiles, exported with options; the pages by name.
bool RunOffice(const e2e::TempDir& dir, const std::vector<std::string>& emfs, const std::string& filter,
               const std::string& out)
{
    std::string home = dir.File("office_home");
    ::mkdir(home.c_str(), 0700);
    ::mkdir(out.c_str(), 0700);
    std::string command = "env HOME=" + e2e::Quote(home) + " soffice --headless --norestore --convert-to " +
                          e2e::Quote(filter) + " --outdir " + e2e::Quote(out);
    for (const std::string& e : emfs)
        command += " " + e2e::Quote(e);
    e2e::RunResult r = e2e::Run(dir, command, 240);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

// The picture enlarged by repeating pixels (the reference for a host's
// drawing at twice the size).
Rgb Doubled(const Rgb& in)
{
    Rgb out;
    out.width = in.width * 2;
    out.height = in.height * 2;
    out.px.resize((size_t)out.width * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(out.At(x, y), in.At(x / 2, y / 2), 3);
    return out;
}

// How much lighter than want the lightest row or column of drawn is on
// average, over the pixels inside the picture (every pixel within 2 of them
// in want drawn, not white), in levels summed over the channels: a light
// hairline where a host's pieces of the picture meet lightens a whole row
// (or column), where the host's own smoothing only moves single pixels
// both ways.
double LightestLine(const Rgb& drawn, const Rgb& want)
{
    auto white = [&](int x, int y) {
        const uint8_t* p = want.At(x, y);
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    const int w = std::min(drawn.width, want.width), h = std::min(drawn.height, want.height);
    std::vector<double> rowSum((size_t)h, 0), colSum((size_t)w, 0);
    std::vector<int> rowCount((size_t)h, 0), colCount((size_t)w, 0);
    for (int y = 2; y + 2 < h; ++y)
        for (int x = 2; x + 2 < w; ++x) {
            bool inside = true;
            for (int dy = -2; dy <= 2 && inside; ++dy)
                for (int dx = -2; dx <= 2 && inside; ++dx)
                    inside = !white(x + dx, y + dy);
            if (!inside)
                continue;
            int lighter = 0;
            for (int c = 0; c < 3; ++c)
                lighter += int(drawn.At(x, y)[c]) - int(want.At(x, y)[c]);
            rowSum[(size_t)y] += lighter;
            colSum[(size_t)x] += lighter;
            ++rowCount[(size_t)y];
            ++colCount[(size_t)x];
        }
    double lightest = 0;
    for (int y = 0; y < h; ++y)
        if (rowCount[(size_t)y] >= 20)
            lightest = std::max(lightest, rowSum[(size_t)y] / rowCount[(size_t)y]);
    for (int x = 0; x < w; ++x)
        if (colCount[(size_t)x] >= 20)
            lightest = std::max(lightest, colSum[(size_t)x] / colCount[(size_t)x]);
    return lightest;
}

// A4 at 96 pixels per inch is 794 x 1123 pixels; LibreOffice draws the page
// at other sizes when asked, and the picture with it. Pictures of one colour
// show any gap; patterned ones the light hairlines that LibreOffice drew
// between the one-row bitmaps of a turned or sheared picture.
TEST(HostScaling, LibreOfficeScalesPicturesWithoutSeams)
{
    if (!Have("soffice"))
        GTEST_SKIP() << "soffice is not on PATH";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> emfs;
    std::vector<Rgb> patterned;
    for (const Shape& s : kShapes) {
        emfs.push_back(Convert(dir, WriteShape(dir, s), s.name, ".emf"));
        fixture::PixelImage px = fixture::MakePixels(s.width, s.height, 3, Pattern);
        fixture::FpxSpec doc = fixture::MakeDocument(px);
        if (s.affine) {
            fixture::TransformSpec t;
            t.affine = s.affine;
            doc.transforms.push_back(t);
        }
        const std::string stem = std::string(s.name) + "_pattern";
        ASSERT_TRUE(fixture::WriteFpx(dir.File(stem + ".fpx"), doc));
        emfs.push_back(Convert(dir, dir.File(stem + ".fpx"), stem, ".emf"));
        Rgb png;
        ASSERT_TRUE(e2e::ReadPng(Convert(dir, dir.File(stem + ".fpx"), stem, ".png"), &png));
        patterned.push_back(std::move(png));
    }
    emfs.push_back(Convert(dir, WriteShape(dir, kShapes[1], 1), "turned_30_grey", ".emf"));
    for (double scale : {2.0, 0.5}) {
        const std::string out = dir.File(scale > 1 ? "office_2x" : "office_half");
        const std::string filter = "png:draw_png_Export:{\"PixelWidth\":{\"type\":\"long\",\"value\":\"" +
                                   std::to_string((int)(794 * scale)) +
                                   "\"},\"PixelHeight\":{\"type\":\"long\",\"value\":\"" +
                                   std::to_string((int)(1123 * scale)) + "\"}}";
        ASSERT_TRUE(RunOffice(dir, emfs, filter, out));
        size_t pattern = 0;
        for (const std::string& emf : emfs) {
            std::string stem = emf.substr(emf.rfind('/') + 1);
            stem = stem.substr(0, stem.size() - 4);
            SCOPED_TRACE(stem + " at " + std::to_string(scale));
            Rgb page;
            ASSERT_TRUE(e2e::ReadPng(out + "/" + stem + ".png", &page));
            const e2e::Box box = e2e::DrawnBox(page);
            EXPECT_GT(box.Width(), 50);
            if (stem.find("pattern") != std::string::npos) {
                const Rgb& ours = patterned[pattern++];
                const Rgb want = scale > 1 ? Doubled(ours) : e2e::Reduced(ours, box.Width(), box.Height());
                EXPECT_NEAR(box.Width(), want.width, 2);
                EXPECT_NEAR(box.Height(), want.height, 2);
                const double lightest = LightestLine(e2e::Crop(page, box), want);
                // Measured at most 6.6 (sheared, 2x); one-row bitmaps gave 388.
                EXPECT_LT(lightest, 20.0);
                continue;
            }
            const bool grey = stem.find("grey") != std::string::npos;
            const uint8_t greyColour[3] = {128, 128, 128};
            EXPECT_EQ(e2e::SeamPixels(page, grey ? greyColour : kColour, 3, 10), 0);
        }
    }
}

// Pictures larger than the page are fitted to it: the drawn picture must be
// fpxconv's PNG reduced to the drawn size, with no band of rows wrong.
TEST(HostScaling, LibreOfficeFitsLargePicturesToThePage)
{
    if (!Have("soffice"))
        GTEST_SKIP() << "soffice is not on PATH";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::array<int, 2> sizes[] = {{4096, 3072}, {4096, 4096}, {1600, 1200}};
    std::vector<std::string> emfs;
    std::vector<Rgb> ours;
    for (const std::array<int, 2>& size : sizes) {
        const std::string stem = "large_" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
        fixture::ImageOptions o;
        o.compression = fixture::Compression::Jpeg;
        o.jpeg.quality = 95;
        fixture::PixelImage px = fixture::MakePixels(size[0], size[1], 3, Landscape);
        std::string fpx = dir.File(stem + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, fixture::MakeDocument(px, o)));
        emfs.push_back(Convert(dir, fpx, stem, ".emf"));
        Rgb png;
        ASSERT_TRUE(e2e::ReadPng(Convert(dir, fpx, stem, ".png"), &png));
        ours.push_back(std::move(png));
    }
    const std::string out = dir.File("office");
    ASSERT_TRUE(RunOffice(dir, emfs, "png", out));
    for (size_t i = 0; i < emfs.size(); ++i) {
        const std::string stem = "large_" + std::to_string(sizes[i][0]) + "x" + std::to_string(sizes[i][1]);
        SCOPED_TRACE(stem);
        Rgb page;
        ASSERT_TRUE(e2e::ReadPng(out + "/" + stem + ".png", &page));
        const e2e::Box box = e2e::DrawnBox(page);
        ASSERT_GT(box.Width(), 300);
        // Fitted: smaller than the picture, its shape kept.
        EXPECT_LT(box.Width(), sizes[i][0]);
        EXPECT_NEAR(double(box.Width()) / box.Height(), double(sizes[i][0]) / sizes[i][1], 0.01);
        Rgb drawn = e2e::Crop(page, box);
        Rgb want = e2e::Reduced(ours[i], box.Width(), box.Height());
        // Measured about 30 dB (LibreOffice's own smoothing against an area
        // average); a magnified piece of the picture gives 10-12 dB.
        EXPECT_GT(e2e::MinPsnr(drawn, want), 24.0);
        // No streak: every row of the drawing close to the reduction on average.
        double worstRow = 0;
        for (int y = 0; y < drawn.height; ++y) {
            double sum = 0;
            for (int x = 0; x < drawn.width; ++x)
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(int(drawn.At(x, y)[c]) - int(want.At(x, y)[c]));
            worstRow = std::max(worstRow, sum / (3.0 * drawn.width));
        }
        EXPECT_LT(worstRow, 12.0) << "a row of the drawing is far from the picture's";
    }
}

} // namespace
