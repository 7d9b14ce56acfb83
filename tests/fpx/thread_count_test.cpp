// Imports at every thread count give what the serial path gives: the same
// metafile bytes, code, host calls (progress values in order, notices,
// messages) and the same result when the host stops at a progress step, for
// every kind of tile and colour layout, damaged and table-carrying tiles,
// tiles that leave part of their slot as the row above left it, the filters
// and colour steps, and the real samples. Also the thread count FPX_THREADS allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/filter_setup.h"
#include "context/worker_pool.h"
#include "fixture/fixture.h"
#include "fpx_test_support.h"
#include "render_cases.h"
#include "host/import_driver.h"
#include "render/render_driver.h"

namespace {

using fixture::Bytes;
using namespace rendercases;
namespace fs = std::filesystem;

const char* const kCounts[] = {"2", "3", nullptr};

std::string CountName(const char* count)
{
    return count ? count : "all";
}

// The threads an import may use with FPX_THREADS at count.
int32_t SettingAllows(const char* count)
{
    ThreadSetting setting(count);
    return WorkerThreadCount(0);
}

void ExpectSame(const Outcome& want, const Outcome& got, const std::string& what)
{
    EXPECT_EQ(got.code, want.code) << what;
    EXPECT_TRUE(got.calls == want.calls) << what << ": host calls differ";
    EXPECT_TRUE(got.metafile == want.metafile) << what << ": metafile differs (" << got.metafile.size() << " vs "
                                               << want.metafile.size() << " bytes)";
}

// An image of very many narrow tiles (6,000 columns of 16 x 16) reads its
// rows serially: the column jobs' records would take more than the picture.
// The result is the serial one.
TEST(ThreadCount, ManyNarrowColumnsAreReadSerially)
{
    fixture::ImageOptions o;
    o.layout = fixture::Layout::Monochrome;
    o.tileSize = 16;
    const Bytes file = fixture::BuildFpx(
        fixture::MakeDocument(fixture::MakePixels(6000 * 16, 32, 1, [](int x, int y, int) { return (x * 7 + y) & 0xFF; }), o));
    Outcome serial = ImportAt(file, "1");
    ASSERT_EQ(serial.code, 0);
    Outcome asked = ImportAt(file, "3");
    ExpectSame(serial, asked, "3 threads");
    EXPECT_EQ(asked.use.threads, 1);
}

TEST(ThreadCount, EveryFixtureGivesTheSerialResultAtEveryThreadCount)
{
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        SCOPED_TRACE(k.name);
        Outcome serial = ImportAt(k.file, "1");
        EXPECT_EQ(serial.use.threads, 1);
        if (k.name == "absent_tile") {
            EXPECT_EQ(serial.code, 14);
            EXPECT_EQ(ProgressSteps(serial), 2);
        } else {
            EXPECT_EQ(serial.code, 0);
            EXPECT_FALSE(serial.metafile.empty());
        }
        for (const char* count : kCounts) {
            Outcome parallel = ImportAt(k.file, count);
            ExpectSame(serial, parallel, CountName(count) + " threads");
            // With one processor there are no workers, whatever is asked for.
            if (!k.parallel || SettingAllows(count) < 2) {
                EXPECT_EQ(parallel.use.threads, 1);
                continue;
            }
            EXPECT_GE(parallel.use.threads, 2) << CountName(count);
            if (k.name == "tables_in_every_tile" || k.name == "jpeg_progressive")
                EXPECT_EQ(parallel.use.parallelRows, 3);   // the first row finds the tiles' own tables
            else if (k.name.rfind("tables_defined_mid_image", 0) == 0)
                EXPECT_EQ(parallel.use.parallelRows, 1);   // later tiles read the tables of tile 9
            else if (k.name == "tables_in_every_tile_damaged" || k.name == "progressive_tables_in_tile_damaged")
                EXPECT_EQ(parallel.use.parallelRows, 1);   // a tile of each of the first three rows stops part-way
            else
                EXPECT_GE(parallel.use.parallelRows, 2);
        }
    }
    counters.Check();
}

// The damaged tiles are counted and shown grey the same way: one notice with
// the count, at every thread count (checked by the comparison above; here the
// notice itself, so that the fixture really damages tiles).
TEST(ThreadCount, DamagedTilesAreCountedOnceInEveryRun)
{
    for (const Case& k : Cases()) {
        if (k.name != "damaged_tiles" && k.name != "tables_defined_mid_image")
            continue;
        SCOPED_TRACE(k.name);
        for (const char* count : {"1", "3"}) {
            Outcome o = ImportAt(k.file, count);
            int32_t notices = 0;
            for (const Call& c : o.calls)
                if (c.kind == 1 && c.code == 1) {
                    notices++;
                    EXPECT_EQ(c.value2, 24);
                    if (k.name == "damaged_tiles")
                        EXPECT_EQ(c.value1, 4) << CountName(count);
                    else
                        EXPECT_GT(c.value1, 0) << CountName(count);
                }
            EXPECT_EQ(notices, 1) << CountName(count);
        }
    }
}

