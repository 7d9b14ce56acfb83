// Global and local memory blocks: flags, lock counts, resizing, refused
// handles, live counters and the allocation-failure switch.
#include "w32_test.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The zeroed member is set only where the flags ask for zero filling. Other blocks have
// unspecified contents, so the test does not look at them.
struct AllocCase {
    const char* name;
    UINT flags;
    SIZE_T bytes;
    bool zeroed;
};

// GHND and GPTR are the moveable and fixed flags combined with GMEM_ZEROINIT. The two empty rows
// check that a size of 0 still yields a live handle.
const AllocCase kAllocCases[] = {
    {"moveable", GMEM_MOVEABLE, 100, false},
    {"fixed", GMEM_FIXED, 100, false},
    {"GHND zero-fills", GHND, 4096, true},
    {"GPTR zero-fills", GPTR, 333, true},
    {"empty moveable", GMEM_MOVEABLE, 0, false},
    {"empty fixed zeroed", GPTR, 0, true},
};

TEST(GlobalBlocks, AllocationFlagsSizeAndLock)
{
    for (const AllocCase& c : kAllocCases) {
        SCOPED_TRACE(c.name);
        int32_t before = W32LiveGlobalBlocks();
        HGLOBAL block = GlobalAlloc(c.flags, c.bytes);
        ASSERT_NE(block, 0u);
        EXPECT_EQ(W32LiveGlobalBlocks(), before + 1);
        EXPECT_EQ(GlobalSize(block), c.bytes);
        uint8_t* p = static_cast<uint8_t*>(GlobalLock(block));
        ASSERT_NE(p, nullptr);   // a 0-byte block still locks to a usable pointer
        if (c.zeroed) {
            for (SIZE_T i = 0; i < c.bytes; ++i)
                ASSERT_EQ(p[i], 0) << "byte " << i;
        }
        if (c.bytes)
            std::memset(p, 0xAB, c.bytes);   // the whole block is writable
        // FALSE is the expected answer here and no failure: it says that the count has dropped to
        // 0 after the single lock.
        EXPECT_FALSE(GlobalUnlock(block));
        // GlobalFree answers 0 on success and hands the handle back on failure.
        EXPECT_EQ(GlobalFree(block), 0u);
        EXPECT_EQ(W32LiveGlobalBlocks(), before);
    }
}

TEST(GlobalBlocks, LockCountsNest)
{
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_NE(block, 0u);
    EXPECT_FALSE(GlobalUnlock(block));   // not locked yet
    void* first = GlobalLock(block);
    void* second = GlobalLock(block);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(GlobalUnlock(block));    // still locked once
    EXPECT_FALSE(GlobalUnlock(block));   // count reached 0
    EXPECT_FALSE(GlobalUnlock(block));   // and stays there
    EXPECT_EQ(GlobalFree(block), 0u);
}

TEST(GlobalBlocks, FreeOfLockedBlockSucceeds)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), 0u);
    // Freeing ends the block despite the outstanding lock, so the handle no longer locks.
    EXPECT_EQ(GlobalLock(block), nullptr);
}

TEST(GlobalBlocks, ReAllocKeepsContentAndZeroFillsGrowth)
{
    struct Case {
        const char* name;
        SIZE_T from, to;
        UINT flags;
    };
    // The rows cover both directions and both empty ends. "from empty" passes GMEM_ZEROINIT alone,
    // so all 32 bytes count as growth and must be zero.
    const Case cases[] = {
        {"grow zeroed", 10, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT},
        {"grow", 10, 64, GMEM_MOVEABLE},
        {"shrink", 300, 7, GMEM_MOVEABLE},
        {"from empty", 0, 32, GMEM_ZEROINIT},
        {"to empty", 32, 0, GMEM_MOVEABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, c.from);
        ASSERT_NE(block, 0u);
        uint8_t* p = static_cast<uint8_t*>(GlobalLock(block));
        // The pattern starts at 1 and repeats only after 256 bytes, so lost, shifted or zeroed
        // content shows up.
        for (SIZE_T i = 0; i < c.from; ++i)
            p[i] = static_cast<uint8_t>(i * 7 + 1);
        // The resize may move the data, so the pointer is given up here and fetched again by a new
        // lock afterwards.
        GlobalUnlock(block);

        EXPECT_EQ(GlobalReAlloc(block, c.to, c.flags), block);   // handle unchanged
        EXPECT_EQ(GlobalSize(block), c.to);
        p = static_cast<uint8_t*>(GlobalLock(block));
        ASSERT_NE(p, nullptr);
        // Only the smaller of the two sizes can survive. For "grow zeroed" that is bytes 0 to 9,
        // with 10 to 4999 checked for zeros; for "shrink" it is the first 7 of 300.
        SIZE_T kept = c.from < c.to ? c.from : c.to;
        for (SIZE_T i = 0; i < kept; ++i)
            ASSERT_EQ(p[i], static_cast<uint8_t>(i * 7 + 1)) << "byte " << i;
        // Growth without GMEM_ZEROINIT has unspecified contents and is left unchecked.
        if (c.flags & GMEM_ZEROINIT) {
            for (SIZE_T i = kept; i < c.to; ++i)
                ASSERT_EQ(p[i], 0) << "byte " << i;
        }
        GlobalUnlock(block);
        EXPECT_EQ(GlobalFree(block), 0u);
    }
}

