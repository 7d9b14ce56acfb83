// The document's metadata in fpxconv's outputs, as independent readers see
// it: --json through Python's json module, PNG through Pillow and exiv2;
// --no-metadata and --no-profile leave theirs out; the bytes repeat.
#include "e2e_support.h"

#include <set>

#include "fixture/metadata_sets.h"

namespace {

// Path of the Python script that does the reading. Its first argument picks the mode: json reads
// standard input, png and svg take one file, pixels takes two.
std::string Readers() { return std::string(FPX_SOURCE_DIR) + "/tests/e2e/metadata_readers.py"; }

// fpxconv --json of fpx, flattened by Python's json module.
e2e::RunResult JsonLines(const e2e::TempDir& dir, const std::string& fpx)
{
    // The whole pipeline is one quoted argument of sh -c, so the script's path is quoted once for
    // the inner shell and again with the rest. A pipeline's status is that of its last command,
    // here the Python reader, so a failure of fpxconv shows only through what the reader makes of
    // its output.
    return e2e::Run(dir, "sh -c " + e2e::Quote(e2e::FpxconvCommand({"--json", fpx}) + " | /usr/bin/python3 " +
                                               e2e::Quote(Readers()) + " json"));
}

// Asks the same /usr/bin/python3 that JsonLines runs; a Pillow installed only for another Python
// on PATH doesn't count.
bool HavePillow() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }
bool HaveExiv2() { return std::system("command -v exiv2 >/dev/null 2>&1") == 0; }

// Splits a reader's output into a set, so the tests don't depend on the order of the lines and
// repeated lines count once. Empty text gives an empty set, and a final newline adds no empty
// entry.
std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

// A wanted line must match a whole line of the output, value included; further lines are allowed.
// EXPECT rather than ASSERT lets one run name every missing line.
void ExpectLines(const std::set<std::string>& got, const std::vector<std::string>& want, const std::string& what)
{
    for (const std::string& w : want)
        EXPECT_TRUE(got.count(w)) << what << " lacks: " << w;
}

// One conversion with a directory of its own, so two of them in a test can both use in.fpx and
// out.png without overwriting each other. The png member holds the output's path whatever its
// format, also for .tif, .pdf and .svg.
struct Converted {
    e2e::TempDir dir;
    std::string fpx, png;
};

