// fpxconv as people meet it: refused inputs and outputs (one line on standard
// error naming the file and the reason, a nonzero exit and no output file),
// --info as text and JSON against the filter's own GetFileInfo, --version.
#include "e2e_support.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

#include <ir_fpx.h>
#include <w32_test.h>
#include <zavpic32.h>

namespace {

int Pattern(int x, int y, int c) { return (x * 3 + y * 5 + c * 70) & 0xFF; }

fixture::FpxSpec Document(int width = 100, int height = 70, int resolutions = 0)
{
    fixture::ImageOptions o;
    o.resolutions = resolutions;
    return fixture::MakeDocument(fixture::MakePixels(width, height, 3, Pattern), o);
}

struct ErrorCase {
    const char* name;
    const char* output;          // file name in the temporary folder
    int status;                  // expected exit status
    const char* names;           // "input" or "output": the file the message names
    const char* reason;          // words the message holds
    bool framework = false;      // through ImportFile as a framework host
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Inputs: "text" a text file, "no_summary" a compound file without Summary
// Information, "no_data" a FlashPix document whose tile data stream is
// missing, "absent" a path that does not exist, "good" a valid document.
const ErrorCase kErrors[] = {
    {"text", "out.png", 1, "input", "not a compound document"},
    {"text", "out.png", 1, "input", "not a compound document", true},
    {"no_summary", "out.png", 1, "input", "not a FlashPix document"},
    {"no_summary", "out.emf", 1, "input", "not a FlashPix document"},
    {"no_data", "out.png", 1, "input", "missing"},
    {"no_data", "out.png", 1, "input", "missing", true},
    {"absent", "out.png", 1, "input", "No such file"},
    {"good", "out.bmp", 2, "output", "must end in .png, .pdf, .svg or .emf"},
    {"good", "out", 2, "output", "must end in"},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneLineNamingTheFileAndNoOutput)
{
    const ErrorCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string input = dir.File(std::string(k.name) + ".fpx");
    const std::string name = k.name;
    if (name == "text") {
        ASSERT_TRUE(e2e::WriteBytes(input, "This is a text file, not a picture.\n"));
    } else if (name == "no_summary") {
        fixture::FpxSpec doc = Document();
        doc.summary.present = false;
        ASSERT_TRUE(fixture::WriteFpx(input, doc));
    } else if (name == "no_data") {
        fixture::FpxSpec doc = Document();
        doc.images[0].resolutions.back().dataStream = false;
        ASSERT_TRUE(fixture::WriteFpx(input, doc));
    } else if (name == "good") {
        ASSERT_TRUE(fixture::WriteFpx(input, Document()));
    }
    const std::string before = dir.Listing();
    const std::string output = dir.File(k.output);

    std::vector<std::string> args = {input, output};
    if (k.framework)
        args.insert(args.begin(), "--framework");
    e2e::RunResult r = e2e::RunFpxconv(dir, args);
    EXPECT_EQ(r.status, k.status) << r.err;
    ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
    const std::string line = r.ErrLines()[0];
    EXPECT_EQ(line.rfind("fpxconv: ", 0), 0u) << line;
    EXPECT_NE(line.find(std::string(k.names) == "input" ? input : output), std::string::npos) << line;
    EXPECT_NE(line.find(k.reason), std::string::npos) << line;
    EXPECT_EQ(r.out, "");
    // Nothing was left behind: no output, no partly written temporary file.
    EXPECT_EQ(dir.Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Cli, Errors, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) {
                             std::string out = i.param.output;
                             for (char& c : out)
                                 if (c == '.')
                                     c = '_';
                             return std::string(i.param.name) + "_" + out + (i.param.framework ? "_framework" : "");
                         });

// Hostile documents: fpxconv (instrumented too under the sanitizer build)
// ends with 0 or with 1 and one line, never with a crash or a sanitizer
// report; where the outcome is fixed, the message says it.
struct HostileCase {
    const char* name;
    void (*spoil)(fixture::FpxSpec*);
    const char* reason;   // null: converting or refusing are both fine
};
// Test names show the case name, not the bytes of the record.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

fixture::ResolutionSpec& Full(fixture::FpxSpec* s) { return s->images[0].resolutions.back(); }

const HostileCase kHostile[] = {
    // One tile of four stored past the stream: damaged, the others stand.
    {"tile_offset_past_the_stream", [](fixture::FpxSpec* s) { Full(s).tiles[0].offset = 1 << 30; }, nullptr},
    {"tile_compression_minus_1", [](fixture::FpxSpec* s) { Full(s).tiles[1].compression = -1; },
     "tile cannot be reached"},
    {"header_claims_more_tiles", [](fixture::FpxSpec* s) { Full(s).header.tileCount = 9; }, nullptr},
    {"header_claims_2g_tiles", [](fixture::FpxSpec* s) { Full(s).header.tileCount = 0x7fffffff; }, nullptr},
    {"header_size_2g_squared",
     [](fixture::FpxSpec* s) {
         Full(s).header.width = 1 << 30;
         Full(s).header.height = 1 << 30;
     },
     nullptr},
    {"tile_size_zero",
     [](fixture::FpxSpec* s) {
         Full(s).header.tileWidth = 0;
         Full(s).header.tileHeight = 0;
     },
     nullptr},
    {"tile_width_negative", [](fixture::FpxSpec* s) { Full(s).header.tileWidth = -64; }, nullptr},
    {"tile_table_past_the_stream", [](fixture::FpxSpec* s) { Full(s).header.tableOffset = 1 << 30; }, nullptr},
    {"tile_table_offset_near_2g", [](fixture::FpxSpec* s) { Full(s).header.tableOffset = 0x7ffffff0; }, nullptr},
    {"tile_table_offset_negative", [](fixture::FpxSpec* s) { Full(s).header.tableOffset = -20; }, nullptr},
    {"resolution_count_1000", [](fixture::FpxSpec* s) { s->images[0].resolutionCount = 1000u; }, nullptr},
    {"size_properties_2g",
     [](fixture::FpxSpec* s) {
         Full(s).widthProperty = 0x7fffffffu;
         Full(s).heightProperty = 0x7fffffffu;
     },
     nullptr},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, FailsCleanly)
{
    const HostileCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = Document();
    k.spoil(&doc);
    const std::string input = dir.File("bad.fpx"), output = dir.File("bad.png");
    ASSERT_TRUE(fixture::WriteFpx(input, doc));
    e2e::RunResult r = e2e::RunFpxconv(dir, {input, output});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit " << r.status << "\n" << r.err;
    if (r.status == 1) {
        EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
        EXPECT_FALSE(e2e::FileExists(output));
    }
    if (k.reason) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
    }
    // --info reads the same fields on its own (under the sanitizer build a
    // wrapped position sum ends it with a report).
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"--info", input};
        if (json)
            args.insert(args.begin() + 1, "--json");
        r = e2e::RunFpxconv(dir, args);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "--info exit " << r.status << "\n" << r.err;
        if (r.status == 1) {
            EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Hostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// A failed write of the output (its folder does not exist) is reported with
// its reason, not taken for success.
TEST(Output, UnwritableOutputIsReported)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), Document()));
    for (const char* ext : {".png", ".emf", ".pdf", ".svg"}) {
        std::string output = dir.File(std::string("missing/out") + ext);
        e2e::RunResult r = e2e::RunFpxconv(dir, {dir.File("a.fpx"), output});
        EXPECT_EQ(r.status, 1) << ext;
        ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::FileExists(output));
    }
}

