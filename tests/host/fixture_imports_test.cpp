// Imports of fixture documents through the host entry points: the resolution
// choice the host's options carry, the units per inch of each entry point, a
// failure after the picture was made (its metafile deleted), and an
// allocation-failure pass over a whole ImportGR.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include <w32_metafile.h>

#include "context/filter_setup.h"
#include "fixture/fixture.h"
#include "host_support.h"
#include "recording_output.h"

namespace {

fixture::PixelImage Pixels()
{
    return fixture::MakePixels(100, 70, 3, [](int x, int y, int c) { return (x * 3 + y * 5 + c * 70) & 0xff; });
}

std::string WriteDocument(const fixture::FpxSpec& document)
{
    std::string path = hosttest::MakeTempDir("doc") + "/doc.fpx";
    EXPECT_TRUE(fixture::WriteFpx(path, document));
    return path;
}

SourceSpec SourceFor(const std::string& path)
{
    SourceSpec source;
    std::memset(&source, 0, sizeof(source));
    CopyText(source.path, (int32_t)sizeof(source.path), path.c_str());
    return source;
}

int64_t Width(const PictureResult& r) { return std::llabs((int64_t)r.right - r.left); }
int64_t Height(const PictureResult& r) { return std::llabs((int64_t)r.bottom - r.top); }

TEST(FixtureImport, HostResolutionChoiceSelectsTheStoredResolution)
{
    hosttest::Counters start;
    fixture::PixelImage pixels = fixture::MakePixels(200, 140, 3, [](int x, int y, int c) { return (x + y + c) & 0xff; });
    std::string path = WriteDocument(fixture::MakeDocument(pixels));   // 50 x 35, 100 x 70, 200 x 140
    SourceSpec source = SourceFor(path);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);

