// The import entry points over real FlashPix samples and small fixtures:
// refusals, the self-made option block, memory-image and stream-reader
// sources, ImportEmbeddedGR's differences, the options exchanged with the
// host's block, stops, and the release of everything on every path.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ir_fpx.h>

#include "context/module.h"
#include "fixture/cfb_writer.h"
#include "host/entry_points.h"
#include "host_support.h"
#include "recording_output.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

std::string SamplePath(const char* name) { return std::string(FPX_SAMPLES_DIR) + "/" + name; }

#define REQUIRE_SAMPLE(name)                                                   \
    do {                                                                       \
        if (!fs::exists(SamplePath(name)))                                     \
            GTEST_SKIP() << "real samples not available: " << SamplePath(name); \
    } while (0)

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

SourceSpec SourceFor(const std::string& path, HGLOBAL memory = 0)
{
    SourceSpec source;
    std::memset(&source, 0, sizeof(source));
    source.memoryHandle = memory;
    CopyText(source.path, (int32_t)sizeof(source.path), path.c_str());
    return source;
}

// A file in the process's temporary folder.
std::string FixtureFile(const std::string& name, const Bytes& bytes)
{
    std::string path = hosttest::MakeTempDir("fixture") + "/" + name;
    EXPECT_TRUE(fixture::WriteFile(path, bytes));
    return path;
}

std::string NotCompoundFile()
{
    std::string text = "This is a text file, not a compound document.\n";
    return FixtureFile("text.fpx", Bytes(text.begin(), text.end()));
}

// A compound file without the Summary Information property set.
std::string NoSummaryFile()
{
    fixture::CfbNode root = fixture::Storage("Root Entry");
    root.Add(fixture::Stream("Other", Bytes(100, 7)));
    return FixtureFile("nosummary.fpx", fixture::WriteCompoundFile(root));
}

// Records what the import monitor passes on: failure messages and progress,
// and answers stop requests from a script (one answer per request, the last
// one repeated).
struct MonitorHooks {
    std::vector<int32_t> messages;
    int32_t progressCalls = 0;
    std::vector<int32_t> cancelScript;
    size_t cancelAsked = 0;
    ZavMonitorHooks hooks{};

    MonitorHooks()
    {
        hooks.context = this;
        hooks.progress = [](void* c, int32_t) { ((MonitorHooks*)c)->progressCalls++; };
        hooks.message = [](void* c, int32_t code, int32_t) { ((MonitorHooks*)c)->messages.push_back(code); };
        hooks.cancel = [](void* c) -> int32_t {
            MonitorHooks* m = (MonitorHooks*)c;
            if (m->cancelScript.empty())
                return 0;
            size_t i = m->cancelAsked < m->cancelScript.size() ? m->cancelAsked : m->cancelScript.size() - 1;
            m->cancelAsked++;
            return m->cancelScript[i];
        };
        ZavSetMonitorHooks(&hooks);
    }
    ~MonitorHooks() { ZavSetMonitorHooks(nullptr); }
};

// Checks the picture of a result and deletes it.
void ExpectPictureAndDelete(PictureResult* result)
{
    ASSERT_NE(result->picture, 0u);
    EXPECT_EQ(GetObjectType(result->picture), (DWORD)OBJ_ENHMETAFILE);
    EXPECT_NE(result->left, result->right);
    EXPECT_NE(result->top, result->bottom);
    EXPECT_GT(result->unitsPerInch, 0);
    DeleteEnhMetaFile(result->picture);
    result->picture = 0;
}

ImportOptions OptionsOf(HGLOBAL block)
{
    ImportOptions options;
    std::memset(&options, 0xee, sizeof(options));
    EXPECT_EQ(OptionEscape(block, 43, (int32_t)sizeof(options), nullptr, &options, 0), 0);
    return options;
}

const char* const kGoodSamples[] = {
    "input_256.fpx",          "input_bw.fpx",          "input_grayscale.fpx",          "input_jpeg.fpx",
    "input_truecolor.fpx",    "pillow_input_bw_fill.fpx", "pillow_input_bw_one_band.fpx",
};

TEST(ImportGR, RealSamplesByPathWithoutPreferenceHandle)
{
    REQUIRE_SAMPLE("input_bw.fpx");
    hosttest::Counters start;
    for (const char* name : kGoodSamples) {
        MonitorHooks monitor;
        SourceSpec source = SourceFor(SamplePath(name));
        PictureResult result{};
        EXPECT_EQ(ImportGR(0, &source, &result, 0), 0) << name;
        EXPECT_TRUE(monitor.messages.empty()) << name;
        EXPECT_GT(monitor.progressCalls, 0) << name;
        ExpectPictureAndDelete(&result);
    }
    EXPECT_COUNTERS_BACK(start);
}

