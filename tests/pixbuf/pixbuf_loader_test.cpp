// The GdkPixbuf loader, through gdk-pixbuf itself with the loaders cache made
// at test time: real samples and fixtures give fpxconv's PNG pixels, a size
// request reads the smallest resolution big enough, bad files give a GError
// without leaking, the thumbnailer writes a thumbnail, and loads run in parallel.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <w32_test.h>
#include <zavpic32.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "e2e/e2e_support.h"

namespace {

using e2e::Rgb;

// Points gdk-pixbuf at the cache and MIME data the test setup made, unless the
// environment already does.
struct PixbufEnvironment {
    // gEnvironment is a namespace-scope object, so this runs during static initialisation, ahead
    // of the tests and their first gdk-pixbuf call. The last argument 0 tells setenv to keep a
    // value that is already set.
    PixbufEnvironment()
    {
        setenv("GDK_PIXBUF_MODULE_FILE", FPX_BINARY_DIR "/pixbuf/loaders.cache", 0);
        setenv("XDG_DATA_HOME", FPX_BINARY_DIR "/pixbuf/share", 0);
    }
} gEnvironment;

// Copies the picture into three bytes per pixel with no row padding, the form FirstDifference gets
// from both sides. A fourth channel, if there is one, is skipped and not blended. The result owns
// its bytes, so the pixbuf may be released afterwards.
Rgb FromPixbuf(const GdkPixbuf* pixbuf)
{
    Rgb out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    out.px.resize(size_t(out.width) * out.height * 3);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows may be padded, so each one starts at y * stride and not at y * width * n.
    int stride = gdk_pixbuf_get_rowstride(pixbuf), n = gdk_pixbuf_get_n_channels(pixbuf);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.At(x, y)[c] = pixels[size_t(y) * stride + size_t(x) * n + c];
    return out;
}

// Loads path with gdk_pixbuf_new_from_file; the message of the error when it fails.
bool LoadFile(const std::string& path, Rgb* out, std::string* message = nullptr)
{
    // GLib wants the error pointer null before the call, and sets it only on failure.
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        if (message)
            *message = error ? error->message : "(no error)";
        if (error)
            g_error_free(error);
        return false;
    }
    // A successful load must leave no error behind, and the pixbuf must be opaque even for the
    // fixtures with an opacity channel.
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    *out = FromPixbuf(pixbuf);
    // The new pixbuf belongs to this function, and out already holds a copy of its pixels.
    g_object_unref(pixbuf);
    return true;
}

// What a GdkPixbufLoader saw: the natural size offered to size-prepared, the
// stored resolution the import read (the module's option) and the finished pixbuf.
struct LoaderRun {
    bool ok = false;
    std::string message;
    int naturalWidth = 0, naturalHeight = 0;
    std::string resolution;   // the module's "x-fpx-resolution" option
    std::string damaged;      // its "x-fpx-damaged-tiles" option
    Rgb finished;
    int askWidth = 0, askHeight = 0;   // 0: no size asked
};

// Feeds the file in small pieces, as a viewer reading a stream does.
LoaderRun LoadWithLoader(const std::string& path, int askWidth = 0, int askHeight = 0)
{
    LoaderRun run;
    run.askWidth = askWidth;
    run.askHeight = askHeight;
    fixture::Bytes bytes = e2e::ReadBytes(path);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                         auto* r = static_cast<LoaderRun*>(data);
                         r->naturalWidth = w;
                         r->naturalHeight = h;
                         if (r->askWidth > 0) {
                             // Fit into the box keeping the aspect ratio, as
                             // gdk_pixbuf_new_from_file_at_size does.
                             double scale = std::min(double(r->askWidth) / w, double(r->askHeight) / h);
                             if (scale < 1)
                                 gdk_pixbuf_loader_set_size(l, std::max(1, int(w * scale + 0.5)),
                                                            std::max(1, int(h * scale + 0.5)));
                         }
                     }),
                     &run);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer data) {
                         auto* r = static_cast<LoaderRun*>(data);
                         GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l);
                         const char* option = p ? gdk_pixbuf_get_option(p, "x-fpx-resolution") : nullptr;
                         r->resolution = option ? option : "";
                         const char* damaged = p ? gdk_pixbuf_get_option(p, "x-fpx-damaged-tiles") : nullptr;
                         r->damaged = damaged ? damaged : "";
                     }),
                     &run);
    GError* error = nullptr;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 1000)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min<size_t>(1000, bytes.size() - at), &error);
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    if (ok) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        ok = pixbuf != nullptr;
        if (pixbuf)
            run.finished = FromPixbuf(pixbuf);
    }
    run.ok = ok;
    if (error) {
        run.message = error->message;
        g_error_free(error);
    }
    g_object_unref(loader);
    return run;
}

