// The render stage gives, for every fixture of render_cases.h, the demo
// document and every real sample, at 1, 2, 3 and all threads, exactly what
// the render driver it replaced gave: the same code, the same host calls and
// the same metafile bytes. The reference is the table pipeline_digests.txt
// (one line per import: name, threads, code, SHA-256 of the host calls and
// the metafile), written by that earlier build from these same imports: with
// FPX_PIPELINE_DIGESTS_OUT set to a path the test writes the table there
// instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/sha256.h"
#include "fpx_test_support.h"
#include "render/tile_bands.h"
#include "render_cases.h"

namespace {

using fixture::Bytes;
using namespace rendercases;
namespace fs = std::filesystem;

// The host calls, then the metafile, as one digest.
std::string Digest(const Outcome& o)
{
    Bytes all;
    for (const Call& c : o.calls) {
        const int32_t v[5] = {c.kind, c.code, c.value1, c.value2, c.value3};
        const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
        all.insert(all.end(), b, b + sizeof v);
    }
    all.insert(all.end(), o.metafile.begin(), o.metafile.end());
    return fixture::Sha256Hex(all);
}

struct Input {
    std::string name;
    Bytes file;
};

std::vector<Input> Inputs(bool* samplesFound)
{
    std::vector<Input> inputs;
    for (Case& k : Cases())
        inputs.push_back({k.name, std::move(k.file)});
    inputs.push_back({"demo", fixture::BuildFpx(fixture::MakeDemoDocument())});
    std::vector<fs::path> samples;
    if (fs::is_directory(FPX_SAMPLES_DIR))
        for (const auto& entry : fs::directory_iterator(FPX_SAMPLES_DIR))
            if (entry.path().extension() == ".fpx")
                samples.push_back(entry.path());
    std::sort(samples.begin(), samples.end());
    *samplesFound = !samples.empty();
    for (const fs::path& path : samples) {
        std::ifstream in(path, std::ios::binary);
        inputs.push_back({"sample:" + path.filename().string(),
                          Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    return inputs;
}

// name + " " + threads -> "code digest"
std::map<std::string, std::string> ReadTable(const std::string& path)
{
    std::map<std::string, std::string> table;
    std::ifstream in(path);
    std::string name, threads, code, digest;
    while (in >> name >> threads >> code >> digest)
        table[name + " " + threads] = code + " " + digest;
    return table;
}

const char* const kThreads[] = {"1", "2", "3", nullptr};

TEST(PipelineDigest, EveryInputGivesTheEarlierRenderDriversResultAtEveryThreadCount)
{
    fpxtest::LiveCounters counters;
    bool samplesFound = false;
    std::vector<Input> inputs = Inputs(&samplesFound);
    const char* out = std::getenv("FPX_PIPELINE_DIGESTS_OUT");
    const std::map<std::string, std::string> table =
        ReadTable(std::string(FPX_SOURCE_DIR) + "/tests/fpx/pipeline_digests.txt");
    std::ostringstream written;
    int32_t compared = 0;

    if (!out) {
        ASSERT_FALSE(table.empty()) << "no reference table";
    }
    for (const Input& input : inputs) {
        for (const char* threads : kThreads) {
            const std::string key = input.name + " " + (threads ? threads : "all");
            Outcome o = ImportAt(input.file, threads);
            const std::string got = std::to_string(o.code) + " " + Digest(o);
            written << key << " " << got << "\n";
            if (out)
                continue;
            auto want = table.find(key);
            if (want == table.end()) {
                ADD_FAILURE() << key << ": no reference";
                continue;
            }
            EXPECT_EQ(got, want->second) << key;
            compared++;
        }
    }
    if (out) {
        std::ofstream(out) << written.str();
        GTEST_SKIP() << "reference table written to " << out;
    }
    // Every fixture was compared at every count.
    EXPECT_GE(compared, 4 * (int32_t)Cases().size());
    if (!samplesFound)
        std::printf("real samples not available: %s (fixtures compared only)\n", FPX_SAMPLES_DIR);
    counters.Check();
}

// The band limits lowered for one test, the defaults again after it.
struct LowBandLimits {
    LowBandLimits() { SetStripBandLimits(16 << 10, 8 << 10); }
    ~LowBandLimits() { SetStripBandLimits(0, 0); }
};

// With the band limits lowered, the fixtures whose tiles all write their
// whole slot (single colour, raw held in full, grey) have every tile row
// read and written a band of rows at a time, on the calling thread, and
// give the reference result all the same; the rest are read as before.
TEST(PipelineDigest, TileRowsReadInBandsGiveTheReferenceResult)
{
    fpxtest::LiveCounters counters;
    const std::map<std::string, std::string> table =
        ReadTable(std::string(FPX_SOURCE_DIR) + "/tests/fpx/pipeline_digests.txt");
    LowBandLimits limits;
    int32_t banded = 0;

    ASSERT_FALSE(table.empty()) << "no reference table";
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        for (const char* threads : {"1", (const char*)nullptr}) {
            Outcome o = ImportAt(k.file, threads);
            auto want = table.find(k.name + " " + (threads ? threads : "all"));
            ASSERT_NE(want, table.end());
            EXPECT_EQ(std::to_string(o.code) + " " + Digest(o), want->second);
            const bool tall = k.name.rfind("tall_", 0) == 0;
            // JPEG tiles in bands in one tile column only.
            const bool tallJpeg = k.name.rfind("tall_jpeg", 0) == 0;
            const bool jpegColumn = k.name.rfind("tall_jpeg_one_column", 0) == 0;
            if (tall && (!tallJpeg || jpegColumn) && k.name != "tall_raw_cut_short") {
                EXPECT_EQ(o.use.bandedRows, 3);   // every tile row
                EXPECT_EQ(o.use.threads, 1);
            }
            if (k.name == "tall_raw_cut_short" || (tallJpeg && !jpegColumn) || k.name.rfind("jpeg_", 0) == 0) {
                EXPECT_EQ(o.use.bandedRows, 0);
            }
            banded += o.use.bandedRows > 0;
        }
    }
    // The tall cases and the raw colour ones of the small tiles.
    EXPECT_GE(banded, 2 * 8);
    counters.Check();
}

// A host that stops at a tile row read in bands, or an allocation that fails
// (the band's strip among them), gets what it gets from whole strips: the
// stop's code, calls and no picture; 27, or the same picture read from the
// whole strip.
TEST(PipelineDigest, TileRowsReadInBandsStopAndFailAsWholeStrips)
{
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        if (k.name != "tall_single_colour_and_raw" && k.name != "tall_mirrored_damaged" &&
            k.name != "tall_jpeg_one_column_damaged_own_tables")
            continue;
        SCOPED_TRACE(k.name);
        const Outcome whole = ImportAt(k.file, "1");
        std::vector<Outcome> stopped;
        for (int32_t step = 1; step <= ProgressSteps(whole); ++step)
            stopped.push_back(ImportAt(k.file, "1", step));
        // A JPEG tile whose tables or workspace cannot be had shows grey from
        // whole strips too: what allocations that fail give there.
        std::vector<std::string> wholeFailed;
        for (int32_t n = 1; n <= whole.allocations; ++n) {
            Outcome o = ImportAt(k.file, "1", 0, n);
            if (o.code == 0)
                wholeFailed.push_back(Digest(o));
        }
        LowBandLimits limits;
        const Outcome clean = ImportAt(k.file, "1");
        ASSERT_EQ(clean.use.bandedRows, 3);
        ASSERT_TRUE(clean.metafile == whole.metafile);
        for (int32_t step = 1; step <= (int32_t)stopped.size(); ++step) {
            Outcome o = ImportAt(k.file, "1", step);
            EXPECT_EQ(o.code, 61);
            EXPECT_EQ(o.code, stopped[step - 1].code) << "step " << step;
            EXPECT_TRUE(o.calls == stopped[step - 1].calls && o.metafile == stopped[step - 1].metafile)
                << "step " << step;
        }
        int32_t wholeStrip = 0;
        for (int32_t n = 1; n <= clean.allocations; ++n) {
            Outcome o = ImportAt(k.file, "1", 0, n);
            EXPECT_TRUE(o.code == 0 || o.code == 27) << "allocation " << n << ": " << o.code;
            if (o.code == 0) {
                const bool same = o.metafile == clean.metafile && o.calls == clean.calls;
                EXPECT_TRUE(same || std::find(wholeFailed.begin(), wholeFailed.end(), Digest(o)) != wholeFailed.end())
                    << "allocation " << n;
                wholeStrip += o.use.bandedRows == 0;
            }
            counters.Check();
        }
        EXPECT_EQ(wholeStrip, 1) << "the band's strip failed once, and the rows were read from the whole strip";
    }
}

}  // namespace
