// The Windows filter as a Windows host sees it, run under Wine: the 32-bit
// test host (fpx_host.c) loads ir_fpx.flt from a folder of its own and runs
// script commands; the results are compared with this Linux build (fpxconv's
// metafile and PNG, in-process codes). Skipped when Wine or the Windows build
// (make windows) is absent.
#include "e2e/e2e_support.h"

#include <sys/file.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>

#include <ir_fpx.h>

namespace {

using e2e::Quote;
using e2e::Rgb;
using e2e::RunResult;
using e2e::TempDir;

// Each test writes a script for the Windows host, runs it under Wine with RunHost and picks the
// result lines by their first field with LinesOf. What they are compared with comes from this
// Linux build: LinuxReference runs fpxconv for metafile and pixels, and the entry points called in
// this process give codes and file information. A test starts with REQUIRE_WINE, which skips it or
// prepares the Wine prefix, and keeps its files in a temporary folder. The prefix is shared
// between tests, so those that change its profile or display setting undo it through guard
// objects.
std::string WindowsBuild() { return FPX_WINDOWS_BUILD_DIR; }
// The host lies one folder below the filter and the support library, so Windows' search of the
// program's own folder does not find the library there by chance.
std::string HostExe() { return WindowsBuild() + "/host/fpx_host.exe"; }
std::string Prefix() { return std::string(FPX_BINARY_DIR) + "/wine-prefix"; }

bool HaveWine() { return std::system("command -v wine >/dev/null 2>&1") == 0; }

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper function they would leave only the helper and the test would go on. The cheap checks come
// first, and the prefix is made only when there is something to run.
#define REQUIRE_WINE()                                                                              \
    do {                                                                                            \
        if (!HaveWine())                                                                            \
            GTEST_SKIP() << "wine is not installed (make test-windows installs it)";                \
        if (!e2e::FileExists(WindowsBuild() + "/ir_fpx.flt") || !e2e::FileExists(HostExe()))        \
            GTEST_SKIP() << "no Windows build in " << WindowsBuild() << " (make windows)";          \
        ASSERT_TRUE(PreparePrefix()) << "the Wine prefix cannot be set up in " << Prefix();        \
    } while (0)

// Ends in a space, so a command can follow directly. It silences Wine's debug output, disables
// mscoree and mshtml so that setting up a prefix does not offer to install their replacements, and
// empties DISPLAY so no X server is used.
std::string WineEnv()
{
    return "WINEPREFIX=" + Quote(Prefix()) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DISPLAY= ";
}

// The Wine prefix of this build folder, made once (under a lock: test
// programs may start side by side).
bool PreparePrefix()
{
    // The marker is made last, after wineboot and the wait for wineserver have both succeeded. A
    // setup that was cut short leaves no marker and is tried again.
    std::string marker = Prefix() + "/.fpx-ready";
    if (e2e::FileExists(marker))
        return true;
    // The lock file stands beside the prefix, not in it, because the prefix folder may not exist
    // yet.
    int lock = ::open((std::string(FPX_BINARY_DIR) + "/wine-prefix.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0)
        return false;
    ::flock(lock, LOCK_EX);
    // Looked at again under the lock: another test program may have finished the prefix while this
    // one waited.
    bool ok = e2e::FileExists(marker);
    if (!ok) {
        // wineserver -w waits until the prefix's Wine processes have ended, so the prefix is
        // complete on disk before it is marked ready. The time limits keep a hanging setup from
        // holding the lock for good.
        std::string command = WineEnv() + "timeout 300 wineboot -i >/dev/null 2>&1 && " + WineEnv() +
                              "timeout 60 wineserver -w && touch " + Quote(marker);
        ok = std::system(command.c_str()) == 0;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

// The Windows form of a Linux path (Wine's drive Z: is the root).
std::string WinPath(const std::string& path)
{
    // The path must be absolute: /tmp/a.fpx becomes Z:\tmp\a.fpx, while a relative one would get
    // no separator after the drive.
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string WindowsDirectory() { return Prefix() + "/drive_c/windows"; }

// A folder holding the filter and the support library, apart from the host.
std::string InstallFilter(const TempDir& dir, bool withSupport = true)
{
    // The answer is a Linux path, which RunHost converts. Files already in the folder stay, so a
    // second call without the support library does not take away a copy made by the first.
    std::string folder = dir.File("filter");
    std::string command = "mkdir -p " + Quote(folder) + " && cp " + Quote(WindowsBuild() + "/ir_fpx.flt") + " " +
                          Quote(folder) + (withSupport ? " && cp " + Quote(WindowsBuild() + "/zavpic32.dll") + " " +
                                                             Quote(folder)
                                                       : std::string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder + "/ir_fpx.flt";
}

// Runs the host on a script; answers its output lines.
std::vector<std::string> RunHost(const TempDir& dir, const std::string& filter, const std::vector<std::string>& script,
                                 const std::string& hostExe = HostExe(), int seconds = 240)
{
    // Files of the script, and the paths inside its lines, are the caller's business; only the
    // filter and the script path are converted to the Windows form here.
    std::string scriptPath = dir.File("script.txt");
    std::string text;
    for (const std::string& line : script)
        text += line + "\n";
    EXPECT_TRUE(e2e::WriteBytes(scriptPath, text));
    RunResult r = e2e::Run(dir,
                           "env " + WineEnv() + "wine " + Quote(hostExe) + " " + Quote(WinPath(filter)) + " " +
                               Quote(WinPath(scriptPath)),
                           seconds);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // The host writes stdout in text mode, so its lines end in carriage return and line feed.
        // Without this cut the last field of each line would not compare equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind with position 0 matches only at the start of the line, so the word elsewhere in a
        // line does no harm. The line is kept after the failure is recorded.
        EXPECT_NE(line.rfind("FAIL", 0), 0u) << line;
        lines.push_back(line);
    }
    // These are EXPECT checks, so the lines are returned even after a crash. Callers therefore
    // check how many lines they got before indexing them.
    EXPECT_FALSE(lines.empty() || lines.back() != "done") << "the host did not finish: " << r.out << r.err;
    return lines;
}

// An empty field at the end is lost: the line for string 13, whose text is empty, splits into
// string, 13 and 0, three fields instead of four. Readers of such lines test the size first.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        out.push_back(f);
    return out;
}

// Keeps the lines in the order of the script. The kind stays at index 0, so a command's first
// value is at index 1.
std::vector<std::vector<std::string>> LinesOf(const std::vector<std::string>& lines, const std::string& kind)
{
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : lines) {
        std::vector<std::string> f = Fields(line);
        if (!f.empty() && f[0] == kind)
            out.push_back(f);
    }
    return out;
}

// A binary PPM (P6 w h 255) as the host writes it.
bool ReadPpm(const std::string& path, Rgb* out)
{
    std::string bytes = e2e::ReadText(path);
    int w = 0, h = 0, max = 0, used = 0;
    // %n stores the characters read so far and is not counted in sscanf's result, hence the 3.
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255 || w <= 0 || h <= 0)
        return false;
    // One byte of white space separates header and pixels. For P6 200 140 255 the header takes 14
    // characters, so the pixels start at 15 and need 200 * 140 * 3 = 84000 bytes.
    size_t start = (size_t)used + 1, need = (size_t)w * h * 3;
    if (bytes.size() < start + need)
        return false;
    out->width = w;
    out->height = h;
    out->px.assign(bytes.begin() + (long)start, bytes.begin() + (long)(start + need));
    return true;
}

// Each byte passes through uint8_t first, since a plain char of 0x80 or more may be negative and
// its sign bits would spill over the higher bytes. The bytes 2C 01 00 00 give 300. The caller must
// have checked that four bytes exist at the offset.
int32_t Le32(const std::string& b, size_t at)
{
    return (int32_t)((uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
                     (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24);
}

// ---------------------------------------------------------------- fixtures

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

// The lambdas of the table capture nothing and so convert to a plain function pointer; a document
// is built only when a test calls make.
struct FixtureCase {
    const char* name;
    fixture::FpxSpec (*make)();
};

fixture::FpxSpec Plain(fixture::Layout layout, int channels, fixture::Compression compression, bool progressive)
{
    // With tiles of 64 pixels, 200 x 140 is no whole number of tiles either way (3 * 64 + 8 and 2
    // * 64 + 12), so the last column and row are partly filled. The channel count has to suit the
    // layout.
    fixture::PixelImage px = fixture::MakePixels(200, 140, channels, Pattern);
    fixture::ImageOptions o;
    o.layout = layout;
    o.compression = compression;
    o.jpeg.progressive = progressive;
    // The conversion is asked for only where JPEG tiles hold RGB; the other layouts and
    // compressions leave it off.
    o.jpeg.convertRgb = compression == fixture::Compression::Jpeg && layout == fixture::Layout::Rgb;
    return fixture::MakeDocument(px, o);
}

fixture::FpxSpec WithTransform(std::optional<std::array<float, 16>> affine, std::optional<std::array<float, 4>> region)
{
    // The picture is 100 x 70, and 100 / 70 = 1.4285715 is the shift in the mirrored entry's
    // matrix: it turns x into 1.4285715 - x, so the left edge lands on the right edge. Changing
    // this size means changing that number.
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, Pattern);
    fixture::FpxSpec doc = fixture::MakeDocument(px);
    fixture::TransformSpec t;
    t.affine = affine;
    t.region = region;
    // An argument left empty stays unset in the transform, so one helper serves both the turned
    // and the clipped cases.
    doc.transforms.push_back(t);
    return doc;
}

// The order counts: DisplayResolutions takes the quarter turn by its index, 9. The names count
// too, because they become file names and rgb_raw.fpx is opened again by name.
const FixtureCase kFixtures[] = {
    {"rgb_raw", [] { return Plain(fixture::Layout::Rgb, 3, fixture::Compression::Raw, false); }},
    {"rgb_jpeg", [] { return Plain(fixture::Layout::Rgb, 3, fixture::Compression::Jpeg, false); }},
    {"rgb_progressive", [] { return Plain(fixture::Layout::Rgb, 3, fixture::Compression::Jpeg, true); }},
    {"photoycc_jpeg", [] { return Plain(fixture::Layout::PhotoYcc, 3, fixture::Compression::Jpeg, false); }},
    {"mono_raw", [] { return Plain(fixture::Layout::Monochrome, 1, fixture::Compression::Raw, false); }},
    {"mono_progressive", [] { return Plain(fixture::Layout::Monochrome, 1, fixture::Compression::Jpeg, true); }},
    {"rgb_opacity", [] { return Plain(fixture::Layout::RgbOpacity, 4, fixture::Compression::Raw, false); }},
    {"photoycc_opacity_jpeg",
     [] { return Plain(fixture::Layout::PhotoYccOpacity, 4, fixture::Compression::Jpeg, false); }},
    {"single_colour", [] { return Plain(fixture::Layout::Rgb, 3, fixture::Compression::SingleColour, false); }},
    {"quarter_turn",
     [] { return WithTransform(std::array<float, 16>{0, -1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}); }},
    {"mirrored",
     [] { return WithTransform(std::array<float, 16>{-1, 0, 0, 1.4285715f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}); }},
    {"clipped", [] { return WithTransform({}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}); }},
    // Resampled by the recorder into one upright bitmap drawn through a clip
    // path along its pixels: the same bytes from the 32-bit build's
    // arithmetic, and the same pixels from GDI's playback.
    {"turned_30",
     [] {
         // 0.8660254 and 0.5 are the cosine and sine of 30 degrees.
         return WithTransform(
             std::array<float, 16>{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {});
     }},
    {"sheared",
     [] { return WithTransform(std::array<float, 16>{1, 0.4f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}); }},
};

// ---------------------------------------------------------------- comparisons

const char* const kMethods[] = {"gr-path", "gr-memory", "embedded", "cb", "file"};
// Indexed by the resolution number the host takes, so 0 is small and 2 is full. The value -1 must
// not reach this table; LinuxReference leaves the option out for it.
const char* const kResolutionNames[] = {"small", "middle", "full"};

struct Reference {
    std::string emf;   // fpxconv's metafile bytes
    Rgb png;           // fpxconv's PNG
};

// fpxconv's metafile and PNG of input at a resolution choice (-1: its default).
bool LinuxReference(const TempDir& dir, const std::string& input, int resolution, const std::string& stem,
                    Reference* out, const std::string& env = "")
{
    std::vector<std::string> args;
    if (resolution >= 0) {
        args.push_back("--resolution");
        args.push_back(kResolutionNames[resolution]);
    }
    // One run for each output, with the kind chosen by the file's extension; both get the same
    // resolution, so bytes and pixels describe the same picture.
    for (const char* ext : {".emf", ".png"}) {
        // env goes in front unquoted and so must be a whole command prefix with a space at its
        // end, such as the one DisplayResolutions passes.
        std::string command = env + Quote(e2e::Fpxconv()) + " --quiet";
        for (const std::string& a : args)
            command += " " + Quote(a);
        command += " " + Quote(input) + " " + Quote(dir.File(stem + ext));
        RunResult r = e2e::Run(dir, command);
        if (r.status != 0) {
            ADD_FAILURE() << "fpxconv " << input << ": exit " << r.status << " " << r.err;
            return false;
        }
    }
    out->emf = e2e::ReadText(dir.File(stem + ".emf"));
    return e2e::ReadPng(dir.File(stem + ".png"), &out->png);
}

// A resolution of -1 means no choice on both sides: the host leaves the option block alone and
// fpxconv gets no option.
struct Job {
    std::string label;
    std::string input;
    int resolution = -1;
};

// Imports every job through every entry point, and queries its file
// information, in one host run; compares each metafile with fpxconv's bytes,
// the host's playback with fpxconv's pixels, and the file information with
// this build's GetFileInfo.
void ImportAndCompare(const std::vector<Job>& jobs, bool comparePixels = true)
{
    TempDir dir;
    // An ASSERT leaves only this function and not the test that called it, so callers make this
    // their last step.
    ASSERT_TRUE(dir.ok());
    std::string filter = InstallFilter(dir);
    std::vector<std::string> script;
    std::vector<Reference> refs(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        // The references are made before Wine starts, so an input fpxconv cannot convert ends the
        // check early.
        ASSERT_TRUE(LinuxReference(dir, jobs[j].input, jobs[j].resolution, "ref" + std::to_string(j), &refs[j]))
            << jobs[j].label;
        // Each job adds five import lines, in the order of kMethods, and then one info line. The
        // reading below depends on this order.
        for (const char* method : kMethods) {
            std::string stem = dir.File("win" + std::to_string(j) + "_" + method);
            // Pixels are asked for only once for each job, through gr-path. The other methods must
            // give the same metafile bytes, so their playback would show nothing new.
            script.push_back(std::string("import\t") + method + "\t" + std::to_string(jobs[j].resolution) + "\t" +
                             WinPath(jobs[j].input) + "\t" + WinPath(stem + ".emf") + "\t" +
                             (comparePixels && std::strcmp(method, "gr-path") == 0 ? WinPath(stem + ".ppm") : "-"));
        }
        script.push_back("info\t" + WinPath(jobs[j].input));
    }
    std::vector<std::string> lines = RunHost(dir, filter, script);
    std::vector<std::vector<std::string>> imports = LinesOf(lines, "import"), infos = LinesOf(lines, "info");
    // The counts are checked first, so that a host that stopped early ends the check here instead
    // of leading to reads past the end.
    ASSERT_EQ(imports.size(), jobs.size() * std::size(kMethods));
    ASSERT_EQ(infos.size(), jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE(jobs[j].label);
        for (size_t m = 0; m < std::size(kMethods); ++m) {
            SCOPED_TRACE(kMethods[m]);
            const std::vector<std::string>& f = imports[j * std::size(kMethods) + m];
            ASSERT_EQ(f.size(), 5u);
            EXPECT_EQ(f[1], "0");
            EXPECT_EQ(f[4], "emf");
            std::string stem = dir.File("win" + std::to_string(j) + "_" + kMethods[m]);
            std::string emf = e2e::ReadText(stem + ".emf");
            EXPECT_EQ(emf.size(), refs[j].emf.size());
            // Compared inside EXPECT_TRUE, so a failure does not print two whole binary files; the
            // size check before it gives a first hint.
            EXPECT_TRUE(emf == refs[j].emf) << "the metafile differs from the Linux build's";
            if (comparePixels && m == 0) {
                Rgb played;
                ASSERT_TRUE(ReadPpm(stem + ".ppm", &played));
                EXPECT_EQ(e2e::FirstDifference(played, refs[j].png), "") << "PlayEnhMetaFile against fpxconv's PNG";
            }
        }
        FileInfoRecord record{};
        record.recordSize = sizeof record;
        // This is the Linux build's function, called in this process with the Linux path. Its code
        // is compared too, not presumed to be 0.
        int32_t code = GetFileInfo(jobs[j].input.c_str(), &record, 0, 0);
        EXPECT_EQ(infos[j][1], std::to_string(code));
        EXPECT_EQ(infos[j][2], std::to_string(record.imageWidth) + " " + std::to_string(record.imageHeight) + " " +
                                   std::to_string(record.bitsPerPixel));
        EXPECT_EQ(infos[j][3], std::to_string(record.validFlags));
    }
}

std::vector<std::string> RealSamples()
{
    // Samples that are not present are passed over; the calling test skips itself when none is
    // left.
    std::vector<std::string> out;
    for (const char* name : {"input_256", "input_bw", "input_grayscale", "input_jpeg", "input_truecolor",
                             "pillow_input_bw_fill", "pillow_input_bw_five_bands", "pillow_input_bw_one_band"})
        if (e2e::FileExists(e2e::Sample(name)))
            out.push_back(e2e::Sample(name));
    return out;
}

// ---------------------------------------------------------------- tests

TEST(WineHost, ExportsByNameAndOrdinalAndNothingElse)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    // The first support line is taken before any function of the filter has been called, which is
    // what makes it a check of the delay load. The exports command calls the version function, so
    // the second line may differ and is only counted.
    std::vector<std::string> lines = RunHost(dir, filter, {"support", "exports", "support"});
    std::vector<std::vector<std::string>> exports = LinesOf(lines, "exports");
    // The version in the expected line, 33554438, is 0x02000006.
    ASSERT_EQ(exports.size(), 1u);
    // No mismatch; twelve names; twelve used slots; the filter's version.
    EXPECT_EQ(exports[0], (std::vector<std::string>{"exports", "0", "12", "12", "33554438"}));
    // The name lines have a space and no tab after their first word, so LinesOf would not
    // recognise them; the prefix of five characters is cut off here.
    std::set<std::string> names;
    for (const std::string& line : lines)
        if (line.rfind("name ", 0) == 0)
            names.insert(line.substr(5));
    EXPECT_EQ(names, (std::set<std::string>{"CreateSetup", "DestroySetup", "EditSetup", "EscapeSetup", "GetFileInfo",
                                            "GetFilterInfo", "GetFilterPref", "ImportCB", "ImportEmbeddedGR",
                                            "ImportFile", "ImportGR", "ZAVGetFilterVersion"}));
    // Loading the filter loads no support library yet: it is delay-loaded.
    std::vector<std::vector<std::string>> support = LinesOf(lines, "support");
    ASSERT_EQ(support.size(), 2u);
    EXPECT_EQ(support[0][1], "(none)");
}

// The filter's imports: kernel32, user32, gdi32 and the C runtime (the C and
// C++ runtimes are linked in); zavpic32.dll by delay load. The support library
// exports every name of its .def, undecorated.
TEST(WineHost, ModulesImportOnlyTheSystemAndEachOther)
{
    REQUIRE_WINE();
    TempDir dir;
    for (const char* module : {"ir_fpx.flt", "zavpic32.dll"}) {
        SCOPED_TRACE(module);
        // Reads the module files directly with the cross compiler's objdump; no Windows code runs
        // in this test.
        RunResult r = e2e::Run(dir, "i686-w64-mingw32-objdump -p " + Quote(WindowsBuild() + "/" + module));
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> dlls;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find("DLL Name: ");
            // 10 is the length of the searched text, so what remains of the line is the library's
            // name.
            if (at != std::string::npos)
                dlls.insert(line.substr(at + 10));
        }
        const std::set<std::string> system = {"GDI32.dll", "KERNEL32.dll", "USER32.dll", "msvcrt.dll"};
        for (const std::string& dll : dlls)
            EXPECT_TRUE(system.count(dll)) << "imports " << dll;
        EXPECT_TRUE(dlls.count("KERNEL32.dll") && dlls.count("GDI32.dll") && dlls.count("msvcrt.dll"));
        if (std::string(module) == "ir_fpx.flt") {
            // A delay-loaded library is not among the ordinary imports, so the set above must not
            // hold it. That the filter refers to it at all is seen from its name in the file's
            // bytes.
            EXPECT_NE(e2e::ReadText(WindowsBuild() + "/ir_fpx.flt").find("zavpic32.dll"), std::string::npos);
        } else {
            // The 32-bit stdcall decoration adds an @ and the byte count of the arguments to a
            // name. A host that looks a function up by its plain name would not find such an
            // export.
            EXPECT_FALSE(std::regex_search(r.out, std::regex("\\] \\w+@\\d+"))) << "decorated export names";
            std::string def = e2e::ReadText(std::string(FPX_SOURCE_DIR) + "/support/zavpic32.def");
            std::istringstream defLines(def);
            int count = 0;
            for (std::string line; std::getline(defLines, line);) {
                size_t at = line.find('@');
                // Only lines indented by four spaces and holding an @ name an export; headings and
                // comments fall out.
                if (line.rfind("    ", 0) != 0 || at == std::string::npos)
                    continue;
                // The name runs from the indent to the first @ and nothing is trimmed, so the @
                // must follow the name directly: a line starting with four spaces and Name@8 gives
                // Name.
                std::string name = line.substr(4, at - 4);
                EXPECT_NE(r.out.find("] " + name + "\n"), std::string::npos) << name << " is not exported";
                ++count;
            }
            // The name table holds exactly the .def's names: nothing more is exported.
            const std::regex nameEntry("\\n\\s*\\[\\s*\\d+\\] \\w+(?=\\n)");
            // The pattern starts with a line break and only looks ahead to the next one. If it
            // consumed the closing break, the following entry would have no break to start with
            // and every second name would be missed.
            std::ptrdiff_t named =
                std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), nameEntry), std::sregex_iterator());
            // If the .def's layout changed and no line matched, the loop above would check
            // nothing; this lower bound makes that a failure.
            EXPECT_GT(count, 50);
            EXPECT_EQ(named, count);
        }
    }
}