// Produces the reference picture by running the converter as a separate process. False means
// either a nonzero exit or a PNG that could not be read; the optional status lets the caller tell
// these apart.
bool FpxconvPng(const e2e::TempDir& dir, const std::string& fpx, const std::string& name, Rgb* out,
                int* status = nullptr)
{
    std::string png = dir.File(name + ".png");
    e2e::RunResult r = e2e::RunFpxconv(dir, {fpx, png});
    if (status)
        *status = r.status;
    return r.status == 0 && e2e::ReadPng(png, out);
}

// The file loads through gdk_pixbuf_new_from_file and through a loader fed in
// pieces with fpxconv's PNG pixels exactly.
// A file fpxconv refuses gives a GError (damaged files load as they convert).
void ExpectSameAsFpxconv(const e2e::TempDir& dir, const std::string& fpx, const std::string& name)
{
    SCOPED_TRACE(name);
    Rgb want, got;
    std::string message;
    int status = 0;
    if (!FpxconvPng(dir, fpx, name, &want, &status)) {
        // Only exit status 1 counts as a refusal. A PNG that cannot be read after status 0, or any
        // other status, fails here instead of passing as a bad input.
        ASSERT_EQ(status, 1);
        EXPECT_FALSE(LoadFile(fpx, &got, &message));
        EXPECT_NE(message.find("FlashPix image: "), std::string::npos) << message;
        return;
    }
    ASSERT_TRUE(LoadFile(fpx, &got, &message)) << message;
    EXPECT_EQ(e2e::FirstDifference(got, want), "");
    // The second load covers the incremental path. No size is asked, so the natural size and the
    // finished pixels must both match the full conversion.
    LoaderRun run = LoadWithLoader(fpx);
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.naturalWidth, want.width);
    EXPECT_EQ(run.naturalHeight, want.height);
    EXPECT_EQ(e2e::FirstDifference(run.finished, want), "");
}

// Hard edges for the uncompressed cases: a checkerboard of 7 x 5 cells adds 60 on top of a ramp
// that wraps at 256. Pattern(6, 0, 0) is 30, while its neighbour Pattern(7, 0, 0) is 35 + 60 = 95.
int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }
// A gentle ramp for JPEG and for scaling, where neighbours differ by 2 or 3 except at the wrap:
// Smooth(127, 0, 0) is 254 and Smooth(128, 0, 0) is 0.
int Smooth(int x, int y, int c) { return (x * 2 + y * 3 + c * 40) & 0xFF; }

// Holds a function and not a finished document, so each test builds its own copy when it calls
// make. Lambdas in the table must be captureless to convert to this pointer type.
struct FixtureCase {
    const char* name;
    fixture::FpxSpec (*make)();
};