// A document whose first JPEG tile is not JPEG data converts with a one-line
// warning naming the count, the tile mid-grey and the other tile as stored;
// --strict makes it a failure without output. When no tile decodes, the run
// fails and says so. Through ImportGR and ImportFile alike.
TEST(DamagedTiles, WarnedAboutAndRefusedWithStrict)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ImageOptions o;
    o.compression = fixture::Compression::Jpeg;
    o.resolutions = 1;
    fixture::PixelImage px = fixture::MakePixels(128, 64, 3, [](int, int, int c) { return 40 + 60 * c; });
    fixture::FpxSpec doc = fixture::MakeDocument(px, o);
    ASSERT_EQ(doc.images[0].resolutions.back().tiles.size(), 2u);
    doc.images[0].resolutions.back().tiles[0].data.assign(16, 0);
    ASSERT_TRUE(fixture::WriteFpx(dir.File("one.fpx"), doc));
    // Every tile 0 bytes: the data stream holds nothing to decode.
    for (auto& tile : doc.images[0].resolutions.back().tiles)
        tile.data.clear();
    ASSERT_TRUE(fixture::WriteFpx(dir.File("all.fpx"), doc));

    for (bool framework : {false, true}) {
        SCOPED_TRACE(framework ? "ImportFile" : "ImportGR");
        std::vector<std::string> args = {dir.File("one.fpx"), dir.File("one.png")};
        if (framework)
            args.insert(args.begin(), "--framework");
        e2e::RunResult r = e2e::RunFpxconv(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("warning: 1 of 2 tiles could not be decoded"), std::string::npos) << r.err;
        e2e::Rgb got;
        ASSERT_TRUE(e2e::ReadPng(dir.File("one.png"), &got));
        ASSERT_EQ(got.width, 128);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(got.At(10, 10)[k], 128);
            EXPECT_NEAR(got.At(100, 10)[k], 40 + 60 * k, 4);
        }
        std::remove(dir.File("one.png").c_str());

        args.insert(args.begin(), "--strict");
        r = e2e::RunFpxconv(dir, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("1 of 2 tiles could not be decoded"), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::FileExists(dir.File("one.png")));

        args = {"-v", dir.File("all.fpx"), dir.File("all.png")};
        if (framework)
            args.insert(args.begin(), "--framework");
        r = e2e::RunFpxconv(dir, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no tile of the image could be decoded (code 14)"), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::FileExists(dir.File("all.png")));
    }
}

