// The import driver from open to close: results, what the host hears, and
// every handle and block released on each path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "context/failure_site.h"
#include "context/filter_setup.h"
#include "fixture/fixture.h"
#include "fpx_test_support.h"
#include "import_harness.h"
#include "host/import_driver.h"

namespace {

using fixture::Bytes;

using fpxtest::Import;
using Call = fpxtest::HostCall;

// A pattern that changes along both axes and between channels, cut to a byte. Pixel (10, 4) of
// channel 1 is 30 + 20 + 70 = 120; pixel (69, 45) of channel 2 is 207 + 225 + 140 = 572, which
// wraps to 60.
fixture::PixelImage Pixels(int w, int h, int channels)
{
    return fixture::MakePixels(w, h, channels, [](int x, int y, int c) { return (x * 3 + y * 5 + c * 70) & 0xFF; });
}

TEST(RunImportTest, RgbImageComesBackFramed)
{
    // Taken before the Import exists and checked after its inner scope ends, because the image
    // block and the metafile live until the destructor runs.
    fpxtest::LiveCounters counters;
    {
        Import imp;
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(fixture::MakeDocument(Pixels(70, 46, 3)))), 0);
        EXPECT_TRUE(imp.Messages().empty());
        EXPECT_TRUE(imp.OutputOpened());
        EXPECT_EQ(imp.ProgressCalls(), 1);   // one tile row
        EXPECT_NE(imp.callbacks.pictureHandle, 0u);
        EXPECT_NE(imp.callbacks.pictureHandle, imp.memory);
        EXPECT_EQ(imp.setup->pictureContext, 0u);
        // The absolute difference checks the extent whichever way the axis of the frame runs.
        EXPECT_EQ(std::abs(imp.callbacks.right - imp.callbacks.left), 70);
        EXPECT_EQ(std::abs(imp.callbacks.bottom - imp.callbacks.top), 46);
    }
    counters.Check();
}

// Lengths are in image heights, so 70 x 46 spans about 1.52 by 1. The corner (0, 0) goes to (1, 0)
// and (1.52, 1) to (0, 1.52), which makes the result 46 wide and 70 high. Without the translation
// x' would run from -1 to 0 and the frame would not start at 0.
TEST(RunImportTest, QuarterTurnedImageIsFramedWhole)
{
    fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3));
    fixture::TransformSpec turn;
    turn.number = 1;
    // x' = -y + H, y' = x: the translation is one image height.
    turn.affine = std::array<float, 16>{0, -1, 0, 1.0f, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    doc.transforms.push_back(turn);
    fpxtest::LiveCounters counters;
    {
        Import imp;
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0);
        EXPECT_EQ(imp.callbacks.left, 0);
        EXPECT_EQ(imp.callbacks.top, 0);
        EXPECT_EQ(imp.callbacks.right, 46);
        EXPECT_EQ(imp.callbacks.bottom, 70);
    }
    counters.Check();
}

TEST(RunImportTest, ResolutionChoiceSelectsTheStoredResolution)
{
    // 200 x 120 stores 25 x 15, 50 x 30, 100 x 60 and 200 x 120 with 32-pixel tiles.
    fixture::ImageOptions options;
    // Halving 200 x 120 goes on until one 32-pixel tile holds the image, at 25 x 15. The tile rows
    // follow from the heights: 15 and 30 fit in one row, while 120 / 32 = 3.75 needs four.
    options.tileSize = 32;
    fixture::FpxSpec doc = fixture::MakeDocument(Pixels(200, 120, 3), options);
    // The expected sizes below hold only for this chain of four, so a fixture that builds another
    // one ends the test here.
    ASSERT_EQ(doc.images[0].resolutions.size(), 4u);
    const struct {
        int16_t choice;
        int32_t width, height, tileRows;
    } cases[] = {{0, 25, 15, 1}, {1, 50, 30, 1}, {2, 200, 120, 4}};
    fpxtest::LiveCounters counters;
    for (const auto& c : cases) {
        Import imp;
        imp.setup->importOptions.resolutionChoice = c.choice;
        ASSERT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0) << c.choice;
        EXPECT_EQ(std::abs(imp.callbacks.right - imp.callbacks.left), c.width) << c.choice;
        EXPECT_EQ(std::abs(imp.callbacks.bottom - imp.callbacks.top), c.height) << c.choice;
        EXPECT_EQ(imp.ProgressCalls(), c.tileRows) << c.choice;
    }
    counters.Check();
}