// Builds a 130 x 67 document in the given layout. In the layouts with opacity the last channel is
// the alpha and the colours are stored already multiplied by it.
fixture::FpxSpec WithLayout(fixture::Layout layout, fixture::Compression compression, bool progressive = false)
{
    int channels = fixture::LayoutChannels(layout);
    bool opacity = layout == fixture::Layout::RgbOpacity || layout == fixture::Layout::MonochromeOpacity ||
                   layout == fixture::Layout::PhotoYccOpacity;
    fixture::PixelImage px = fixture::MakePixels(130, 67, channels, [&](int x, int y, int c) {
        // Alpha stays within 128 to 255, so no pixel is fully transparent and its colour never
        // vanishes entirely through the multiplication.
        int alpha = 128 + (x * 2 + y) % 128;
        if (opacity && c == channels - 1)
            return alpha;
        int v = compression == fixture::Compression::Jpeg ? Smooth(x, y, c) : Pattern(x, y, c);
        // The integer division cuts: a value of 200 under alpha 128 becomes 25600 / 255 = 100. A
        // colour thus never exceeds its alpha.
        return opacity ? v * alpha / 255 : v;
    });
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = compression;
    o.jpeg.quality = 90;
    o.jpeg.progressive = progressive;
    return fixture::MakeDocument(px, o);
}

// Read in rows of four, the matrix takes (x, y) to (1 - y, x). The 1 in the fourth place brings
// the negated y back into the range 0 to 1; without it the picture would land beside the origin.
fixture::FpxSpec Turned()
{
    fixture::FpxSpec doc = WithLayout(fixture::Layout::Rgb, fixture::Compression::Raw);
    fixture::TransformSpec t;
    // A quarter turn counterclockwise, moved back by the image's height.
    t.affine = std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    doc.transforms.push_back(t);
    return doc;
}

fixture::FpxSpec TileOutsideTheStream()
{
    fixture::FpxSpec doc = WithLayout(fixture::Layout::Rgb, fixture::Compression::Raw);
    // An offset of 1073741824 bytes lies far past the end of this small document's data. The
    // comparison accepts either outcome, a load or a refusal, as long as the loader does what
    // fpxconv does.
    doc.images[0].resolutions.back().tiles[1].offset = 1 << 30;
    return doc;
}

fixture::FpxSpec BrokenJpegTile()
{
    fixture::FpxSpec doc = WithLayout(fixture::Layout::Rgb, fixture::Compression::Jpeg);
    fixture::Bytes& data = doc.images[0].resolutions.back().tiles[1].data;
    // The first third of the tile stays intact, so decoding can start before it meets the damage.
    // The length is unchanged and the filler is fixed, for example byte 100 becomes 3700 mod 256 =
    // 116, so every run sees the same broken file.
    for (size_t i = data.size() / 3; i < data.size(); ++i)
        data[i] = uint8_t(i * 37);
    return doc;
}

// The names serve as file names within one temporary directory, so they must differ; a repeated
// one would overwrite the earlier file.
const FixtureCase kFixtures[] = {
    {"rgb_raw", [] { return WithLayout(fixture::Layout::Rgb, fixture::Compression::Raw); }},
    {"mono_raw", [] { return WithLayout(fixture::Layout::Monochrome, fixture::Compression::Raw); }},
    {"rgb_opacity_raw", [] { return WithLayout(fixture::Layout::RgbOpacity, fixture::Compression::Raw); }},
    {"photoycc_opacity_jpeg", [] { return WithLayout(fixture::Layout::PhotoYccOpacity, fixture::Compression::Jpeg); }},
    {"rgb_jpeg_progressive", [] { return WithLayout(fixture::Layout::Rgb, fixture::Compression::Jpeg, true); }},
    {"mono_jpeg_progressive", [] { return WithLayout(fixture::Layout::Monochrome, fixture::Compression::Jpeg, true); }},
    {"turned", Turned},
    {"tile_outside_the_stream", TileOutsideTheStream},
    {"broken_jpeg_tile", BrokenJpegTile},
};

// The sample pillow_input_bw_five_bands is left to BadFilesGiveAnErrorInWords, which checks it
// together with the resource counts.
const char* const kSamples[] = {"input_256", "input_bw", "input_grayscale", "input_jpeg", "input_truecolor",
                                "pillow_input_bw_fill", "pillow_input_bw_one_band"};

TEST(PixbufLoader, RealSamplesGiveFpxconvsPixels)
{
    if (!e2e::SamplesPresent())
        GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char* name : kSamples)
        ExpectSameAsFpxconv(dir, e2e::Sample(name), name);
}

