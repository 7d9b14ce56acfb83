// fpxconv batches people can trust: no picture lost or replaced without a
// refusal in words (outputs shared by two inputs, outputs that are inputs,
// outputs that exist), -r and --files-from keeping folders, --skip-existing
// resuming, --check writing nothing, the report's line per input with its
// digests, files cut short, byte-identical outputs whatever -j and --threads,
// and the counter and summary on a terminal.
#include "e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>


namespace {

int Pattern(int x, int y, int c) { return (x * 7 + y * 3 + c * 60) & 0xFF; }

// A picture told apart by its width.
fixture::FpxSpec Picture(int width, int height = 60)
{
    fixture::ImageOptions o;
    o.resolutions = 2;
    return fixture::MakeDocument(fixture::MakePixels(width, height, 3, Pattern), o);
}

std::string Command(const std::vector<std::string>& args) { return e2e::FpxconvCommand(args); }

e2e::RunResult RunIn(const e2e::TempDir& dir, const std::vector<std::string>& args)
{
    return e2e::RunFpxconvIn(dir, args, "", 60);
}

int PngWidth(const std::string& path)
{
    e2e::Rgb png;
    return e2e::ReadPng(path, &png) ? png.width : -1;
}

// The digest as coreutils gives it, an oracle independent of fpxconv's own.
std::string Sha256Of(const e2e::TempDir& dir, const std::string& path)
{
    e2e::RunResult r = e2e::Run(dir, "sha256sum " + e2e::Quote(path));
    return r.out.substr(0, 64);
}

// Every file below dir/folder with its bytes' digest, one "path digest" a line.
std::string Tree(const e2e::TempDir& dir, const std::string& folder)
{
    e2e::RunResult r = e2e::Run(dir, "sh -c " + e2e::Quote("cd " + e2e::Quote(dir.path()) + " && find " +
                                                           e2e::Quote(folder) + " -type f | sort | xargs -r sha256sum"));
    return r.out;
}

// One report line's fields that are strings, numbers or null, by name.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> out;
    std::regex field("\"(\\w+)\": (\"(?:[^\"\\\\]|\\\\.)*\"|[-0-9.]+|null|true|false)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it) {
        std::string v = (*it)[2];
        out[(*it)[1]] = v.size() >= 2 && v[0] == '"' ? v.substr(1, v.size() - 2) : v;
    }
    return out;
}

std::vector<std::map<std::string, std::string>> Rows(const std::string& jsonLines)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(jsonLines);
    for (std::string line; std::getline(in, line);)
        rows.push_back(Fields(line));
    return rows;
}

// The collection of the batch cases: two pictures named alike in two
// folders, camera names repeated below them, a FlashPix file not named .fpx,
// a text file named .fpx and one that is just text.
void MakeCollection(const e2e::TempDir& dir)
{
    for (const char* folder : {"coll", "coll/a", "coll/b", "coll/b/deep"})
        ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/a/photo.fpx"), Picture(120)));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/b/photo.fpx"), Picture(130)));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/a/100_0001.FPX"), Picture(140)));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/b/deep/100_0001.FPX"), Picture(150)));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/scan.dat"), Picture(160)));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("coll/b/bad.fpx"), "not a picture\n"));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("coll/notes.txt"), "notes\n"));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("list"), "coll/a/photo.fpx\ncoll/b/photo.fpx\ncoll/a/100_0001.FPX\n"
                                                  "coll/b/deep/100_0001.FPX\n"));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("list0"), std::string("coll/a/photo.fpx\0coll/b/photo.fpx\0", 34)));
}

struct BatchCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // "path width" per output expected, or "path -" for a file that must not exist.
    std::vector<std::string> outputs;
    const char* message;   // in standard error (null: it is empty)
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