// The samples import with a picture each; the five-band sample (one channel
// described) gives the very metafile of its one-band twin.
TEST(ImportGR, ResultAndPictureAgreeForEverySample)
{
    REQUIRE_SAMPLE("pillow_input_bw_five_bands.fpx");
    hosttest::Counters start;
    std::vector<std::vector<uint8_t>> metafiles;
    for (const char* name : {"pillow_input_bw_five_bands.fpx", "pillow_input_bw_one_band.fpx", "input_jpeg.fpx"}) {
        SourceSpec source = SourceFor(SamplePath(name));
        PictureResult result{};
        EXPECT_EQ(ImportGR(0, &source, &result, 0), 0) << name;
        ASSERT_NE(result.picture, 0u) << name;
        UINT size = GetEnhMetaFileBits(result.picture, 0, nullptr);
        std::vector<uint8_t> bytes(size);
        GetEnhMetaFileBits(result.picture, size, bytes.data());
        metafiles.push_back(bytes);
        DeleteEnhMetaFile(result.picture);
    }
    EXPECT_FALSE(metafiles[0].empty());
    EXPECT_TRUE(metafiles[0] == metafiles[1]);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportGR, FailuresReleaseEverythingAndGiveNoPicture)
{
    hosttest::Counters start;
    const struct { const char* what; std::string path; int16_t want; } cases[] = {
        {"not a compound file", NotCompoundFile(), kFpxCannotOpen},
        {"no Summary Information", NoSummaryFile(), kFpxNotDocument},
        {"missing file", "/nonexistent-fpx-dir/missing.fpx", kFpxCannotOpen},
    };
    for (const auto& c : cases) {
        MonitorHooks monitor;
        SourceSpec source = SourceFor(c.path);
        PictureResult result{};
        result.picture = 0x5555;
        EXPECT_EQ(ImportGR(0, &source, &result, 0), c.want) << c.what;
        EXPECT_EQ(result.picture, 0u) << c.what;
        // No picture box: the units follow from the empty box.
        EXPECT_EQ(result.unitsPerInch, 0) << c.what;
        ASSERT_FALSE(monitor.messages.empty()) << c.what;
        EXPECT_EQ(monitor.messages.back(), c.want) << c.what;
    }
    EXPECT_COUNTERS_BACK(start);
}