TEST(PixbufLoader, FixturesGiveFpxconvsPixels)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const FixtureCase& c : kFixtures) {
        std::string fpx = dir.File(std::string(c.name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, c.make()));
        ExpectSameAsFpxconv(dir, fpx, c.name);
    }
}

// 1024 x 768 in five resolutions: 64 x 48, 128 x 96, 256 x 192, 512 x 384, 1024 x 768.
std::string WritePyramid(const e2e::TempDir& dir, bool turned = false)
{
    fixture::PixelImage px = fixture::MakePixels(1024, 768, 3, Smooth);
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    if (turned) {
        fixture::TransformSpec t;
        t.affine = std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        doc.transforms.push_back(t);
    }
    // Laid out as real files are, the FlashPix directory in the first 4 KB,
    // where gdk-pixbuf's content sniffing finds the type.
    doc.cfb.fatLast = true;
    std::string path = dir.File(turned ? "pyramid_turned.fpx" : "pyramid.fpx");
    EXPECT_TRUE(fixture::WriteFpx(path, doc));
    EXPECT_EQ(doc.images[0].resolutions.size(), 5u);
    return path;
}

TEST(PixbufLoader, SizeRequestReadsTheSmallestResolutionBigEnough)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = WritePyramid(dir);
    // The wanted size is compared with the stored ones, then the chosen one is scaled down. A box
    // of 128 fits 128 x 96 exactly, so "1/5" is enough; 129 asks for 129 x 97, one pixel too many,
    // and moves up to 256 x 192. A box of 32 still reads the smallest, 64 x 48, and 0 asks for
    // nothing and gets the full picture.
    const struct {
        int box;
        const char* resolution;   // stored resolution imported / count: 1 is 128 x 96
        int width, height;        // the finished pixbuf
    } cases[] = {
        {128, "1/5", 128, 96}, {100, "1/5", 100, 75},  {64, "0/5", 64, 48},   {32, "0/5", 32, 24},
        {129, "2/5", 129, 97}, {512, "3/5", 512, 384}, {600, "4/5", 600, 450}, {0, "4/5", 1024, 768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        LoaderRun run = LoadWithLoader(path, c.box, c.box);
        ASSERT_TRUE(run.ok) << run.message;
        EXPECT_EQ(run.naturalWidth, 1024);
        EXPECT_EQ(run.naturalHeight, 768);
        EXPECT_EQ(run.resolution, c.resolution);
        EXPECT_EQ(run.finished.width, c.width);
        EXPECT_EQ(run.finished.height, c.height);
    }
    // The size and format alone, as file choosers ask for them.
    int infoWidth = 0, infoHeight = 0;
    // The returned format belongs to gdk-pixbuf and is not freed, while the name read from it is a
    // copy that needs g_free.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &infoWidth, &infoHeight);
    ASSERT_NE(format, nullptr);
    gchar* formatName = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(formatName, "fpx");
    g_free(formatName);
    EXPECT_EQ(infoWidth, 1024);
    EXPECT_EQ(infoHeight, 768);

    // The convenience call keeps the aspect ratio.
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 96);
    g_object_unref(pixbuf);

    // The small resolution's pixels are fpxconv's at that resolution.
    Rgb want;
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--resolution", "small", path, dir.File("small.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(e2e::ReadPng(dir.File("small.png"), &want));
    // A box of 64 equals the stored 64 x 48, so no scaling comes between and the pixels can be
    // compared exactly.
    LoaderRun run = LoadWithLoader(path, 64, 64);
    EXPECT_EQ(run.resolution, "0/5");
    EXPECT_EQ(e2e::FirstDifference(run.finished, want), "");
}

// A turned pyramid's picture size is known only from its full-size import:
// the natural size is the turned one, and a request keeps its aspect ratio.
TEST(PixbufLoader, TurnedPyramidKeepsItsAspectRatio)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = WritePyramid(dir, true);
    // The box gives the scale min(128/768, 128/1024) = 0.125, hence 96 x 128. Going by the stored,
    // unturned 1024 x 768 would give 128 x 96 instead.
    LoaderRun run = LoadWithLoader(path, 128, 128);
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.naturalWidth, 768);
    EXPECT_EQ(run.naturalHeight, 1024);
    EXPECT_EQ(run.finished.width, 96);
    EXPECT_EQ(run.finished.height, 128);
}