// A picture past what a picture can hold is refused at once, naming its size
// and the limit; its tiles are absent, so any decoding would have ended
// with another reason.
TEST(LargePicture, RefusedNamingItsSizeAndTheLimit)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ResolutionSpec r;
    r.width = r.height = 18919;   // one bitmap of 1,073,842,440 bytes of pixels
    for (uint16_t c = 0; c < 3; ++c)
        r.channels.push_back(fixture::ChannelDescriptor(fixture::kSpaceRgb, c));
    fixture::TileSpec absent;
    absent.compression = -1;
    r.tiles.assign(296 * 296, absent);
    fixture::ImageSpec image;
    image.resolutions.push_back(r);
    fixture::FpxSpec doc;
    doc.images.push_back(image);
    ASSERT_TRUE(fixture::WriteFpx(dir.File("large.fpx"), doc));
    for (bool framework : {false, true}) {
        std::vector<std::string> args = {"-v", dir.File("large.fpx"), dir.File("large.emf")};
        if (framework)
            args.insert(args.begin(), "--framework");
        e2e::RunResult r = e2e::RunFpxconv(dir, args);
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("the picture of 18919 x 18919 pixels at 24 bits would take"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("more than the 1073741824 a picture can hold (code 27)"), std::string::npos) << r.err;
        EXPECT_FALSE(e2e::FileExists(dir.File("large.emf")));
    }
}

// The other output formats are written whole and start as they must.
TEST(Output, EveryFormatIsWritten)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), Document()));
    struct Format { const char* ext; std::string head; };
    const Format formats[] = {{".png", "\x89PNG"}, {".pdf", "%PDF"}, {".svg", "<?xml"},
                              {".emf", std::string("\x01\x00\x00\x00", 4)}};
    for (const Format& f : formats) {
        std::string output = dir.File(std::string("out") + f.ext);
        e2e::RunResult r = e2e::RunFpxconv(dir, {dir.File("a.fpx"), output});
        ASSERT_EQ(r.status, 0) << f.ext << ": " << r.err;
        EXPECT_EQ(e2e::ReadText(output).substr(0, f.head.size()), f.head) << f.ext;
    }
    // The metafile ends with its EOF record (type 14).
    fixture::Bytes emf = e2e::ReadBytes(dir.File("out.emf"));
    ASSERT_GE(emf.size(), 20u);
    EXPECT_EQ(emf[emf.size() - 20], 14);
}

// ---- --info

struct Info {
    int status = -1;
    int width = 0, height = 0, bitsPerPixel = 0, resolutions = -1;
    std::string widths;   // "w x h" of every resolution, smallest first
};

// --info --json through fpxconv, the JSON read by Python's own parser.
Info JsonInfo(const e2e::TempDir& dir, const std::string& file)
{
    Info info;
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", "--json", file});
    info.status = r.status;
    if (r.status != 0)
        return info;
    e2e::WriteBytes(dir.File("info.json"), r.out);
    e2e::RunResult p = e2e::RunPython(
        dir, {"-c",
              "import json, sys\n"
              "d = json.load(open(sys.argv[1]))\n"
              "print(d['width'], d['height'], d['bitsPerPixel'], len(d['resolutions']))\n"
              "print(';'.join('%d x %d' % (r['width'], r['height']) for r in d['resolutions']))\n",
              dir.File("info.json")});
    EXPECT_EQ(p.status, 0) << "not JSON: " << r.out << "\n" << p.err;
    std::istringstream in(p.out);
    in >> info.width >> info.height >> info.bitsPerPixel >> info.resolutions;
    in.ignore(1);
    std::getline(in, info.widths);
    return info;
}