TEST(WineHost, ResourcesThroughUser32)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    // 13 and 5118 lie just past the runs that hold text and are expected to come back empty, so a
    // string added by mistake shows.
    std::vector<std::string> lines =
        RunHost(dir, filter, {"resources\t0 1 2 3 4 5 6 7 8 9 10 11 12 5081 5117 13 5118"});
    std::map<std::string, std::string> version, strings;
    for (const auto& f : LinesOf(lines, "version"))
        version[f[1]] = f.size() > 2 ? f[2] : "";
    // An empty string loses its last field in the split, so a short line stands for empty text.
    for (const auto& f : LinesOf(lines, "string"))
        strings[f[1]] = f.size() > 3 ? f[3] : "";
    EXPECT_EQ(version["fixed"], "2.0.6.0");
    EXPECT_EQ(version["FileDescription"], "FPX Graphic Import Filter");
    EXPECT_EQ(version["FileVersion"], "2.00.06");
    EXPECT_EQ(version["FilterDefinitions"], "FlashPix Format,0,.FPX");
    // The whole map is compared, so a missing line fails as well as a wrong text.
    const std::map<std::string, std::string> want = {
        {"0", "~Defaults"}, {"1", "~Mode"},    {"2", "~Header"},         {"3", "~Default Mode"},
        {"4", "Driver"},    {"5", "ColorTableSource"}, {"6", "DefaultFileSpec"}, {"7", "Font"},
        {"8", "Color"},     {"9", "FILE"},     {"10", "PROFILE"},        {"11", "Color Mode"},
        {"12", "ZAVWMF"},   {"5081", "Resolution"},    {"5117", "FPX Import"},   {"13", ""},
        {"5118", ""}};
    EXPECT_EQ(strings, want);
}