const BatchCase kBatchCases[] = {
    {"same_name_in_two_folders",
     {"-o", "out", "coll/a/photo.fpx", "coll/b/photo.fpx"},
     2,
     {"out -"},
     "coll/a/photo.fpx and coll/b/photo.fpx would both be written to out/photo.png"},
    {"same_name_at_once",
     {"-j", "2", "-o", "out", "coll/a/photo.fpx", "coll/b/photo.fpx"},
     2,
     {"out -"},
     "give -r their common folder"},
    {"one_file_named_twice",
     {"-o", "out", "coll/a/photo.fpx", "coll/a/../a/photo.fpx"},
     2,
     {"out -"},
     "would both be written to out/photo.png"},
    {"two_folders_with_one_layout",
     {"-o", "out", "-r", "coll/a", "coll/b/deep"},
     2,
     {"out -"},
     "coll/a/100_0001.FPX and coll/b/deep/100_0001.FPX would both be written to out/100_0001.png"},
    {"recursive_mirrors_the_tree",
     {"-o", "out", "-r", "coll"},
     1,
     {"out/a/photo.png 120", "out/b/photo.png 130", "out/a/100_0001.png 140", "out/b/deep/100_0001.png 150",
      "out/scan.png 160", "out/notes.png -", "out/b/bad.png -"},
     "coll/b/bad.fpx: not a compound document"},
    {"folder_without_r",
     {"-o", "out", "coll", "coll/a/photo.fpx"},
     1,
     {"out/photo.png 120"},
     "coll: a folder; give -r"},
    {"files_from_keeps_folders",
     {"-o", "out", "--files-from", "list"},
     0,
     {"out/a/photo.png 120", "out/b/photo.png 130", "out/a/100_0001.png 140", "out/b/deep/100_0001.png 150"},
     nullptr},
    {"files_from_null_separated",
     {"-o", "out", "--null", "--files-from", "list0"},
     0,
     {"out/a/photo.png 120", "out/b/photo.png 130"},
     nullptr},
    {"base_given",
     {"-o", "out", "--base", ".", "--files-from", "list0", "--null"},
     0,
     {"out/coll/a/photo.png 120", "out/coll/b/photo.png 130"},
     nullptr},
    {"outside_the_base",
     {"-o", "out", "--base", "coll/a", "coll/a/photo.fpx", "coll/b/photo.fpx"},
     1,
     {"out/photo.png 120"},
     "coll/b/photo.fpx: not below the base folder"},
    {"missing_input_fails_alone",
     {"-o", "out", "coll/a/photo.fpx", "absent.fpx"},
     1,
     {"out/photo.png 120"},
     "absent.fpx: No such file or directory"},
    {"output_folder_cannot_be_made",
     {"-o", "/proc/fpxconv_none/out", "coll/a/photo.fpx", "coll/b/deep/100_0001.FPX"},
     1,
     {},
     "/proc/fpxconv_none: the output folder cannot be made"},
    {"output_folder_is_a_file",
     {"-o", "list", "coll/a/photo.fpx", "coll/b/deep/100_0001.FPX"},
     1,
     {},
     "list: the output folder given is not a folder"},
};

class Batches : public ::testing::TestWithParam<BatchCase> {};

