// The worker pool: threads started through the platform's CreateThread, woken
// for each batch and joined when the pool stops, so none outlives the import
// that started it (a host may unload the filter right after). Jobs are handed
// out through one shared counter; the caller takes jobs too.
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
    std::condition_variable finished; // the last thread left the batch
    HANDLE threads[kMaxWorkerThreads];
    WorkerStart starts[kMaxWorkerThreads];
    int32_t threadCount;              // started threads, the caller not included
    uint32_t batch;                   // counts the batches handed out
    int32_t busy;                     // threads still inside the batch
    int32_t stopping;
    WorkerJob job;
    void* context;
    int32_t jobs;
    std::atomic<int32_t> next;        // the next job index to hand out
};

namespace {

void TakeJobs(WorkerPool* pool, int32_t worker)
{
    for (;;) {
        int32_t index = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (index >= pool->jobs)
            return;
        pool->job(pool->context, worker, index);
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
        hold.unlock();
        TakeJobs(pool, start->worker);
        hold.lock();
        if (--pool->busy == 0)
            pool->finished.notify_one();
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
    if (!pool) {
        for (int32_t i = 0; i < jobs; ++i)
            job(context, 0, i);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->job = job;
        pool->context = context;
        pool->jobs = jobs;
        pool->next.store(0, std::memory_order_relaxed);
        pool->busy = pool->threadCount;
        pool->batch++;
    }
    pool->wake.notify_all();
    TakeJobs(pool, 0);
    std::unique_lock<std::mutex> hold(pool->lock);
    while (pool->busy > 0)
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