TEST(RunImportTest, NotACompoundFileGives7WithoutPicture)
{
    fpxtest::LiveCounters counters;
    {
        Import imp;
        EXPECT_EQ(imp.RunMemory(Bytes(2048, 0x42)), 7);
        EXPECT_FALSE(imp.OutputOpened());
        EXPECT_EQ(imp.Messages(), std::vector<int32_t>{7});
        EXPECT_EQ(imp.setup->pictureContext, 0u);
    }
    {
        // The memory form without a block has nothing to open either.
        Import imp;
        // Called directly, with pictureHandle still 0, because RunMemory would supply a block.
        EXPECT_EQ(RunImport(imp.setup.get()), 7);
        EXPECT_FALSE(imp.OutputOpened());
    }
    counters.Check();
}

struct FailureCase {
    const char* name;
    void (*mutate)(fixture::FpxSpec&);
    int32_t code;
    bool outputOpened;
    bool placed;   // the frame reached the picture
    int32_t reports = 1;   // messages of the code: the render stage's own, then the import's
    int32_t progress = 0;  // progress calls: tile rows read before the code
};

// Resolutions are held smallest first, so the last is the full size. The reference points into the
// spec, so changes through it reach the document that is built.
fixture::ResolutionSpec& Full(fixture::FpxSpec& s)
{
    return s.images[0].resolutions.back();
}

Bytes BadTables()
{
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
}

const FailureCase kFailureCases[] = {
    {"no Summary Information", [](fixture::FpxSpec& s) { s.summary.present = false; }, -23, false, false},
    {"wrong document identifier", [](fixture::FpxSpec& s) { s.summary.classId = fixture::ClassId{}; }, -23, false, false},
    {"no Global Info", [](fixture::FpxSpec& s) { s.globalInfo.present = false; }, 14, true, false},
    {"no usable image object",
     [](fixture::FpxSpec& s) {
         fixture::DataObjectSpec o;
         o.usable = 0u;
         s.dataObjects = std::vector<fixture::DataObjectSpec>{o};
     },
     14, true, false},
    {"no data object store", [](fixture::FpxSpec& s) { s.images[0].store = false; }, 14, true, false},
    {"no Image Contents", [](fixture::FpxSpec& s) { s.images[0].contentsStream = false; }, 14, true, false},
    {"no resolution storage",
     [](fixture::FpxSpec& s) {
         for (auto& r : s.images[0].resolutions)
             r.storage = false;
     },
     14, true, false},
    {"no subimage header", [](fixture::FpxSpec& s) { Full(s).headerStream = false; }, 14, true, false},
    {"no subimage data", [](fixture::FpxSpec& s) { Full(s).dataStream = false; }, 14, true, true},
    {"tile count beyond the header stream", [](fixture::FpxSpec& s) { Full(s).header.tileCount = 100000; }, 14, true, true},
    {"every tile beyond the data stream",
     [](fixture::FpxSpec& s) {
         for (auto& t : Full(s).tiles)
             t.offset = 1 << 30;
     },
     14, true, true, 2, 1},
    {"JPEG tables with an unexpected marker",
     [](fixture::FpxSpec& s) {
         fixture::JpegOptions jpeg;
         s.images[0].jpegTables = {fixture::EncodeJpegTables(3, jpeg), BadTables()};
     },
     21, true, false},
    {"negative table-set count", [](fixture::FpxSpec& s) { s.images[0].tableSetCount = 0xFFFFFFFFu; }, 21, true, false},
};

