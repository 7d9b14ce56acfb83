// Imports at every thread count give what the serial path gives: the same
// metafile bytes, code, host calls (progress values in order, notices,
// messages) and the same result when the host stops at a progress step, for
// every kind of tile and colour layout, damaged and table-carrying tiles,
// tiles that leave part of their slot as the row above left it, the filters
// and colour steps, and the real samples. Also the thread count FPX_THREADS allows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/filter_setup.h"
#include "context/worker_pool.h"
#include "fixture/fixture.h"
#include "fpx_test_support.h"
#include "host/import_driver.h"
#include "render/render_driver.h"

namespace {

using fixture::Bytes;
namespace fs = std::filesystem;

struct Call {
    int32_t kind, code, value1, value2, value3;
    bool operator==(const Call&) const = default;
};

struct Host {
    std::vector<Call> calls;
    int32_t stopAtStep = 0;   // answer "stop" at this progress call (1 = the first), 0 never
    int32_t steps = 0;
};
Host* gHost = nullptr;

int32_t CALLBACK RecordCall(uint32_t, int32_t kind, int32_t code, int32_t v1, int32_t v2, int32_t v3, int32_t*)
{
    gHost->calls.push_back({kind, code, v1, v2, v3});
    if (kind == 0 && code == 0)
        return ++gHost->steps == gHost->stopAtStep ? 1 : 0;
    return kind == 2 && code == 61 ? 1 : 0;
}

struct Outcome {
    int32_t code = -9999;
    std::vector<Call> calls;
    Bytes metafile;
    RenderThreadUse use{};
};

// FPX_THREADS set to threads (null: unset) for one import.
struct ThreadSetting {
    explicit ThreadSetting(const char* threads)
    {
        if (threads)
            setenv("FPX_THREADS", threads, 1);
        else
            unsetenv("FPX_THREADS");
    }
    ~ThreadSetting() { unsetenv("FPX_THREADS"); }
};

// One import of the file image from a global block at the full resolution.
Outcome ImportAt(const Bytes& file, const char* threads, int32_t stopAtStep = 0)
{
    ThreadSetting setting(threads);
    Host host;
    host.stopAtStep = stopAtStep;
    gHost = &host;
    HostCallbackRecord callbacks{};
    ImportRequest request{};
    std::unique_ptr<FilterSetup, void (*)(void*)> setup{(FilterSetup*)std::calloc(1, sizeof(FilterSetup)), std::free};
    callbacks.callback = RecordCall;
    setup->tag = kSetupTag;
    setup->progressTo = 100;
    setup->hostCallbacks = &callbacks;
    setup->importRequest = &request;
    setup->importOptions.resolutionChoice = 2;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
    std::memcpy(GlobalLock(memory), file.data(), file.size());
    GlobalUnlock(memory);
    callbacks.pictureHandle = memory;

    Outcome out;
    out.code = RunImport(setup.get());
    out.use = LastRenderThreadUse();
    if (callbacks.pictureHandle && callbacks.pictureHandle != memory) {
        UINT bytes = GetEnhMetaFileBits(callbacks.pictureHandle, 0, nullptr);
        out.metafile.resize(bytes);
        GetEnhMetaFileBits(callbacks.pictureHandle, bytes, out.metafile.data());
        DeleteEnhMetaFile(callbacks.pictureHandle);
    }
    GlobalFree(memory);
    out.calls = host.calls;
    gHost = nullptr;
    return out;
}

int32_t ProgressSteps(const Outcome& o)
{
    int32_t n = 0;
    for (const Call& c : o.calls)
        n += c.kind == 0 && c.code == 0;
    return n;
}

// 6 x 4 tiles of 64 (the last column and row partly outside the image).
constexpr int kWidth = 330, kHeight = 200;

fixture::PixelImage Photo(int channels)
{
    return fixture::MakePixels(kWidth, kHeight, channels, [](int x, int y, int c) {
        return (x * 7 + y * 3 + c * 50 + (x * y) % 17 + ((x / 9 + y / 13) % 3) * 40) & 0xff;
    });
}

// Flat blocks (single-colour tiles) beside textured ones.
fixture::PixelImage Patchwork()
{
    return fixture::MakePixels(kWidth, kHeight, 3, [](int x, int y, int c) {
        if ((x / 64 + y / 64) % 2 == 0)
            return 40 + 60 * c + (x / 64) * 10;
        return (x * 5 + y * 11 + c * 30) & 0xff;
    });
}

fixture::ImageOptions Jpeg(fixture::Layout layout = fixture::Layout::Rgb)
{
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = fixture::Compression::Jpeg;
    o.jpeg.quality = 80;
    o.jpeg.convertRgb = layout == fixture::Layout::Rgb || layout == fixture::Layout::RgbOpacity;
    return o;
}

fixture::ImageOptions Raw(fixture::Layout layout)
{
    fixture::ImageOptions o;
    o.layout = layout;
    return o;
}

fixture::ResolutionSpec& Full(fixture::FpxSpec& doc)
{
    return doc.images[0].resolutions.back();
}

struct Case {
    std::string name;
    Bytes file;
    bool parallel;   // rows are decoded by the pool (false: the import takes the serial path throughout)
};

std::vector<Case> Cases()
{
    using fixture::Layout;
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const fixture::FpxSpec& doc, bool parallel = true) {
        cases.push_back({name, fixture::BuildFpx(doc), parallel});
    };
    add("raw_rgb", fixture::MakeDocument(Photo(3), Raw(Layout::Rgb)));
    add("raw_mono", fixture::MakeDocument(Photo(1), Raw(Layout::Monochrome)));
    add("raw_rgb_opacity", fixture::MakeDocument(Photo(4), Raw(Layout::RgbOpacity)));
    add("raw_photoycc", fixture::MakeDocument(Photo(3), Raw(Layout::PhotoYcc)));
    add("raw_photoycc_opacity", fixture::MakeDocument(Photo(4), Raw(Layout::PhotoYccOpacity)));
    {
        fixture::ImageOptions o = Raw(Layout::Rgb);
        o.uniformAsSingleColour = true;
        add("single_colour_and_raw", fixture::MakeDocument(Patchwork(), o));
        o = Jpeg();
        o.uniformAsSingleColour = true;
        add("single_colour_and_jpeg", fixture::MakeDocument(Patchwork(), o));
    }
    add("jpeg_baseline", fixture::MakeDocument(Photo(3), Jpeg()));
    {
        fixture::ImageOptions o = Jpeg();
        o.jpeg.progressive = true;   // each tile carries the Huffman tables of its scans
        add("jpeg_progressive", fixture::MakeDocument(Photo(3), o));
        o = Jpeg();
        o.jpeg.restartInterval = 2;
        add("jpeg_restarts", fixture::MakeDocument(Photo(3), o));
        o = Jpeg();
        o.channelCodes = {2, 1, 0};   // stored blue, green, red; the YCbCr tiles end the reordering
        add("jpeg_reordered_channels", fixture::MakeDocument(Photo(3), o));
    }
    add("jpeg_mono", fixture::MakeDocument(Photo(1), Jpeg(Layout::Monochrome)));
    add("jpeg_rgb_opacity", fixture::MakeDocument(Photo(4), Jpeg(Layout::RgbOpacity)));
    add("jpeg_photoycc", fixture::MakeDocument(Photo(3), Jpeg(Layout::PhotoYcc)));
    add("jpeg_photoycc_opacity", fixture::MakeDocument(Photo(4), Jpeg(Layout::PhotoYccOpacity)));
    {
        // Damaged tiles in several rows: cut short, junk, an unknown compression.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        tiles[1].data.resize(tiles[1].data.size() / 2);
        tiles[8].data.assign(300, 0x5a);
        tiles[9].compression = 7;
        tiles[22].data.resize(40);
        add("damaged_tiles", doc);
    }
    {
        // A missing tile in the third row ends the import there with 14.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        Full(doc).tiles[15].compression = -1;
        add("absent_tile", doc);
    }
    {
        // Every tile carries its own (optimised) tables.
        fixture::ImageOptions o = Jpeg();
        o.jpeg.tablesInTile = true;
        o.jpeg.optimizeCoding = true;
        add("tables_in_every_tile", fixture::MakeDocument(Photo(3), o));
    }
    {
        // One tile in the second row defines tables of its own; every later
        // tile is decoded with them, as the serial path decodes it.
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
        fixture::JpegOptions own = Jpeg().jpeg;
        own.tablesInTile = true;
        own.optimizeCoding = true;
        fixture::TileSpec& tile = Full(doc).tiles[9];
        tile.data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 3, 1, 64, 64), own);
        add("tables_defined_mid_image", doc);
    }
    {
        struct Filtered {
            const char* name;
            std::optional<float> filterValue, contrast;
            std::optional<std::array<float, 16>> twist;
        } filtered[] = {
            {"blur", -3.0f, {}, {}},
            {"sharpen", 2.0f, {}, {}},
            {"contrast", {}, 1.5f, {}},
            {"twist", {}, {}, std::array<float, 16>{0.8f, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1, 0, 20, 0, 0, 1}},
        };
        for (const Filtered& f : filtered) {
            fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
            fixture::TransformSpec t;
            t.filterValue = f.filterValue;
            t.contrast = f.contrast;
            t.colorTwist = f.twist;
            doc.transforms.push_back(t);
            add(std::string("filter_") + f.name, doc);
        }
    }
    {
        // Tiles that leave part of their slot as the tile row above left it
        // (JPEG tiles of no frame at all, a raw tile cut short at the end of
        // the stream), under colour steps that run again over what is left
        // (a gentle twist, so that a step run once too often shows);
        // a damaged tile among them. The rows are decoded into two strips in
        // turn, so what is left must come from the row above, not from the
        // row before that.
        const std::array<float, 16> twist{0.9f, 0.1f, 0, 6, 0, 1, 0.1f, 0, 0, 0, 0.8f, -4, 0, 0, 0, 1};
        const Bytes empty{0xff, 0xd8, 0xff, 0xd9};
        fixture::ImageOptions plain = Jpeg();
        plain.jpeg.convertRgb = false;   // no YCbCr step, which would saturate what is left
        fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), plain);
        std::vector<fixture::TileSpec>& tiles = Full(doc).tiles;
        tiles[13].data = empty;
        tiles[19].data = empty;
        tiles[8].data.assign(300, 0x5a);
        fixture::TransformSpec t;
        t.colorTwist = twist;
        t.contrast = 1.3f;
        doc.transforms.push_back(t);
        add("stale_slots_coloured", doc);

        fixture::ImageOptions o = Raw(Layout::Rgb);
        o.channelCodes = {2, 1, 0};   // reordered on the workers, never ended (no YCbCr tiles)
        doc = fixture::MakeDocument(Photo(3), o);
        Full(doc).tiles.back().data.resize(64 * 3 * 3 + 10);   // the last row's 8 shown rows: 3 read
        fixture::TransformSpec c;
        c.contrast = 0.8f;
        doc.transforms.push_back(c);
        add("raw_reordered_cut_short", doc);

        // Tile 9 defines tables of its own, so the rest of its row is read
        // again on the calling thread; tile 10 of that row leaves its slot
        // as the row above left it, and the colour steps run once over it.
        doc = fixture::MakeDocument(Photo(3), plain);
        fixture::JpegOptions own = plain.jpeg;
        own.tablesInTile = true;
        own.optimizeCoding = true;
        Full(doc).tiles[9].data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 3, 1, 64, 64), own);
        Full(doc).tiles[10].data = empty;
        fixture::TransformSpec w;
        w.colorTwist = twist;
        doc.transforms.push_back(w);
        add("tables_defined_mid_image_coloured", doc);

        // Channels stored blue, green, red, reordered until a YCbCr tile in
        // the third row ends it, under a blur: the rows finished before it
        // keep their order although the next row is looked at before they
        // are written.
        fixture::ImageOptions reordered = plain;
        reordered.channelCodes = {2, 1, 0};
        doc = fixture::MakeDocument(Photo(3), reordered);
        fixture::JpegOptions ycc = reordered.jpeg;
        ycc.convertRgb = true;
        ycc.sampling = {{1, 1}, {1, 1}, {1, 1}};
        fixture::TileSpec& marked = Full(doc).tiles[14];
        marked.data = fixture::EncodeJpegTile(fixture::CutTile(Photo(3), 2, 2, 64, 64), ycc);
        marked.subtype[2] = 1;
        fixture::TransformSpec b;
        b.filterValue = -2.0f;
        doc.transforms.push_back(b);
        add("filter_reordering_ended_mid_image", doc);
    }
    {
        // Placements whose bands are not all written in place: a clipping
        // region that cuts the bands of some tile rows and not others, a
        // mirror (no band in place), half size (bands of one row collapse and
        // record nothing).
        struct Placed {
            const char* name;
            std::optional<std::array<float, 16>> affine;
            std::optional<std::array<float, 4>> region;
        } placed[] = {
            {"clipped_region", {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}},
            {"mirrored", std::array<float, 16>{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
            {"half_size", std::array<float, 16>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
        };
        for (const Placed& k : placed) {
            fixture::FpxSpec doc = fixture::MakeDocument(Photo(3), Jpeg());
            fixture::TransformSpec t;
            t.affine = k.affine;
            t.region = k.region;
            doc.transforms.push_back(t);
            add(std::string("placed_") + k.name, doc);
        }
    }
    // One tile row, and one tile column: the serial path.
    add("one_tile_row", fixture::MakeDocument(fixture::MakePixels(330, 50, 3, [](int x, int y, int c) {
                            return (x + y + c) & 0xff;
                        }),
                                              Jpeg()),
        false);
    add("one_tile_column", fixture::MakeDocument(fixture::MakePixels(60, 200, 3, [](int x, int y, int c) {
                               return (x * 2 + y + c) & 0xff;
                           }),
                                                 Jpeg()),
        false);
    return cases;
}

const char* const kCounts[] = {"2", "3", nullptr};

std::string CountName(const char* count)
{
    return count ? count : "all";
}

// The threads an import may use with FPX_THREADS at count.
int32_t SettingAllows(const char* count)
{
    ThreadSetting setting(count);
    return WorkerThreadCount(0);
}

void ExpectSame(const Outcome& want, const Outcome& got, const std::string& what)
{
    EXPECT_EQ(got.code, want.code) << what;
    EXPECT_TRUE(got.calls == want.calls) << what << ": host calls differ";
    EXPECT_TRUE(got.metafile == want.metafile) << what << ": metafile differs (" << got.metafile.size() << " vs "
                                               << want.metafile.size() << " bytes)";
}

TEST(ThreadCount, EveryFixtureGivesTheSerialResultAtEveryThreadCount)
{
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        Outcome serial = ImportAt(k.file, "1");
        EXPECT_EQ(serial.use.threads, 1);
        if (k.name == "absent_tile") {
            EXPECT_EQ(serial.code, 14);
            EXPECT_EQ(ProgressSteps(serial), 2);
        } else {
            EXPECT_EQ(serial.code, 0);
            EXPECT_FALSE(serial.metafile.empty());
        }
        for (const char* count : kCounts) {
            Outcome parallel = ImportAt(k.file, count);
            ExpectSame(serial, parallel, CountName(count) + " threads");
            // With one processor there are no workers, whatever is asked for.
            if (!k.parallel || SettingAllows(count) < 2) {
                EXPECT_EQ(parallel.use.threads, 1);
                continue;
            }
            EXPECT_GE(parallel.use.threads, 2) << CountName(count);
            if (k.name == "tables_in_every_tile" || k.name == "jpeg_progressive")
                EXPECT_EQ(parallel.use.parallelRows, 3);   // the first row finds the tiles' own tables
            else if (k.name.rfind("tables_defined_mid_image", 0) == 0)
                EXPECT_EQ(parallel.use.parallelRows, 1);   // later tiles read the tables of tile 9
            else
                EXPECT_GE(parallel.use.parallelRows, 2);
        }
    }
    counters.Check();
}

// The damaged tiles are counted and shown grey the same way: one notice with
// the count, at every thread count (checked by the comparison above; here the
// notice itself, so that the fixture really damages tiles).
TEST(ThreadCount, DamagedTilesAreCountedOnceInEveryRun)
{
    for (const Case& k : Cases()) {
        if (k.name != "damaged_tiles" && k.name != "tables_defined_mid_image")
            continue;
        SCOPED_TRACE(k.name);
        for (const char* count : {"1", "3"}) {
            Outcome o = ImportAt(k.file, count);
            int32_t notices = 0;
            for (const Call& c : o.calls)
                if (c.kind == 1 && c.code == 1) {
                    notices++;
                    EXPECT_EQ(c.value2, 24);
                    if (k.name == "damaged_tiles")
                        EXPECT_EQ(c.value1, 4) << CountName(count);
                    else
                        EXPECT_GT(c.value1, 0) << CountName(count);
                }
            EXPECT_EQ(notices, 1) << CountName(count);
        }
    }
}

// A host that stops at a progress step gets the same result, calls and (no)
// picture at every thread count, for each step of the import.
TEST(ThreadCount, StopAtAProgressStepGivesTheSerialResult)
{
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        if (k.name != "jpeg_baseline" && k.name != "damaged_tiles" && k.name != "filter_blur" &&
            k.name != "tables_defined_mid_image" && k.name != "stale_slots_coloured")
            continue;
        SCOPED_TRACE(k.name);
        int32_t steps = ProgressSteps(ImportAt(k.file, "1"));
        ASSERT_GE(steps, 4);
        for (int32_t step = 1; step <= steps; ++step) {
            Outcome serial = ImportAt(k.file, "1", step);
            EXPECT_EQ(serial.code, 61) << "step " << step;
            for (const char* count : kCounts)
                ExpectSame(serial, ImportAt(k.file, count, step), CountName(count) + " threads, step " +
                                                                     std::to_string(step));
        }
    }
    counters.Check();
}