TEST(WineHost, DemoSampleEveryEntryPointAndResolution)
{
    REQUIRE_WINE();
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    std::vector<Job> jobs;
    // Four jobs through five methods give 20 imports in one host process, so an import that left
    // bad state behind would also show in the ones after it.
    for (int resolution : {-1, 0, 1, 2})
        jobs.push_back({"sample.fpx resolution " + std::to_string(resolution), demo, resolution});
    ImportAndCompare(jobs);
}

TEST(WineHost, RealSamplesEveryEntryPoint)
{
    REQUIRE_WINE();
    std::vector<std::string> samples = RealSamples();
    if (samples.empty())
        GTEST_SKIP() << "no real samples in " << e2e::SamplesDir();
    std::vector<Job> jobs;
    for (const std::string& s : samples)
        jobs.push_back({s, s, -1});
    ImportAndCompare(jobs);
}

TEST(WineHost, FixturesEveryEntryPointAndResolution)
{
    REQUIRE_WINE();
    // Holds the input files and has to live until ImportAndCompare returns; that function keeps
    // its outputs in a folder of its own.
    TempDir fixtures;
    std::vector<Job> jobs;
    // Fourteen fixtures and the three extra resolutions below make 17 jobs, or 85 imports.
    for (const FixtureCase& k : kFixtures) {
        std::string path = fixtures.File(std::string(k.name) + ".fpx");
        ASSERT_TRUE(fixture::WriteFpx(path, k.make())) << k.name;
        jobs.push_back({k.name, path, -1});
    }
    // Each stored resolution of one document (200 x 140: three of them).
    for (int resolution : {0, 1, 2})
        jobs.push_back({"rgb_raw resolution " + std::to_string(resolution), fixtures.File("rgb_raw.fpx"), resolution});
    ImportAndCompare(jobs);
}