// Global Info naming an image object beyond the highest an import searches
// from: the import takes the usable one below it, and the loader reads that
// object's stored sizes, not those of the object named.
TEST(PixbufLoader, StoredSizesOfTheObjectTheImportTakes)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = fixture::MakeDocument(fixture::MakePixels(1024, 768, 3, Smooth));
    fixture::ImageOptions beyond;
    beyond.number = 1000001;
    beyond.resolutions = 1;
    doc.images.push_back(fixture::MakeImage(fixture::MakePixels(60, 40, 3, Smooth), beyond));
    fixture::DataObjectSpec first, high;
    high.number = 1000001;
    doc.dataObjects = std::vector<fixture::DataObjectSpec>{first, high};
    doc.globalInfo.highestObject = 1000001u;
    doc.cfb.fatLast = true;
    const std::string path = dir.File("beyond.fpx");
    ASSERT_TRUE(fixture::WriteFpx(path, doc));
    LoaderRun run = LoadWithLoader(path, 128, 128);
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.naturalWidth, 1024);
    EXPECT_EQ(run.naturalHeight, 768);
    EXPECT_EQ(run.resolution, "1/5");
    EXPECT_EQ(run.finished.width, 128);
    EXPECT_EQ(run.finished.height, 96);
}

TEST(PixbufLoader, BadFilesGiveAnErrorInWords)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::Bytes good = fixture::BuildFpx(WithLayout(fixture::Layout::Rgb, fixture::Compression::Raw));
    fixture::FpxSpec missing = WithLayout(fixture::Layout::Rgb, fixture::Compression::Raw);
    // The document still describes the image, but the image object itself is not written.
    missing.images[0].store = false;
    const struct {
        const char* name;
        fixture::Bytes bytes;
    } cases[] = {
        {"compound signature only", fixture::Bytes(good.begin(), good.begin() + 8)},
        {"truncated after the header", fixture::Bytes(good.begin(), good.begin() + 700)},
        {"garbage after the signature",
         [&] {
             fixture::Bytes b(good.begin(), good.begin() + 8);
             b.resize(5000, 0x5A);
             return b;
         }()},
        {"no image object", fixture::BuildFpx(missing)},
        {"a compound file that is no FlashPix document",
         fixture::WriteCompoundFile(fixture::Storage("", {fixture::Stream("WordDocument", fixture::Bytes(600, 1))}))},
    };
    // The baseline is taken after the fixtures are built and before the first bad load. The check
    // at the end compares with it and not with zero, so whatever was already live does not matter.
    const int32_t handles = ZavLiveHandles(), blocks = W32LiveGlobalBlocks(), gdi = W32LiveGdiObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("bad.fpx");
        ASSERT_TRUE(e2e::WriteBytes(path, std::string(c.bytes.begin(), c.bytes.end())));
        Rgb got;
        std::string message;
        EXPECT_FALSE(LoadFile(path, &got, &message));
        EXPECT_FALSE(message.empty());
        LoaderRun run = LoadWithLoader(path);
        EXPECT_FALSE(run.ok);
        // The loader's own words (the first case may be refused by gdk-pixbuf's
        // format detection before the loader sees it).
        if (run.message.find("FlashPix") == std::string::npos) {
            // Whichever side refuses the file, the message has to name either FlashPix or the
            // format.
            EXPECT_NE(run.message.find("format"), std::string::npos) << run.message;
        }
    }
    if (e2e::SamplesPresent()) {
        LoaderRun run = LoadWithLoader(e2e::Sample("pillow_input_bw_five_bands"));
        Rgb want;
        int status = 0;
        // This sample may convert or be refused; the loader has to agree with fpxconv in both
        // cases.
        if (!FpxconvPng(dir, e2e::Sample("pillow_input_bw_five_bands"), "five", &want, &status)) {
            EXPECT_FALSE(run.ok);
            EXPECT_NE(run.message.find("FlashPix image: "), std::string::npos) << run.message;
        } else {
            EXPECT_EQ(e2e::FirstDifference(run.finished, want), "");
        }
    }
    // Failed loads must have released everything they took, whichever stage they stopped at.
    EXPECT_EQ(ZavLiveHandles(), handles);
    EXPECT_EQ(W32LiveGlobalBlocks(), blocks);
    EXPECT_EQ(W32LiveGdiObjects(), gdi);
}

