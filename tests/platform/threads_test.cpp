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

namespace {

// The calling thread's processor time, in 100 ns units.
uint64_t ThreadTime()
{
    FILETIME creation, exit, kernel, user;
    EXPECT_EQ(GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user), TRUE);
    return ((uint64_t)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
           ((uint64_t)user.dwHighDateTime << 32 | user.dwLowDateTime);
}

}  // namespace

// A thread's processor time grows while it computes, not while it sleeps,
// and is its own: another thread's work does not count. Only the calling
// thread's pseudo-handle is answered.
TEST(Threads, ThreadTimesCountTheCallersProcessorTimeOnly)
{
    const uint64_t start = ThreadTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::thread other([] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    other.join();
    const uint64_t slept = ThreadTime();
    EXPECT_LT(slept - start, 100000u) << "30 ms asleep and a join counted as more than 10 ms";

    volatile uint64_t sink = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until)
        sink = sink + 1;
    const uint64_t busy = ThreadTime() - slept;
    // 30 ms of wall time on a shared machine: at least some of it computing.
    EXPECT_GT(busy, 20000u) << "30 ms of computing counted as less than 2 ms";
    EXPECT_LE(busy, 400000u);

    FILETIME a, b, c, d;
    std::atomic<int> runs{0};
    HANDLE thread = CreateThread(nullptr, 0, CountRun, &runs, 0, nullptr);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(GetThreadTimes(thread, &a, &b, &c, &d), FALSE);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(CloseHandle(GetCurrentThread()), FALSE);
}