TEST(ThreadCount, RealSamplesGiveTheSerialResult)
{
    std::vector<fs::path> samples;
    if (fs::is_directory(FPX_SAMPLES_DIR))
        for (const auto& entry : fs::directory_iterator(FPX_SAMPLES_DIR))
            if (entry.path().extension() == ".fpx")
                samples.push_back(entry.path());
    if (samples.empty())
        GTEST_SKIP() << "real samples not available: " << FPX_SAMPLES_DIR;
    for (const fs::path& path : samples) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Outcome serial = ImportAt(file, "1");
        EXPECT_EQ(serial.code, 0);
        EXPECT_FALSE(serial.metafile.empty());
        for (const char* count : kCounts)
            ExpectSame(serial, ImportAt(file, count), CountName(count) + " threads");
    }
}

// FPX_THREADS limits the count; anything but a positive number leaves the
// processors' count, which is at most 16.
TEST(ThreadCount, EnvironmentLimitsTheThreads)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    ASSERT_GE(info.dwNumberOfProcessors, 1u);
    const int32_t cores = std::min<int32_t>((int32_t)info.dwNumberOfProcessors, kMaxWorkerThreads);
    const struct {
        const char* value;
        int32_t want;
    } cases[] = {
        {nullptr, cores}, {"1", 1}, {"2", std::min(2, cores)}, {"100", cores}, {"0", cores},
        {"-3", cores},    {"4x", cores}, {"", cores}, {"99999999999", cores},
    };
    for (const auto& c : cases) {
        ThreadSetting setting(c.value);
        EXPECT_EQ(WorkerThreadCount(0), c.want) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