// This build's code for a file through ImportGR with GetFilterInfo's block,
// as the host's "gr-path" runs it.
int32_t LinuxImportCode(const std::string& path)
{
    HGLOBAL block = 0;
    // No choice is set in the block, which matches the -1 the scripts pass to the host.
    GetFilterInfo(2, nullptr, &block, nullptr);
    SourceSpec source{};
    std::snprintf(source.path, sizeof source.path, "%s", path.c_str());
    PictureResult result{};
    int32_t code = ImportGR(0, &source, &result, block);
    // On a refusal there is no picture to delete, but the option block has to be released either
    // way.
    if (result.picture)
        DeleteEnhMetaFile(result.picture);
    FreeOptionBlock(block);
    return code;
}

TEST(WineHost, RefusedFilesGiveTheLinuxCodes)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    fixture::PixelImage px = fixture::MakePixels(100, 70, 3, Pattern);
    struct Refused {
        const char* name;
        fixture::Bytes bytes;
    };
    std::vector<Refused> cases;
    std::string text = "no compound file here";
    cases.push_back({"not_compound", fixture::Bytes(text.begin(), text.end())});
    // A file of no bytes also tries the host's memory method, which then passes a block of one
    // byte.
    cases.push_back({"empty", {}});
    {
        // Each case starts from a fresh valid document and breaks one thing, so the code belongs
        // to that damage alone.
        fixture::FpxSpec doc = fixture::MakeDocument(px);
        doc.summary.present = false;
        cases.push_back({"no_summary", fixture::BuildFpx(doc)});
    }
    {
        fixture::FpxSpec doc = fixture::MakeDocument(px);
        // The resolution keeps its other data and loses only the stream that holds the tiles.
        doc.images[0].resolutions.back().dataStream = false;
        cases.push_back({"no_tile_data", fixture::BuildFpx(doc)});
    }
    {
        fixture::ImageOptions o;
        o.compression = fixture::Compression::Jpeg;
        fixture::FpxSpec doc = fixture::MakeDocument(px, o);
        doc.images[0].tableSetCount = 0xFFFFFFFFu;   // a table-set count no file can hold
        cases.push_back({"bad_table_set_count", fixture::BuildFpx(doc)});
    }
    std::vector<std::string> script;
    std::vector<int32_t> want;
    for (const Refused& c : cases) {
        std::string path = dir.File(std::string(c.name) + ".fpx");
        ASSERT_TRUE(e2e::WriteBytes(path, std::string(c.bytes.begin(), c.bytes.end())));
        want.push_back(LinuxImportCode(path));
        // The Linux build must refuse the file too; otherwise both sides could agree on success
        // and the test would not try a refusal.
        EXPECT_NE(want.back(), 0) << c.name;
        // All lines name the same output file, since a refused import writes none.
        for (const char* method : kMethods)
            script.push_back(std::string("import\t") + method + "\t-1\t" + WinPath(path) + "\t" +
                             WinPath(dir.File("x.emf")) + "\t-");
    }
    std::vector<std::vector<std::string>> imports = LinesOf(RunHost(dir, filter, script), "import");
    ASSERT_EQ(imports.size(), cases.size() * std::size(kMethods));
    for (size_t i = 0; i < cases.size(); ++i)
        for (size_t m = 0; m < std::size(kMethods); ++m) {
            const std::vector<std::string>& f = imports[i * std::size(kMethods) + m];
            EXPECT_EQ(f[1], std::to_string(want[i])) << cases[i].name << " " << kMethods[m];
            EXPECT_EQ(f[4], "none") << cases[i].name << " " << kMethods[m];
        }
}