// Each case: the exit status, the outputs with the pictures expected (or
// none), and the message; an input that fails leaves the others done.
TEST_P(Batches, NoPictureLost)
{
    const BatchCase& k = GetParam();
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    MakeCollection(dir);
    const std::string collection = Tree(dir, "coll");
    ASSERT_NE(collection, "");
    e2e::RunResult r = RunIn(dir, k.args);
    EXPECT_EQ(r.status, k.status) << r.err;
    for (const std::string& o : k.outputs) {
        const std::string path = o.substr(0, o.find(' ')), want = o.substr(o.find(' ') + 1);
        if (want == "-")
            EXPECT_FALSE(e2e::FileExists(dir.File(path))) << path;
        else
            EXPECT_EQ(PngWidth(dir.File(path)), std::stoi(want)) << path;
    }
    if (k.message) {
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    // Every message is one line of fpxconv's, said once (a folder that
    // cannot be made is one line, not one per input), and the inputs are
    // untouched.
    std::set<std::string> said;
    for (const std::string& line : r.ErrLines()) {
        EXPECT_EQ(line.rfind("fpxconv: ", 0), 0u) << line;
        EXPECT_TRUE(said.insert(line).second) << "said twice: " << line;
    }
    EXPECT_EQ(Tree(dir, "coll"), collection);
}

INSTANTIATE_TEST_SUITE_P(Cli, Batches, ::testing::ValuesIn(kBatchCases),
                         [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

// An output that exists: a batch keeps it and fails that input (naming both
// paths) unless --overwrite; --skip-existing skips it (exit 0); a single
// conversion replaces its named output unless --no-clobber.
TEST(Existing, NeverReplacedWithoutBeingAsked)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"), Picture(120)));
    ASSERT_TRUE(fixture::WriteFpx(dir.File("b.fpx"), Picture(130)));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        bool kept;           // out/a.png (or the single output) still "precious"
        const char* message;
    } cases[] = {
        {{"-o", "out", "a.fpx", "b.fpx"}, 1, true, "out/a.png: already exists; not replaced (a.fpx was not converted"},
        {{"-j", "2", "-o", "out", "--skip-existing", "a.fpx", "b.fpx"}, 0, true, nullptr},
        {{"-o", "out", "--overwrite", "a.fpx", "b.fpx"}, 0, false, nullptr},
        {{"a.fpx", "out/a.png"}, 0, false, nullptr},
        {{"--no-clobber", "a.fpx", "out/a.png"}, 1, true, "out/a.png: already exists; not replaced"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        std::remove(dir.File("out/b.png").c_str());
        ASSERT_TRUE(e2e::WriteBytes(dir.File("out/a.png"), "precious\n"));
        e2e::RunResult r = RunIn(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(e2e::ReadText(dir.File("out/a.png")) == "precious\n", c.kept);
        if (!c.kept) {
            EXPECT_EQ(PngWidth(dir.File("out/a.png")), 120);
        }
        if (c.args.size() > 3) {
            EXPECT_EQ(PngWidth(dir.File("out/b.png")), 130) << "the other input is still converted";
        }
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// An output that is an input, by its own name, through a symbolic link or
// a hard link, refuses the run (exit 2) and leaves the input as it was.
TEST(SelfOverwrite, RefusedHoweverTheInputIsNamed)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("self.fpx"), Picture(120)));
    ASSERT_EQ(symlink("self.fpx", dir.File("soft.png").c_str()), 0);
    ASSERT_EQ(link(dir.File("self.fpx").c_str(), dir.File("hard.png").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../self.fpx", dir.File("out/self.png").c_str()), 0);
    const std::string before = Sha256Of(dir, dir.File("self.fpx"));
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "png", "self.fpx", "self.fpx"},
        {"self.fpx", "soft.png"},
        {"self.fpx", "hard.png"},
        {"-o", "out", "--overwrite", "self.fpx"},
        {"--report", "self.fpx", "-o", "elsewhere", "self.fpx"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        e2e::RunResult r = RunIn(dir, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("would replace the input self.fpx"), std::string::npos) << r.err;
        EXPECT_EQ(Sha256Of(dir, dir.File("self.fpx")), before);
    }
    EXPECT_FALSE(e2e::FileExists(dir.File("elsewhere")));
}

// The report: a line per input in input order, failures and skips included,
// with the digests of input and output as sha256sum gives them.
TEST(Report, OneLinePerInputInOrder)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    MakeCollection(dir);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
    ASSERT_TRUE(e2e::WriteBytes(dir.File("out/photo.png"), "precious\n"));
    e2e::RunResult r = RunIn(dir, {"-j", "3", "--report", "-", "-o", "out", "coll/b/bad.fpx", "coll/a/100_0001.FPX",
                                   "coll/a/photo.fpx", "absent.fpx", "coll/scan.dat"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::map<std::string, std::string>> rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    const char* inputs[] = {"coll/b/bad.fpx", "coll/a/100_0001.FPX", "coll/a/photo.fpx", "absent.fpx", "coll/scan.dat"};
    const char* statuses[] = {"failed", "ok", "failed", "failed", "ok"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        EXPECT_EQ(rows[i]["input"], inputs[i]);
        EXPECT_EQ(rows[i]["status"], statuses[i]);
    }
    EXPECT_NE(rows[2]["message"].find("out/photo.png: already exists; not replaced (coll/a/photo.fpx"),
              std::string::npos)
        << rows[2]["message"];
    EXPECT_NE(rows[0]["message"].find("not a compound document"), std::string::npos);
    EXPECT_NE(rows[3]["message"].find("No such file"), std::string::npos);
    auto& ok = rows[1];
    EXPECT_EQ(ok["inputSha256"], Sha256Of(dir, dir.File("coll/a/100_0001.FPX")));
    EXPECT_EQ(ok["inputBytes"], std::to_string(e2e::ReadBytes(dir.File("coll/a/100_0001.FPX")).size()));
    EXPECT_EQ(ok["output"], "out/100_0001.png");
    EXPECT_EQ(ok["outputSha256"], Sha256Of(dir, dir.File("out/100_0001.png")));
    EXPECT_EQ(ok["width"], "140");
    EXPECT_EQ(ok["height"], "60");
    EXPECT_EQ(ok["resolution"], "1");
    EXPECT_EQ(ok["damagedTiles"], "0");
    EXPECT_EQ(ok["message"], "null");
    EXPECT_EQ(e2e::ReadText(dir.File("out/photo.png")), "precious\n");
}

// A file cut short says so, with the bytes it has and those it claims: a
// failure when the picture cannot be read, a warning when only the tail is
// gone (a failure with --strict and with --check). --check writes nothing and
// reads every tile: a damaged tile makes its exit status 1.
TEST(Check, ValidatesWithoutWriting)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("good.fpx"), Picture(200, 150)));
    fixture::FpxSpec damaged = Picture(200, 150);
    damaged.images[0].resolutions.back().tiles[1].data = {0xFF, 0xD8, 0x00};
    damaged.images[0].resolutions.back().tiles[1].compression = 2;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("damaged.fpx"), damaged));
    const fixture::Bytes whole = e2e::ReadBytes(dir.File("good.fpx"));
    const std::string size = std::to_string(whole.size());
    ASSERT_TRUE(
        e2e::WriteBytes(dir.File("half.fpx"), std::string(whole.begin(), whole.begin() + (long)whole.size() / 2)));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("tail.fpx"), std::string(whole.begin(), whole.end() - 1)));
    ASSERT_TRUE(e2e::WriteBytes(dir.File("head.fpx"), std::string(whole.begin(), whole.begin() + 700)));
    const std::string listing = dir.Listing();

    e2e::RunResult r = RunIn(dir, {"--check", "--report", "-", "good.fpx", "damaged.fpx", "half.fpx", "tail.fpx",
                                   "head.fpx"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(dir.Listing(), listing) << "nothing written";
    std::vector<std::map<std::string, std::string>> rows = Rows(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[0]["status"], "ok");
    EXPECT_EQ(rows[0]["output"], "null");
    EXPECT_EQ(rows[0]["width"], "200");
    EXPECT_EQ(rows[1]["status"], "warning");
    EXPECT_EQ(rows[1]["damagedTiles"], "1");
    EXPECT_EQ(rows[2]["status"], "failed");
    EXPECT_NE(rows[2]["message"].find("half.fpx: ends before its data: " + std::to_string(whole.size() / 2) + " of "),
              std::string::npos)
        << rows[2]["message"];
    EXPECT_EQ(rows[3]["status"], "warning");
    EXPECT_NE(rows[3]["message"].find("ends before its data: " + std::to_string(whole.size() - 1) + " of " + size +
                                      " bytes"),
              std::string::npos)
        << rows[3]["message"];
    EXPECT_EQ(rows[4]["status"], "failed");
    EXPECT_NE(rows[4]["message"].find("head.fpx: ends before its data: 700 of at least"), std::string::npos)
        << rows[4]["message"];
    EXPECT_EQ(r.err.find("not a compound document"), std::string::npos) << r.err;

    // Only sound files: exit 0. A tail cut converts with a warning, fails with --strict.
    EXPECT_EQ(RunIn(dir, {"--check", "good.fpx"}).status, 0);
    e2e::RunResult tail = RunIn(dir, {"tail.fpx", "tail.png"});
    EXPECT_EQ(tail.status, 0) << tail.err;
    EXPECT_NE(tail.err.find("tail.fpx: warning: ends before its data"), std::string::npos) << tail.err;
    EXPECT_EQ(PngWidth(dir.File("tail.png")), 200);
    std::remove(dir.File("tail.png").c_str());
    EXPECT_EQ(RunIn(dir, {"--strict", "tail.fpx", "tail.png"}).status, 1);
    EXPECT_FALSE(e2e::FileExists(dir.File("tail.png")));
    // --info --strict describes a damaged file and fails.
    e2e::RunResult info = RunIn(dir, {"--info", "--strict", "damaged.fpx"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("damaged tiles:   1 of"), std::string::npos) << info.out;
}

// Outputs depend on the input and the options alone: the same bytes for one
// job on one thread and for several jobs on several threads, at another time
// and from another folder; the reports' digests agree. A rerun with
// --skip-existing after outputs were lost converts just those, alike.
TEST(Determinism, SameBytesWhateverJobsThreadsTimeOrPlace)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.File("coll").c_str(), 0755), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/p" + std::to_string(i) + ".fpx"), Picture(300 + 40 * i, 220)));
    const char* formats[] = {"png", "pdf", "svg", "emf"};
    for (const char* format : formats) {
        const std::string one = std::string("one_") + format;
        e2e::RunResult a = RunIn(dir, {"-j", "1", "--threads", "1", "--format", format, "--report",
                                       one + ".jsonl", "-o", one, "-r", "coll"});
        ASSERT_EQ(a.status, 0) << format << ": " << a.err;
    }
    sleep(1);   // a date in the outputs would now differ
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        const std::string one = std::string("one_") + format, many = std::string("many_") + format;
        // From another folder, with absolute paths.
        const std::string elsewhere = "cd /tmp && " + Command({"-j", "4", "--threads", "3", "--format", format,
                                                               "--report", dir.File(many + ".jsonl"), "-o",
                                                               dir.File(many), "-r", dir.File("coll")});
        e2e::RunResult b = e2e::Run(dir, "sh -c " + e2e::Quote(elsewhere));
        ASSERT_EQ(b.status, 0) << b.err;
        std::string tree = Tree(dir, one);
        ASSERT_NE(tree, "");
        EXPECT_EQ(std::regex_replace(Tree(dir, many), std::regex(many), one), tree);
        auto digests = [&](const std::string& report) {
            std::vector<std::string> out;
            for (auto& row : Rows(e2e::ReadText(dir.File(report))))
                out.push_back(row["inputSha256"] + " " + row["outputSha256"]);
            return out;
        };
        EXPECT_EQ(digests(one + ".jsonl"), digests(many + ".jsonl"));
        // Resume: two outputs lost, the rerun converts only them.
        std::remove(dir.File(many + "/p1." + format).c_str());
        std::remove(dir.File(many + "/p3." + format).c_str());
        e2e::RunResult c = RunIn(dir, {"-j", "2", "--skip-existing", "--format", format, "--report", "-", "-o", many,
                                       "-r", "coll"});
        ASSERT_EQ(c.status, 0) << c.err;
        std::string statuses;
        for (auto& row : Rows(c.out))
            statuses += row["status"] + " ";
        EXPECT_EQ(statuses, "skipped ok skipped ok ");
        EXPECT_EQ(std::regex_replace(Tree(dir, many), std::regex(many), one), tree);
    }
}

