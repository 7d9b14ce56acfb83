// Platform threads: a started thread is waited on and closed through its
// handle, and a CreateThread that answers 0 has started nothing.
#include "w32_test.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

DWORD WINAPI CountRun(LPVOID parameter)
{
    static_cast<std::atomic<int>*>(parameter)->fetch_add(1);
    return 0;
}

TEST(Threads, NoHandleMeansNoThreadRuns)
{
    std::atomic<int> runs{0};

    // With the handle table full there is nothing to wait on, so nothing may
    // run: the caller frees what it gave the thread.
    W32FailThreadHandles(TRUE);
    HANDLE failed = CreateThread(nullptr, 0, CountRun, &runs, 0, nullptr);
    W32FailThreadHandles(FALSE);
    EXPECT_EQ(failed, 0u);
    for (int i = 0; i < 40 && runs.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs.load(), 0) << "a thread ran although CreateThread answered 0";

    HANDLE thread = CreateThread(nullptr, 0, CountRun, &runs, 0, nullptr);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(CloseHandle(thread), TRUE);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_FAILED);
}

}  // namespace
