// The worker pool: threads started through the platform's CreateThread, woken
// for each batch and joined when the pool stops, so none outlives the import
// that started it (a host may unload the filter right after). Jobs are handed
// out through one shared counter; the caller takes jobs too, and waits only
// for the jobs, not for every thread to have woken.
#include "context/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <windows.h>

struct WorkerPool;

namespace {

struct WorkerStart {
    WorkerPool* pool;
    int32_t worker;
};

}  // namespace

struct WorkerPool {
    std::mutex lock;
    std::condition_variable wake;     // a new batch, or the stop
    std::condition_variable finished; // the batch's last job returned
    HANDLE threads[kMaxWorkerThreads];
    WorkerStart starts[kMaxWorkerThreads];
    int32_t threadCount;              // started threads, the caller not included
    // The batch in hand, under the lock; each thread copies it when it wakes.
    uint32_t batch;
    int32_t stopping;
    WorkerJob job;
    void* context;
    int32_t jobs;
    // Tickets: the batch number above the next job index, so a thread that
    // wakes late for a batch already done takes nothing from the next one.
    std::atomic<uint64_t> ticket;
    std::atomic<int32_t> remaining;   // jobs of the batch not yet returned
};

namespace {

void TakeJobs(WorkerPool* pool, int32_t worker, uint32_t batch, WorkerJob job, void* context, int32_t jobs)
{
    uint64_t ticket = pool->ticket.load(std::memory_order_acquire);
    for (;;) {
        if ((uint32_t)(ticket >> 32) != batch || (int32_t)(uint32_t)ticket >= jobs)
            return;
        if (!pool->ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
            continue;
        job(context, worker, (int32_t)(uint32_t)ticket);
        if (pool->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(pool->lock);
            pool->finished.notify_all();
        }
        ticket = pool->ticket.load(std::memory_order_acquire);
    }
}

DWORD WINAPI WorkerMain(LPVOID parameter)
{
    WorkerStart* start = static_cast<WorkerStart*>(parameter);
    WorkerPool* pool = start->pool;
    uint32_t seen = 0;

    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        while (!pool->stopping && pool->batch == seen)
            pool->wake.wait(hold);
        if (pool->stopping)
            return 0;
        seen = pool->batch;
        WorkerJob job = pool->job;
        void* context = pool->context;
        int32_t jobs = pool->jobs;
        // Wakes the next sleeping thread while jobs are left: the wake-ups
        // run down the pool instead of all falling on the caller.
        uint64_t ticket = pool->ticket.load(std::memory_order_acquire);
        if ((uint32_t)(ticket >> 32) == seen && (int32_t)(uint32_t)ticket < jobs)
            pool->wake.notify_one();
        hold.unlock();
        TakeJobs(pool, start->worker, seen, job, context, jobs);
        hold.lock();
    }
}

// A positive decimal number of at most nine digits, else 0.
int32_t ParseCount(const char* text)
{
    int32_t value = 0, digits = 0;

    if (!text)
        return 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > 9)
            return 0;
        value = value * 10 + (*text - '0');
    }
    return *text == 0 ? value : 0;
}

}  // namespace

int32_t WorkerThreadCount()
{
    SYSTEM_INFO info;
    int32_t cores = 1, limit = ParseCount(std::getenv("FPX_THREADS"));

    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors > 0)
        cores = info.dwNumberOfProcessors > (DWORD)kMaxWorkerThreads ? kMaxWorkerThreads
                                                                      : (int32_t)info.dwNumberOfProcessors;
    return limit > 0 && limit < cores ? limit : cores;
}

WorkerPool* StartWorkerPool(int32_t threads)
{
    WorkerPool* pool = nullptr;

    if (threads < 2)
        return nullptr;
    if (threads > kMaxWorkerThreads)
        threads = kMaxWorkerThreads;
    pool = new (std::nothrow) WorkerPool();
    if (!pool)
        return nullptr;
    for (int32_t i = 0; i < threads - 1; ++i) {
        pool->starts[i].pool = pool;
        pool->starts[i].worker = i + 1;
        pool->threads[i] = CreateThread(nullptr, 0, WorkerMain, &pool->starts[i], 0, nullptr);
        if (!pool->threads[i])
            break;
        pool->threadCount++;
    }
    if (pool->threadCount == 0) {
        delete pool;
        return nullptr;
    }
    return pool;
}

int32_t WorkerPoolSize(const WorkerPool* pool)
{
    return pool ? pool->threadCount + 1 : 1;
}

void RunWorkerJobs(WorkerPool* pool, int32_t jobs, WorkerJob job, void* context)
{
    uint32_t batch = 0;

    if (!pool) {
        for (int32_t i = 0; i < jobs; ++i)
            job(context, 0, i);
        return;
    }
    if (jobs <= 0)
        return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        batch = ++pool->batch;
        pool->job = job;
        pool->context = context;
        pool->jobs = jobs;
        pool->remaining.store(jobs, std::memory_order_relaxed);
        pool->ticket.store((uint64_t)batch << 32, std::memory_order_release);
    }
    pool->wake.notify_one();
    TakeJobs(pool, 0, batch, job, context, jobs);
    if (pool->remaining.load(std::memory_order_acquire) == 0)
        return;
    std::unique_lock<std::mutex> hold(pool->lock);
    while (pool->remaining.load(std::memory_order_acquire) > 0)
        pool->finished.wait(hold);
}

void StopWorkerPool(WorkerPool* pool)
{
    if (!pool)
        return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = 1;
    }
    pool->wake.notify_all();
    for (int32_t i = 0; i < pool->threadCount; ++i) {
        WaitForSingleObject(pool->threads[i], INFINITE);
        CloseHandle(pool->threads[i]);
    }
    delete pool;
}