// Mutated copies of the fuzz corpus through the Windows filter: each import
// ends as the Linux build's does (the same code, a picture exactly on
// success) and the host runs to its end. FPX_SWEEP_FILES sets how many.
TEST(WineHost, MutatedFilesGiveTheLinuxCodes)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    const std::vector<fixture::Bytes> seeds = fixture::ReadFolder(FPX_SOURCE_DIR "/fuzz/corpus/import");
    ASSERT_FALSE(seeds.empty());
    const char* given = std::getenv("FPX_SWEEP_FILES");
    // A missing, non-numeric or non-positive value gives 150 files.
    const int files = given && std::atoi(given) > 0 ? std::atoi(given) : 150;
    std::vector<std::string> script;
    std::vector<int32_t> want;
    for (int i = 0; i < files; ++i) {
        // i picks the seed file in turn and is also the mutation's number: with 4 seeds, file 5
        // comes from seed 1 with number 5. The number in a failure message therefore tells how its
        // input was made.
        fixture::Bytes bytes = fixture::Mutate(seeds[(size_t)i % seeds.size()], (uint32_t)i);
        std::string path = dir.File("m" + std::to_string(i) + ".fpx");
        ASSERT_TRUE(e2e::WriteBytes(path, std::string(bytes.begin(), bytes.end())));
        want.push_back(LinuxImportCode(path));
        // Only the memory method is used here, one import for each file. The output name is shared
        // because only codes and kinds are compared.
        script.push_back("import\tgr-memory\t-1\t" + WinPath(path) + "\t" + WinPath(dir.File("x.emf")) + "\t-");
    }
    std::vector<std::vector<std::string>> imports = LinesOf(RunHost(dir, filter, script), "import");
    ASSERT_EQ(imports.size(), (size_t)files);
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(imports[(size_t)i][1], std::to_string(want[(size_t)i])) << "mutation " << i;
        EXPECT_EQ(imports[(size_t)i][4], want[(size_t)i] == 0 ? "emf" : "none") << "mutation " << i;
    }
}

