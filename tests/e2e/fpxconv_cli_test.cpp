// fpxconv's command line as users meet it: short and long options, values
// after "=" or attached, "--", standard input and output, batches with -o and
// -j, messages without internal codes unless -v, exit statuses, signals at any
// point (SIGHUP too, a second Ctrl-C, how fast), the progress bar on a
// terminal, and the manual page and completion covering every option.
#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

extern char** environ;

namespace {

int Pattern(int x, int y, int c) { return (x * 5 + y * 3 + c * 80) & 0xFF; }

fixture::FpxSpec Document(int width = 300, int height = 200, int resolutions = 4)
{
    fixture::ImageOptions o;
    o.resolutions = resolutions;
    return fixture::MakeDocument(fixture::MakePixels(width, height, 3, Pattern), o);
}

std::string Command(const std::vector<std::string>& args) { return e2e::FpxconvCommand(args); }

e2e::RunResult RunIn(const e2e::TempDir& dir, const std::vector<std::string>& args, const std::string& input = "")
{
    return e2e::RunFpxconvIn(dir, args, input);
}

int PngWidth(const std::string& path)
{
    e2e::Rgb png;
    return e2e::ReadPng(path, &png) ? png.width : -1;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;   // "IN" the document, "OUT" out.png, "OUTDAT" out.dat
    int status;
    int width;              // of out.png / out.dat when status is 0 (0: no check)
    const char* message;    // in standard error (null: it is empty), or in standard output for --json
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

const OptionCase kOptionCases[] = {
    {"plain", {"IN", "OUT"}, 0, 300, nullptr},
    {"grouped_flags", {"-qv", "IN", "OUT"}, 0, 300,
     "in.fpx: written to out.png, 300 x 200 pixels, stored resolution 3"},
    {"resolution_equals", {"--resolution=small", "IN", "OUT"}, 0, 37, nullptr},
    {"resolution_middle", {"--resolution", "middle", "IN", "OUT"}, 0, 75, nullptr},
    {"resolution_index", {"--resolution", "2", "IN", "OUT"}, 0, 150, nullptr},
    {"resolution_index_0", {"--resolution=0", "IN", "OUT"}, 0, 37, nullptr},
    {"resolution_index_past_last", {"--resolution=9", "IN", "OUT"}, 0, 300, nullptr},
    {"resolution_word", {"--resolution", "huge", "IN", "OUT"}, 2, 0,
     "--resolution takes small, middle, full or an index"},
    // -r once chose the resolution; that spelling is refused, not read as files.
    {"r_is_recursive", {"-r", "middle", "IN", "OUT"}, 2, 0,
     "-r is --recursive; the stored resolution is chosen with --resolution middle"},
    {"r_attached_is_recursive", {"-rsmall", "IN", "OUT"}, 2, 0, "--resolution small"},
    {"size_longer_side", {"--size", "100", "IN", "OUT"}, 0, 100, nullptr},
    {"size_past_full", {"--size", "1000", "IN", "OUT"}, 0, 300, nullptr},
    {"size_0", {"--size", "0", "IN", "OUT"}, 2, 0, "--size takes a number from 1"},
    {"output_is_a_folder", {"IN", "."}, 2, 0, ". is a folder: write into it with -o ."},
    {"json_with_out_dir", {"--json", "-o", "out", "IN"}, 2, 0, "--json describes files and converts nothing; -o"},
    {"overwrite_and_skip", {"--overwrite", "--skip-existing", "-o", "out", "IN"}, 2, 0, "exclude each other"},
    {"recursive_needs_out_dir", {"-r", "IN"}, 2, 0, "-r needs -o DIR"},
    {"options_after_files", {"IN", "OUT", "--resolution", "small"}, 0, 37, nullptr},
    {"dash_dash_ends_options", {"--", "-dash.fpx", "OUT"}, 0, 300, nullptr},
    {"format_overrides_name", {"--format=png", "IN", "OUTDAT"}, 0, 300, nullptr},
    {"threads_and_strict", {"--threads", "2", "--strict", "--png-level", "0", "IN", "OUT"}, 0, 300, nullptr},
    {"json_alone_is_info", {"--json", "IN"}, 0, 0, "\"width\": 300"},
    {"mode_without_profile", {"--mode", "Small", "IN", "OUT"}, 2, 0, "--mode needs --profile"},
    {"bare_profile_missing", {"--profile", "nowhere.ini", "IN", "OUT"}, 1, 0, "nowhere.ini: no such profile"},
    {"png_level_10", {"--png-level=10", "IN", "OUT"}, 2, 0, "--png-level takes a number from 0 to 9"},
    {"jobs_0", {"-j0", "IN", "OUT"}, 2, 0, "-j takes a number"},
    {"threads_0", {"--threads=0", "IN", "OUT"}, 2, 0, "--threads takes a number"},
    {"format_bmp", {"--format", "bmp", "IN", "OUT"}, 2, 0, "--format takes png, pdf, svg, emf or tiff"},
    {"unknown_long", {"--bogus", "IN", "OUT"}, 2, 0, "unknown option '--bogus'"},
    {"unknown_short", {"-x", "IN", "OUT"}, 2, 0, "unknown option '-x'"},
    {"flag_with_value", {"--quiet=yes", "IN", "OUT"}, 2, 0, "--quiet takes no value"},
    {"value_missing", {"IN", "OUT", "--format"}, 2, 0, "--format needs a value"},
    {"two_inputs_no_folder", {"IN", "IN", "OUT"}, 2, 0, "more than one input needs -o DIR"},
    {"stdout_needs_format", {"IN", "-"}, 2, 0, "standard output needs --format"},
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, StatusOutputAndMessage)
{
    const OptionCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("in.fpx"), Document()));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("-dash.fpx"), Document()));
    std::vector<std::string> args;
    for (const std::string& a : k.args)
        args.push_back(a == "IN" ? "in.fpx" : a == "OUT" ? "out.png" : a == "OUTDAT" ? "out.dat" : a);
    e2e::RunResult r = RunIn(dir, args);
    EXPECT_EQ(r.status, k.status) << r.err;
    const std::string out = std::find(k.args.begin(), k.args.end(), "OUTDAT") != k.args.end() ? "out.dat" : "out.png";
    if (k.status == 0 && k.width) {
        EXPECT_EQ(PngWidth(dir.File(out)), k.width);
    }
    if (k.status != 0) {
        EXPECT_FALSE(e2e::FileExists(dir.File(out)));
        ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("fpxconv: ", 0), 0u) << r.err;
    }
    if (k.message) {
        EXPECT_NE((k.status == 0 ? r.out + r.err : r.err).find(k.message), std::string::npos) << r.out << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Options, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// Messages name the file and the reason in words; -v adds the filter's code.
TEST(Messages, InternalCodesOnlyWithVerbose)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(e2e::WriteBytes(dir.File("note.fpx"), "plain text\n"));
    fixture::FpxSpec doc = Document();
    doc.images[0].resolutions.back().dataStream = false;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("broken.fpx"), doc));
    const struct {
        std::vector<std::string> args;
        const char* words;
        const char* code;
    } cases[] = {
        {{"note.fpx", "o.png"}, "note.fpx: not a compound document", "(code 7)"},
        {{"broken.fpx", "o.png"}, "broken.fpx: a required stream is missing", "(code 14)"},
        {{"--info", "note.fpx"}, "note.fpx: not a compound document", "(code 7)"},   // as the conversion says
    };
    for (const auto& c : cases)
        for (bool verbose : {false, true}) {
            std::vector<std::string> args = c.args;
            if (verbose)
                args.insert(args.begin(), "-v");
            e2e::RunResult r = RunIn(dir, args);
            SCOPED_TRACE(c.words + std::string(verbose ? " -v" : ""));
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("(code") != std::string::npos, verbose) << r.err;
            if (verbose) {
                EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
            }
        }
}