TEST(RunImportTest, FailuresCloseEverythingAndReportOnce)
{
    fpxtest::LiveCounters counters;
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3));
        c.mutate(doc);
        Import imp;
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), c.code);
        EXPECT_EQ(imp.OutputOpened(), c.outputOpened);
        EXPECT_EQ(imp.Messages(), std::vector<int32_t>(c.reports, c.code));
        EXPECT_EQ(imp.ProgressCalls(), c.progress);
        EXPECT_EQ(imp.setup->pictureContext, 0u);
        // Once the output was open the close step hands a picture over.
        EXPECT_EQ(imp.callbacks.pictureHandle != imp.memory, c.outputOpened);
        if (c.placed) {
            EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, 70);
            EXPECT_EQ(imp.callbacks.bottom - imp.callbacks.top, 46);
        }
        imp.Release();
        counters.Check();
    }
}

// Counts beyond the reader's bounds clamp instead of refusing a file that
// imports: a resolution count of 20000 (the size search then finds a stored
// one), a table-set count of 300 on raw tiles that name no set, a highest
// image object of 10000 with object 1 usable.
TEST(RunImportTest, CountsBeyondTheBoundsClampAndImport)
{
    struct ClampCase {
        const char* name;
        void (*mutate)(fixture::FpxSpec&);
        // Tells which stored resolution was rendered: 50 is the half size that the search falls
        // back to, 100 the full size.
        int32_t width;   // of the picture
    };
    const ClampCase cases[] = {
        {"resolution count 20000", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 20000u; }, 50},
        {"table-set count 300", [](fixture::FpxSpec& s) { s.images[0].tableSetCount = 300u; }, 100},
        {"highest image object 10000", [](fixture::FpxSpec& s) { s.globalInfo.highestObject = 10000u; }, 100},
    };
    fpxtest::LiveCounters counters;
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(100, 70, 3));   // 50 x 35 and 100 x 70
        ASSERT_EQ(doc.images[0].resolutions.size(), 2u);
        // The change must come before BuildFpx, which turns the spec into bytes.
        c.mutate(doc);
        Import imp;
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0);
        EXPECT_EQ(imp.Messages(), std::vector<int32_t>{});
        EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, c.width);
        imp.Release();
        counters.Check();
    }
}

// GetFileInfo finds the resolution a full-size import renders, however the
// count and the storages lie: its size is the imported picture's.
TEST(RunImportTest, FileInfoReportsTheResolutionTheImportRenders)
{
    struct AgreeCase {
        const char* name;
        void (*mutate)(fixture::FpxSpec&);
    };
    const AgreeCase cases[] = {
        {"as stored", [](fixture::FpxSpec&) {}},
        {"count 0", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 0u; }},
        {"count -1", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 0xFFFFFFFFu; }},
        {"count 10000", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 10000u; }},
        {"count 20000", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 20000u; }},
        {"count 3 of 2", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 3u; }},
        {"full-size storage missing", [](fixture::FpxSpec& s) { Full(s).storage = false; }},
        {"no per-resolution size", [](fixture::FpxSpec& s) {
             // With both properties gone, GetFileInfo and the import have to get the size from
             // elsewhere, and must still agree on it.
             Full(s).widthProperty = fixture::kAbsent;
             Full(s).heightProperty = fixture::kAbsent;
         }},
    };
    fpxtest::LiveCounters counters;
    for (const AgreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(100, 70, 3));   // 50 x 35 and 100 x 70
        c.mutate(doc);
        Bytes file = fixture::BuildFpx(doc);
        Import imp;
        ASSERT_EQ(imp.RunMemory(file), 0);
        FileInfoRecord record{};
        // The caller states the size of its record before the call; the other fields start at
        // zero.
        record.recordSize = sizeof record;
        // A block of its own for GetFileInfo, freed here, while imp keeps and releases the one it
        // made for the import.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
        std::memcpy(GlobalLock(memory), file.data(), file.size());
        GlobalUnlock(memory);
        EXPECT_EQ(GetFileInfo("", &record, memory, 0), 0);
        GlobalFree(memory);
        EXPECT_EQ(record.imageWidth, std::abs(imp.callbacks.right - imp.callbacks.left));
        EXPECT_EQ(record.imageHeight, std::abs(imp.callbacks.bottom - imp.callbacks.top));
        imp.Release();
    }
    counters.Check();
}