// The filter's answer in this process, with every block and handle released.
void FilterInfo(const std::string& file, int* width, int* height, int* bits)
{
    const int32_t handles = ZavLiveHandles(), global = W32LiveGlobalBlocks(), local = W32LiveLocalBlocks();
    FileInfoRecord record{};
    record.recordSize = sizeof record;
    ASSERT_EQ(GetFileInfo(file.c_str(), &record, 0, 0), 0) << file;
    *width = record.imageWidth;
    *height = record.imageHeight;
    *bits = record.bitsPerPixel;
    EXPECT_EQ(ZavLiveHandles(), handles);
    EXPECT_EQ(W32LiveGlobalBlocks(), global);
    EXPECT_EQ(W32LiveLocalBlocks(), local);
}

TEST(InfoJson, SamplesReportWhatGetFileInfoReports)
{
    if (!e2e::SamplesPresent())
        GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct SampleBits { const char* name; int bits; };
    const SampleBits samples[] = {{"input_truecolor", 24}, {"input_256", 24}, {"input_jpeg", 24},
                                  {"input_bw", 8}, {"input_grayscale", 8}, {"pillow_input_bw_one_band", 8},
                                  {"pillow_input_bw_fill", 8}};
    for (const SampleBits& s : samples) {
        Info info = JsonInfo(dir, e2e::Sample(s.name));
        ASSERT_EQ(info.status, 0) << s.name;
        int width = 0, height = 0, bits = 0;
        FilterInfo(e2e::Sample(s.name), &width, &height, &bits);
        EXPECT_EQ(info.width, 70) << s.name;
        EXPECT_EQ(info.height, 46) << s.name;
        EXPECT_EQ(info.bitsPerPixel, s.bits) << s.name;
        EXPECT_EQ(info.width, width) << s.name;
        EXPECT_EQ(info.height, height) << s.name;
        EXPECT_EQ(info.bitsPerPixel, bits) << s.name;
        EXPECT_EQ(info.widths, "35 x 23;70 x 46") << s.name;
    }
}

TEST(InfoJson, MadeFilesReportTheirSizesAndResolutions)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("rgb.fpx"), Document(300, 200, 4)));
    Info info = JsonInfo(dir, dir.File("rgb.fpx"));
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.width, 300);
    EXPECT_EQ(info.height, 200);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.resolutions, 4);
    EXPECT_EQ(info.widths, "37 x 25;75 x 50;150 x 100;300 x 200");

    fixture::ImageOptions o;
    o.layout = fixture::Layout::Monochrome;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("grey.fpx"),
                                  fixture::MakeDocument(fixture::MakePixels(130, 67, 1, Pattern), o)));
    info = JsonInfo(dir, dir.File("grey.fpx"));
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.width, 130);
    EXPECT_EQ(info.height, 67);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.widths, "32 x 16;65 x 33;130 x 67");
}

TEST(InfoText, ShowsSizeDepthAndResolutions)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("rgb.fpx"), Document(300, 200, 4)));
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", dir.File("rgb.fpx")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("300 x 200 pixels, 24 bits per pixel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("resolutions:     4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3: 300 x 200"), std::string::npos) << r.out;
}

// Refused as the conversion refuses them: one line naming the file and why.
TEST(InfoText, RefusesWhatIsNoFlashPixDocument)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(e2e::WriteBytes(dir.File("note.fpx"), "plain text\n"));
    ASSERT_EQ(mkdir(dir.File("folder.fpx").c_str(), 0700), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"note.fpx", "not a compound document"},
        {"absent.fpx", "No such file or directory"},
        {"folder.fpx", "Is a directory"},
    };
    for (const auto& c : cases) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
            std::vector<std::string> args = {"--info", dir.File(c.name)};
            if (json)
                args.insert(args.begin() + 1, "--json");
            e2e::RunResult r = e2e::RunFpxconv(dir, args);
            EXPECT_EQ(r.status, 1);
            // JSON has a line for every input: the refused one gives its reason.
            if (json) {
                EXPECT_EQ(r.out.rfind("{\"file\": \"" + dir.File(c.name) + "\", \"error\": \"", 0), 0u) << r.out;
                EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, "");
            }
            ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find(dir.File(c.name)), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
    }
}

