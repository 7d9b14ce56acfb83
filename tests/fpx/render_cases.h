// The fixtures the thread-count and pipeline tests import, and one import of
// a file image through RunImport with FPX_THREADS set for it.
#ifndef FPX_TESTS_FPX_RENDER_CASES_H
#define FPX_TESTS_FPX_RENDER_CASES_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "import_harness.h"
#include "render/render_driver.h"

namespace rendercases {

using fixture::Bytes;

using Call = fpxtest::HostCall;
struct Outcome {
    int32_t code = -9999;
    int32_t allocations = 0;   // global allocations the import made
    std::vector<Call> calls;
    Bytes metafile;
    RenderThreadUse use{};
};

// FPX_THREADS set to threads (null: unset) for one import.
struct ThreadSetting {
    explicit ThreadSetting(const char* threads)
    {
        if (threads)
            setenv("FPX_THREADS", threads, 1);
        else
            unsetenv("FPX_THREADS");
    }
    ~ThreadSetting() { unsetenv("FPX_THREADS"); }
};

struct Case {
    std::string name;
    Bytes file;
    bool parallel;   // rows are decoded by the pool (false: the import takes the serial path throughout)
};

// One import of the file image from a global block at the full resolution
// (stopAtStep: the host answers "stop" at that progress call, 0 never;
// failAllocationAt: the import's nth global allocation fails, 0 none).
Outcome ImportAt(const Bytes& file, const char* threads, int32_t stopAtStep = 0, int32_t failAllocationAt = 0);
int32_t ProgressSteps(const Outcome& o);
// Every tile kind and colour layout, damaged and table-carrying tiles, the
// filters and colour steps, placements, one tile row and one tile column.
std::vector<Case> Cases();

}  // namespace rendercases

#endif