// A failing import names the check that decided it: the innermost marked
// site, in the stage where the fault lies; a good import names none.
TEST(RunImportTest, FailureSiteNamesTheCheckThatFired)
{
    struct SiteCase {
        const char* name;
        void (*mutate)(fixture::FpxSpec&);
        int32_t code;
        const char* file;   // ending of the site's source path; null: success
    };
    const SiteCase cases[] = {
        {"good file", [](fixture::FpxSpec&) {}, 0, nullptr},
        {"no Summary Information", [](fixture::FpxSpec& s) { s.summary.present = false; }, -23, "host/import_driver.cpp"},
        {"no Global Info", [](fixture::FpxSpec& s) { s.globalInfo.present = false; }, 14, "fpx/document.cpp"},
        {"tile count beyond the header stream", [](fixture::FpxSpec& s) { Full(s).header.tileCount = 100000; }, 14,
         "fpx/resolution.cpp"},
        {"every tile beyond the data stream",
         [](fixture::FpxSpec& s) {
             for (auto& t : Full(s).tiles)
                 t.offset = 1 << 30;
         },
         14, "render/render_driver.cpp"},
        {"negative table-set count", [](fixture::FpxSpec& s) { s.images[0].tableSetCount = 0xFFFFFFFFu; }, 21,
         "fpx/document.cpp"},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3));
        c.mutate(doc);
        Import imp;
        ASSERT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), c.code);
        FailureSite site = LastFailureSite();
        if (!c.file) {
            EXPECT_EQ(site.file, nullptr);
            continue;
        }
        ASSERT_NE(site.file, nullptr);
        std::string file = site.file;
        std::string want = std::string("src/") + c.file;
        EXPECT_EQ(file.substr(file.size() - std::min(file.size(), want.size())), want);
        EXPECT_GT(site.line, 0);
        EXPECT_EQ(site.code, c.code);
    }
    {
        // Not a compound file: the import driver's own open check.
        Import imp;
        ASSERT_EQ(imp.RunMemory(Bytes(2048, 0x42)), 7);
        std::string file = LastFailureSite().file ? LastFailureSite().file : "";
        EXPECT_NE(file.find("host/import_driver.cpp"), std::string::npos) << file;
    }
}

TEST(RunImportTest, NoDisplayContextGives27)
{
    fpxtest::LiveCounters counters;
    {
        Import imp;
        W32FailDisplayDc(TRUE);
        // EXPECT and not ASSERT: a mismatch must not leave the test before the switch is turned
        // back, or later tests would run without a display context too.
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(fixture::MakeDocument(Pixels(70, 46, 3)))), 27);
        W32FailDisplayDc(FALSE);
        EXPECT_EQ(imp.Messages(), std::vector<int32_t>{27});
    }
    counters.Check();
}

TEST(RunImportTest, HostStopEndsWith61AndNoMessage)
{
    fixture::ImageOptions options;
    // 46 rows of pixels in 16-pixel tiles make three tile rows, so a stop at the first progress
    // call differs from a full run: one call against three.
    options.tileSize = 16;
    Bytes file = fixture::BuildFpx(fixture::MakeDocument(Pixels(70, 46, 3), options));
    fpxtest::LiveCounters counters;
    {
        Import imp;
        imp.host.stopAtProgress = true;
        imp.host.confirmStop = true;
        EXPECT_EQ(imp.RunMemory(file), 61);
        // A stop by the host is reported through the result alone, unlike the failures, which also
        // send their code as a message.
        EXPECT_TRUE(imp.Messages().empty());
        EXPECT_EQ(imp.ProgressCalls(), 1);
        // The picture is still finished and handed over.
        EXPECT_NE(imp.callbacks.pictureHandle, 0u);
        EXPECT_NE(imp.callbacks.pictureHandle, imp.memory);
    }
    {
        // A refused confirmation lets the import run through its three tile rows.
        Import imp;
        // confirmStop stays false, so the host asks to stop at each row and then declines when
        // asked to confirm.
        imp.host.stopAtProgress = true;
        EXPECT_EQ(imp.RunMemory(file), 0);
        EXPECT_EQ(imp.ProgressCalls(), 3);
    }
    counters.Check();
}