// Damaged tiles show mid-grey, and the pixbuf says how many: "DAMAGED/TILES".
TEST(PixbufLoader, DamagedTilesAreReportedAsAnOption)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string damaged = dir.File("damaged.fpx"), whole = dir.File("whole.fpx");
    ASSERT_TRUE(fixture::WriteFpx(damaged, BrokenJpegTile()));
    ASSERT_TRUE(fixture::WriteFpx(whole, WithLayout(fixture::Layout::Rgb, fixture::Compression::Jpeg)));
    LoaderRun run = LoadWithLoader(damaged);
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.damaged, "1/6");   // 130 x 67 in 64 x 64 tiles
    run = LoadWithLoader(whole);
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.damaged, "");
}

// A file of a few kilobytes that claims a huge picture (single-colour tiles).
std::string WriteUniform(const e2e::TempDir& dir, const char* name, int width, int height, int channels, int levels,
                         bool turned = false, int tileSize = 4096)
{
    fixture::FpxSpec doc;
    doc.images.push_back(fixture::MakeUniformImage(width, height, channels, 90, levels, tileSize));
    if (turned) {
        fixture::TransformSpec t;
        t.affine = std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        doc.transforms.push_back(t);
    }
    if (std::string(name) == "stated_smaller_than_header") {
        doc.images[0].resolutions[0].widthProperty = 64u;
        doc.images[0].resolutions[0].heightProperty = 64u;
    }
    std::string path = dir.File(std::string(name) + ".fpx");
    EXPECT_TRUE(fixture::WriteFpx(path, doc));
    return path;
}

// A thumbnail-sized request for a picture whose nearest stored resolution is
// more than 16 times larger on a side is refused in words, at once; a
// pyramid gives its thumbnail from a small resolution. The thumbnailer (a
// process of its own, measured) stays under a second and 200 MiB either way.
TEST(PixbufLoader, AmplificationFilesAreRefusedOrCheapForThumbnails)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double limit = 20.0;   // the sanitizers make the same work many times slower
#else
    const double limit = 1.0;
#endif
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const bool thumbnailer = std::system("command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1") == 0;
    const struct {
        const char* name;
        int width, height, channels, levels;
        bool refused;
    } cases[] = {
        {"mono_32000", 32000, 32000, 1, 1, true},
        {"rgb_16384", 16384, 16384, 3, 1, true},
        {"rgb_16384_two_levels", 16384, 16384, 3, 2, true},
        {"stated_smaller_than_header", 16384, 16384, 3, 1, true},
        {"rgb_16384_pyramid", 16384, 16384, 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteUniform(dir, c.name, c.width, c.height, c.channels, c.levels);
        auto start = std::chrono::steady_clock::now();
        LoaderRun run = LoadWithLoader(path, 128, 128);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.ok, !c.refused) << run.message;
        if (c.refused) {
            EXPECT_NE(run.message.find("is more than 16 times larger on a side; it is not decoded"), std::string::npos)
                << run.message;
        } else {
            EXPECT_EQ(run.finished.width, 128);
            EXPECT_EQ(run.resolution, "0/3");
        }
        EXPECT_LT(seconds, limit);
        if (!thumbnailer)
            continue;
        std::string preload = FPX_TOOL_PRELOAD;
        std::string prefix = preload.empty() ? "" : "env LD_PRELOAD=" + e2e::Quote(preload) + " ASAN_OPTIONS=detect_leaks=0 ";
        start = std::chrono::steady_clock::now();
        e2e::RunResult r = e2e::Run(dir, prefix + "gdk-pixbuf-thumbnailer -s 128 " + e2e::Quote(path) + " " +
                                             e2e::Quote(dir.File("thumb.png")));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status == 0, !c.refused) << r.err;
        EXPECT_LT(seconds, limit);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The largest child of this test: the thumbnailers (and the shells around them).
    struct rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    if (thumbnailer) {
        EXPECT_LT(children.ru_maxrss, 200 * 1024) << "kB";
    }
