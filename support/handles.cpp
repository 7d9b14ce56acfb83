// Handle table of the support library: slot index in the low 20 bits, a 12-bit
// generation above it (never 0), so stale handles fail their lookup. Freed
// slots are reused oldest first, and only once 256 others wait, so a stale
// handle comes back only after some million closes. Each thread remembers its
// last lookup until any handle is removed, so the readers of a stream on
// several threads do not queue at the table's lock for every read.
#include "handles.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Slot {
    HandleObject* obj = nullptr;
    HandleKind kind{};
    uint32_t generation = 1;
};

constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxSlots = kIndexMask;   // index 0 unused

std::mutex gLock;
std::vector<Slot> gSlots(1);
std::deque<uint32_t> gFree;   // oldest first
constexpr size_t kReuseAfter = 256;
int32_t gLive = 0;
// Counts removals: a thread's remembered lookup holds while it is unchanged.
std::atomic<uint32_t> gRemovals{0};

struct RememberedLookup {
    uint32_t handle = 0;
    HandleKind kind{};
    HandleObject* obj = nullptr;
    uint32_t removals = 0;
};
thread_local RememberedLookup tLast;

Slot* Find(uint32_t handle)
{
    uint32_t index = handle & kIndexMask;
    uint32_t generation = handle >> kIndexBits;
    if (index == 0 || index >= gSlots.size())
        return nullptr;
    Slot& s = gSlots[index];
    if (!s.obj || s.generation != generation)
        return nullptr;
    return &s;
}

} // namespace

uint32_t AddHandle(HandleKind kind, HandleObject* obj)
{
    if (!obj)
        return 0;
    std::lock_guard<std::mutex> g(gLock);
    uint32_t index;
    if (gFree.size() >= kReuseAfter || (gSlots.size() >= kMaxSlots && !gFree.empty())) {
        index = gFree.front();
        gFree.pop_front();
    } else {
        if (gSlots.size() >= kMaxSlots) {
            delete obj;
            return 0;
        }
        try {
            gSlots.emplace_back();
        } catch (const std::bad_alloc&) {
            delete obj;   // out of memory answers 0 like a full table
            return 0;
        }
        index = (uint32_t)(gSlots.size() - 1);
    }
    Slot& s = gSlots[index];
    s.obj = obj;
    s.kind = kind;
    ++gLive;
    return (s.generation << kIndexBits) | index;
}

HandleObject* LookupHandle(uint32_t handle, HandleKind kind)
{
    uint32_t removals = gRemovals.load(std::memory_order_acquire);
    if (handle != 0 && tLast.handle == handle && tLast.kind == kind && tLast.removals == removals)
        return tLast.obj;
    std::lock_guard<std::mutex> g(gLock);
    Slot* s = Find(handle);
    HandleObject* obj = (s && s->kind == kind) ? s->obj : nullptr;
    if (obj)
        tLast = RememberedLookup{handle, kind, obj, gRemovals.load(std::memory_order_relaxed)};
    return obj;
}

HandleObject* LookupHandleAny(uint32_t handle, HandleKind* kindOut)
{
    std::lock_guard<std::mutex> g(gLock);
    Slot* s = Find(handle);
    if (!s)
        return nullptr;
    if (kindOut)
        *kindOut = s->kind;
    return s->obj;
}

bool RemoveHandle(uint32_t handle, HandleKind kind)
{
    HandleObject* obj = nullptr;
    {
        std::lock_guard<std::mutex> g(gLock);
        Slot* s = Find(handle);
        if (!s || s->kind != kind)
            return false;
        obj = s->obj;
        s->obj = nullptr;
        gRemovals.fetch_add(1, std::memory_order_release);
        s->generation = (s->generation + 1) & 0xfff;
        if (s->generation == 0)
            s->generation = 1;
        try {
            gFree.push_back(handle & kIndexMask);
        } catch (const std::bad_alloc&) {
            // The slot stays out of use.
        }
        --gLive;
    }
    delete obj;   // outside the lock: a destructor may release other handles
    return true;
}

int32_t LiveHandleCount()
{
    std::lock_guard<std::mutex> g(gLock);
    return gLive;
}