TEST(RunImportTest, ThreeTableSetsAndTilesOfTheLastSet)
{
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.tableSets = 3;
    // Equal to the number of sets, so the tiles name the last one and the reader has to get past
    // the first two.
    options.tableIndex = 3;
    fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3), options);
    ASSERT_EQ(doc.images[0].jpegTables.size(), 3u);
    fpxtest::LiveCounters counters;
    {
        Import imp;
        EXPECT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0);
        EXPECT_TRUE(imp.Messages().empty());
    }
    counters.Check();
}

// Every global allocation of an import made to fail in turn: the import ends
// with a failure code and releases whatever it had obtained.
TEST(RunImportTest, AllocationFailuresReleaseEverything)
{
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.tableSets = 2;
    Bytes file = fixture::BuildFpx(fixture::MakeDocument(Pixels(70, 46, 3), options));
    int32_t total = 0;
    {
        Import imp;
        int32_t before = W32GlobalAllocCalls();
        ASSERT_EQ(imp.RunMemory(file), 0);
        total = W32GlobalAllocCalls() - before - 1;   // less the image block itself
    }
    ASSERT_GT(total, 3);
    fpxtest::LiveCounters counters;
    int32_t failures = 0;
    for (int32_t n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        Import imp;
        // Arm after the image block is made: count from the import's first allocation.
        imp.Load(file);
        W32FailGlobalAllocAt(n);
        int32_t code = imp.Run();
        W32FailGlobalAllocAt(0);
        // The tile decoder's own blocks are the exception: a tile it cannot
        // decode stays with the render driver, which goes on.
        EXPECT_TRUE(code == 27 || code == 0) << code;
        failures += code == 27;
        imp.Release();
        counters.Check();
    }
    // Table sets, tile table, picture and render buffers all end the import.
    EXPECT_GE(failures, 10);
}

// Global allocations of one memory import of doc, less the image block.
int32_t AllocationsOf(const fixture::FpxSpec& doc, int32_t* code)
{
    Import imp;
    Bytes file = fixture::BuildFpx(doc);
    imp.Load(file);
    int32_t before = W32GlobalAllocCalls();
    *code = imp.Run();
    return W32GlobalAllocCalls() - before;
}

// The table-set array and the tile table are found in the order of the
// import's allocations by stopping imports just before each: one without
// Image Contents allocates nothing (so the array is the first), one without a
// subimage header allocates exactly the description's blocks (so the tile
// table comes next). Failing either ends the import with 27.
TEST(RunImportTest, TableSetArrayOrTileTableThatCannotBeHadGives27)
{
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.tableSets = 2;
    const fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3), options);
    fixture::FpxSpec noContents = doc, noHeader = doc;
    noContents.images[0].contentsStream = false;
    Full(noHeader).headerStream = false;
    int32_t code = 0;
    // Expected to be 0. Any other number means that something is allocated ahead of the
    // description, so position 1 would not be the table-set array, and the test is skipped.
    int32_t beforeDescription = AllocationsOf(noContents, &code);
    ASSERT_EQ(code, 14);
    int32_t throughDescription = AllocationsOf(noHeader, &code);
    ASSERT_EQ(code, 14);
    if (beforeDescription != 0)
        GTEST_SKIP() << "allocations outside the description: the order cannot be told";
    ASSERT_GE(throughDescription, 3);   // the array and the tables of two sets

    // The positions are counted from the moment of arming. If the description took three
    // allocations, the tile table would be the fourth. The frame is placed between the two, so
    // only the second case leaves one.
    const struct {
        const char* name;
        int32_t nth;
        bool placed;
    } cases[] = {{"table-set array", 1, false}, {"tile table", throughDescription + 1, true}};
    Bytes file = fixture::BuildFpx(doc);
    fpxtest::LiveCounters counters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Import imp;
        imp.memory = GlobalAlloc(GMEM_MOVEABLE, file.size());
        std::memcpy(GlobalLock(imp.memory), file.data(), file.size());
        GlobalUnlock(imp.memory);
        imp.callbacks.pictureHandle = imp.memory;
        W32FailGlobalAllocAt(c.nth);
        EXPECT_EQ(RunImport(imp.setup.get()), 27);
        W32FailGlobalAllocAt(0);
        EXPECT_EQ(imp.Messages(), std::vector<int32_t>{27});
        EXPECT_EQ(imp.ProgressCalls(), 0);
        // callbacks starts zeroed, so an import that ended before placing the frame leaves both
        // extents at 0.
        EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, c.placed ? 70 : 0);
        EXPECT_EQ(imp.callbacks.bottom - imp.callbacks.top, c.placed ? 46 : 0);
        imp.Release();
        counters.Check();
    }
}