TEST(GlobalBlocks, ReAllocOfLockedBlockKeepsLockCount)
{
    HGLOBAL block = GlobalAlloc(GHND, 4);
    ASSERT_NE(GlobalLock(block), nullptr);
    // The count is 1 across the resize and 2 after the next lock, so the unlocks answer TRUE, then
    // FALSE. If the resize had reset the count, the first unlock would already answer FALSE. The
    // pointer from before the resize must not be used again.
    ASSERT_EQ(GlobalReAlloc(block, 100000, GMEM_MOVEABLE), block);
    EXPECT_NE(GlobalLock(block), nullptr);
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    GlobalFree(block);
}

TEST(GlobalBlocks, ModifyChangesFlagsOnly)
{
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 24);
    // With GMEM_MODIFY the size argument is ignored, so the 0 does not empty the block.
    EXPECT_EQ(GlobalReAlloc(block, 0, GMEM_MODIFY | GMEM_MOVEABLE), block);
    EXPECT_EQ(GlobalSize(block), 24u);
    GlobalFree(block);
}

TEST(GlobalBlocks, OversizeRequestsFail)
{
    int32_t before = W32LiveGlobalBlocks();
    // One byte more than 1 GiB is refused. SIZE_MAX below also catches a size calculation that
    // would wrap round to a small number.
    EXPECT_EQ(GlobalAlloc(GHND, (SIZE_T(1) << 30) + 1), 0u);
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_MAX), 0u);
    EXPECT_EQ(LocalAlloc(LHND, SIZE_MAX), 0u);
    HGLOBAL block = GlobalAlloc(GHND, 8);
    EXPECT_EQ(GlobalReAlloc(block, SIZE_MAX, GMEM_MOVEABLE), 0u);
    EXPECT_EQ(GlobalSize(block), 8u);   // a failed resize leaves the block alone
    GlobalFree(block);
    EXPECT_EQ(W32LiveGlobalBlocks(), before);
}

// Handles that are not live global blocks: freed, never issued, of another
// family, and a freed handle whose slot has since been reused.
TEST(GlobalBlocks, InvalidHandlesFailAsDocumented)
{
    HGLOBAL freed = GlobalAlloc(GHND, 8);
    GlobalFree(freed);
    HLOCAL local = LocalAlloc(LHND, 8);
    HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(dc, 0u);

    // Each of these must be refused by every global call, and the list runs through them in turn.
    // The local block and the DC are live, which makes them a test of the family check and not
    // just of validity.
    const HANDLE bad[] = {freed, 0x12345678u, 0xFFFFFFFFu, 1u, local, dc};
    for (HANDLE h : bad) {
        SCOPED_TRACE(h);
        EXPECT_EQ(GlobalLock(h), nullptr);
        EXPECT_FALSE(GlobalUnlock(h));
        EXPECT_EQ(GlobalSize(h), 0u);
        EXPECT_EQ(GlobalReAlloc(h, 16, GMEM_MOVEABLE), 0u);
        // Getting the handle back is how a failed free is reported.
        EXPECT_EQ(GlobalFree(h), h);
    }
    EXPECT_EQ(GlobalFree(0), 0u);
    // The local calls refuse foreign handles in the same way.
    EXPECT_EQ(LocalLock(freed), nullptr);
    EXPECT_EQ(LocalFree(dc), dc);
    EXPECT_EQ(LocalSize(local), 8u);   // the local block survived the global calls
    LocalFree(local);
    DeleteDC(dc);
}