// "-" reads standard input whole (imported from memory) and writes standard
// output; the results are those of the same files named.
TEST(StandardStreams, InputAndOutputAsFiles)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.File("in.fpx");
    ASSERT_TRUE(fixture::WriteFpx(in, Document()));
    ASSERT_EQ(RunIn(dir, {"in.fpx", "file.emf"}).status, 0);
    ASSERT_EQ(RunIn(dir, {"in.fpx", "file.png"}).status, 0);
    const std::string emf = e2e::ReadText(dir.File("file.emf"));
    const struct {
        std::vector<std::string> args;
        bool fromStdin;
        const char* same;   // file whose bytes standard output must equal (null: out.png is checked)
    } cases[] = {
        {{"--format", "emf", "in.fpx", "-"}, false, "file.emf"},
        {{"--format", "emf", "-", "-"}, true, "file.emf"},
        {{"-", "out.png"}, true, nullptr},
        {{"--format=png", "-", "-"}, true, "file.png"},
        {{"--framework", "--format", "emf", "-", "-"}, true, "file.emf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        std::remove(dir.File("out.png").c_str());
        e2e::RunResult r = RunIn(dir, c.args, c.fromStdin ? in : "");
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.same) {
            EXPECT_TRUE(r.out == e2e::ReadText(dir.File(c.same))) << r.out.size() << " bytes";
        } else {
            EXPECT_EQ(PngWidth(dir.File("out.png")), 300);
        }
    }
    e2e::RunResult svg = RunIn(dir, {"--format", "svg", "-", "-"}, in);
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u);
    // --info of standard input describes the same file.
    e2e::RunResult named = RunIn(dir, {"--json", "in.fpx"}), piped = RunIn(dir, {"--json", "-"}, in);
    ASSERT_EQ(named.status, 0);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(piped.out.find(", \"width\"")), named.out.substr(named.out.find(", \"width\"")));
    // Nothing on standard input is refused in one line.
    ASSERT_TRUE(e2e::WriteBytes(dir.File("empty"), ""));
    e2e::RunResult empty = RunIn(dir, {"-", "out.png"}, dir.File("empty"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "fpxconv: standard input: empty\n");
}