// A host that stops at a progress step gets the same result, calls and (no)
// picture at every thread count, for each step of the import.
TEST(ThreadCount, StopAtAProgressStepGivesTheSerialResult)
{
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        if (k.name != "jpeg_baseline" && k.name != "damaged_tiles" && k.name != "filter_blur" &&
            k.name != "tables_defined_mid_image" && k.name != "stale_slots_coloured")
            continue;
        SCOPED_TRACE(k.name);
        int32_t steps = ProgressSteps(ImportAt(k.file, "1"));
        ASSERT_GE(steps, 4);
        for (int32_t step = 1; step <= steps; ++step) {
            Outcome serial = ImportAt(k.file, "1", step);
            EXPECT_EQ(serial.code, 61) << "step " << step;
            for (const char* count : kCounts)
                ExpectSame(serial, ImportAt(k.file, count, step), CountName(count) + " threads, step " +
                                                                     std::to_string(step));
        }
    }
    counters.Check();
}

TEST(ThreadCount, RealSamplesGiveTheSerialResult)
{
    std::vector<fs::path> samples;
    if (fs::is_directory(FPX_SAMPLES_DIR))
        for (const auto& entry : fs::directory_iterator(FPX_SAMPLES_DIR))
            if (entry.path().extension() == ".fpx")
                samples.push_back(entry.path());
    if (samples.empty())
        GTEST_SKIP() << "real samples not available: " << FPX_SAMPLES_DIR;
    for (const fs::path& path : samples) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Outcome serial = ImportAt(file, "1");
        EXPECT_EQ(serial.code, 0);
        EXPECT_FALSE(serial.metafile.empty());
        for (const char* count : kCounts)
            ExpectSame(serial, ImportAt(file, count), CountName(count) + " threads");
    }
}

// Every global allocation of a parallel import fails in turn, the workers'
// own (the pool, the jobs, each worker's JPEG workspace and the progressive
// stores it grows, the tables handed on from a tile) among them. An import never fails otherwise
// than with 27 and holds nothing afterwards; where a worker's allocation
// failed the rows are read on the calling thread, with the same result.
TEST(ThreadCount, EveryFailingAllocationOfAParallelImportIsAnswered)
{
    if (SettingAllows("3") < 2)
        GTEST_SKIP() << "one processor: no workers";
    fpxtest::LiveCounters counters;
    for (const Case& k : Cases()) {
        if (k.name != "jpeg_baseline" && k.name != "tables_defined_mid_image" && k.name != "jpeg_progressive")
            continue;
        SCOPED_TRACE(k.name);
        const Outcome clean = ImportAt(k.file, "3");
        const Outcome serial = ImportAt(k.file, "1");
        ASSERT_EQ(clean.code, 0);
        ASSERT_TRUE(clean.metafile == serial.metafile);
        ASSERT_GE(clean.use.threads, 2);
        // The parallel import allocates more than the serial one: the workers'
        // blocks and stores. (Progressive tiles define tables of their own
        // that change from tile to tile: the serial path keeps each tile's in
        // the set, the workers only each row's last.)
        if (k.name != "jpeg_progressive") {
            ASSERT_GT(clean.allocations, serial.allocations + 4);
        }
        int32_t sameResult = 0, refused = 0;
        for (int32_t n = 1; n <= clean.allocations; ++n) {
            SCOPED_TRACE(n);
            Outcome o = ImportAt(k.file, "3", 0, n);
            EXPECT_TRUE(o.code == 0 || o.code == 27) << o.code;
            bool damaged = std::any_of(o.calls.begin(), o.calls.end(),
                                       [](const Call& c) { return c.kind == 1 && c.code == 1; });
            // A picture made is the clean one, unless the tile decoder's own
            // blocks failed (a damaged tile, as on one thread).
            if (o.code == 0 && !damaged) {
                EXPECT_TRUE(o.metafile == clean.metafile && o.calls == clean.calls);
            }
            sameResult += o.code == 0 && o.metafile == clean.metafile && o.calls == clean.calls;
            refused += o.code == 27;
            counters.Check();
        }
        // Every block of the workers' start (the spare strip, two row blocks,
        // the job, volatile-slot and table arrays, the pool, each of the
        // three workers' workspaces) failed once, and each time the rows were
        // read serially to the same picture.
        EXPECT_GE(sameResult, 7 + clean.use.threads);
        EXPECT_GT(refused, 5);
    }
}

// FPX_THREADS limits the count; anything but a positive number leaves the
// processors' count, which is at most 16.
TEST(ThreadCount, EnvironmentLimitsTheThreads)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    ASSERT_GE(info.dwNumberOfProcessors, 1u);
    const int32_t cores = std::min<int32_t>((int32_t)info.dwNumberOfProcessors, kMaxWorkerThreads);
    const struct {
        const char* value;
        int32_t want;
    } cases[] = {
        {nullptr, cores}, {"1", 1}, {"2", std::min(2, cores)}, {"100", cores}, {"0", cores},
        {"-3", cores},    {"4x", cores}, {"", cores}, {"99999999999", cores},
    };
    for (const auto& c : cases) {
        ThreadSetting setting(c.value);
        EXPECT_EQ(WorkerThreadCount(0), c.want) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