    const int16_t choices[] = {0, 1, 2, 7};
    int64_t widths[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        ImportOptions options{};
        options.resolutionChoice = choices[i];
        ASSERT_EQ(OptionEscape(block, 42, (int32_t)sizeof(options), &options, nullptr, 0), 0);
        PictureResult result{};
        ASSERT_EQ(ImportGR(0, &source, &result, block), 0) << choices[i];
        ASSERT_NE(result.picture, 0u);
        widths[i] = Width(result);
        DeleteEnhMetaFile(result.picture);
    }
    // 0 the smallest, 1 the middle one, any other value the full size.
    EXPECT_LT(widths[0], widths[1]);
    EXPECT_LT(widths[1], widths[2]);
    EXPECT_EQ(widths[3], widths[2]);
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

// Escape 85 with N imports stored resolution N, 0 the smallest, whatever
// resolutionChoice says; an N past the largest takes the largest, -1 gives
// the choice back its say. resolutionChoice 1000 (escape 84) is the full size.
TEST(FixtureImport, EscapeTakesStoredResolutionN)
{
    hosttest::Counters start;
    fixture::PixelImage pixels = fixture::MakePixels(200, 140, 3, [](int x, int y, int c) { return (x * 3 + y + c) & 0xff; });
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(pixels)));   // 50 x 35, 100 x 70, 200 x 140
    HGLOBAL block = 0;
    GetFilterInfo(2, nullptr, &block, nullptr);
    ASSERT_NE(block, 0u);
    const struct {
        int16_t choice;   // escape 84
        int16_t stored;   // escape 85
        int64_t width, height;
    } cases[] = {{0, 0, 50, 35},      {2, 1, 100, 70},      {1, 2, 200, 140},    {0, 3, 200, 140},
                 {2, -1, 200, 140},   {1000, -1, 200, 140}, {1001, -1, 200, 140}, {32767, -1, 200, 140},
                 {1, -1, 100, 70},    {0, -1, 50, 35}};
    for (const auto& c : cases) {
        int16_t choice = c.choice, stored = c.stored;
        ASSERT_EQ(EscapeSetup(block, kEscapeResolutionChoice, 2, &choice, nullptr, 0), 0);
        ASSERT_EQ(EscapeSetup(block, kEscapeStoredResolution, 2, &stored, nullptr, 0), 0);
        PictureResult result{};
        ASSERT_EQ(ImportGR(0, &source, &result, block), 0) << c.choice << " " << c.stored;
        ASSERT_NE(result.picture, 0u);
        EXPECT_EQ(Width(result), c.width) << c.choice << " " << c.stored;
        EXPECT_EQ(Height(result), c.height) << c.choice << " " << c.stored;
        DeleteEnhMetaFile(result.picture);
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

// The units the output gives are kept (here the display's); an output that
// gives none gets max(|width|, |height|) / 5 of the box from ImportGR and
// ImportCB, and 1440 from ImportEmbeddedGR, for the same picture. This
// support library always gives units with the frame, so the recording output plays an
// output that gives none.
TEST(FixtureImport, UnitsPerInchOfEachEntryPoint)
{
    hosttest::Counters start;
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(Pixels())));
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(display, (HDC)0);
    const int32_t displayUnits = GetDeviceCaps(display, LOGPIXELSX);
    DeleteDC(display);

    for (bool outputGivesUnits : {true, false}) {
        PictureResult results[3] = {};
        {
            hosttest::RecordingOutput output;
            output.noUnits = !outputGivesUnits;
            ASSERT_EQ(ImportGR(0, &source, &results[0], block), 0);
            ASSERT_EQ(ImportCB(0, &source, &results[1], block, 0, 0), 0);
            ASSERT_EQ(ImportEmbeddedGR(0, &source, &results[2], block, 0, nullptr), 0);
            EXPECT_EQ(output.closes, 3);
        }
        const PictureResult& gr = results[0];
        const int64_t side = std::max(Width(gr), Height(gr));
        ASSERT_GE(side / 5, 2) << "a box too small to tell the default from nothing";
        ASSERT_NE(side / 5, displayUnits);
        for (const PictureResult& r : results) {
            EXPECT_NE(r.picture, 0u);
            EXPECT_EQ(std::vector<int32_t>({r.left, r.top, r.right, r.bottom}),
                      std::vector<int32_t>({gr.left, gr.top, gr.right, gr.bottom}));
            DeleteEnhMetaFile(r.picture);
        }
        const int32_t want[3] = {outputGivesUnits ? displayUnits : (int32_t)(side / 5),
                                 outputGivesUnits ? displayUnits : (int32_t)(side / 5),
                                 outputGivesUnits ? displayUnits : 1440};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(results[i].unitsPerInch, want[i]) << "entry point " << i << ", output units " << outputGivesUnits;
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

// Every import opens its output under the name its entry point gives (the
// name ImportEmbeddedGR's host passes, else none), starts it under the same
// name, and begins one picture "PICTURE 1" with black as its colour and the
// settings 32, 8 and 32.
TEST(FixtureImport, OutputNamePictureNameColourAndSettings)
{
    hosttest::Counters start;
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(Pixels())));
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    const struct { const char* what; int entry; const char* name; } cases[] = {
        {"ImportGR", 0, ""}, {"ImportCB", 1, ""}, {"ImportEmbeddedGR", 2, "embedded picture.out"},
        {"ImportEmbeddedGR without a name", 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureResult result{};
        hosttest::RecordingOutput output;
        int32_t code = c.entry == 0   ? ImportGR(0, &source, &result, block)
                       : c.entry == 1 ? ImportCB(0, &source, &result, block, 0, 0)
                                      : ImportEmbeddedGR(0, &source, &result, block, 0, c.name);
        ASSERT_EQ(code, 0);
        DeleteEnhMetaFile(result.picture);
        std::string name = c.name ? c.name : "";
        EXPECT_EQ(output.outputNames, std::vector<std::string>{name});
        EXPECT_EQ(output.startNames, std::vector<std::string>{name});
        EXPECT_EQ(output.pictureNames, std::vector<std::string>{"PICTURE 1"});
        EXPECT_EQ(output.colours, std::vector<std::string>{"0,0,0"});
        EXPECT_EQ(output.settings, (std::vector<std::string>{"1:32", "2:8", "3:32"}));
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

// An output that opens but does not start is closed again; a picture that
// cannot be begun ends the import before the document is read, the output
// closed. Both fail with the status's code, leave no picture and release
// everything.
TEST(FixtureImport, FailedStartOrBeginClosesTheOutput)
{
    hosttest::Counters start;
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(Pixels())));
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    const struct { const char* what; int16_t startStatus, beginStatus; int32_t code; } cases[] = {
        {"start refused", 22, 0, 12},
        {"start out of memory", 300, 0, 27},
        {"begin refused", 0, 23, 12},
        {"begin out of memory", 0, 300, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PictureResult result{};
        hosttest::RecordingOutput output;
        output.startStatus = c.startStatus;
        output.beginStatus = c.beginStatus;
        EXPECT_EQ(ImportGR(0, &source, &result, block), c.code);
        EXPECT_EQ(result.picture, 0u);
        EXPECT_EQ(output.opens, 1);
        EXPECT_EQ(output.starts, 1);
        EXPECT_EQ(output.closes, 1);
        EXPECT_EQ(output.pictureNames.size(), c.startStatus ? 0u : 1u);
        // Nothing of the document was placed: no window was set.
        EXPECT_TRUE(output.calls.empty());
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

TEST(FixtureImport, FailureAfterThePictureWasMadeDeletesIt)
{
    hosttest::Counters start;
    fixture::FpxSpec document = fixture::MakeDocument(Pixels());
    for (fixture::ResolutionSpec& r : document.images[0].resolutions)
        r.dataStream = false;   // placed and begun, then no tile data
    std::string path = WriteDocument(document);
    SourceSpec source = SourceFor(path);

    const struct { const char* what; bool embedded; } cases[] = {{"ImportGR", false}, {"ImportEmbeddedGR", true}};
    for (const auto& c : cases) {
        HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
        PictureResult result{};
        int32_t code = c.embedded ? ImportEmbeddedGR(0, &source, &result, block, 0, nullptr)
                                  : ImportGR(0, &source, &result, block);
        EXPECT_EQ(code, kFpxMissing) << c.what;
        EXPECT_EQ(result.picture, 0u) << c.what;
        // The box and the units are still handed over.
        EXPECT_NE(result.left, result.right) << c.what;
        EXPECT_GT(result.unitsPerInch, 0) << c.what;
        FreeOptionBlock(block);
    }
    EXPECT_COUNTERS_BACK(start);
}

// Every global allocation of an import fails in turn: each run either
// succeeds with a picture or fails without one, and releases everything.
TEST(FixtureImport, EveryGlobalAllocationFailureIsClean)
{
    std::string path = WriteDocument(fixture::MakeDocument(Pixels()));
    SourceSpec source = SourceFor(path);
    hosttest::Counters start;
    int32_t callsBefore = W32GlobalAllocCalls();
    {
        PictureResult result{};
        ASSERT_EQ(ImportGR(0, &source, &result, 0), 0);
        DeleteEnhMetaFile(result.picture);
    }
    int32_t allocations = W32GlobalAllocCalls() - callsBefore;
    ASSERT_GT(allocations, 2);

    int32_t failures = 0;
    for (int32_t nth = 1; nth <= allocations; nth++) {
        PictureResult result{};
        W32FailGlobalAllocAt(nth);
        int16_t code = ImportGR(0, &source, &result, 0);
        W32FailGlobalAllocAt(0);
        EXPECT_EQ(code == 0, result.picture != 0) << "allocation " << nth << " code " << code;
        if (code != 0) {
            failures++;
            EXPECT_TRUE(code == kFpxNoMemory || code == kFpxNoPreferences) << "allocation " << nth << " code " << code;
        }
        if (result.picture)
            DeleteEnhMetaFile(result.picture);
        EXPECT_COUNTERS_BACK(start);
    }
    EXPECT_GT(failures, 0);
}

}  // namespace

// A profile whose Resolution is 1000 imports the full size (any value other
// than 0 and 1 is the full size), and the stored-resolution and thread
// escapes never write the profile, save flag or not.
TEST(FixtureImport, ProfileResolution1000IsTheFullSize)
{
    hosttest::Counters start;
    fixture::PixelImage pixels = fixture::MakePixels(200, 140, 3, [](int x, int y, int c) { return (x * 3 + y + c) & 0xff; });
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(pixels)));   // 50 x 35, 100 x 70, 200 x 140
    const std::string path = hosttest::MakeTempDir("res1000") + "/res.ini";
    const std::string profile = "[ir_fpx]\n~Mode=Mode\n[Mode]\nDriver=D\nResolution=1000\n";
    hosttest::WriteText(path, profile);
    HGLOBAL block = 0;
    GetFilterInfo(2, path.c_str(), &block, nullptr);
    ASSERT_NE(block, 0u);
    PictureResult result{};
    ASSERT_EQ(ImportGR(0, &source, &result, block), 0);
    EXPECT_EQ(Width(result), 200);
    EXPECT_EQ(Height(result), 140);
    DeleteEnhMetaFile(result.picture);
    FreeOptionBlock(block);

    HGLOBAL setup = CreateSetup(0, path.c_str(), nullptr, 0);
    ASSERT_NE(setup, 0u);
    const int16_t one = 1;
    EXPECT_EQ(EscapeSetup(setup, kEscapeStoredResolution, 2, &one, nullptr, 1), 0);
    EXPECT_EQ(EscapeSetup(setup, kEscapeThreadCount, 2, &one, nullptr, 1), 0);
    const ImportOptions* options = &((const FilterSetup*)GlobalLock(setup))->importOptions;
    EXPECT_EQ(options->storedResolution, 2);
    EXPECT_EQ(options->threadCount, 1);
    EXPECT_EQ(options->resolutionChoice, 1000);
    GlobalUnlock(setup);
    DestroySetup(setup);
    EXPECT_EQ(hosttest::ReadText(path), profile);
    EXPECT_COUNTERS_BACK(start);
}