// --size: the smallest stored resolution whose longer side is at least N,
// reduced to exactly N on the longer side; each pixel the mean of the area
// it covers (checked on a 2 x 2 reduction against the full picture).
TEST(Size, AreaAveragedToTheLongerSide)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ImageOptions o;
    o.resolutions = 3;   // 400 x 200, 200 x 100, 100 x 50
    ASSERT_TRUE(fixture::WriteFpx(dir.File("a.fpx"),
                                  fixture::MakeDocument(fixture::MakePixels(400, 200, 3, Pattern), o)));
    const struct {
        const char* size;
        int width, height;
        const char* resolution;
    } cases[] = {{"100", 100, 50, "0"}, {"150", 150, 75, "1"}, {"300", 300, 150, "2"}, {"1000", 400, 200, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        e2e::RunResult r = RunIn(dir, {"--size", c.size, "--report", "-", "a.fpx", "small.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        e2e::Rgb got;
        ASSERT_TRUE(e2e::ReadPng(dir.File("small.png"), &got));
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        auto row = Fields(r.out);
        EXPECT_EQ(row["resolution"], c.resolution);
        EXPECT_EQ(row["width"], std::to_string(c.width));
    }
    // 400 x 200 to 200 x 100 is a 2 x 2 mean: --size 200 takes the stored
    // 200 x 100 (the filter's own halving), so reduce the full one instead.
    ASSERT_EQ(RunIn(dir, {"--resolution", "full", "a.fpx", "full.png"}).status, 0);
    fixture::ImageOptions single;
    single.resolutions = 1;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("one.fpx"),
                                  fixture::MakeDocument(fixture::MakePixels(400, 200, 3, Pattern), single)));
    ASSERT_EQ(RunIn(dir, {"--size", "200", "one.fpx", "half.png"}).status, 0);
    e2e::Rgb full, half;
    ASSERT_TRUE(e2e::ReadPng(dir.File("full.png"), &full));
    ASSERT_TRUE(e2e::ReadPng(dir.File("half.png"), &half));
    ASSERT_EQ(half.width, 200);
    ASSERT_EQ(half.height, 100);
    int off = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                int sum = full.At(2 * x, 2 * y)[ch] + full.At(2 * x + 1, 2 * y)[ch] + full.At(2 * x, 2 * y + 1)[ch] +
                          full.At(2 * x + 1, 2 * y + 1)[ch];
                off += std::abs(half.At(x, y)[ch] - (sum + 2) / 4) > 0;
            }
    EXPECT_EQ(off, 0);
}

