// The render stage gives, for every fixture of render_cases.h, the demo
// document and every real sample, at 1, 2, 3 and all threads, exactly what
// the render driver it replaced gave: the same code, the same host calls and
// the same metafile bytes. The reference is the table pipeline_digests.txt
// (one line per import: name, threads, code, SHA-256 of the host calls and
// the metafile), written by that earlier build from these same imports: with
// FPX_PIPELINE_DIGESTS_OUT set to a path the test writes the table there
// instead of comparing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/sha256.h"
#include "fpx_test_support.h"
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

}  // namespace
