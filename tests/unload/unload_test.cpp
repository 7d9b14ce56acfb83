// A host that loads the filter with dlopen, imports a picture whose tile rows
// are decoded on worker threads, and unloads it with dlclose, several times:
// the workers live only during the import (they are seen from the progress
// hook), none is left when ImportGR returns, and the unload never waits.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <ir_fpx.h>
#include <zavpic32.h>

#include "fixture/fixture.h"

namespace {

namespace fs = std::filesystem;

int32_t ThreadsOfProcess()
{
    int32_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        n++;
    }
    return n;
}

// The processors this process may run on, as the filter counts them.
int32_t UsableProcessors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int32_t)online : 1;
}

struct Seen {
    int32_t mostThreads = 0;
    int32_t steps = 0;
};

void OnProgress(void* context, int32_t)
{
    Seen* seen = static_cast<Seen*>(context);
    seen->steps++;
    seen->mostThreads = std::max(seen->mostThreads, ThreadsOfProcess());
}

TEST(Unload, DlcloseAfterThreadedImportsLeavesNoThread)
{
    const std::string library = std::string(FPX_BINARY_DIR) + "/lib/libir_fpx.so";
    const std::string path = fs::temp_directory_path() / ("fpx_unload_" + std::to_string(getpid()) + ".fpx");
    fixture::ImageOptions options;
    options.compression = fixture::Compression::Jpeg;
    options.jpeg.convertRgb = true;
    fixture::PixelImage pixels =
        fixture::MakePixels(512, 256, 3, [](int x, int y, int c) { return (x * 3 + y * 7 + c * 40) & 0xff; });
    ASSERT_TRUE(fixture::WriteFpx(path, fixture::MakeDocument(pixels, options)));
    setenv("FPX_THREADS", "4", 1);
    // A thread started and joined first, so that a runtime's own helper
    // thread (ThreadSanitizer starts one) is already counted.
    std::thread([] {}).join();
    const int32_t before = ThreadsOfProcess();
    // FPX_THREADS asks for four; fewer processors give fewer workers.
    const int32_t workers = std::min(4, UsableProcessors()) - 1;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        void* filter = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(filter, nullptr) << dlerror();
        auto import = reinterpret_cast<decltype(&ImportGR)>(dlsym(filter, "ImportGR"));
        auto filterInfo = reinterpret_cast<decltype(&GetFilterInfo)>(dlsym(filter, "GetFilterInfo"));
        ASSERT_NE(import, nullptr);
        ASSERT_NE(filterInfo, nullptr);
        // The option block an office host gets: the full size.
        HGLOBAL block = 0;
        filterInfo(2, nullptr, &block, nullptr);
        ASSERT_NE(block, 0u);

        Seen seen;
        ZavMonitorHooks hooks{};
        hooks.context = &seen;
        hooks.progress = OnProgress;
        ZavSetMonitorHooks(&hooks);
        SourceSpec source;
        std::memset(&source, 0, sizeof source);
        std::strncpy(source.path, path.c_str(), sizeof source.path - 1);
        PictureResult result{};
        EXPECT_EQ(import(0, &source, &result, block), 0);
        FreeOptionBlock(block);
        ZavSetMonitorHooks(nullptr);
        EXPECT_NE(result.picture, 0u);
        DeleteEnhMetaFile(result.picture);

        // Four tile rows: progress after each, with the workers alive (the
        // pool grows from one worker only while more pay, never past the
        // four asked for).
        EXPECT_GE(seen.steps, 4);
        EXPECT_GE(seen.mostThreads, before + std::min(1, workers));
        EXPECT_LE(seen.mostThreads, before + workers);
        EXPECT_EQ(ThreadsOfProcess(), before);
        EXPECT_EQ(dlclose(filter), 0);
        EXPECT_EQ(ThreadsOfProcess(), before);
    }
    unsetenv("FPX_THREADS");
    fs::remove(path);
}

}  // namespace
