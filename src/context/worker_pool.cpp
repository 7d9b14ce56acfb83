// The worker pool: threads started through the platform's CreateThread, woken
// for each batch and joined when the pool stops, so none outlives the import
// that started it (a host may unload the filter right after). Jobs are handed
// out through one shared counter; the caller takes jobs too (at once, or once
// it has done other work), and waits only for the jobs, not for every thread
// to have woken. A thread with nothing to do sleeps on the pool's condition:
// a batch wakes only sleeping threads, no more of them than it has jobs for
// and than the pool is let use, so that a busy machine is not handed threads
// that would only wait for a processor.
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
    int32_t size;                     // the most threads the pool may grow to, the caller included
    int32_t active;                   // threads a batch may use, the caller included
    // The batch in hand, under the lock; each thread copies it when it wakes.
    uint32_t batch;
    int32_t stopping;
    WorkerJob job;
    void* context;
    int32_t jobs;
    // Threads still to join the batch in hand, under the lock: a thread that
    // finds none left sleeps until the next batch.
    int32_t admitted;
    // Tickets: the batch number above the next job index, so a thread that
    // wakes late for a batch already done takes nothing from the next one.
    std::atomic<uint64_t> ticket;
    std::atomic<int32_t> remaining;   // jobs of the batch not yet returned
    int32_t sleepers;                 // threads waiting on wake, under the lock
    int32_t waiting;                  // the caller waits on finished, under the lock
    // Processor time the pool's threads (not the caller) spent taking jobs,
    // in 100 ns units; added as each thread leaves a batch.
    std::atomic<int64_t> spent;
    HGLOBAL block;                    // the memory the pool lives in
};

namespace {

// The calling thread's processor time in 100 ns units, 0 when it cannot be told.
int64_t ThreadTime()
{
    FILETIME creation, exit, kernel, user;

    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    return (int64_t)(((uint64_t)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
                     ((uint64_t)user.dwHighDateTime << 32 | user.dwLowDateTime));
}

// Jobs of the batch taken until none is left. A pool thread adds the
// processor time it spent to the pool's count (the caller measures its own).
void TakeJobs(WorkerPool* pool, int32_t worker, uint32_t batch, WorkerJob job, void* context, int32_t jobs)
{
    uint64_t ticket = pool->ticket.load(std::memory_order_acquire);
    int64_t began = -1;

    for (;;) {
        if ((uint32_t)(ticket >> 32) != batch || (int32_t)(uint32_t)ticket >= jobs) {
            if (began >= 0)
                pool->spent.fetch_add(ThreadTime() - began, std::memory_order_relaxed);
            return;
        }
        if (!pool->ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
            continue;
        if (began < 0 && worker != 0)
            began = ThreadTime();
        job(context, worker, (int32_t)(uint32_t)ticket);
        if (pool->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(pool->lock);
            if (pool->waiting)
                pool->finished.notify_one();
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
        std::unique_lock<std::mutex> hold(pool->lock);
        while (!pool->stopping && (pool->batch == seen || pool->admitted == 0)) {
            seen = pool->batch;   // a batch this thread is not let join is past for it
            pool->sleepers++;
            pool->wake.wait(hold);
            pool->sleepers--;
        }
        if (pool->stopping)
            return 0;
        seen = pool->batch;
        pool->admitted--;
        WorkerJob job = pool->job;
        void* context = pool->context;
        int32_t jobs = pool->jobs;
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

// One more thread started; false when none could be.
bool StartThread(WorkerPool* pool)
{
    const int32_t i = pool->threadCount;

    pool->starts[i].pool = pool;
    pool->starts[i].worker = i + 1;
    pool->threads[i] = CreateThread(nullptr, 0, WorkerMain, &pool->starts[i], 0, nullptr);
    if (!pool->threads[i])
        return false;
    pool->threadCount++;
    return true;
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
    // Only the thread the first batches use is started now; the others as
    // the pool is let use them. On a busy machine a pool that never grows
    // pays for no thread it does not use: each start and each join there
    // waits for a processor.
    if (!StartThread(pool)) {
        FreePool(pool);
        return nullptr;
    }
    pool->size = threads;
    pool->active = 2;
    return pool;
}

int32_t WorkerPoolSize(const WorkerPool* pool)
{
    return pool ? pool->size : 1;
}

void SetWorkerPoolActive(WorkerPool* pool, int32_t threads)
{
    if (!pool)
        return;
    threads = threads < 1 ? 1 : threads > pool->size ? pool->size : threads;
    // Only the caller starts threads and changes the count, so the threads
    // wanted are started before the lock is taken. A thread that cannot be
    // had caps the pool where it stands.
    while (pool->threadCount < threads - 1 && StartThread(pool)) {
    }
    std::lock_guard<std::mutex> hold(pool->lock);
    if (pool->threadCount < threads - 1) {
        pool->size = pool->threadCount + 1;
        threads = pool->size;
    }
    pool->active = threads;
}

int64_t WorkerPoolThreadTime(const WorkerPool* pool)
{
    return pool ? pool->spent.load(std::memory_order_relaxed) : 0;
}

int64_t CallerThreadTime()
{
    return ThreadTime();
}

int32_t WorkerPoolActive(const WorkerPool* pool)
{
    if (!pool)
        return 1;
    std::lock_guard<std::mutex> hold(const_cast<WorkerPool*>(pool)->lock);
    return pool->active;
}

void BeginWorkerJobs(WorkerPool* pool, int32_t jobs, WorkerJob job, void* context)
{
    int32_t wakes = 0;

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
        // The caller takes one job at least; a thread more for each other job,
        // as many as the pool is let use.
        pool->admitted = pool->jobs - 1 < pool->active - 1 ? pool->jobs - 1 : pool->active - 1;
        if (pool->admitted < 0)
            pool->admitted = 0;
        pool->remaining.store(pool->jobs, std::memory_order_relaxed);
        pool->ticket.store((uint64_t)pool->batch << 32, std::memory_order_release);
        wakes = pool->admitted < pool->sleepers ? pool->admitted : pool->sleepers;
    }
    for (int32_t i = 0; i < wakes; ++i)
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
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->waiting = 1;
    while (pool->remaining.load(std::memory_order_acquire) > 0)
        pool->finished.wait(hold);
    pool->waiting = 0;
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
    FreePool(pool);
}
