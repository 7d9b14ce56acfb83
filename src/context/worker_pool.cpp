// The worker pool: threads started through the platform's CreateThread, woken
// for each batch and joined when the pool stops, so none outlives the import
// that started it (a host may unload the filter right after). Jobs are handed
// out through one shared counter; the caller takes jobs too (at once, or once
// it has done other work), and waits only for the jobs, not for every thread
// to have woken. Between batches a thread watches for the next one for a
// short while before it sleeps, since the batches of an import follow each
// other closely and a wake-up through the kernel costs more than a batch's
// share of work.
#include "context/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <windows.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // What a watching thread reads without the lock: the batch number last
    // handed out and the stop. Written under the lock beside batch and stopping.
    std::atomic<uint32_t> posted;
    std::atomic<int32_t> ending;
    int32_t sleepers;                 // threads waiting on wake, under the lock
    HGLOBAL block;                    // the memory the pool lives in
};

namespace {

// How long a thread watches for the next batch (or the caller for the last
// job) before it sleeps.
constexpr auto kWatchTime = std::chrono::microseconds(60);

inline void Relax()
{
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Watches until done() holds or the watch time has passed; answers done().
template <typename Done>
bool Watch(Done done)
{
    auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (;;) {
        for (int32_t i = 0; i < 64; ++i) {
            if (done())
                return true;
            Relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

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

    for (;;) {
        Watch([&] {
            return pool->posted.load(std::memory_order_acquire) != seen ||
                   pool->ending.load(std::memory_order_acquire) != 0;
        });
        std::unique_lock<std::mutex> hold(pool->lock);
        while (!pool->stopping && pool->batch == seen) {
            pool->sleepers++;
            pool->wake.wait(hold);
            pool->sleepers--;
        }
        if (pool->stopping)
            return 0;
        seen = pool->batch;
        WorkerJob job = pool->job;
        void* context = pool->context;
        int32_t jobs = pool->jobs;
        // Wakes the next sleeping thread while jobs are left: the wake-ups
        // run down the pool instead of all falling on the caller.
        uint64_t ticket = pool->ticket.load(std::memory_order_acquire);
        if (pool->sleepers > 0 && (uint32_t)(ticket >> 32) == seen && (int32_t)(uint32_t)ticket < jobs)
            pool->wake.notify_one();
        hold.unlock();
        TakeJobs(pool, start->worker, seen, job, context, jobs);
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

int32_t WorkerThreadCount(int32_t requested)
{
    SYSTEM_INFO info;
    int32_t cores = 1, limit = requested > 0 ? requested : ParseCount(std::getenv("FPX_THREADS"));

    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors > 0)
        cores = info.dwNumberOfProcessors > (DWORD)kMaxWorkerThreads ? kMaxWorkerThreads
                                                                      : (int32_t)info.dwNumberOfProcessors;
    return limit > 0 && limit < cores ? limit : cores;
}

namespace {

void FreePool(WorkerPool* pool)
{
    HGLOBAL block = pool->block;
    pool->~WorkerPool();
    GlobalUnlock(block);
    GlobalFree(block);
}

}  // namespace

WorkerPool* StartWorkerPool(int32_t threads)
{
    WorkerPool* pool = nullptr;

    if (threads < 2)
        return nullptr;
    if (threads > kMaxWorkerThreads)
        threads = kMaxWorkerThreads;
    // The pool lives in a global block, as every allocation of the import does.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(WorkerPool));
    void* memory = block ? GlobalLock(block) : nullptr;
    if (!memory) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    pool = new (memory) WorkerPool();
    pool->block = block;
    for (int32_t i = 0; i < threads - 1; ++i) {
        pool->starts[i].pool = pool;
        pool->starts[i].worker = i + 1;
        pool->threads[i] = CreateThread(nullptr, 0, WorkerMain, &pool->starts[i], 0, nullptr);
        if (!pool->threads[i])
            break;
        pool->threadCount++;
    }
    if (pool->threadCount == 0) {
        FreePool(pool);
        return nullptr;
    }
    return pool;
}

int32_t WorkerPoolSize(const WorkerPool* pool)
{
    return pool ? pool->threadCount + 1 : 1;
}

void BeginWorkerJobs(WorkerPool* pool, int32_t jobs, WorkerJob job, void* context)
{
    bool sleeping = false;

    if (!pool) {
        for (int32_t i = 0; i < jobs; ++i)
            job(context, 0, i);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->batch++;
        pool->job = job;
        pool->context = context;
        pool->jobs = jobs > 0 ? jobs : 0;
        pool->remaining.store(pool->jobs, std::memory_order_relaxed);
        pool->ticket.store((uint64_t)pool->batch << 32, std::memory_order_release);
        pool->posted.store(pool->batch, std::memory_order_release);
        sleeping = pool->sleepers > 0;
    }
    if (jobs > 0 && sleeping)
        pool->wake.notify_one();
}

void FinishWorkerJobs(WorkerPool* pool)
{
    uint32_t batch = 0;
    WorkerJob job = nullptr;
    void* context = nullptr;
    int32_t jobs = 0;

    if (!pool)
        return;
    {
        // Only the caller changes these, so reading them back is safe; the
        // lock orders the read after BeginWorkerJobs for any checker.
        std::lock_guard<std::mutex> hold(pool->lock);
        batch = pool->batch;
        job = pool->job;
        context = pool->context;
        jobs = pool->jobs;
    }
    TakeJobs(pool, 0, batch, job, context, jobs);
    if (Watch([&] { return pool->remaining.load(std::memory_order_acquire) == 0; }))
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
        pool->ending.store(1, std::memory_order_release);
    }
    pool->wake.notify_all();
    for (int32_t i = 0; i < pool->threadCount; ++i) {
        WaitForSingleObject(pool->threads[i], INFINITE);
        CloseHandle(pool->threads[i]);
    }
    FreePool(pool);
}
