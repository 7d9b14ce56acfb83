// The worker pool: every job of a batch runs once, on no more threads than
// the pool is let use, and threads with nothing to do sleep instead of
// watching for the next batch.
#include <gtest/gtest.h>

#include <dirent.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "context/worker_pool.h"

namespace {

struct Batch {
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<int>> workers;   // the worker that ran each job
    int sleepMicroseconds = 0;
    explicit Batch(int jobs) : runs(jobs), workers(jobs) {}
};

void RecordJob(void* context, int32_t worker, int32_t index)
{
    Batch* batch = static_cast<Batch*>(context);
    if (batch->sleepMicroseconds > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(batch->sleepMicroseconds));
    // A negative time: computed instead of slept.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(-batch->sleepMicroseconds);
         std::chrono::steady_clock::now() < until;) {
    }
    batch->runs[index].fetch_add(1);
    batch->workers[index].store(worker);
}

// The workers that ran the jobs of rounds batches of jobs each, every job
// checked to have run once; *most: the most workers one batch had.
std::set<int> RunBatches(WorkerPool* pool, int rounds, int jobs, int sleepMicroseconds, size_t* most = nullptr)
{
    std::set<int> used;
    for (int r = 0; r < rounds; ++r) {
        Batch batch(jobs);
        std::set<int> inBatch;
        batch.sleepMicroseconds = sleepMicroseconds;
        BeginWorkerJobs(pool, jobs, RecordJob, &batch);
        FinishWorkerJobs(pool);
        for (int i = 0; i < jobs; ++i) {
            EXPECT_EQ(batch.runs[i].load(), 1) << "round " << r << ", job " << i;
            inBatch.insert(batch.workers[i].load());
        }
        used.insert(inBatch.begin(), inBatch.end());
        if (most && inBatch.size() > *most)
            *most = inBatch.size();
    }
    return used;
}

int64_t Nanoseconds(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// The threads of this process.
int ProcessThreads()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// A pool starts only the thread its first batches use, and the others when
// it is let use them: a pool that never grows (a busy machine) pays for no
// thread it does not use. Stopped, none is left.
TEST(WorkerPool, ThreadsStartOnlyAsThePoolGrows)
{
    // A thread started and joined first, so that a runtime's own helper
    // thread (ThreadSanitizer starts one) is already counted.
    std::thread([] {}).join();
    const int before = ProcessThreads();
    ASSERT_GT(before, 0);
    WorkerPool* pool = StartWorkerPool(8);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ProcessThreads(), before + 1);
    RunBatches(pool, 3, 16, 100);
    EXPECT_EQ(ProcessThreads(), before + 1);
    SetWorkerPoolActive(pool, 4);
    EXPECT_EQ(ProcessThreads(), before + 3);
    SetWorkerPoolActive(pool, 1);
    SetWorkerPoolActive(pool, 20);
    EXPECT_EQ(ProcessThreads(), before + 7);
    EXPECT_EQ(WorkerPoolSize(pool), 8);
    StopWorkerPool(pool);
    EXPECT_EQ(ProcessThreads(), before);
}

TEST(WorkerPool, BatchesUseNoMoreThreadsThanThePoolIsLetUse)
{
    WorkerPool* pool = StartWorkerPool(8);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(WorkerPoolSize(pool), 8);
    EXPECT_EQ(WorkerPoolActive(pool), 2);   // a pool starts small

    struct Step { int active; int most; };
    for (const Step& s : {Step{3, 3}, Step{1, 1}, Step{20, 8}, Step{0, 1}}) {
        SetWorkerPoolActive(pool, s.active);
        EXPECT_EQ(WorkerPoolActive(pool), s.most);
        size_t most = 0;
        std::set<int> used = RunBatches(pool, 20, 24, 200, &most);
        EXPECT_LE((int)most, s.most) << "active " << s.active;
        for (int worker : used)
            EXPECT_TRUE(worker >= 0 && worker < 8) << worker;
        if (s.most > 1)
            EXPECT_GE(most, 2u) << "active " << s.active << ": only the caller ran jobs";
        else
            EXPECT_EQ(used, std::set<int>{0});   // the caller alone
    }
    StopWorkerPool(pool);

    // Without a pool the caller runs every job itself.
    EXPECT_EQ(RunBatches(nullptr, 1, 5, 0), std::set<int>{0});
}

// Batches of one job each, a short pause after each: the caller runs the
// job, no thread is woken for it, and the pool's threads use next to no
// processor time meanwhile (threads that watched for the next batch before
// they slept would burn the pause on every one of them).
TEST(WorkerPool, IdleThreadsSleep)
{
    WorkerPool* pool = StartWorkerPool(8);
    ASSERT_NE(pool, nullptr);
    SetWorkerPoolActive(pool, 8);
    // Jobs that compute: the pool's threads count the time they spent on
    // them (the caller's is not theirs).
    const int64_t before = WorkerPoolThreadTime(pool);
    size_t most = 0;
    RunBatches(pool, 5, 64, -100, &most);
    if (most > 1) {
        EXPECT_GT(WorkerPoolThreadTime(pool), before);
    }
    EXPECT_LE(WorkerPoolThreadTime(pool) - before, 5 * 64 * 100 * 10 * 4) << "more than four times the jobs' time";

    const int64_t process = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID), caller = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    for (int r = 0; r < 100; ++r) {
        EXPECT_EQ(RunBatches(pool, 1, 1, 0), std::set<int>{0});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const int64_t others = (Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - process) -
                           (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - caller);
    EXPECT_LT(others, 5000000) << "the pool's threads used " << others / 1000 << " us over 100 idle pauses";
    StopWorkerPool(pool);
}

}  // namespace