// The thread-count escape reaches the import and outranks FPX_THREADS: with
// the environment at 1, a count of 3 decodes on workers (each takes copies of
// the table blocks) and gives the same picture.
TEST(FixtureImport, ThreadEscapeOutranksTheEnvironment)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors < 2)
        GTEST_SKIP() << "one processor: an import never has workers";
    hosttest::Counters start;
    fixture::ImageOptions jpeg;
    jpeg.compression = fixture::Compression::Jpeg;
    jpeg.jpeg.convertRgb = true;
    jpeg.resolutions = 1;
    fixture::PixelImage pixels = fixture::MakePixels(256, 192, 3, [](int x, int y, int c) { return (x * 3 + y + c * 40) & 0xff; });
    SourceSpec source = SourceFor(WriteDocument(fixture::MakeDocument(pixels, jpeg)));
    const char* saved = std::getenv("FPX_THREADS");
    const std::string before = saved ? saved : "";
    setenv("FPX_THREADS", "1", 1);
    std::vector<uint8_t> bits[2];
    int32_t allocations[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        HGLOBAL block = 0;
        GetFilterInfo(2, nullptr, &block, nullptr);
        ASSERT_NE(block, 0u);
        const uint16_t threads = i == 0 ? 0 : 3;
        ASSERT_EQ(EscapeSetup(block, kEscapeThreadCount, 2, &threads, nullptr, 0), 0);
        PictureResult result{};
        const int32_t calls = W32GlobalAllocCalls();
        ASSERT_EQ(ImportGR(0, &source, &result, block), 0);
        allocations[i] = W32GlobalAllocCalls() - calls;
        const void* data = nullptr;
        UINT bytes = 0;
        ASSERT_TRUE(W32GetEnhMetaFileBitsPointer((HENHMETAFILE)result.picture, &data, &bytes));
        bits[i].assign((const uint8_t*)data, (const uint8_t*)data + bytes);
        DeleteEnhMetaFile(result.picture);
        FreeOptionBlock(block);
    }
    if (saved)
        setenv("FPX_THREADS", before.c_str(), 1);
    else
        unsetenv("FPX_THREADS");
    EXPECT_GT(allocations[1], allocations[0]);
    EXPECT_TRUE(bits[0] == bits[1]);
    EXPECT_COUNTERS_BACK(start);
}