TEST(GlobalBlocks, StaleHandleStaysInvalidAfterManyReuses)
{
    HGLOBAL stale = GlobalAlloc(GHND, 8);
    GlobalFree(stale);
    std::vector<HGLOBAL> blocks;
    // Each block is freed before the next is allocated, which invites reuse of the same slot. A
    // new handle equal to the stale one would let old code reach a block it does not own.
    for (int i = 0; i < 2000; ++i) {
        blocks.push_back(GlobalAlloc(GHND, 1));
        GlobalFree(blocks.back());
    }
    for (HGLOBAL h : blocks)
        EXPECT_NE(h, stale);
    EXPECT_EQ(GlobalLock(stale), nullptr);
}

TEST(GlobalBlocks, FailureSwitchHitsTheNthCall)
{
    // The counter runs for the whole process, so only the difference is checked.
    int32_t calls = W32GlobalAllocCalls();
    // Counting starts at this call: a is first, b second, and the resize of b third. The failed
    // resize leaves b at 8 bytes.
    W32FailGlobalAllocAt(3);
    HGLOBAL a = GlobalAlloc(GHND, 8);
    HGLOBAL b = GlobalAlloc(GHND, 8);
    EXPECT_EQ(GlobalReAlloc(b, 64, GMEM_MOVEABLE), 0u);   // the third call
    EXPECT_EQ(GlobalSize(b), 8u);
    HGLOBAL c = GlobalAlloc(GHND, 8);                      // only one call fails
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(c, 0u);
    // Resizes and failed calls count as well: three allocations and one resize make 4.
    EXPECT_EQ(W32GlobalAllocCalls(), calls + 4);

    W32FailGlobalAllocAt(1);
    EXPECT_EQ(GlobalAlloc(GHND, 8), 0u);
    EXPECT_NE(LocalAlloc(LHND, 0), 0u) << "local blocks are not affected";
    // Arming for the second call and then passing 0 cancels it. Without the cancel, e would be the
    // one to fail.
    W32FailGlobalAllocAt(2);
    W32FailGlobalAllocAt(0);   // disarmed
    HGLOBAL d = GlobalAlloc(GHND, 8);
    HGLOBAL e = GlobalAlloc(GHND, 8);
    EXPECT_NE(d, 0u);
    EXPECT_NE(e, 0u);
    for (HGLOBAL h : {a, b, c, d, e})
        GlobalFree(h);
}

TEST(LocalBlocks, BehaveLikeGlobalOnesWithTheirOwnCounter)
{
    int32_t globals = W32LiveGlobalBlocks();
    int32_t locals = W32LiveLocalBlocks();
    HLOCAL block = LocalAlloc(LPTR, 50);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(W32LiveLocalBlocks(), locals + 1);
    EXPECT_EQ(W32LiveGlobalBlocks(), globals);
    EXPECT_EQ(LocalSize(block), 50u);
    // The block is live, so this refusal comes from its family alone.
    EXPECT_EQ(GlobalLock(block), nullptr) << "a local handle is foreign to the global calls";
    uint8_t* p = static_cast<uint8_t*>(LocalLock(block));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(p[i], 0);
    // Raises the count to 2, so the first unlock answers TRUE and the second FALSE.
    LocalLock(block);
    EXPECT_TRUE(LocalUnlock(block));
    EXPECT_FALSE(LocalUnlock(block));
    EXPECT_EQ(LocalFree(block), 0u);
    // The second free fails and must not lower the counter again, which the last check of this
    // test confirms.
    EXPECT_EQ(LocalFree(block), block);
    EXPECT_EQ(LocalLock(block), nullptr);
    EXPECT_EQ(LocalSize(block), 0u);
    EXPECT_EQ(W32LiveLocalBlocks(), locals);
}

TEST(GlobalBlocks, ConcurrentUseKeepsCountersExact)
{
    int32_t before = W32LiveGlobalBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread works only on its own handles, so what they share is the bookkeeping behind
        // the calls. The index is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                HGLOBAL h = GlobalAlloc(GHND, static_cast<SIZE_T>(i % 64));
                uint8_t* p = static_cast<uint8_t*>(GlobalLock(h));
                // Every 64th block, starting with the first, has size 0 and no byte to write.
                if (i % 64)
                    p[0] = static_cast<uint8_t>(t);
                GlobalUnlock(h);
                GlobalReAlloc(h, 128, GMEM_MOVEABLE);
                GlobalFree(h);
            }
        });
    }
    // The threads must be joined before the count is read, and before the vector goes away, since
    // destroying a joinable std::thread ends the program. A lost update in any of the 2000 rounds
    // would leave the count off.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(W32LiveGlobalBlocks(), before);
}

}  // namespace