// Each import opens its monitor with the title, the source path, flags 0, the
// filter version and the monitor value of the host's block (option 26).
TEST(ImportGR, MonitorGetsTitlePathVersionAndMonitorValue)
{
    hosttest::Counters start;
    std::string path = NotCompoundFile();
    SourceSpec source = SourceFor(path);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    const int32_t monitorValue = 0x13572468;
    ASSERT_EQ(OptionEscape(block, 26, 4, &monitorValue, nullptr, 0), 0);
    PictureResult result{};
    {
        hosttest::RecordingOutput output;
        EXPECT_EQ(ImportGR(0, &source, &result, block), kFpxCannotOpen);
        EXPECT_EQ(ImportCB(0, &source, &result, block, 5, 0), kFpxCannotOpen);
        EXPECT_EQ(ImportEmbeddedGR(0, &source, &result, block, 0, "name"), kFpxCannotOpen);
        EXPECT_EQ(ImportGR(0, &source, &result, 0), kFpxCannotOpen);   // a new block's value is 0
        ASSERT_EQ(output.monitors.size(), 4u);
        for (size_t i = 0; i < output.monitors.size(); i++) {
            const hosttest::MonitorOpen& m = output.monitors[i];
            EXPECT_EQ(m.owner, GetActiveWindow()) << i;
            EXPECT_EQ(m.title, "FPX Import") << i;
            EXPECT_EQ(m.path, path) << i;
            EXPECT_EQ(m.flags, 0) << i;
            EXPECT_EQ(m.filterVersion, 0x2000006) << i;
            EXPECT_EQ(m.monitorValue, i < 3 ? monitorValue : 0) << i;
        }
    }
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportGR, RefusalsAt5315And5355)
{
    hosttest::Counters start;
    std::string path = NoSummaryFile();
    SourceSpec source = SourceFor(path);
    PictureResult result{};

    // The host's block refuses imports.
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    int16_t refuse = 1;
    ASSERT_EQ(OptionEscape(block, 4, 2, &refuse, nullptr, 0), 0);
    {
        MonitorHooks monitor;
        EXPECT_EQ(ImportGR(0, &source, &result, block), kFpxRefused);
        EXPECT_EQ(ImportCB(0, &source, &result, block, 0, 0), kFpxRefused);
        EXPECT_EQ(ImportEmbeddedGR(0, &source, &result, block, 0, nullptr), kFpxRefused);
        EXPECT_TRUE(monitor.messages.empty()) << "nothing was imported";
    }
    FreeOptionBlock(block);

    // No block can be made.
    W32FailGlobalAllocAt(1);
    EXPECT_EQ(ImportGR(0, &source, &result, 0), kFpxNoPreferences);
    W32FailGlobalAllocAt(0);
    // No setup record can be made (the self-made block is still freed).
    ZavSetReportedVersion(0x2000005);
    EXPECT_EQ(ImportGR(0, &source, &result, 0), kFpxNoPreferences);
    ZavSetReportedVersion(0);
    // ImportEmbeddedGR makes no block of its own.
    EXPECT_EQ(ImportEmbeddedGR(0, &source, &result, 0, 0, nullptr), kFpxNoPreferences);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportGR, HostBlockIsKeptAndGetsTheOptionsBack)
{
    REQUIRE_SAMPLE("input_truecolor.fpx");
    hosttest::Counters start;
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    ASSERT_NE(block, 0u);
    SourceSpec source = SourceFor(SamplePath("input_truecolor.fpx"));
    PictureResult full{};
    PictureResult smallest{};

    // The host's resolution choice reaches the import: 0 takes the smallest.
    ImportOptions options = OptionsOf(block);
    options.resolutionChoice = 2;
    options.reserved[3] = 0x5a;
    ASSERT_EQ(OptionEscape(block, 42, (int32_t)sizeof(options), &options, nullptr, 0), 0);
    ASSERT_EQ(ImportGR(0, &source, &full, block), 0);
    options.resolutionChoice = 0;
    ASSERT_EQ(OptionEscape(block, 42, (int32_t)sizeof(options), &options, nullptr, 0), 0);
    ASSERT_EQ(ImportGR(0, &source, &smallest, block), 0);
    EXPECT_GT(std::llabs((int64_t)full.right - full.left), std::llabs((int64_t)smallest.right - smallest.left));

    ImportOptions after = OptionsOf(block);
    EXPECT_EQ(std::memcmp(&after, &options, sizeof(after)), 0);
    ExpectPictureAndDelete(&full);
    ExpectPictureAndDelete(&smallest);
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportGR, MemoryImageWhenThePathIsEmpty)
{
    REQUIRE_SAMPLE("input_grayscale.fpx");
    hosttest::Counters start;
    Bytes bytes = ReadBytes(SamplePath("input_grayscale.fpx"));
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    ASSERT_NE(memory, 0u);
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);

    SourceSpec source = SourceFor("", memory);
    PictureResult result{};
    EXPECT_EQ(ImportGR(0, &source, &result, 0), 0);
    ExpectPictureAndDelete(&result);

    // ImportEmbeddedGR reads only paths: nothing to open.
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    {
        MonitorHooks monitor;
        EXPECT_EQ(ImportEmbeddedGR(0, &source, &result, block, 0, nullptr), kFpxCannotOpen);
        EXPECT_EQ(result.picture, 0u);
        EXPECT_EQ(result.unitsPerInch, 1440);
    }
    FreeOptionBlock(block);

    // A memory image that is not a compound file: the host's block is no
    // picture and survives the failed import.
    std::string text = "not a compound file";
    HGLOBAL junk = GlobalAlloc(GMEM_MOVEABLE, text.size());
    std::memcpy(GlobalLock(junk), text.data(), text.size());
    GlobalUnlock(junk);
    SourceSpec junkSource = SourceFor("", junk);
    result = PictureResult{};
    EXPECT_EQ(ImportGR(0, &junkSource, &result, 0), kFpxCannotOpen);
    EXPECT_EQ(result.picture, 0u);
    EXPECT_EQ(GlobalSize(junk), text.size());

    // Every import gives back the lock it took on the host's block, whether
    // the file opened or not: one more lock is the only one, so its unlock
    // brings the count to zero (FALSE).
    for (HGLOBAL h : {memory, junk}) {
        ASSERT_NE(GlobalLock(h), nullptr);
        EXPECT_FALSE(GlobalUnlock(h));
    }
    GlobalFree(memory);
    GlobalFree(junk);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportEmbeddedGR, ByPathWithOutputName)
{
    REQUIRE_SAMPLE("input_256.fpx");
    hosttest::Counters start;
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    SourceSpec source = SourceFor(SamplePath("input_256.fpx"));
    PictureResult result{};
    EXPECT_EQ(ImportEmbeddedGR(0, &source, &result, block, 0xdeadbeef, "embedded picture"), 0);
    ExpectPictureAndDelete(&result);

    // A failure gives the embedded default of 1440 units per inch and a
    // sign-extended code.
    SourceSpec bad = SourceFor(NoSummaryFile());
    EXPECT_EQ(ImportEmbeddedGR(0, &bad, &result, block, 0, nullptr), kFpxNotDocument);
    EXPECT_EQ(result.picture, 0u);
    EXPECT_EQ(result.unitsPerInch, 1440);
    FreeOptionBlock(block);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportGR, StopIsConfirmedBeforeTheImportEnds)
{
    REQUIRE_SAMPLE("input_truecolor.fpx");
    hosttest::Counters start;
    SourceSpec source = SourceFor(SamplePath("input_truecolor.fpx"));
    {
        // Every request confirmed: the import stops with 61, and no message.
        MonitorHooks monitor;
        monitor.cancelScript = {1};
        PictureResult result{};
        EXPECT_EQ(ImportGR(0, &source, &result, 0), kFpxStopped);
        EXPECT_EQ(result.picture, 0u);
        EXPECT_TRUE(monitor.messages.empty());
    }
    {
        // Asked at every progress call, refused at every confirmation.
        MonitorHooks monitor;
        monitor.cancelScript = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
        PictureResult result{};
        EXPECT_EQ(ImportGR(0, &source, &result, 0), 0);
        EXPECT_GE(monitor.cancelAsked, 2u);
        ExpectPictureAndDelete(&result);
    }
    EXPECT_COUNTERS_BACK(start);
}