// A host stream reader over bytes in memory.
struct ReaderBytes {
    Bytes bytes;
    // The value the import passed with its latest read, kept so that the test can compare it with
    // the one it put into the request.
    uint32_t lastRequest = 0;
};

// Copies what is left from offset, up to count, and returns the number of bytes copied, with 0 at
// or past the end. For 1000 bytes, offset 900 and count 512 it copies 100.
int32_t ReadFromBytes(void* context, uint32_t requestValue, uint64_t offset, void* buffer, uint32_t count)
{
    auto* r = (ReaderBytes*)context;
    r->lastRequest = requestValue;
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset >= r->bytes.size())
        return 0;
    uint64_t n = std::min<uint64_t>(count, r->bytes.size() - offset);
    std::memcpy(buffer, r->bytes.data() + offset, (size_t)n);
    return (int32_t)n;
}

int64_t SizeOfBytes(void* context, uint32_t requestValue)
{
    return (int64_t)((ReaderBytes*)context)->bytes.size();
}

TEST(RunImportTest, StreamReaderAndPathForms)
{
    Bytes file = fixture::BuildFpx(fixture::MakeDocument(Pixels(70, 46, 1), [] {
        fixture::ImageOptions o;
        o.layout = fixture::Layout::Monochrome;
        return o;
    }()));
    fpxtest::LiveCounters counters;
    {
        ReaderBytes source{file};
        // The reader holds a pointer to source, so source has to outlive the registration; the
        // token is given back at the end of this block, while both still exist.
        ZavStreamReader reader{&source, ReadFromBytes, SizeOfBytes};
        uint32_t token = ZavRegisterStreamReader(&reader);
        // Zero is what a setup without a reader holds, so a zero token could not select this one.
        ASSERT_NE(token, 0u);
        Import imp;
        imp.setup->importOptions.readerValue = token;
        imp.request.requestValue = 1234;
        // The bytes come from the registered reader, so no file of this name has to exist. Seeing
        // 1234 arrive in lastRequest proves that the reader was used and that the request value
        // reached it.
        EXPECT_EQ(imp.RunPath("shown.fpx"), 0);
        EXPECT_EQ(source.lastRequest, 1234u);
        EXPECT_NE(imp.callbacks.pictureHandle, 0u);
        imp.Release();
        ZavUnregisterStreamReader(token);
    }
    {
        std::string path = std::string(FPX_BINARY_DIR) + "/fpx_driver_path_test.fpx";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        // Closing writes out the buffered bytes before the import opens the file by its path.
        std::fclose(f);
        Import imp;
        EXPECT_EQ(imp.RunPath(path), 0);
        EXPECT_NE(imp.callbacks.pictureHandle, 0u);
        imp.Release();
        std::remove(path.c_str());
        // The same path after the file was removed: a file that cannot be opened gives 7, like
        // bytes that are no compound file. The new object takes over gHost, which is fine because
        // imp has finished its run.
        Import missing;
        EXPECT_EQ(missing.RunPath(path), 7);
    }
    counters.Check();
}