// On a terminal a batch shows its counter and ends with a summary; -q and a
// pipe see neither. Picture bytes are not written to a terminal.
TEST(Terminal, CounterSummaryAndNoPictureBytes)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    MakeCollection(dir);
    auto onTerminal = [&](const std::vector<std::string>& args) {
        return e2e::Run(dir, "sh -c " + e2e::Quote("cd " + e2e::Quote(dir.path()) + " && script -qfec " +
                                                   e2e::Quote(Command(args)) + " /dev/null"));
    };
    e2e::RunResult r = onTerminal({"-j", "2", "-o", "out", "-r", "coll"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("6/6 files, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fpxconv: 5 converted, 0 with warnings, 0 skipped, 1 failed in "), std::string::npos) << r.out;
    r = onTerminal({"-q", "--skip-existing", "-o", "out", "-r", "coll"});
    EXPECT_EQ(r.out.find("files,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipped,"), std::string::npos) << r.out;
    r = RunIn(dir, {"--overwrite", "-o", "out", "-r", "coll"});
    EXPECT_EQ(r.err, "fpxconv: coll/b/bad.fpx: not a compound document (the file cannot be opened)\n");
    r = onTerminal({"--format", "png", "coll/a/photo.fpx", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("standard output is a terminal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PNG"), std::string::npos) << "no picture bytes";
}

// A reader that goes away early (head) ends fpxconv through SIGPIPE: the
// documented status 141, nothing else written.
TEST(BrokenPipe, DocumentedStatus)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(fixture::WriteFpx(dir.File("big.fpx"), Picture(1500, 1000)));
    e2e::RunResult r = e2e::Run(dir, "bash -c " + e2e::Quote(Command({"-q", "--png-level", "0", "--format", "png",
                                                                      dir.File("big.fpx"), "-"}) +
                                                             " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}"));
    EXPECT_EQ(r.status, 141) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The GNU parallel recipe of docs/USING.md, run as written there (with two
// files a job instead of 100, so that a few files make several jobs): the job
// log has a line per job with fpxconv's status, the outputs keep their
// folders, and --resume-failed reruns only the failed job once its file is
// mended, leaving the other outputs as they were.
TEST(Recipes, ParallelAsDocumented)
{
    if (std::system("parallel --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    const std::string doc = e2e::ReadText(std::string(FPX_SOURCE_DIR) + "/docs/USING.md");
    size_t marker = doc.find("<!-- recipe: parallel");
    ASSERT_NE(marker, std::string::npos);
    size_t begin = doc.find("```sh\n", marker) + 6, end = doc.find("```", begin);
    std::string recipe = std::regex_replace(doc.substr(begin, end - begin), std::regex("-n 100"), "-n 2");
    size_t resume = recipe.find("# after fixing");
    ASSERT_NE(resume, std::string::npos) << recipe;
    const std::string first = recipe.substr(0, resume), second = recipe.substr(resume);

    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    MakeCollection(dir);
    const std::string path = "PATH=" + e2e::Quote(std::string(FPX_BINARY_DIR) + "/bin") + ":\"$PATH\" ";
    auto run = [&](const std::string& script) {
        ASSERT_TRUE(e2e::WriteBytes(dir.File("recipe.sh"), script));
        e2e::Run(dir, "sh -c " + e2e::Quote("cd " + e2e::Quote(dir.path()) + " && " + path + "sh recipe.sh"), 120);
    };
    // The job log's exit values, one per job, in the order they are logged.
    auto exits = [&] {
        std::vector<int> out;
        std::istringstream log(e2e::ReadText(dir.File("convert.log")));
        std::string line;
        std::getline(log, line);   // the header
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 7 && std::getline(fields, field, '\t'); ++i) {
            }
            out.push_back(std::stoi(field));   // Exitval, the seventh column
        }
        return out;
    };
    run(first);
    std::vector<int> log = exits();
    ASSERT_EQ(log.size(), 3u) << e2e::ReadText(dir.File("convert.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), 0), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), 1), 1) << "the job with bad.fpx";
    const std::vector<std::pair<const char*, int>> outputs = {
        {"out/a/photo.png", 120}, {"out/b/photo.png", 130}, {"out/a/100_0001.png", 140},
        {"out/b/deep/100_0001.png", 150}};
    for (const auto& [output, width] : outputs)
        EXPECT_EQ(PngWidth(dir.File(output)), width) << output;
    EXPECT_FALSE(e2e::FileExists(dir.File("out/b/bad.png")));
    const std::string done = Tree(dir, "out");

    ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/b/bad.fpx"), Picture(170)));
    run(second);
    log = exits();
    ASSERT_EQ(log.size(), 4u) << e2e::ReadText(dir.File("convert.log"));
    EXPECT_EQ(log.back(), 0);
    EXPECT_EQ(PngWidth(dir.File("out/b/bad.png")), 170);
    // Without the new output's line, the tree is what the first run left.
    EXPECT_EQ(std::regex_replace(Tree(dir, "out"), std::regex("[0-9a-f]+  out/b/bad\\.png\n"), ""), done);
}

}  // namespace

namespace {

// A resolution that claims more channels than it describes converts with the
// channels described; -v says so, naming the counts.
TEST(Verbose, NotesChannelsClaimedBeyondTheirDescriptors)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ImageOptions o;
    o.resolutions = 1;
    o.layout = fixture::Layout::Monochrome;
    fixture::FpxSpec doc = fixture::MakeDocument(fixture::MakePixels(40, 30, 1, Pattern), o);
    doc.images[0].resolutions.back().colourChannelCount = 5u;
    ASSERT_TRUE(fixture::WriteFpx(dir.File("five.fpx"), doc));
    e2e::RunResult quiet = RunIn(dir, {"five.fpx", "five.png"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    e2e::RunResult verbose = RunIn(dir, {"-v", "--overwrite", "five.fpx", "five.png"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("five.fpx: note: resolution 0 claims 5 channels but describes 1; 1 is used"),
              std::string::npos)
        << verbose.err;
    EXPECT_EQ(PngWidth(dir.File("five.png")), 40);
}

}  // namespace

namespace {

// Two runs at once into one folder with the same inputs (as two xargs or
// parallel jobs might): each output is put in place by exactly one of them,
// the other's input fails naming it; none is replaced, all are whole.
TEST(Existing, TwoRunsAtOnceNeverReplaceEachOther)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir(dir.File("coll").c_str(), 0755), 0);
    std::vector<std::string> args = {"-q", "-j", "4", "-o", "out", "--report"};
    const int kFiles = 16;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(fixture::WriteFpx(dir.File("coll/p" + std::to_string(i) + ".fpx"), Picture(100 + i)));
    auto command = [&](const std::string& report) {
        std::vector<std::string> all = args;
        all.push_back(report);
        all.push_back("-r");
        all.push_back("coll");
        return Command(all);
    };
    e2e::RunResult r = e2e::Run(dir, "sh -c " + e2e::Quote("cd " + e2e::Quote(dir.path()) + " && (" +
                                                           command("one.jsonl") + " & " + command("two.jsonl") +
                                                           " & wait)"));
    std::map<std::string, int> ok, refused;
    for (const char* report : {"one.jsonl", "two.jsonl"})
        for (auto& row : Rows(e2e::ReadText(dir.File(report)))) {
            if (row["status"] == "ok")
                ++ok[row["input"]];
            else if (row["message"].find("already exists; not replaced") != std::string::npos)
                ++refused[row["input"]];
        }
    for (int i = 0; i < kFiles; ++i) {
        const std::string input = "coll/p" + std::to_string(i) + ".fpx";
        EXPECT_EQ(ok[input], 1) << input;
        EXPECT_EQ(refused[input], 1) << input;
        EXPECT_EQ(PngWidth(dir.File("out/p" + std::to_string(i) + ".png")), 100 + i);
    }
}

}  // namespace