// --info answers as the conversion does: a file the import refuses is refused
// with the conversion's own line (code 7 for a file that is no compound file,
// not 14), and a file that imports is reported.
TEST(InfoText, AgreesWithTheConversion)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Made { const char* name; void (*mutate)(fixture::FpxSpec&); };
    const Made made[] = {
        {"good", [](fixture::FpxSpec&) {}},
        {"no_summary", [](fixture::FpxSpec& s) { s.summary.present = false; }},
        {"no_data", [](fixture::FpxSpec& s) { s.images[0].resolutions.back().dataStream = false; }},
        {"bad_tables", [](fixture::FpxSpec& s) {
             s.images[0].jpegTables = {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9}};
         }},
        {"negative_tiles", [](fixture::FpxSpec& s) { s.images[0].resolutions.back().header.tileCount = -1; }},
        {"tile_side_0", [](fixture::FpxSpec& s) { s.images[0].resolutions.back().header.tileWidth = 0; }},
        {"count_10000", [](fixture::FpxSpec& s) { s.images[0].resolutionCount = 10000u; }},
        {"absurd_aspect", [](fixture::FpxSpec& s) {
             fixture::TransformSpec t;
             t.aspectRatio = 3.4e38f;
             s.transforms.push_back(t);
         }},
    };
    std::vector<std::string> files;
    ASSERT_TRUE(e2e::WriteBytes(dir.File("text.fpx"), "plain text\n"));
    files.push_back("text.fpx");
    for (const Made& m : made) {
        fixture::FpxSpec doc = Document();
        m.mutate(doc);
        ASSERT_TRUE(fixture::WriteFpx(dir.File(std::string(m.name) + ".fpx"), doc));
        files.push_back(std::string(m.name) + ".fpx");
    }
    int refused = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        e2e::RunResult convert = e2e::RunFpxconv(dir, {dir.File(f), dir.File("out.emf")});
        std::remove(dir.File("out.emf").c_str());
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"--info", dir.File(f)};
            if (json)
                args.insert(args.begin() + 1, "--json");
            e2e::RunResult info = e2e::RunFpxconv(dir, args);
            EXPECT_EQ(info.status, convert.status) << info.err;
            EXPECT_EQ(info.err, convert.err);
            // A refusal: nothing on standard output, or with JSON the
            // conversion's reason as the object's error.
            if (convert.status != 0 && json) {
                const std::string reason = convert.err.substr(convert.err.find(f + ": ") + f.size() + 2);
                EXPECT_EQ(info.out, "{\"file\": \"" + dir.File(f) + "\", \"error\": \"" +
                                        reason.substr(0, reason.size() - 1) + "\"}\n");
            } else if (convert.status != 0) {
                EXPECT_EQ(info.out, "");
            }
        }
        refused += convert.status != 0;
    }
    EXPECT_EQ(refused, 7);   // all but "good" and "count_10000"
    // The count of 10000 is searched as the import searches it: the full-size
    // resolution's colour space is known.
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", dir.File("count_10000.fpx")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("colour space:    RGB, 3 channels"), std::string::npos) << r.out;
    e2e::RunResult text = e2e::RunFpxconv(dir, {"-v", "--info", "--json", dir.File("text.fpx")});
    EXPECT_NE(text.err.find("(code 7)"), std::string::npos) << text.err;
}

// --info --json shows a header value only once it is checked: a resolution
// the import does not use, whose header claims -1 tiles, shows null.
TEST(InfoJson, UncheckedHeaderValuesAreNull)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = Document(100, 70);
    ASSERT_EQ(doc.images[0].resolutions.size(), 2u);
    doc.images[0].resolutions[0].header.tileCount = -1;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), doc));
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", "--json", dir.File("a.fpx")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("-1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"number\": 0, \"width\": 50, \"height\": 35, \"tileWidth\": null, \"tileHeight\": null, "
                         "\"tiles\": null"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"number\": 1, \"width\": 100, \"height\": 70, \"tileWidth\": 64, \"tileHeight\": 64, "
                         "\"tiles\": 4"),
              std::string::npos)
        << r.out;
}