TEST(RunImportTest, RealSamplesImport)
{
    const char* names[] = {"input_256.fpx", "input_bw.fpx", "input_grayscale.fpx", "input_jpeg.fpx",
                           "input_truecolor.fpx", "pillow_input_bw_fill.fpx", "pillow_input_bw_one_band.fpx"};
    std::string dir = FPX_SAMPLES_DIR;
    // One sample stands for the whole directory: without it the test is skipped, while any other
    // sample that is missing fails its own import below.
    FILE* probe = std::fopen((dir + "/input_bw.fpx").c_str(), "rb");
    if (!probe)
        GTEST_SKIP() << "no samples in " << dir;
    std::fclose(probe);
    fpxtest::LiveCounters counters;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Import imp;
        EXPECT_EQ(imp.RunPath(dir + "/" + name), 0);
        EXPECT_TRUE(imp.Messages().empty());
        // The samples share one size, so a single pair of numbers serves the whole list.
        EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, 70);
        EXPECT_EQ(imp.callbacks.bottom - imp.callbacks.top, 46);
        imp.Release();
    }
    {
        // Five channels claimed, one descriptor stored: read as the one
        // monochrome channel the colour description holds.
        Import imp;
        EXPECT_EQ(imp.RunPath(dir + "/pillow_input_bw_five_bands.fpx"), 0);
        EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, 70);
        imp.Release();
    }
    counters.Check();
}

}  // namespace

// Tiles that cannot be read - beyond the tile table, or stored past the end
// of the data stream - show mid-grey and are counted in the one damaged-tiles
// notice; the import succeeds as long as one tile decodes.
TEST(RunImportTest, UnreachableTilesAreDamagedNotFatal)
{
    fixture::ImageOptions jpeg;
    jpeg.compression = fixture::Compression::Jpeg;
    jpeg.jpeg.quality = 80;
    jpeg.jpeg.convertRgb = true;
    struct Case {
        const char* name;
        void (*mutate)(fixture::FpxSpec&);
        int32_t damaged, tiles, height;
    };
    const Case cases[] = {
        // 2 x 1 tiles stored, 2 x 5 in an image 300 rows high.
        {"image taller than its tile table", [](fixture::FpxSpec& s) { Full(s).heightProperty = 300u; }, 8, 10, 300},
        {"a tile past the data stream", [](fixture::FpxSpec& s) { Full(s).tiles[1].offset = 1 << 30; }, 1, 2, 46},
        // The stream ends inside the second tile: what of it is there decodes.
        {"data stream cut inside a tile",
         [](fixture::FpxSpec& s) {
             fixture::TileSpec& last = Full(s).tiles[1];
             last.data.resize(last.data.size() * 2 / 3);
         },
         1, 2, 46},
    };
    fpxtest::LiveCounters counters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::FpxSpec doc = fixture::MakeDocument(Pixels(70, 46, 3), jpeg);
        c.mutate(doc);
        Import imp;
        ASSERT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0);
        EXPECT_TRUE(imp.Messages().empty());
        std::vector<Call> notices;
        for (const Call& k : imp.host.calls)
            if (k.kind == kZavCallbackNotice && k.code == kFpxNoticeDamagedTiles)
                notices.push_back(k);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].value1, c.damaged);
        EXPECT_EQ(notices[0].value2, c.tiles);
        EXPECT_EQ(imp.callbacks.bottom - imp.callbacks.top, c.height);
    }
    counters.Check();
}

// Image object 12345 (five digits of the six a name holds) imports.
TEST(RunImportTest, ImageObjectOfFiveDigitsImports)
{
    fixture::FpxSpec doc = fixture::MakeDocument(Pixels(30, 20, 3));
    fixture::ImageOptions o;
    o.number = 12345;
    o.resolutions = 1;
    doc.images.push_back(fixture::MakeImage(Pixels(70, 46, 3), o));
    fixture::DataObjectSpec first, high;
    high.number = 12345;
    doc.dataObjects = std::vector<fixture::DataObjectSpec>{first, high};
    doc.globalInfo.highestObject = 12345u;
    fpxtest::LiveCounters counters;
    {
        Import imp;
        ASSERT_EQ(imp.RunMemory(fixture::BuildFpx(doc)), 0);
        EXPECT_EQ(imp.callbacks.right - imp.callbacks.left, 70);
        EXPECT_EQ(imp.callbacks.bottom - imp.callbacks.top, 46);
    }
    counters.Check();
}
