// A small pool of sleeping worker threads that run the jobs of one batch
// together with the calling thread, and the thread count an import may use
// (the cores, at most kMaxWorkerThreads, limited by FPX_THREADS).
#ifndef FPX_CONTEXT_WORKER_POOL_H
#define FPX_CONTEXT_WORKER_POOL_H

#include <cstdint>

constexpr int32_t kMaxWorkerThreads = 16;

// Threads an import may decode on, the calling thread included: the
// processors this process may run on, at most kMaxWorkerThreads, and at most
// requested when it is positive (the import's own option), else the positive
// number in the environment variable FPX_THREADS (1: the calling thread
// alone), the process-wide default. Read at every call.
int32_t WorkerThreadCount(int32_t requested);

struct WorkerPool;

// A job: worker is 0 for the calling thread, 1 .. size - 1 for the pool's
// threads; index runs over the batch's jobs.
typedef void (*WorkerJob)(void* context, int32_t worker, int32_t index);

// A pool of up to threads - 1 threads besides the caller, in a global block.
// One thread is started at once; the others when the pool is first let use
// them, and then sleep whenever a batch does not. Null when threads is below
// 2 or no thread could be started.
WorkerPool* StartWorkerPool(int32_t threads);
// The most threads the pool may use, the caller included (lowered when a
// thread could not be started).
int32_t WorkerPoolSize(const WorkerPool* pool);
// How many of them the batches from now on may use, the caller included:
// threads, at least 1 and at most the pool's size, the threads it needs
// started first; the others sleep until it is raised again. A pool starts
// at 2.
void SetWorkerPoolActive(WorkerPool* pool, int32_t threads);
int32_t WorkerPoolActive(const WorkerPool* pool);
// Processor time, in 100 ns units: what the pool's threads (the caller not
// included) have spent on jobs so far, each thread's share counted as it
// leaves a batch; and what the calling thread has used in all. 0 without a
// pool or where the time cannot be told.
int64_t WorkerPoolThreadTime(const WorkerPool* pool);
int64_t CallerThreadTime();
// Runs job(context, worker, i) for i in 0 .. jobs - 1 on the pool's threads
// and the caller, each index once, in two halves, so that the caller can do
// other work while the pool's threads run the batch: BeginWorkerJobs hands
// the batch out and returns at once; FinishWorkerJobs takes the jobs still left on the caller
// and returns when every job has returned. One batch at a time: every
// BeginWorkerJobs is followed by FinishWorkerJobs before the next batch.
// Without a pool BeginWorkerJobs runs the jobs itself.
void BeginWorkerJobs(WorkerPool* pool, int32_t jobs, WorkerJob job, void* context);
void FinishWorkerJobs(WorkerPool* pool);
// Ends and joins every thread of the pool and frees it; null is allowed.
void StopWorkerPool(WorkerPool* pool);

#endif
