// Global and local memory blocks: GlobalAlloc/Lock/Unlock/ReAlloc/Size/Free and
// their Local counterparts, on one generation-checked handle table per family,
// plus the live-block counters and the allocation-failure switch used by tests.
// The heap is called outside the table's lock, so threads that allocate at
// the same time wait only for the table.
#include "handle_table.h"
#include "w32_private.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Larger requests are refused outright; nothing the filter or its hosts hold
// comes near this.
constexpr SIZE_T kMaxBlockBytes = SIZE_T(1) << 30;

struct Block {
    uint8_t* data = nullptr;   // always at least one byte, so a lock never gives null
    SIZE_T size = 0;           // the size requested
    UINT flags = 0;
    uint32_t lockCount = 0;
};

// The table's lock is held for a lookup or an insertion only, far shorter
// than putting a thread to sleep and waking it: waiters spin a little, then
// give up their turn, and never sleep in the kernel.
class TableLock {
public:
    void lock()
    {
        for (int32_t spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                    spins = 0;
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct BlockFamily {
    explicit BlockFamily(uint32_t kind) : table(kind) {}
    TableLock tableLock;
    w32::HandleTable<Block> table;
};

// Heap-held and never destroyed: modules detach from their destructors after
// static objects of this library may already be gone at process exit.
BlockFamily& Globals()
{
    static BlockFamily* family = new BlockFamily(w32::kKindGlobal);
    return *family;
}

BlockFamily& Locals()
{
    static BlockFamily* family = new BlockFamily(w32::kKindLocal);
    return *family;
}

// Allocation-failure switch and call counter (guarded by the global family's table lock).
int32_t g_failCountdown = 0;
int32_t g_globalAllocCalls = 0;

// Counts one GlobalAlloc/GlobalReAlloc call; true when this one must fail.
bool CountGlobalCall()
{
    ++g_globalAllocCalls;
    if (g_failCountdown > 0 && --g_failCountdown == 0)
        return true;
    return false;
}

uint8_t* AllocateBytes(SIZE_T bytes, bool zero)
{
    SIZE_T real = bytes ? bytes : 1;
    return static_cast<uint8_t*>(zero ? std::calloc(real, 1) : std::malloc(real));
}

HANDLE AllocBlock(BlockFamily& family, UINT flags, SIZE_T bytes, UINT zeroFlag, bool countCall)
{
    if (countCall) {
        std::lock_guard<TableLock> lock(family.tableLock);
        if (CountGlobalCall())
            return 0;
    }
    if (bytes > kMaxBlockBytes)
        return 0;
    Block block;
    block.data = AllocateBytes(bytes, (flags & zeroFlag) != 0);
    if (!block.data)
        return 0;
    block.size = bytes;
    block.flags = flags;
    HANDLE handle = 0;
    {
        std::lock_guard<TableLock> lock(family.tableLock);
        handle = family.table.Insert(block);
    }
    if (!handle)
        std::free(block.data);
    return handle;
}

LPVOID LockBlock(BlockFamily& family, HANDLE handle)
{
    std::lock_guard<TableLock> lock(family.tableLock);
    Block* block = family.table.Find(handle);
    if (!block)
        return nullptr;
    if (block->lockCount < UINT32_MAX)
        ++block->lockCount;
    return block->data;
}

BOOL UnlockBlock(BlockFamily& family, HANDLE handle)
{
    std::lock_guard<TableLock> lock(family.tableLock);
    Block* block = family.table.Find(handle);
    if (!block || block->lockCount == 0)
        return FALSE;
    --block->lockCount;
    return block->lockCount != 0;
}

SIZE_T SizeOfBlock(BlockFamily& family, HANDLE handle)
{
    std::lock_guard<TableLock> lock(family.tableLock);
    Block* block = family.table.Find(handle);
    return block ? block->size : 0;
}

HANDLE FreeBlock(BlockFamily& family, HANDLE handle)
{
    uint8_t* data = nullptr;

    if (!handle)
        return 0;
    {
        std::lock_guard<TableLock> lock(family.tableLock);
        Block* block = family.table.Find(handle);
        if (!block)
            return handle;
        data = block->data;
        family.table.Erase(handle);
    }
    std::free(data);
    return 0;
}

}  // namespace

// Both GMEM_FIXED and GMEM_MOVEABLE give a handle that GlobalLock turns into a
// pointer. A 0-byte block is valid: its lock gives a usable (1-byte) pointer and
// GlobalSize answers 0. Requests above 1 GiB fail with 0.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes)
{
    return AllocBlock(Globals(), flags, bytes, GMEM_ZEROINIT, true);
}

// Resizes a block, keeping its content up to the smaller size; growth is
// zero-filled with GMEM_ZEROINIT. The handle stays the same, but the memory may
// move even while locked: pointers from earlier GlobalLock calls are valid only
// until this call (the lock count is kept). GMEM_MODIFY changes only the flags.
// Answers the handle, or 0 (block unchanged) on failure.
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags)
{
    BlockFamily& family = Globals();
    std::lock_guard<TableLock> lock(family.tableLock);
    if (CountGlobalCall())
        return 0;
    Block* block = family.table.Find(handle);
    if (!block)
        return 0;
    if (flags & GMEM_MODIFY) {
        block->flags = (block->flags & ~UINT(GMEM_MOVEABLE)) | (flags & GMEM_MOVEABLE);
        return handle;
    }
    if (bytes > kMaxBlockBytes)
        return 0;
    uint8_t* data = AllocateBytes(bytes, false);
    if (!data)
        return 0;
    SIZE_T keep = bytes < block->size ? bytes : block->size;
    if (keep)
        std::memcpy(data, block->data, keep);
    if (bytes > keep && (flags & GMEM_ZEROINIT))
        std::memset(data + keep, 0, bytes - keep);
    std::free(block->data);
    block->data = data;
    block->size = bytes;
    return handle;
}

// Increments the lock count and answers the block's memory; null for an
// invalid, freed or foreign handle.
LPVOID WINAPI GlobalLock(HGLOBAL handle) { return LockBlock(Globals(), handle); }

// Decrements the lock count: nonzero while still locked, FALSE when the count
// reaches 0, when it was not locked or for an invalid handle.
BOOL WINAPI GlobalUnlock(HGLOBAL handle) { return UnlockBlock(Globals(), handle); }

// The size requested for the block; 0 for an invalid handle.
SIZE_T WINAPI GlobalSize(HGLOBAL handle) { return SizeOfBlock(Globals(), handle); }

// Frees the block even when locked and answers 0; an invalid handle is
// answered back unchanged. GlobalFree(0) does nothing and answers 0.
HGLOBAL WINAPI GlobalFree(HGLOBAL handle) { return FreeBlock(Globals(), handle); }

// The local family behaves like the global one (LMEM_ZEROINIT zero-fills) and
// counts its blocks separately; the allocation-failure switch does not apply.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes)
{
    return AllocBlock(Locals(), flags, bytes, LMEM_ZEROINIT, false);
}

LPVOID WINAPI LocalLock(HLOCAL handle) { return LockBlock(Locals(), handle); }
BOOL WINAPI LocalUnlock(HLOCAL handle) { return UnlockBlock(Locals(), handle); }
SIZE_T WINAPI LocalSize(HLOCAL handle) { return SizeOfBlock(Locals(), handle); }
HLOCAL WINAPI LocalFree(HLOCAL handle) { return FreeBlock(Locals(), handle); }

int32_t W32LiveGlobalBlocks(void)
{
    BlockFamily& family = Globals();
    std::lock_guard<TableLock> lock(family.tableLock);
    return family.table.Live();
}

int32_t W32LiveLocalBlocks(void)
{
    BlockFamily& family = Locals();
    std::lock_guard<TableLock> lock(family.tableLock);
    return family.table.Live();
}

void W32FailGlobalAllocAt(int32_t nth)
{
    BlockFamily& family = Globals();
    std::lock_guard<TableLock> lock(family.tableLock);
    g_failCountdown = nth > 0 ? nth : 0;
}

int32_t W32GlobalAllocCalls(void)
{
    BlockFamily& family = Globals();
    std::lock_guard<TableLock> lock(family.tableLock);
    return g_globalAllocCalls;
}