// Global Info naming an image object beyond the highest the import searches
// from: --info describes the usable object below it, which the import takes.
TEST(InfoJson, ImageObjectIsTheOneTheImportTakes)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = Document(100, 70);
    fixture::ImageOptions beyond;
    beyond.number = 1000001;
    beyond.resolutions = 1;
    doc.images.push_back(fixture::MakeImage(fixture::MakePixels(30, 20, 3, Pattern), beyond));
    fixture::DataObjectSpec first, high;
    high.number = 1000001;
    doc.dataObjects = std::vector<fixture::DataObjectSpec>{first, high};
    doc.globalInfo.highestObject = 1000001u;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), doc));
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", "--json", dir.File("a.fpx")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"imageObject\": 1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"number\": 1, \"width\": 100, \"height\": 70,"), std::string::npos) << r.out;
}

// The filter's version 0x2000006 is release 2.0.6.
TEST(Version, PrintsTheFilterVersion)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("FPX Graphic Import Filter 2.0.6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0x2000006"), std::string::npos) << r.out;
    EXPECT_EQ(ZAVGetFilterVersion(), 0x2000006);
}

}  // namespace

namespace {

// --profile / --mode import with an INI profile: its Resolution key chooses the
// stored resolution, a mode section without a Driver key makes the profile
// unusable, and a profile path that does not exist is refused before importing.
TEST(Profile, ResolutionComesFromTheProfile)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("rgb.fpx"), Document(300, 200, 4)));
    const std::string ini = dir.File("mine.ini");
    ASSERT_TRUE(e2e::WriteBytes(ini, "[ir_fpx]\n~Mode=Small\n[Small]\nDriver=ir_fpx.0\nResolution=0\n"
                                     "[Middle]\nDriver=ir_fpx.0\nResolution=1\n[Broken]\nColorTableSource=FILE\n"));
    struct Case {
        std::vector<std::string> args;
        int status;
        int width, height;
        const char* reason;
    } cases[] = {
        {{"--profile", ini}, 0, 37, 25, nullptr},
        {{"--profile", ini, "--mode", "Middle"}, 0, 75, 50, nullptr},
        {{"--profile", ini, "--mode", "Middle", "--resolution", "full"}, 0, 300, 200, nullptr},
        {{"--profile", ini, "--mode", "Broken"}, 1, 0, 0, "has no Driver key"},
        {{"--profile", dir.File("absent.ini")}, 1, 0, 0, "No such file"},
        {{"--profile", dir.path()}, 1, 0, 0, "not a regular file"},
        {{"--profile", dir.File("pipe.ini")}, 1, 0, 0, "not a regular file"},   // reading it would block
    };
    ASSERT_EQ(mkfifo(dir.File("pipe.ini").c_str(), 0600), 0);
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string png = dir.File("out.png");
        std::remove(png.c_str());
        args.push_back(dir.File("rgb.fpx"));
        args.push_back(png);
        e2e::RunResult r = e2e::RunFpxconv(dir, args, 10);
        SCOPED_TRACE(args[args.size() - 3]);
        ASSERT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_FALSE(e2e::FileExists(png));
            continue;
        }
        e2e::Rgb got;
        ASSERT_TRUE(e2e::ReadPng(png, &got));
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
    }
}