#endif
}

// A turned pyramid too large to import whole: the loader predicts the turned
// size from its smallest resolution and reads a small resolution for a
// thumbnail, not the full size.
TEST(PixbufLoader, LargeTurnedPyramidGivesAThumbnailFromASmallResolution)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = WriteUniform(dir, "turned_8192x4096", 8192, 4096, 3, 0, true, 64);
    auto start = std::chrono::steady_clock::now();
    LoaderRun run = LoadWithLoader(path, 128, 128);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(run.ok) << run.message;
    EXPECT_EQ(run.naturalWidth, 4096);
    EXPECT_EQ(run.naturalHeight, 8192);
    EXPECT_EQ(run.finished.width, 64);
    EXPECT_EQ(run.finished.height, 128);
    EXPECT_EQ(run.resolution, "1/8");   // 128 x 64 stored, placed 64 x 128
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(seconds, 1.0);
#endif
}

// Every global allocation of a thumbnail load failing in turn: each load
// gives its thumbnail or a GError, never a crash or a picture of nothing, and
// nothing is left behind.
TEST(PixbufLoader, FailedAllocationsEndInAnError)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = WritePyramid(dir);
    const int32_t before = W32GlobalAllocCalls();
    GdkPixbuf* whole = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, nullptr);
    ASSERT_NE(whole, nullptr);
    g_object_unref(whole);
    const int32_t allocations = W32GlobalAllocCalls() - before;
    ASSERT_GT(allocations, 0);
    const int32_t handles = ZavLiveHandles(), blocks = W32LiveGlobalBlocks(), gdi = W32LiveGdiObjects();
    int failures = 0;
    for (int32_t nth = 1; nth <= allocations; ++nth) {
        GError* error = nullptr;
        W32FailGlobalAllocAt(nth);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &error);
        W32FailGlobalAllocAt(0);
        EXPECT_NE(pixbuf == nullptr, error == nullptr) << "allocation " << nth;
        if (pixbuf) {
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 128) << "allocation " << nth;
            g_object_unref(pixbuf);
        } else {
            ++failures;
        }
        if (error)
            g_error_free(error);
        EXPECT_EQ(ZavLiveHandles(), handles) << "allocation " << nth;
        EXPECT_EQ(W32LiveGlobalBlocks(), blocks) << "allocation " << nth;
        EXPECT_EQ(W32LiveGdiObjects(), gdi) << "allocation " << nth;
    }
    EXPECT_GT(failures, 0);
}

// How many mutated files a sweep loads: FPX_SWEEP_FILES, else a count that
// keeps the sweep to seconds in every build.
int SweepFiles(int otherwise)
{
    const char* given = std::getenv("FPX_SWEEP_FILES");
    return given && std::atoi(given) > 0 ? std::atoi(given) : otherwise;
}