// Removes a file when it goes (the Windows directory's profile is shared).
struct FileGuard {
    // Removing a file that is already gone only returns an error, which is ignored, so a test may
    // delete the file earlier itself.
    std::string path;
    ~FileGuard() { std::remove(path.c_str()); }
};

// A profile beside the filter is found, and one in the Windows directory
// when there is none beside it; each picks its resolution.
TEST(WineHost, ProfilesBesideTheFilterAndInTheWindowsDirectory)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    Reference byResolution[3];
    for (int r = 0; r < 3; ++r)
        ASSERT_TRUE(LinuxReference(dir, demo, r, "ref" + std::to_string(r), &byResolution[r]));
    // The first section names the section to use, and that one holds the resolution, so the filter
    // must follow both steps to reach the number.
    auto profile = [](int resolution) {
        return "[ir_fpx]\r\n~Mode=Color Mode\r\n[Color Mode]\r\nDriver=ZAVWMF\r\nResolution=" +
               std::to_string(resolution) + "\r\n";
    };
    // Each call starts a new host process, so a profile read by an earlier run cannot be
    // remembered. The -1 leaves the choice to the profile.
    auto importDemo = [&](const std::string& tag) {
        std::string emf = dir.File(tag + ".emf");
        std::vector<std::vector<std::string>> imports = LinesOf(
            RunHost(dir, filter, {"import\tgr-path\t-1\t" + WinPath(demo) + "\t" + WinPath(emf) + "\t-"}), "import");
        EXPECT_EQ(imports.size(), 1u);
        return e2e::ReadText(emf);
    };
    // Both guards exist before a profile is written, so an ASSERT that ends the test early still
    // cleans up. The one in the Windows directory would otherwise change the imports of other
    // tests.
    FileGuard beside{dir.File("filter/ir_fpx.INI")};
    FileGuard windows{WindowsDirectory() + "/ir_fpx.INI"};
    // A file left by a run that was killed would spoil the first import, which must see no
    // profile.
    std::remove(windows.path.c_str());

    EXPECT_TRUE(importDemo("none") == byResolution[2].emf) << "without a profile: full size";
    ASSERT_TRUE(e2e::WriteBytes(beside.path, profile(0)));
    // Both profiles are present with different numbers, 0 and 1, so the metafile shows which of
    // the two was read.
    ASSERT_TRUE(e2e::WriteBytes(windows.path, profile(1)));
    EXPECT_TRUE(importDemo("beside") == byResolution[0].emf) << "the profile beside the filter comes first";
    // With this one gone the same pair of files tests the fallback: only the number 1 in the
    // Windows directory is left.
    std::remove(beside.path.c_str());
    EXPECT_TRUE(importDemo("windows") == byResolution[1].emf) << "the profile in the Windows directory";
}

// FreeLibrary and LoadLibrary again: the filter works as the first time.
TEST(WineHost, UnloadAndLoadAgain)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    Reference ref;
    ASSERT_TRUE(LinuxReference(dir, demo, -1, "ref", &ref));
    std::vector<std::string> script;
    // Three rounds with a reload before the second and third, hence two reload lines. Each round
    // imports through ImportGR and through ImportFile, whose monitor functions the host looks up
    // afresh after a reload.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            script.push_back("reload");
        script.push_back("import\tgr-path\t-1\t" + WinPath(demo) + "\t" + WinPath(dir.File(std::to_string(i) + ".emf")) +
                         "\t-");
        script.push_back("import\tfile\t-1\t" + WinPath(demo) + "\t" + WinPath(dir.File(std::to_string(i) + "f.emf")) +
                         "\t-");
    }
    std::vector<std::string> lines = RunHost(dir, filter, script);
    EXPECT_EQ(LinesOf(lines, "reload").size(), 2u);
    for (const auto& f : LinesOf(lines, "reload"))
        EXPECT_EQ(f[1], "1");
    for (int i = 0; i < 3; ++i) {
        // Each round writes to files of its own, so a round that wrote nothing cannot pass on the
        // output of an earlier one.
        EXPECT_TRUE(e2e::ReadText(dir.File(std::to_string(i) + ".emf")) == ref.emf) << i;
        EXPECT_TRUE(e2e::ReadText(dir.File(std::to_string(i) + "f.emf")) == ref.emf) << i;
    }
}

// The support library is taken from beside the filter; with none there, a
// host's own copy (beside the host program) serves.
TEST(WineHost, SupportLibraryBesideTheFilterOrTheHost)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    std::string import = "import\tgr-path\t-1\t" + WinPath(demo) + "\t" + WinPath(dir.File("a.emf")) + "\t-";
    {
        std::string filter = InstallFilter(dir);
        // The import comes first because the library is loaded only when the filter first needs
        // it.
        std::vector<std::string> lines = RunHost(dir, filter, {import, "support"});
        ASSERT_EQ(LinesOf(lines, "support").size(), 1u);
        // The full path is compared, not just the name: a copy found elsewhere would import just
        // as well.
        EXPECT_EQ(LinesOf(lines, "support")[0][1], WinPath(dir.File("filter/zavpic32.dll")));
        EXPECT_EQ(LinesOf(lines, "import")[0][1], "0");
    }
    std::string hostDir = dir.File("host");
    // The old filter folder is removed first, since InstallFilter only adds files and its copy of
    // the library would still be found. The host is copied next to the library because Windows
    // searches the folder of the running program.
    ASSERT_EQ(std::system(("rm -rf " + Quote(dir.File("filter")) + " && mkdir -p " + Quote(hostDir) + " && cp " +
                           Quote(HostExe()) + " " + Quote(WindowsBuild() + "/zavpic32.dll") + " " + Quote(hostDir))
                              .c_str()),
              0);
    std::string filter = InstallFilter(dir, false);
    std::vector<std::string> lines = RunHost(dir, filter, {import, "support"}, hostDir + "/fpx_host.exe");
    ASSERT_EQ(LinesOf(lines, "support").size(), 1u);
    EXPECT_EQ(LinesOf(lines, "support")[0][1], WinPath(hostDir + "/zavpic32.dll"));
    EXPECT_EQ(LinesOf(lines, "import")[0][1], "0");
}

