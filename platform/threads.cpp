// Threads of the Win32 subset: CreateThread, WaitForSingleObject (a join),
// CloseHandle, GetSystemInfo's processor count (the CPUs this process may
// run on) and the calling thread's processor time (GetThreadTimes), over
// std::thread on one generation-checked handle table.
#include "handle_table.h"
#include "w32_private.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The thread and the lock that makes a second waiter wait for the first one's join.
struct Joinable {
    std::thread thread;
    std::mutex joinLock;
};

struct ThreadEntry {
    std::shared_ptr<Joinable> thread;
};

struct ThreadFamily {
    std::mutex mutex;
    w32::HandleTable<ThreadEntry> table{w32::kKindThread};
    bool failHandles = false;   // the test switch: the table answers full
};

// Heap-held and never destroyed, as the memory families are.
ThreadFamily& Threads()
{
    static ThreadFamily* family = new ThreadFamily;
    return *family;
}

}  // namespace

HANDLE WINAPI CreateThread(LPVOID, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           DWORD* threadId)
{
    if (!start || flags != 0)
        return 0;
    std::shared_ptr<Joinable> thread;
    try {
        thread = std::make_shared<Joinable>();
    } catch (const std::exception&) {
        return 0;
    }
    // The handle first, the thread after: a CreateThread that answers 0 has
    // started nothing, so its caller may free what it handed the thread.
    // The join lock is held until the thread is in place.
    std::lock_guard<std::mutex> join(thread->joinLock);
    ThreadFamily& family = Threads();
    HANDLE handle = 0;
    {
        std::lock_guard<std::mutex> lock(family.mutex);
        try {
            handle = family.failHandles ? 0 : family.table.Insert(ThreadEntry{thread});
        } catch (const std::exception&) {
            handle = 0;   // the table could not grow
        }
        if (!handle)
            return 0;
    }
    try {
        thread->thread = std::thread([start, parameter] { start(parameter); });
    } catch (const std::exception&) {
        // No thread could be started (resources, memory).
        std::lock_guard<std::mutex> lock(family.mutex);
        family.table.Erase(handle);
        return 0;
    }
    if (threadId)
        *threadId = handle;
    return handle;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    std::shared_ptr<Joinable> thread;
    {
        ThreadFamily& family = Threads();
        std::lock_guard<std::mutex> lock(family.mutex);
        ThreadEntry* entry = family.table.Find(handle);
        if (!entry || milliseconds != INFINITE)
            return WAIT_FAILED;
        thread = entry->thread;
    }
    // Joined outside the lock; a thread already joined has nothing to wait for.
    std::lock_guard<std::mutex> join(thread->joinLock);
    if (thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id())
        thread->thread.join();
    return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    std::shared_ptr<Joinable> thread;
    {
        ThreadFamily& family = Threads();
        std::lock_guard<std::mutex> lock(family.mutex);
        ThreadEntry* entry = family.table.Find(handle);
        if (!entry)
            return FALSE;
        thread = entry->thread;
        family.table.Erase(handle);
    }
    // A thread nobody waited for runs on by itself.
    std::lock_guard<std::mutex> join(thread->joinLock);
    if (thread.use_count() == 1 && thread->thread.joinable())
        thread->thread.detach();
    return TRUE;
}

void W32FailThreadHandles(BOOL fail)
{
    ThreadFamily& family = Threads();
    std::lock_guard<std::mutex> lock(family.mutex);
    family.failHandles = fail != FALSE;
}

void WINAPI GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info)
        return;
    *info = SYSTEM_INFO{};
    long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? (DWORD)page : 4096;
    info->dwAllocationGranularity = 65536;
    cpu_set_t set;
    int count = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        count = CPU_COUNT(&set);
    if (count <= 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? (int)online : 1;
    }
    info->dwNumberOfProcessors = (DWORD)count;
}

namespace {

// A handle no table hands out: the calling thread, whichever it is.
const HANDLE kCurrentThread = (HANDLE)0xFFFFFFFEu;

void StoreFileTime(FILETIME* time, uint64_t units)
{
    if (!time)
        return;
    time->dwLowDateTime = (DWORD)units;
    time->dwHighDateTime = (DWORD)(units >> 32);
}

}  // namespace

HANDLE WINAPI GetCurrentThread(void)
{
    return kCurrentThread;
}

BOOL WINAPI GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user)
{
    struct timespec now;

    if (thread != kCurrentThread || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return FALSE;
    StoreFileTime(creation, 0);
    StoreFileTime(exit, 0);
    StoreFileTime(kernel, 0);
    StoreFileTime(user, (uint64_t)now.tv_sec * 10000000u + (uint64_t)now.tv_nsec / 100u);
    return TRUE;
}