// Mutated copies of the fuzz corpus through the loader (in the sanitized
// builds too): each loads, at full size or for a thumbnail, or fails with a
// GError in words, and nothing is left behind.
TEST(PixbufLoader, MutatedFilesLoadOrFailInWords)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::vector<fixture::Bytes> seeds = fixture::ReadFolder(FPX_SOURCE_DIR "/fuzz/corpus/import");
    ASSERT_FALSE(seeds.empty());
    const int32_t handles = ZavLiveHandles(), blocks = W32LiveGlobalBlocks(), gdi = W32LiveGdiObjects();
    const int files = SweepFiles(1000);
    int loaded = 0;
    const std::string path = dir.File("mutated.fpx");
    for (int i = 0; i < files; ++i) {
        fixture::Bytes bytes = fixture::Mutate(seeds[(size_t)i % seeds.size()], (uint32_t)i);
        ASSERT_TRUE(fixture::WriteFile(path, bytes));
        GError* error = nullptr;
        GdkPixbuf* pixbuf = i % 2 ? gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &error)
                                  : gdk_pixbuf_new_from_file(path.c_str(), &error);
        if (pixbuf) {
            ++loaded;
            EXPECT_GT(gdk_pixbuf_get_width(pixbuf), 0) << "mutation " << i;
            g_object_unref(pixbuf);
        } else {
            ASSERT_NE(error, nullptr) << "mutation " << i;
            EXPECT_NE(error->message[0], '\0') << "mutation " << i;
        }
        if (error)
            g_error_free(error);
    }
    EXPECT_GT(loaded, 0);
    EXPECT_EQ(ZavLiveHandles(), handles);
    EXPECT_EQ(W32LiveGlobalBlocks(), blocks);
    EXPECT_EQ(W32LiveGdiObjects(), gdi);
}

TEST(PixbufLoader, ThumbnailerWritesAThumbnail)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The shell's "command -v" exits with a nonzero status when the tool is not on the path.
    if (std::system("command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
    std::string path = WritePyramid(dir);
    std::string out = dir.File("thumb.png");
    // In a sanitized build the module needs the sanitizer's runtime in the tool.
    std::string preload = FPX_TOOL_PRELOAD;
    // The variables are set through env for this one command only. Leak detection is off so that
    // leak reports from the tool itself do not turn into a failed run.
    std::string prefix = preload.empty() ? "" : "env LD_PRELOAD=" + e2e::Quote(preload) + " ASAN_OPTIONS=detect_leaks=0 ";
    e2e::RunResult r = e2e::Run(dir, prefix + "gdk-pixbuf-thumbnailer -s 128 " + e2e::Quote(path) + " " + e2e::Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    Rgb thumb;
    ASSERT_TRUE(e2e::ReadPng(out, &thumb));
    EXPECT_EQ(thumb.width, 128);
    EXPECT_EQ(thumb.height, 96);
    // The picture, not a blank: a smooth ramp read from the 128 x 96 resolution.
    LoaderRun run = LoadWithLoader(path, 128, 128);
    ASSERT_TRUE(run.ok);
    // The tool writes its own PNG, so the test asks for closeness and not for identical bytes.
    EXPECT_GT(e2e::MinPsnr(thumb, run.finished), 30.0);
}

// Eight threads load different files at once, each many times; every load
// gives its file's pixels.
TEST(PixbufLoader, EightThreadsLoadAtOnce)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> paths;
    std::vector<Rgb> wants;
    for (const FixtureCase& c : kFixtures) {
        std::string fpx = dir.File(std::string(c.name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(fpx, c.make()));
        Rgb want;
        // Fixtures that fpxconv refuses are left out. Paths and wants grow together, so one index
        // serves both.
        if (!FpxconvPng(dir, fpx, c.name, &want))
            continue;
        paths.push_back(fpx);
        wants.push_back(want);
    }
    std::string pyramid = WritePyramid(dir);
    // The threads only count, and the totals are checked on the main thread after the joins.
    std::atomic<int> failures{0}, loads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                // Each thread starts one file further on and then walks the list, so neighbours
                // are on different files: thread 3 in round 2 takes index 5, wrapped to the list's
                // length.
                size_t k = size_t(t + i) % paths.size();
                Rgb got;
                if (!LoadFile(paths[k], &got) || !e2e::FirstDifference(got, wants[k]).empty())
                    ++failures;
                GdkPixbuf* thumb = gdk_pixbuf_new_from_file_at_size(pyramid.c_str(), 128, 128, nullptr);
                if (!thumb || gdk_pixbuf_get_width(thumb) != 128)
                    ++failures;
                if (thumb)
                    g_object_unref(thumb);
                // Counts attempts, not successes: two per round, so 8 * 12 * 2 = 192 when every
                // thread has finished its rounds.
                loads += 2;
            }
        });
    // The threads hold references to the locals above, so they must all end before the function
    // does.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(loads.load(), 8 * 12 * 2);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