// With no support library beside the filter, beside the host or on the
// search path, the filter refuses to load (its entry point fails, error 1114)
// instead of loading and faulting in the delay-load helper at its first call.
TEST(WineHost, NoSupportLibraryAnywhereRefusesTheLoad)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string hostDir = dir.File("host");
    ASSERT_EQ(std::system(("mkdir -p " + Quote(hostDir) + " && cp " + Quote(HostExe()) + " " + Quote(hostDir)).c_str()),
              0);
    std::string filter = InstallFilter(dir, false);
    // RunHost is not used here, because it expects status 0 and a closing done, and this host must
    // stop before its first command.
    ASSERT_TRUE(e2e::WriteBytes(dir.File("script.txt"), "support\n"));
    // Run from the host's folder, so the current folder of the search holds no copy either.
    RunResult r = e2e::Run(dir, "env -C " + Quote(hostDir) + " " + WineEnv() + "wine " +
                                    Quote(hostDir + "/fpx_host.exe") + " " + Quote(WinPath(filter)) + " " +
                                    Quote(WinPath(dir.File("script.txt"))),
                           240);
    // 1 is the status main gives when LoadFilter fails, as opposed to 2 for bad arguments or an
    // unreadable script.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("FAIL LoadLibrary"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error 1114"), std::string::npos) << r.out;
    // A crash could also end the process with an error, so Wine's message for one must be absent.
    EXPECT_EQ(r.err.find("Unhandled exception"), std::string::npos) << r.err;
}

// Sets the display's pixels per inch of the Wine prefix (what a user sets in
// the display settings); back to 96 when it goes.
bool SetWineDpi(int dpi)
{
    // /f overwrites the old value without asking, which would otherwise wait for an answer. The
    // display setting is read by programs started afterwards, so it must be made before RunHost.
    std::string command = WineEnv() + "timeout 60 wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " +
                          std::to_string(dpi) + " /f >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The destructor runs when the scope is left early by a failed ASSERT too, so later tests find 96
// again. Whether setting it worked is kept in ok, since a constructor has no result.
struct WineDpi {
    explicit WineDpi(int dpi) { ok = SetWineDpi(dpi); }
    ~WineDpi() { SetWineDpi(96); }
    bool ok = false;
};

// At 96, 120 and 144 pixels per inch the filter under Windows makes the
// metafile the Linux build makes at the same setting, its frame and reference
// device follow the display, so the picture plays back at its size (one image
// pixel on one display pixel), and the playback is fpxconv's.
TEST(WineHost, DisplayResolutions)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    std::string turned = dir.File("quarter_turn.fpx");
    // Index 9 is the quarter_turn entry of the table.
    ASSERT_TRUE(fixture::WriteFpx(turned, kFixtures[9].make()));
    for (int dpi : {96, 120, 144}) {
        SCOPED_TRACE(dpi);
        // Lives for one round of the loop, so the prefix goes back to 96 before the next value is
        // set.
        WineDpi setting(dpi);
        ASSERT_TRUE(setting.ok);
        const std::string inputs[2] = {demo, turned};
        std::vector<std::string> script = {"dpi"};
        Reference refs[2];
        for (int i = 0; i < 2; ++i) {
            // fpxconv has no display to ask, so the setting goes in by the environment; the space
            // at the end separates it from the command.
            ASSERT_TRUE(LinuxReference(dir, inputs[i], -1, "ref" + std::to_string(i), &refs[i],
                                       "env FPX_DISPLAY_DPI=" + std::to_string(dpi) + " "));
            script.push_back("import\tgr-path\t-1\t" + WinPath(inputs[i]) + "\t" +
                             WinPath(dir.File("win" + std::to_string(i) + ".emf")) + "\t" +
                             WinPath(dir.File("win" + std::to_string(i) + ".ppm")));
        }
        std::vector<std::string> lines = RunHost(dir, filter, script);
        std::vector<std::vector<std::string>> dpis = LinesOf(lines, "dpi"), imports = LinesOf(lines, "import");
        ASSERT_EQ(dpis.size(), 1u);
        EXPECT_EQ(dpis[0][1], std::to_string(dpi)) << "the prefix's setting reaches LOGPIXELSX";
        ASSERT_EQ(imports.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(inputs[i]);
            EXPECT_EQ(imports[(size_t)i][1], "0");
            EXPECT_EQ(imports[(size_t)i][3], std::to_string(dpi)) << "units per inch";
            std::string emf = e2e::ReadText(dir.File("win" + std::to_string(i) + ".emf"));
            // 108 bytes is the full size of an ENHMETAHEADER, and the fields read below lie within
            // it.
            ASSERT_GE(emf.size(), 108u);
            EXPECT_TRUE(emf == refs[i].emf) << "the metafile differs from the Linux build's at this DPI";
            // The bounds at offsets 8 to 20 are in pixels and include the last one, hence the 1
            // added. The frame at offsets 24 to 36 is in hundredths of a millimetre and its plain
            // difference is the size.
            int32_t width = Le32(emf, 16) - Le32(emf, 8) + 1, height = Le32(emf, 20) - Le32(emf, 12) + 1;
            int32_t frameWidth = Le32(emf, 32) - Le32(emf, 24), frameHeight = Le32(emf, 36) - Le32(emf, 28);
            // The reference device is 20 x 15 inches, which is 508 x 381 mm, so its pixels follow
            // the setting and its millimetres stay: at 96 it is 1920 x 1440.
            EXPECT_EQ(Le32(emf, 72), 20 * dpi);
            EXPECT_EQ(Le32(emf, 76), 15 * dpi);
            EXPECT_EQ(Le32(emf, 80), 508);
            EXPECT_EQ(Le32(emf, 84), 381);
            // The frame at this display's resolution is the picture's pixels.
            EXPECT_EQ(std::lround(frameWidth * dpi / 2540.0), width);
            // An inch is 2540 hundredths of a millimetre. At 96 pixels per inch 140 pixels are
            // about 3704 units, and 3704 * 96 / 2540 rounds back to 140.
            EXPECT_EQ(std::lround(frameHeight * dpi / 2540.0), height);
            // So is the size the reference device gives the bounds.
            EXPECT_NEAR(width * 50800.0 / Le32(emf, 72), frameWidth, 1.0);
            // 38100 is the device's 381 mm in hundredths. The frame is stored in whole units, so
            // one unit of difference is allowed.
            EXPECT_NEAR(height * 38100.0 / Le32(emf, 76), frameHeight, 1.0);
            Rgb played;
            ASSERT_TRUE(ReadPpm(dir.File("win" + std::to_string(i) + ".ppm"), &played));
            EXPECT_EQ(e2e::FirstDifference(played, refs[i].png), "");
        }
    }
}