// Several inputs into a folder, several at once: a bad file fails alone, and
// the exit status tells whether all succeeded.
TEST(Batch, FolderOfConversionsAtOnce)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
    for (const char* name : {"a.fpx", "b.fpx", "c.FPX"})
        ASSERT_TRUE(fixture::WriteFpx(dir.File(name), Document(120 + name[0], 80)));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("bad.fpx"), "not a picture\n"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string listing;
    } cases[] = {
        {{"-j", "3", "-o", "out", "a.fpx", "bad.fpx", "b.fpx", "c.FPX"}, 1, "a.png\nb.png\nc.png\n"},
        {{"--jobs=2", "--out-dir=out", "--format", "emf", "a.fpx", "b.fpx"}, 0, "a.emf\nb.emf\n"},
        {{"-o", "out", "a.fpx"}, 0, "a.png\n"},
        {{"-j8", "-oout", "b.fpx", "c.FPX", "a.fpx"}, 0, "a.png\nb.png\nc.png\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::system(("rm -f " + e2e::Quote(dir.File("out")) + "/*").c_str());
        e2e::RunResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(e2e::ReadText(dir.File("out/.x")), "");
        std::string listing = e2e::Run(dir, "ls " + e2e::Quote(dir.File("out"))).out;
        EXPECT_EQ(listing, c.listing);
        if (c.status == 1) {
            ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find("bad.fpx: not a compound document"), std::string::npos) << r.err;
        }
    }
    // Each output is what a conversion of its own gives.
    ASSERT_EQ(RunIn(dir, {"b.fpx", "single.emf"}).status, 0);
    ASSERT_EQ(RunIn(dir, {"-j2", "-o", "out", "--format", "emf", "a.fpx", "b.fpx"}).status, 0);
    EXPECT_TRUE(e2e::ReadText(dir.File("out/b.emf")) == e2e::ReadText(dir.File("single.emf")));
    // A folder that is not there is made, with the folders above it.
    e2e::RunResult r = RunIn(dir, {"-o", "absent/below", "a.fpx"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngWidth(dir.File("absent/below/a.png")), 120 + 'a');
}

// ---- signals

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Starts fpxconv with args, sends signals after delays, and answers the exit
// status and how long it took to end after the last signal.
struct Stopped {
    int status = -1;
    double afterSignal = 0;
};
Stopped SignalAfter(const std::vector<std::string>& args, const std::vector<std::pair<double, int>>& signals)
{
    std::vector<std::string> all = {e2e::Fpxconv()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = e2e::ArgvOf(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Stopped result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return result;
    posix_spawn_file_actions_destroy(&actions);
    auto start = std::chrono::steady_clock::now(), sent = start;
    int status = 0;
    bool signalled = false;
    for (const auto& s : signals) {
        std::this_thread::sleep_for(std::chrono::duration<double>(s.first));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Ended before the first signal, or stopped by an earlier one.
            result.afterSignal = signalled ? Seconds(sent) : -1;
            return result;
        }
        signalled = true;
        kill(pid, s.second);
        sent = std::chrono::steady_clock::now();
    }
    waitpid(pid, &status, 0);
    result.afterSignal = Seconds(sent);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// SIGHUP, SIGTERM and Ctrl-C stop an import and the write of each format
// within 100 ms, leave nothing, and end with 128 + the signal; a second
// Ctrl-C ends at once too.
// A stop takes effect within 100 ms; sanitized builds run several times
// slower, so there the bound only shows that the stop is prompt.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kStopSeconds = 0.5;
#else
constexpr double kStopSeconds = 0.1;
#endif

TEST(Signals, StopQuicklyAtAnyPointAndLeaveNothing)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string big = dir.File("big.fpx");
    ASSERT_TRUE(fixture::WriteFpx(big, Document(3000, 2250, 1)));
    auto run = [&](const std::vector<std::string>& args) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(e2e::RunFpxconv(dir, args).status, 0);
        return Seconds(start);
    };
    const double import = run({big, dir.File("t.emf")});
    std::remove(dir.File("t.emf").c_str());
    const std::string before = dir.Listing();
    const struct {
        const char* output;
        std::vector<std::string> extra;
        double share;   // of the import's time at which the signal comes
        std::vector<int> signals;
    } cases[] = {
        {"o.png", {}, 0.4, {SIGHUP}},
        {"o.png", {}, 0.4, {SIGINT, SIGINT}},
        {"o.png", {"--png-level", "9", "--threads", "1"}, 1.3, {SIGTERM}},
        {"o.svg", {}, 1.3, {SIGHUP}},
        {"o.pdf", {}, 1.3, {SIGINT}},
        {"o.emf", {}, 0.95, {SIGTERM}},
    };
    int measured = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " at " + std::to_string(c.share));
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(big);
        args.push_back(dir.File(c.output));
        std::vector<std::pair<double, int>> signals;
        for (size_t i = 0; i < c.signals.size(); ++i)
            signals.push_back({i == 0 ? import * c.share : 0.02, c.signals[i]});
        Stopped s = SignalAfter(args, signals);
        if (s.afterSignal < 0 || s.status == 0) {
            // Finished before the signal, or the signal came once the output
            // was in place: the conversion is complete.
            EXPECT_EQ(s.status, 0);
            EXPECT_TRUE(e2e::FileExists(dir.File(c.output)));
            std::remove(dir.File(c.output).c_str());
        } else {
            ++measured;
            EXPECT_EQ(s.status, 128 + c.signals[0]) << c.output << " " << c.signals.size();
            EXPECT_LT(s.afterSignal, kStopSeconds);
        }
        EXPECT_EQ(dir.Listing(), before);
    }
    if (measured == 0)
        GTEST_SKIP() << "every run finished before its signal";
}

// A batch worker stops as promptly as a single conversion when the signal
// comes inside a long step between two looks at the stop flag (here one tile
// row of two 4096-pixel JPEG tiles): each worker has a watchdog of its own.
// The batch is held to the single run's time plus a margin for the extra
// process (the bound itself is the single run's, above), so a loaded machine
// slows both alike.
TEST(Signals, BatchWorkerStopsInsideALongStep)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string big = dir.File("row.fpx");
    fixture::ImageOptions o;
    o.resolutions = 1;
    o.tileSize = 4096;
    o.compression = fixture::Compression::Jpeg;
    ASSERT_TRUE(fixture::WriteFpx(big, fixture::MakeDocument(fixture::MakePixels(8192, 4096, 3, Pattern), o)));
    // Timed as the runs signalled below convert: to PNG. An .emf run spends
    // most of its time writing the 100 MB file, so a signal placed by it
    // could come after a PNG run has ended.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(e2e::RunFpxconv(dir, {"-q", "--threads", "1", big, dir.File("t.png")}).status, 0);
    const double import = Seconds(start);
    std::remove(dir.File("t.png").c_str());
    if (import < 4 * kStopSeconds)
        GTEST_SKIP() << "the conversion takes " << import << " s, too short to stop inside";
    const std::string before = dir.Listing();
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    Stopped single = SignalAfter({"-q", "--threads", "1", big, dir.File("out.png")}, {{import * 0.3, SIGINT}});
    ASSERT_GE(single.afterSignal, 0) << "finished before the signal";
    EXPECT_EQ(single.status, 130);
    // A worker without its own watchdog waits for the step to end: at least
    // 0.7 of the tile row, several times this bound. The machine may be
    // running other tests at the same time, so the best of three batches counts.
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best >= single.afterSignal + kStopSeconds; ++attempt) {
        Stopped s = SignalAfter({"-q", "--threads", "1", "-o", dir.File("out"), big}, {{import * 0.3, SIGINT}});
        ASSERT_GE(s.afterSignal, 0) << "finished before the signal";
        EXPECT_EQ(s.status, 130);
        best = std::min(best, s.afterSignal);
    }
    EXPECT_LT(best, single.afterSignal + kStopSeconds) << "a single run stopped in " << single.afterSignal;
    rmdir(dir.File("out").c_str());
    EXPECT_EQ(dir.Listing(), before);
}

// ---- progress

// On a terminal the bar runs from the import through the write to 100% in
// small steps; -q and a standard error that is no terminal show none.
TEST(Progress, CoversTheWholeJobOnATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("big.fpx"), Document(2000, 1500, 1)));
    auto onTerminal = [&](const std::string& options) {
        std::string inner = Command({dir.File("big.fpx"), dir.File("o.png")}) + options;
        return e2e::Run(dir, "script -qfec " + e2e::Quote(inner) + " /dev/null");
    };
    e2e::RunResult r = onTerminal("");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<int> percents;
    std::regex bar("\\] +([0-9]+)%");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), bar); it != std::sregex_iterator(); ++it)
        percents.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(percents.empty()) << r.out;
    EXPECT_EQ(percents.back(), 100);
    int past = 0, writing = 0;
    for (size_t i = 1; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], percents[i - 1]);
        if (percents[i] > 40 && percents[i] < 100)
            ++writing;   // steps of the write
        past = std::max(past, percents[i] - percents[i - 1]);
    }
    EXPECT_GE(writing, 5) << r.out;
    EXPECT_LE(past, 40) << r.out;
    r = onTerminal(" -q");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
    r = e2e::Run(dir, Command({dir.File("big.fpx"), dir.File("o.png")}));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- documentation

// Every option --help names is in the manual page and in the completion;
// the help and the page give the exit statuses; the page renders without
// warnings.
TEST(Documentation, ManualPageAndCompletionCoverEveryOption)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    e2e::RunResult help = e2e::RunFpxconv(dir, {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string man = e2e::ReadText(std::string(FPX_SOURCE_DIR) + "/tools/fpxconv/fpxconv.1");
    const std::string completion =
        e2e::ReadText(std::string(FPX_SOURCE_DIR) + "/tools/fpxconv/fpxconv.bash-completion");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    std::set<std::string> options;
    std::regex option("(^|[ ,])(--?[a-zA-Z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    for (const char* expected : {"--strict", "--threads", "--png-level", "-j", "-o", "-r", "-V", "--format"})
        EXPECT_TRUE(options.count(expected)) << expected;
    std::set<std::string> words;
    std::regex word("[^\\s\"'|()]+");
    for (auto it = std::sregex_iterator(completion.begin(), completion.end(), word); it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    // In the page, dashes are written \-.
    std::string page = std::regex_replace(man, std::regex("\\\\-"), "-");
    for (const std::string& o : options) {
        EXPECT_NE(page.find(o), std::string::npos) << o << " is not in the manual page";
        EXPECT_TRUE(words.count(o)) << o << " is not in the completion";
    }
    for (const char* status : {"0 ", "1 ", "2 ", "130"})
        EXPECT_NE(help.out.find(std::string("  ") + status), std::string::npos) << status;
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 130\n"})
        EXPECT_NE(man.find(status), std::string::npos) << status;
    const std::string page1 = std::string(FPX_SOURCE_DIR) + "/tools/fpxconv/fpxconv.1";
    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        e2e::RunResult g = e2e::Run(dir, "groff -ww -man -z " + e2e::Quote(page1));
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.err, "");
    }
    if (std::system("command -v man >/dev/null 2>&1") == 0) {
        e2e::RunResult m = e2e::Run(dir, "env MANWIDTH=80 man --warnings -l " + e2e::Quote(page1));
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.err, "");
        EXPECT_NE(m.out.find("EXIT STATUS"), std::string::npos);
    }
    if (std::system("command -v bash >/dev/null 2>&1") == 0) {
        EXPECT_EQ(e2e::Run(dir, "bash -n " + e2e::Quote(std::string(FPX_SOURCE_DIR) +
                                                       "/tools/fpxconv/fpxconv.bash-completion")).status, 0);
    }
}

}  // namespace