// The metadata fixture converted to PNG with the extra arguments.
void Convert(Converted* c, const std::vector<std::string>& extra, const fixture::FpxSpec& doc,
             const std::string& output = "out.png")
{
    // ASSERT needs a function returning void, hence the result in *c. A failed ASSERT leaves only
    // this function: the test is marked failed, but the caller goes on. The paths are therefore
    // set before anything can fail.
    c->fpx = c->dir.File("in.fpx");
    c->png = c->dir.File(output);
    ASSERT_TRUE(fixture::WriteFpx(c->fpx, doc));
    // The extra options go before the two paths. No format option is added here, so the output's
    // extension is what selects PNG, TIFF, PDF or SVG.
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(c->fpx);
    args.push_back(c->png);
    e2e::RunResult r = e2e::RunFpxconv(c->dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(MetadataOutput, EveryFieldReachesJson)
{
    e2e::TempDir dir;
    const std::string fpx = dir.File("in.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fpx, fixture::MakeMetadataDocument()));
    e2e::RunResult r = JsonLines(dir, fpx);
    ASSERT_EQ(r.status, 0) << r.err;
    // The reader prints section.name=value with the value as JSON, so strings carry quotes while
    // numbers, true and null don't. Lists arrive joined by "; ", as in content.people, and the
    // editing time as an ISO 8601 duration, 1200 seconds.
    ExpectLines(Lines(r.out),
                {"summary.title=\"Caf\xC3\xA9 \xE2\x82\xAC title\"", "summary.editTime=\"PT1200S\"",
                 "summary.created=\"2001-02-03T04:05:06Z\"", "summary.pageCount=1",
                 "fileSource.fileSource=3", "rights.copyright=\"\xC2\xA9 2001 Ann Author\"",
                 "content.people=\"Ann; Bob \xF0\x9F\x98\x80\"", "content.places=\"Harbour; Quay\"",
                 "camera.make=\"Camera Maker\"", "capture.captureDate=\"1999-12-31T23:59:58Z\"",
                 "capture.exposureTime=0.008", "capture.backLight=true", "capture.subjectDistance=12.5",
                 "digitalCamera.isoSpeed=200", "film.frame=17", "scan.scanDate=\"2001-02-03T04:05:06Z\"",
                 "original.medium=\"Glass plate\"", "original.documentSize=\"4; 5\"",
                 "thumbnail.format=\"DIB\"", "thumbnail.bytes=56", "displaySize.width=2",
                 "displaySize.unit=\"inches\"", "colourProfile.bytes=132",
                 "extensions=\"Fixture extension\"", "skippedProperties=0"},
                "--json");
    // A never-saved time is left out, not made up.
    for (const std::string& line : Lines(r.out))
        EXPECT_EQ(line.rfind("summary.lastSaved=", 0), std::string::npos) << line;
}

// Pillow checks exact values, exiv2 mostly that the XMP and Exif keys are there under the names it
// knows.
TEST(MetadataOutput, PngAsPillowAndExiv2SeeIt)
{
    if (!HavePillow() || !HaveExiv2())
        GTEST_SKIP() << "needs python3-pil and exiv2";
    Converted c;
    fixture::MetadataOptions options;
    // PNG stores whole pixels per metre, which shows in the dpi expected below. 96 pixels on 2 cm
    // are 4800 per metre, times 0.0254 gives 121.92. 64 pixels on 1.5 cm are 4266.67, stored as
    // 4267, which gives 108.38 and not 108.37.
    options.displayUnit = 2;   // centimetres: 96 pixels on 2 cm
    Convert(&c, {}, fixture::MakeMetadataDocument(options));
    e2e::RunResult pillow = e2e::RunPython(c.dir, {Readers(), "png", c.png});
    ASSERT_EQ(pillow.status, 0) << pillow.err;
    // Numbers after exif: are tag numbers of the Exif standard, such as 33434 for the exposure
    // time, 33437 for the f-number and 36867 for the original date. Creation Time is the capture
    // date of 1999, not the summary's creation date of 2001.
    ExpectLines(Lines(pillow.out),
                {"text:Title=Caf\xC3\xA9 \xE2\x82\xAC title", "text:Author=Ann Author",
                 "text:Description=Boats in the harbour \xE2\x80\x94 dawn",
                 "text:Copyright=\xC2\xA9 2001 Ann Author", "text:Creation Time=1999-12-31T23:59:58Z",
                 "text:Software=Scanner Suite \xC3\x85", "text:Comment=A comment", "xmp=present",
                 "dpi=121.92,108.38", "icc=132", "exif:271=Camera Maker", "exif:272=Model 9",
                 "exif:33434=0.008", "exif:33437=5.6", "exif:34855=200", "exif:36867=1999:12:31 23:59:58",
                 "exif:37386=35.0", "size=96x64"},
                "Pillow");
    e2e::RunResult exiv = e2e::Run(c.dir, "exiv2 -pa " + e2e::Quote(c.png));
    const std::string& x = exiv.out;
    for (const char* want : {"Xmp.dc.title", "Xmp.dc.rights", "Xmp.dc.subject", "Xmp.xmp.CreateDate",
                             "Xmp.tiff.Make", "Xmp.exif.DateTimeOriginal", "Xmp.exif.ExposureTime",
                             "Xmp.fpx.contentPeople", "Xmp.fpx.filmBrand", "Xmp.fpx.scanScannerMake",
                             "Xmp.fpx.originalMedium", "Xmp.fpx.contentEvents", "Xmp.fpx.contentPlaces",
                             "Exif.Image.Make", "Exif.Photo.FNumber", "Exif.Photo.DateTimeOriginal"})
        EXPECT_NE(x.find(want), std::string::npos) << "exiv2 lacks " << want << "\n" << x;
    // The name ends in a character of four UTF-8 bytes, which must pass through the XMP packet and
    // exiv2 unharmed.
    EXPECT_NE(x.find("Bob \xF0\x9F\x98\x80"), std::string::npos) << x;
}

// The two options are independent: --no-metadata drops text, XMP and Exif, --no-profile drops the
// ICC profile and the physical resolution. Each row's flags tell which of the two groups must
// remain.
TEST(MetadataOutput, NoMetadataAndNoProfileLeaveTheirsOut)
{
    if (!HavePillow() || !HaveExiv2())
        GTEST_SKIP() << "needs python3-pil and exiv2";
    struct Case {
        std::vector<std::string> args;
        bool text, profile;
    };
    const Case kCases[] = {
        {{"--no-metadata"}, false, true},
        {{"--no-profile"}, true, false},
        {{"--no-metadata", "--no-profile"}, false, false},
    };
    for (const Case& k : kCases) {
        Converted c;
        Convert(&c, k.args, fixture::MakeMetadataDocument());
        // The reader's status isn't checked here; the size line expected below would be missing if
        // it had printed nothing.
        std::set<std::string> got = Lines(e2e::RunPython(c.dir, {Readers(), "png", c.png}).out);
        bool anyText = false, anyExif = false;
        for (const std::string& line : got) {
            anyText = anyText || line.rfind("text:", 0) == 0 || line == "xmp=present";
            anyExif = anyExif || line.rfind("exif:", 0) == 0;
        }
        EXPECT_EQ(anyText, k.text) << k.args[0];
        EXPECT_EQ(anyExif, k.text) << k.args[0];
        // The resolution goes with the profile. With the fixture's default unit, inches, 96 pixels
        // on 2 inches are 1889.76 per metre, stored as 1890, which reads back as 48.01 dpi; 64
        // pixels on 1.5 inches are stored as 1680 and read back as 42.67.
        EXPECT_EQ(got.count("icc=132"), k.profile ? 1u : 0u) << k.args[0];
        EXPECT_EQ(got.count("dpi=48.01,42.67"), k.profile ? 1u : 0u) << k.args[0];
        EXPECT_EQ(got.count("size=96x64"), 1u);
        // With both options given, exiv2 must find no Exif, XMP or IPTC entry at all.
        if (!k.text && !k.profile) {
            EXPECT_EQ(e2e::Run(c.dir, "exiv2 -pa " + e2e::Quote(c.png)).out, "");
        }
    }
}

// The two runs write to different directories, so neither the time of the run nor the path of a
// file may find its way into the output.
TEST(MetadataOutput, SameBytesEveryRun)
{
    Converted a, b;
    Convert(&a, {}, fixture::MakeMetadataDocument());
    Convert(&b, {}, fixture::MakeMetadataDocument());
    fixture::Bytes first = e2e::ReadBytes(a.png);
    // Two unreadable or empty files would also compare equal; the minimum size rules that out.
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, e2e::ReadBytes(b.png));
}

TEST(MetadataOutput, RealSamplesKeepTheirDatesAndThumbnail)
{
    if (!e2e::SamplesPresent())
        GTEST_SKIP() << "real samples absent";
    e2e::TempDir dir;
    e2e::RunResult r = JsonLines(dir, e2e::Sample("input_jpeg"));
    ASSERT_EQ(r.status, 0) << r.err;
    // A document without a colour profile shows an explicit null, whereas a time that isn't
    // usable, like the editing time below, has no line at all.
    ExpectLines(Lines(r.out),
                {"summary.created=\"2003-02-19T01:49:27Z\"", "thumbnail.format=\"DIB\"", "colourProfile=null"},
                "--json of input_jpeg");
    // Its editing time holds a date, which is no span of editing.
    for (const std::string& line : Lines(r.out))
        EXPECT_EQ(line.rfind("summary.editTime=", 0), std::string::npos) << line;
}

bool HaveTiffTools() { return std::system("command -v tiffinfo >/dev/null 2>&1") == 0; }

// Converts the same document to PNG and to TIFF with the same options and lets Pillow compare the
// decoded pixels. The reader's answer names the mode and size, so a TIFF of the wrong kind fails
// as well.
TEST(MetadataOutput, TiffHoldsThePngsPixels)
{
    if (!HavePillow())
        GTEST_SKIP() << "needs python3-pil";
    struct Case { const char* name; fixture::FpxSpec doc; std::vector<std::string> args; const char* want; };
    fixture::ImageOptions grey;
    grey.layout = fixture::Layout::Monochrome;
    // TIFF tiles are 256 pixels wide, so the grey picture of 600 pixels needs three columns, the
    // last only partly filled (256 + 256 + 88). The rows also cover the three pixel kinds: RGB,
    // one grey channel (Pillow's L), and RGBA when no background is painted.
    const Case kCases[] = {
        {"rgb", fixture::MakeMetadataDocument(), {}, "same RGB 96x64"},
        {"grey, three tile columns", fixture::MakeDocument(fixture::MakePixels(600, 300, 1,
             [](int x, int y, int) { return (x * 7 + y * 3) & 0xFF; }), grey), {}, "same L 600x300"},
        {"no background", fixture::MakeMetadataDocument(), {"--background", "none"}, "same RGBA 96x64"},
    };
    for (const Case& k : kCases) {
        Converted png, tif;
        Convert(&png, k.args, k.doc);
        Convert(&tif, k.args, k.doc, "out.tif");
        e2e::RunResult r = e2e::RunPython(png.dir, {Readers(), "pixels", png.png, tif.png});
        // The exact comparison also covers a failing reader, so its status isn't asserted.
        EXPECT_EQ(r.out, std::string(k.want) + "\n") << k.name << r.err;
    }
}

TEST(MetadataOutput, TiffTagsAsTiffinfoAndExiv2SeeThem)
{
    if (!HaveTiffTools() || !HaveExiv2())
        GTEST_SKIP() << "needs libtiff-tools and exiv2";
    Converted c;
    Convert(&c, {}, fixture::MakeMetadataDocument(), "out.tif");
    const std::string info = e2e::Run(c.dir, "tiffinfo " + e2e::Quote(c.png)).out;
    // TIFF keeps the resolution as a fraction, free of PNG's rounding to whole pixels per metre:
    // 96 pixels on 2 inches are 48 per inch, divided by 2.54 gives 18.8976 per cm, and 64 on 1.5
    // inches give 16.7979. DateTime is the summary's creation date; the capture date goes to the
    // Exif DateTimeOriginal checked below.
    for (const char* want : {"Tile Width: 256", "Compression Scheme: AdobeDeflate", "Resolution: 18.8976, 16.7979 pixels/cm",
                             "ImageDescription: Boats in the harbour \xE2\x80\x94 dawn", "Artist: Ann Author",
                             "Copyright: \xC2\xA9 2001 Ann Author", "DateTime: 2001:02:03 04:05:06",
                             "Make: Camera Maker", "Model: Model 9", "Software: Scanner Suite \xC3\x85",
                             "ICC Profile: <present>, 132 bytes", "XMLPacket (XMP Metadata):", "EXIFIFDOffset"})
        EXPECT_NE(info.find(want), std::string::npos) << "tiffinfo lacks " << want << "\n" << info;
    const std::string exiv = e2e::Run(c.dir, "exiv2 -pa " + e2e::Quote(c.png)).out;
    for (const char* want : {"Exif.Photo.FNumber", "Exif.Photo.ExposureTime", "Exif.Photo.DateTimeOriginal",
                             "Exif.Photo.ISOSpeedRatings", "Xmp.dc.rights", "Xmp.fpx.filmBrand"})
        EXPECT_NE(exiv.find(want), std::string::npos) << "exiv2 lacks " << want;

    Converted bare;
    // Both options together must remove every descriptive tag, the profile and the resolution, and
    // with them the pointer to the Exif directory.
    Convert(&bare, {"--no-metadata", "--no-profile"}, fixture::MakeMetadataDocument(), "out.tif");
    const std::string none = e2e::Run(bare.dir, "tiffinfo " + e2e::Quote(bare.png)).out;
    for (const char* absent : {"ImageDescription", "Artist", "Make", "ICC Profile", "XMLPacket", "EXIFIFD", "Resolution"})
        EXPECT_EQ(none.find(absent), std::string::npos) << absent << "\n" << none;
}

// Four stored resolutions must give four images in one TIFF, each half the size of the one before
// and rounded down: 300 x 200, 150 x 100, 75 x 50, then 37 x 25, where 75 / 2 = 37.5 loses its
// half.
TEST(MetadataOutput, PyramidTiffHoldsEveryStoredResolution)
{
    if (!HaveTiffTools() || !HavePillow())
        GTEST_SKIP() << "needs libtiff-tools and python3-pil";
    fixture::ImageOptions o;
    o.resolutions = 4;
    const fixture::FpxSpec doc =
        fixture::MakeDocument(fixture::MakePixels(300, 200, 3, [](int x, int y, int c) { return (x + 2 * y + 60 * c) & 0xFF; }), o);
    Converted c;
    Convert(&c, {"--pyramid"}, doc, "out.tif");
    const std::string info = e2e::Run(c.dir, "tiffinfo " + e2e::Quote(c.png)).out;
    for (const char* want : {"Image Width: 300 Image Length: 200", "Image Width: 150 Image Length: 100",
                             "Image Width: 75 Image Length: 50", "Image Width: 37 Image Length: 25"})
        EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
    // Counts the images marked as reduced. The step ++at moves past the start of the last match,
    // without which find would return the same place for ever. Three are expected, because the
    // full image must not carry the mark.
    size_t reduced = 0;
    for (size_t at = 0; (at = info.find("reduced-resolution image", at)) != std::string::npos; ++at)
        ++reduced;
    EXPECT_EQ(reduced, 3u) << info;
    // The full image is the one a plain conversion writes.
    Converted png;
    Convert(&png, {}, doc);
    // Pillow opens a TIFF at its first image, so the full picture has to come first in the file;
    // the size in the answer confirms which one was compared.
    EXPECT_EQ(e2e::RunPython(c.dir, {Readers(), "pixels", png.png, c.png}).out, "same RGB 300x200\n");
    // Without --pyramid there is one image.
    Converted flat;
    Convert(&flat, {}, doc, "out.tif");
    EXPECT_EQ(e2e::Run(flat.dir, "tiffinfo " + e2e::Quote(flat.png)).out.find("reduced-resolution"), std::string::npos);
}

bool HavePdfinfo() { return std::system("command -v pdfinfo >/dev/null 2>&1") == 0; }

// Looks at a PDF's two places for metadata, the information dictionary through plain pdfinfo and
// the XMP stream through pdfinfo -meta, then at the repeatability of the bytes and at
// --no-metadata.
TEST(MetadataOutput, PdfInformationAndMetadataStreamAsPdfinfoSeesThem)
{
    if (!HavePdfinfo())
        GTEST_SKIP() << "needs poppler-utils";
    Converted c;
    Convert(&c, {}, fixture::MakeMetadataDocument(), "out.pdf");
    const std::string info = e2e::Run(c.dir, "pdfinfo " + e2e::Quote(c.png)).out;
    // The runs of spaces are pdfinfo's own column layout and part of the match. The document's
    // description becomes the Subject, its keywords are joined by "; ", and the application that
    // made it becomes the Creator.
    for (const char* want : {"Title:           Caf\xC3\xA9 \xE2\x82\xAC title", "Author:          Ann Author",
                             "Subject:         Boats in the harbour \xE2\x80\x94 dawn", "Keywords:        harbour; boats",
                             "Creator:         Scanner Suite \xC3\x85", "Metadata Stream: yes", "Pages:           1"})
        EXPECT_NE(info.find(want), std::string::npos) << "pdfinfo lacks " << want << "\n" << info;
    // No date of the run: the creation date cairo writes is blanked.
    EXPECT_EQ(info.find("CreationDate"), std::string::npos) << info;
    const std::string meta = e2e::Run(c.dir, "pdfinfo -meta " + e2e::Quote(c.png)).out;
    // XMP writes the f-number as a fraction: 28/5 is the 5.6 that Pillow reads from the PNG.
    for (const char* want : {"<dc:rights>", "\xC2\xA9 2001 Ann Author", "<exif:FNumber>28/5</exif:FNumber>",
                             "<fpx:filmBrand>Film Brand</fpx:filmBrand>", "<fpx:contentPeople>Ann; Bob \xF0\x9F\x98\x80"})
        EXPECT_NE(meta.find(want), std::string::npos) << "pdfinfo -meta lacks " << want;
    Converted again;
    Convert(&again, {}, fixture::MakeMetadataDocument(), "out.pdf");
    EXPECT_EQ(e2e::ReadBytes(c.png), e2e::ReadBytes(again.png));

    Converted bare;
    Convert(&bare, {"--no-metadata"}, fixture::MakeMetadataDocument(), "out.pdf");
    const std::string none = e2e::Run(bare.dir, "pdfinfo " + e2e::Quote(bare.png)).out;
    EXPECT_NE(none.find("Metadata Stream: no"), std::string::npos) << none;
    // The colon belongs to the label searched for, so other lines of pdfinfo that merely contain
    // such a word don't count.
    for (const char* absent : {"Title:", "Author:", "Subject:", "Keywords:", "Creator:"})
        EXPECT_EQ(none.find(absent), std::string::npos) << absent << "\n" << none;
}

TEST(MetadataOutput, SvgTitleDescAndXmpAsAnXmlParserSeesThem)
{
    Converted c;
    Convert(&c, {}, fixture::MakeMetadataDocument(), "out.svg");
    e2e::RunResult r = e2e::RunPython(c.dir, {Readers(), "svg", c.png});
    ASSERT_EQ(r.status, 0) << r.err;
    // The reader prints element names as {namespace}name, the usual notation of Python's XML
    // parsers, so the braces are part of the text to match.
    const std::string ns = std::string("{") + "urn:x-fpxconv:flashpix:1.0/" + "}";
    ExpectLines(Lines(r.out),
                {"title=Caf\xC3\xA9 \xE2\x82\xAC title", "desc=Boats in the harbour \xE2\x80\x94 dawn",
                 "xmp:{http://www.w3.org/1999/02/22-rdf-syntax-ns#}li=\xC2\xA9 2001 Ann Author", "xmp:{http://ns.adobe.com/tiff/1.0/}Make=Camera Maker",
                 "xmp:" + ns + "scanScannerMake=Scanner Maker", "xmp:" + ns + "originalMedium=Glass plate"},
                "the SVG");
    Converted bare;
    Convert(&bare, {"--no-metadata"}, fixture::MakeMetadataDocument(), "out.svg");
    // Without title, desc and XMP the reader has no line to print.
    EXPECT_EQ(e2e::RunPython(bare.dir, {Readers(), "svg", bare.png}).out, "");
}

// Converts a document with all groups and one stripped of nearly all in a single batch, and checks
// that the report lists for each what its output format and the options let through, not what the
// document holds.
TEST(MetadataOutput, BatchReportListsTheGroupsWritten)
{
    e2e::TempDir dir;
    const std::string rich = dir.File("rich.fpx"), plain = dir.File("plain.fpx");
    fixture::MetadataOptions none;
    // The switches turn off three groups; the remaining ones sit in extra nodes of the image and
    // of the root, which are cleared below. The summary group is still reported for this document
    // in a plain conversion.
    none.summary = none.profile = none.display = false;
    fixture::FpxSpec bare = fixture::MakeMetadataDocument(none);
    bare.images[0].extraNodes.clear();
    bare.extraRootNodes.clear();
    ASSERT_TRUE(fixture::WriteFpx(rich, fixture::MakeMetadataDocument()));
    ASSERT_TRUE(fixture::WriteFpx(plain, bare));
    struct Case { std::vector<std::string> args; const char* rich; const char* plain; };
    // Each list is compared as the text json.dumps prints, so the order of the groups counts. EMF
    // output carries none of them, even without an option that removes any.
    const Case kCases[] = {
        {{}, "[\"summary\", \"fileSource\", \"rights\", \"content\", \"camera\", \"capture\", \"digitalCamera\", "
             "\"film\", \"scan\", \"original\", \"colourProfile\", \"physicalSize\"]", "[\"summary\"]"},
        {{"--no-metadata"}, "[\"colourProfile\", \"physicalSize\"]", "[]"},
        {{"--no-metadata", "--no-profile"}, "[]", "[]"},
        {{"--format", "emf"}, "[]", "[]"},
    };
    for (const Case& k : kCases) {
        // All rounds share one output directory and one report path, so --overwrite is needed from
        // the second round on. Each round must also begin its report afresh, since exactly two
        // rows are expected every time.
        std::vector<std::string> args = {"--overwrite", "-o", dir.File("out"), "--report", dir.File("report.jsonl")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back(rich);
        args.push_back(plain);
        ASSERT_EQ(e2e::RunFpxconv(dir, args).status, 0);
        e2e::RunResult r = e2e::RunPython(dir, {"-c",
            "import json,sys\nfor l in open(sys.argv[1]): o=json.loads(l); print(o['input'].rsplit('/',1)[1], json.dumps(o['metadata']))",
            dir.File("report.jsonl")});
        // The rows must come in the order in which the inputs were given, rich before plain.
        EXPECT_EQ(r.out, std::string("rich.fpx ") + k.rich + "\nplain.fpx " + k.plain + "\n") << r.err;
    }
}

}  // namespace