// A document of one single-colour resolution of width x height: small on
// disk, as large as asked in the picture.
fixture::FpxSpec UniformDocument(int width, int height)
{
    // The tile has one colour, 60, 110 and 160 in its three channels, so the same tile fits at
    // every place of a larger picture.
    fixture::PixelImage tile = fixture::MakePixels(64, 64, 3, [](int, int, int c) { return 60 + 50 * c; });
    fixture::ImageOptions o;
    o.compression = fixture::Compression::SingleColour;
    o.resolutions = 1;
    fixture::FpxSpec doc = fixture::MakeDocument(tile, o);
    fixture::ResolutionSpec& r = doc.images[0].resolutions[0];
    // A copy, not a reference, because assign below replaces the elements of the vector it comes
    // from.
    fixture::TileSpec one = r.tiles[0];
    r.width = width;
    r.height = height;
    // Counts are rounded up to whole tiles: 9000 gives (9000 + 63) / 64 = 141 each way, 19881
    // tiles in all.
    r.tiles.assign((size_t)((width + 63) / 64) * ((height + 63) / 64), one);
    return doc;
}

// A 32-bit process holds a metafile of at most 256 MiB (the recorder's bytes
// and gdi32's copy of them must fit its address space): a picture of 9000 x
// 9000 colour pixels (243 MB) is made, one of 9500 x 9500 (271 MB) is refused
// with 27 and the process goes on importing.
TEST(WineHost, PicturesBeyondA32BitProcessAreRefusedWith27)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    std::string fits = dir.File("fits.fpx"), beyond = dir.File("beyond.fpx");
    ASSERT_TRUE(fixture::WriteFpx(fits, UniformDocument(9000, 9000)));
    ASSERT_TRUE(fixture::WriteFpx(beyond, UniformDocument(9500, 9500)));
    std::string demo = std::string(FPX_SOURCE_DIR) + "/data/sample.fpx";
    // The refused pictures come first, so the large import after them also shows that their memory
    // was given back, and the demo at the end shows the process still works.
    std::vector<std::string> lines = RunHost(
        dir, filter,
        {"import\tgr-path\t-1\t" + WinPath(beyond) + "\t" + WinPath(dir.File("beyond.emf")) + "\t-",
         "import\tfile\t-1\t" + WinPath(beyond) + "\t" + WinPath(dir.File("beyond.emf")) + "\t-",
         "import\tgr-path\t-1\t" + WinPath(fits) + "\t" + WinPath(dir.File("fits.emf")) + "\t-",
         "import\tgr-path\t-1\t" + WinPath(demo) + "\t" + WinPath(dir.File("demo.emf")) + "\t-"});
    std::vector<std::vector<std::string>> imports = LinesOf(lines, "import");
    ASSERT_EQ(imports.size(), 4u);
    EXPECT_EQ(imports[0][1], "27");
    EXPECT_EQ(imports[0][4], "none");
    EXPECT_EQ(imports[1][1], "27");
    EXPECT_EQ(imports[2][1], "0");
    // The right and bottom of the result lie one past the last pixel, unlike the metafile's own
    // bounds, which include it.
    EXPECT_EQ(imports[2][2], "0 0 9000 9000");
    EXPECT_EQ(imports[3][1], "0");
    std::remove(dir.File("fits.emf").c_str());
}

// GDI's playback at half and twice the picture's size (Wine stretches
// bitmaps by dropping or repeating pixels whatever the stretch mode): each
// image is one bitmap, so no gap opens inside a picture of one colour,
// upright, turned or sheared.
TEST(WineHost, ScaledPlaybackLeavesNoGaps)
{
    REQUIRE_WINE();
    TempDir dir;
    std::string filter = InstallFilter(dir);
    const uint8_t colour[3] = {70, 150, 210};
    struct Shape {
        const char* name;
        int width, height;
        std::optional<std::array<float, 16>> affine;
    };
    // The turned and sheared pictures are smaller than the upright one, but their bounds grow with
    // the transform, so the play sizes are taken from each metafile and not from this table.
    const Shape shapes[] = {
        {"upright", 700, 500, {}},
        {"turned_30", 400, 300, std::array<float, 16>{0.8660254f, -0.5f, 0, 0, 0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"sheared", 400, 300, std::array<float, 16>{1, 0.4f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    std::vector<std::string> script, outputs;
    for (const Shape& s : shapes) {
        fixture::PixelImage px = fixture::MakePixels(s.width, s.height, 3, [&](int, int, int c) { return colour[c]; });
        fixture::FpxSpec doc = fixture::MakeDocument(px);
        if (s.affine) {
            fixture::TransformSpec t;
            t.affine = s.affine;
            doc.transforms.push_back(t);
        }
        std::string fpx = dir.File(std::string(s.name) + ".fpx"), emf = dir.File(std::string(s.name) + ".emf");
        ASSERT_TRUE(fixture::WriteFpx(fpx, doc));
        // The metafiles come from the Linux build, so this test is about GDI's playback alone; the
        // filter is loaded only because the host does that first.
        RunResult r = e2e::RunFpxconv(dir, {fpx, emf});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = e2e::ReadText(emf);
        ASSERT_GE(bytes.size(), 108u);
        const int w = Le32(bytes, 16) - Le32(bytes, 8) + 1, h = Le32(bytes, 20) - Le32(bytes, 12) + 1;
        // The cast drops fractions: 700 x 500 is played at 350 x 250 and at 1400 x 1000, and an
        // odd width of 501 would be played at 250.
        for (double scale : {0.5, 2.0}) {
            std::string ppm = dir.File(std::string(s.name) + (scale < 1 ? "_half" : "_2x") + ".ppm");
            script.push_back("play\t" + WinPath(emf) + "\t" + std::to_string((int)(w * scale)) + "\t" +
                             std::to_string((int)(h * scale)) + "\t" + WinPath(ppm));
            // Filled in step with the script, so the result line and the pixel file with the same
            // index belong together.
            outputs.push_back(ppm);
        }
    }
    std::vector<std::vector<std::string>> played = LinesOf(RunHost(dir, filter, script), "play");
    ASSERT_EQ(played.size(), outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i]);
        EXPECT_EQ(played[i][1], "1");
        Rgb page;
        ASSERT_TRUE(ReadPpm(outputs[i], &page));
        // Guards the seam count: a page that came out tiny could have no seams simply for want of
        // pixels. The smallest width expected here is well above 100.
        EXPECT_GT(page.width, 100);
        EXPECT_EQ(e2e::SeamPixels(page, colour, 2, 10), 0);
    }
}

}  // namespace