// A host stream reader over a file's bytes.
struct ByteReader {
    Bytes bytes;
    uint32_t lastRequest = 0;
    int32_t reads = 0;
    static int32_t Read(void* context, uint32_t requestValue, uint64_t offset, void* buffer, uint32_t count)
    {
        ByteReader* r = (ByteReader*)context;
        r->lastRequest = requestValue;
        r->reads++;
        if (offset >= r->bytes.size())
            return 0;
        uint64_t n = std::min<uint64_t>(count, r->bytes.size() - offset);
        std::memcpy(buffer, r->bytes.data() + offset, (size_t)n);
        return (int32_t)n;
    }
    static int64_t Size(void* context, uint32_t) { return (int64_t)((ByteReader*)context)->bytes.size(); }
};

TEST(ImportCB, ReaderValueSelectsTheStreamReader)
{
    REQUIRE_SAMPLE("input_jpeg.fpx");
    hosttest::Counters start;
    ByteReader reader;
    reader.bytes = ReadBytes(SamplePath("input_jpeg.fpx"));
    ZavStreamReader descriptor{&reader, &ByteReader::Read, &ByteReader::Size};
    uint32_t token = ZavRegisterStreamReader(&descriptor);
    ASSERT_NE(token, 0u);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);

    // The path is only a name: the bytes come through the reader.
    SourceSpec source = SourceFor("/nonexistent-fpx-dir/through-reader.fpx");
    PictureResult result{};
    EXPECT_EQ(ImportCB(0, &source, &result, block, 0x2468, token), 0);
    EXPECT_GT(reader.reads, 0);
    EXPECT_EQ(reader.lastRequest, 0x2468u);
    ExpectPictureAndDelete(&result);
    // The host's block keeps the reader value the import used.
    EXPECT_EQ(OptionsOf(block).readerValue, token);

    // Without a reader value the path is read, and the block's value stays
    // whatever the host put there (here, the reader again).
    SourceSpec byPath = SourceFor(SamplePath("input_jpeg.fpx"));
    reader.reads = 0;
    EXPECT_EQ(ImportCB(0, &byPath, &result, block, 0, 0), 0);
    EXPECT_GT(reader.reads, 0) << "the block's reader value still selects the reader";
    ExpectPictureAndDelete(&result);

    FreeOptionBlock(block);
    ZavUnregisterStreamReader(token);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportCB, OptionsGoBackAfterAFailedImport)
{
    hosttest::Counters start;
    ByteReader reader;
    std::string text = "no compound file here";
    reader.bytes.assign(text.begin(), text.end());
    ZavStreamReader descriptor{&reader, &ByteReader::Read, &ByteReader::Size};
    uint32_t token = ZavRegisterStreamReader(&descriptor);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    SourceSpec source = SourceFor("reader.fpx");
    PictureResult result{};
    EXPECT_EQ(ImportCB(0, &source, &result, block, 1, token), kFpxCannotOpen);
    EXPECT_EQ(OptionsOf(block).readerValue, token);
    FreeOptionBlock(block);
    ZavUnregisterStreamReader(token);
    EXPECT_COUNTERS_BACK(start);
}