// Runs fpxconv with its standard error on a terminal of its own, waits until
// its bar shows a percentage above from and below below (the import's share
// of the bar, or the write's), then sends the signal; answers the exit
// status and what the terminal showed. The signal is tied to the import's own progress, not to a time
// measured beforehand, so a loaded machine only makes the run longer.
struct TerminalRun {
    int status = -1;
    bool signalled = false;
    std::string shown;
};
TerminalRun SignalWhenTheBarShows(const std::vector<std::string>& args, int signal, int from, int below)
{
    TerminalRun result;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return result;
    std::vector<std::string> all = {e2e::Fpxconv()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = e2e::ArgvOf(all);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close(master);
        close(slave);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    std::regex bar("\\] +([0-9]+)%");
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;   // the run ended (the terminal's other side is closed)
        result.shown.append(buffer, (size_t)n);
        if (result.signalled)
            continue;
        for (auto it = std::sregex_iterator(result.shown.begin(), result.shown.end(), bar);
             it != std::sregex_iterator(); ++it) {
            int percent = std::stoi((*it)[1]);
            if (percent > from && percent < below) {
                kill(pid, signal);
                result.signalled = true;
                break;
            }
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Ctrl-C (or SIGTERM) during an import stops it cleanly: exit status 130
// (143), the reason in words, nothing written. A blurred image renders slowly
// enough that the import is still running when its bar is first seen.
TEST(Interrupt, SignalStopsTheImportAndWritesNothing)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::FpxSpec doc = Document(3000, 2250, 1);
    fixture::TransformSpec blur;
    blur.number = 1;
    blur.filterValue = -40.0f;
    doc.transforms.push_back(blur);
    ASSERT_TRUE(fixture::WriteFpx(dir.File("slow.fpx"), doc));
    const std::string png = dir.File("slow.png");
    const std::string before = dir.Listing();
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // The import fills the first 40% of a PNG conversion's bar.
        TerminalRun r = SignalWhenTheBarShows({dir.File("slow.fpx"), png}, c.signal, 0, 40);
        ASSERT_TRUE(r.signalled) << "the bar never showed the import: " << r.shown;
        EXPECT_EQ(r.status, c.status) << r.shown;
        EXPECT_NE(r.shown.find("slow.fpx: stopped"), std::string::npos) << r.shown;
        EXPECT_EQ(dir.Listing(), before) << "no output, no temporary file";
        std::remove(png.c_str());
    }
}

// A signal while the output is being written: either the run finishes with
// the output in place, or it stops with status 143, "stopped" and nothing
// written; it is never killed halfway with a temporary file left behind. The
// signal comes when the bar shows the write under way (past the import's 40%),
// at level 9 on one thread so that the write takes a while.
TEST(Interrupt, SignalDuringTheWriteLeavesNoPartialFile)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("big.fpx"), Document(3000, 2250, 1)));
    const std::string before = dir.Listing();
    const std::string png = dir.File("big.png");
    int stopped = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TerminalRun r = SignalWhenTheBarShows({"--png-level", "9", "--threads", "1", dir.File("big.fpx"), png},
                                              SIGTERM, 40, 100);
        ASSERT_TRUE(r.signalled) << "the bar never showed the write: " << r.shown;
        if (r.status == 0) {
            EXPECT_TRUE(e2e::FileExists(png));
            std::remove(png.c_str());
        } else {
            ++stopped;
            EXPECT_EQ(r.status, 143) << r.shown;
            EXPECT_NE(r.shown.find("big.fpx: stopped"), std::string::npos) << r.shown;
        }
        EXPECT_EQ(dir.Listing(), before) << "no output, no temporary file";
    }
    EXPECT_GT(stopped, 0) << "every run finished although signalled inside the write";
}

// The temporary file is a new one of fpxconv's own: a symbolic link or a
// file already there under the name "OUTPUT.part" is neither followed nor
// touched, and nothing else is left beside the output.
TEST(Output, TemporaryNamesAreNeverReused)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), Document()));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("victim"), "precious\n"));
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("out.png.part").c_str()), 0);
    ASSERT_TRUE(e2e::WriteBytes(dir.File("out.emf.part"), "mine\n"));
    const std::string before = dir.Listing();
    for (const char* output : {"out.png", "out.emf"}) {
        e2e::RunResult r = e2e::RunFpxconv(dir, {dir.File("a.fpx"), dir.File(output)});
        ASSERT_EQ(r.status, 0) << output << ": " << r.err;
    }
    EXPECT_EQ(e2e::ReadText(dir.File("victim")), "precious\n");
    EXPECT_EQ(e2e::ReadText(dir.File("out.emf.part")), "mine\n");
    struct stat link;
    ASSERT_EQ(lstat(dir.File("out.png.part").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    e2e::Rgb got;
    EXPECT_TRUE(e2e::ReadPng(dir.File("out.png"), &got));
    EXPECT_EQ(got.width, 100);
    EXPECT_EQ(e2e::ReadText(dir.File("out.emf")).substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    // Only the two outputs are new, with the permissions of a new file.
    std::string after = dir.Listing();
    for (const char* output : {"out.emf\n", "out.png\n"}) {
        size_t at = after.find(output);
        ASSERT_NE(at, std::string::npos) << after;
        after.erase(at, std::strlen(output));
    }
    EXPECT_EQ(after, before);
    struct stat info;
    ASSERT_EQ(stat(dir.File("out.png").c_str(), &info), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