TEST(ImportFile, RefusesRequestsWithoutASetupRecord)
{
    hosttest::Counters start;
    ImportRequest request{};
    EXPECT_EQ(ImportFile(0, "", "", "x.fpx", nullptr), kFpxNoPreferences);
    EXPECT_EQ(ImportFile(0, "", "", "x.fpx", &request), kFpxNoPreferences);
    // An option block in place of the setup record is too small for it.
    request.setup = CreateOptionBlock(0, 0, 0, 0);
    EXPECT_EQ(ImportFile(0, "", "", "x.fpx", &request), kFpxNoPreferences);
    FreeOptionBlock(request.setup);
    // A block of the right size without the tag.
    request.setup = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kSetupBytes);
    EXPECT_EQ(ImportFile(0, "", "", "x.fpx", &request), kFpxNoPreferences);
    GlobalFree(request.setup);
    EXPECT_COUNTERS_BACK(start);
}

// A framework host calling ImportFile itself: the request's texts and the
// source path reach the record, and the callback record gets the picture.
TEST(ImportFile, FrameworkHostRunsAnImport)
{
    REQUIRE_SAMPLE("input_bw.fpx");
    hosttest::Counters start;
    hosttest::ContextSetup recorderScope;   // installs a fresh recorder
    hosttest::ModuleProfileLock lock(false);
    HGLOBAL setupHandle = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    ASSERT_NE(setupHandle, 0u);
    HostCallbackRecord callbacks{};
    callbacks.userData = 0x7e57;
    callbacks.callback = hosttest::RecordingCallback;
    ImportRequest request{};
    request.setup = setupHandle;
    request.text1 = "first";
    request.callbacks = &callbacks;
    std::string longPath = std::string(300, 'p');

    EXPECT_EQ(ImportFile(0, "driver", "name", SamplePath("input_bw.fpx").c_str(), &request), 0);
    {
        hosttest::LockedSetup s(setupHandle);
        EXPECT_STREQ(s.setup->requestText1, "first");
        EXPECT_STREQ(s.setup->outputDriver, "driver");
        EXPECT_EQ(std::string(s.setup->sourcePath), SamplePath("input_bw.fpx"));
        EXPECT_EQ(s.setup->progressFrom, 0);
        EXPECT_EQ(s.setup->progressTo, 100);
        s.handle = 0;   // destroyed below
    }
    ASSERT_NE(callbacks.pictureHandle, 0u);
    DeleteEnhMetaFile(callbacks.pictureHandle);
    const auto& calls = hosttest::CurrentRecorder().calls;
    ASSERT_FALSE(calls.empty());
    for (const hosttest::Call& call : calls)
        EXPECT_EQ(call.userData, 0x7e57u);
    EXPECT_EQ(calls.front().kind, 0);
    EXPECT_EQ(calls.front().code, -1);

    // A path longer than the field is cut, never written past it.
    callbacks = HostCallbackRecord{};
    request.text1 = nullptr;
    EXPECT_EQ(ImportFile(0, "", "", longPath.c_str(), &request), kFpxCannotOpen);
    {
        hosttest::LockedSetup s(setupHandle);
        EXPECT_EQ(std::string(s.setup->sourcePath), longPath.substr(0, 259));
        EXPECT_STREQ(s.setup->requestText1, "first") << "a null text keeps the previous one";
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(DefaultUnitsPerInch, LargerSideOverFive)
{
    const struct { int32_t l, t, r, b, want; } cases[] = {
        {0, 0, 1000, 400, 200},   {0, 400, 1000, 0, 200},   {1000, 0, 0, 400, 200}, {0, 0, 400, 1000, 200},
        {-50, -50, 50, 50, 20},   {0, 0, 4, 4, 0},          {0, 0, 0, 0, 0},
        {INT32_MIN, INT32_MIN, INT32_MAX, 0, 858993459},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultUnitsPerInch(c.l, c.t, c.r, c.b), c.want) << c.l << "," << c.t << "," << c.r << "," << c.b;
}

TEST(ZAVGetFilterVersion, IsTheFilterVersion) { EXPECT_EQ(ZAVGetFilterVersion(), 0x2000006); }

}  // namespace
