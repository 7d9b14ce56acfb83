// The tile workers: started with a stream of their own each over the data
// stream's bytes and empty table-set copies, every array in global blocks;
// stopped after their last row.
#include "render/tile_workers.h"

#include <chrono>
#include <cstring>

#include "context/filter_setup.h"

namespace {

// Frees the set's blocks and empties it.
void ReleaseSetCopy(JpegTableSet* set)
{
    for (int32_t slot = 0; slot < kTableSlots; ++slot)
        if (set->slots[slot])
            GlobalFree(set->slots[slot]);
    std::memset(set, 0, sizeof *set);
}

// A copy of a table block; 0 when it cannot be had.
HGLOBAL CopyTableBlock(HGLOBAL from)
{
    SIZE_T bytes = GlobalSize(from);
    HGLOBAL to = GlobalAlloc(GMEM_MOVEABLE, bytes);
    const void* source = to ? GlobalLock(from) : nullptr;
    void* target = source ? GlobalLock(to) : nullptr;

    if (target)
        std::memcpy(target, source, bytes);
    if (source)
        GlobalUnlock(from);
    if (target)
        GlobalUnlock(to);
    if (!target && to) {
        GlobalFree(to);
        to = 0;
    }
    return to;
}

}  // namespace

bool SameTables(HGLOBAL a, HGLOBAL b)
{
    bool same = false;

    if (!a || !b)
        return !a && !b;
    if (GlobalSize(a) != GlobalSize(b))
        return false;
    const void* pa = GlobalLock(a);
    const void* pb = GlobalLock(b);
    same = pa && pb && std::memcmp(pa, pb, GlobalSize(a)) == 0;
    if (pa)
        GlobalUnlock(a);
    if (pb)
        GlobalUnlock(b);
    return same;
}

JpegTableSet* WorkerTableSet(const TileWorkers* tw, TileWorker* worker, int32_t index)
{
    JpegTableSet* copy = &worker->sets[index];
    const JpegTableSet* shared = &tw->st->tableSets[index];

    if (worker->versions[index] == tw->versions[index])
        return copy;
    ReleaseSetCopy(copy);
    worker->versions[index] = 0;
    for (int32_t slot = 0; slot < kTableSlots; ++slot) {
        if (!shared->slots[slot] || (tw->volatileSlots[index] >> slot & 1))
            continue;
        copy->slots[slot] = CopyTableBlock(shared->slots[slot]);
        if (!copy->slots[slot]) {
            ReleaseSetCopy(copy);
            return nullptr;
        }
    }
    worker->versions[index] = tw->versions[index];
    return copy;
}

void ReleaseDefinedTables(TileJob* job)
{
    for (int32_t s = 0; s < kTableSlots; ++s)
        if (job->defined[s])
            GlobalFree(job->defined[s]);
    std::memset(job->defined, 0, sizeof job->defined);
}

namespace {

int64_t ClockNow()
{
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void OpenPaceSpan(TileWorkers* tw)
{
    tw->spanStart = ClockNow();
    tw->spanCaller = CallerThreadTime();
    tw->spanPool = WorkerPoolThreadTime(tw->pool);
}

void ClosePaceSpan(TileWorkers* tw)
{
    if (tw->spanStart < 0)
        return;
    const int64_t wall = ClockNow() - tw->spanStart;
    // Processor time in ns: the caller's whole use over the span and the
    // pool threads' jobs.
    const int64_t work = (CallerThreadTime() - tw->spanCaller + WorkerPoolThreadTime(tw->pool) - tw->spanPool) * 100;
    const int32_t active = WorkerPoolActive(tw->pool);

    tw->spanStart = -1;
    if (work <= 0 || wall <= 0)
        return;   // no time to be told: the pool stays as it is
    if (wall > work) {
        // Slower than one thread would have been: fewer threads, and a
        // longer wait before more are tried again.
        if (active > 1)
            SetWorkerPoolActive(tw->pool, active / 2);
        tw->paceHold = tw->paceHold < 16 ? 16 : tw->paceHold >= 64 ? 64 : 2 * tw->paceHold;
        tw->paceWait = tw->paceHold;
    } else if (tw->paceWait > 0) {
        tw->paceWait--;
    } else if (active < WorkerPoolSize(tw->pool) && 10 * work > 6 * (int64_t)active * wall) {
        // The threads in use kept busy: twice as many.
        SetWorkerPoolActive(tw->pool, 2 * active);
    }
}

void DropTileRow(TileWorkers* tw)
{
    if (!tw->inFlight)
        return;
    FinishWorkerJobs(tw->pool);
    tw->inFlight = 0;
    for (int32_t c = 0; c < (int32_t)tw->st->tilesAcross; ++c)
        ReleaseDefinedTables(&tw->jobs[c]);
}

void StopTileWorkers(TileWorkers* tw)
{
    if (tw->pool)
        DropTileRow(tw);
    StopWorkerPool(tw->pool);
    for (int32_t w = 0; w < kMaxWorkerThreads; ++w) {
        TileWorker* worker = &tw->workers[w];
        if (worker->stream)
            CloseStream(worker->stream);
        if (worker->sets)
            for (int32_t i = 0; i < tw->setCount; ++i)
                ReleaseSetCopy(&worker->sets[i]);
        ReleaseBlock(&worker->setBlock);
        ReleaseBlock(&worker->versionBlock);
    }
    ReleaseBlock(&tw->jobBlock);
    ReleaseBlock(&tw->volatileBlock);
    ReleaseBlock(&tw->versionBlock);
    ReleaseBlock(&tw->spareStrip);
    ReleaseBlock(&tw->rowBlock[0]);
    ReleaseBlock(&tw->rowBlock[1]);
    if (tw->st)
        for (int32_t k = 0; k < 2; ++k)
            tw->st->targets[k].rowBlock = nullptr;
    std::memset(tw, 0, sizeof *tw);
}

bool StartTileWorkers(RenderState* st, TileWorkers* tw, ZavHandle stream)
{
    int32_t threads = WorkerThreadCount(st->setup ? st->setup->importOptions.threadCount : 0);
    const uint8_t* bytes = nullptr;
    uint32_t byteCount = 0;
    int32_t sets = st->tableSetCount > 0 ? st->tableSetCount : 1;

    std::memset(tw, 0, sizeof *tw);
    if (st->tilesAcross < 2 || st->tilesDown < 2 || threads < 2)
        return false;
    if (threads > st->tilesAcross)
        threads = (int32_t)st->tilesAcross;
    if (ZavStreamBytes(stream, &bytes, &byteCount) < 0 || (int64_t)byteCount != st->streamSize)
        return false;
    tw->st = st;
    tw->setCount = sets;
    tw->colourInWorkers = !st->filtering;
    if (!ObtainBlock(&tw->spareStrip, st->tilesAcross * st->tileBytes + 2))
        goto fail;
    tw->strips[0] = st->stripBuffer.bytes;
    tw->strips[1] = tw->spareStrip.bytes;
    if (tw->colourInWorkers) {
        for (int32_t k = 0; k < 2; ++k) {
            if (!ObtainBlock(&tw->rowBlock[k], st->tileHeight * st->rowStride))
                goto fail;
            tw->rowBlocks[k] = tw->rowBlock[k].bytes;
            st->targets[k].rowBlock = tw->rowBlocks[k];   // PlaceSlot puts the slots there in place
        }
    }
    // Every array zero-filled, from the same blocks as the rest of the import.
    if (!ObtainBlock(&tw->jobBlock, st->tilesAcross * (int64_t)sizeof(TileJob)) ||
        !ObtainBlock(&tw->volatileBlock, sets * (int64_t)sizeof(uint16_t)) ||
        !ObtainBlock(&tw->versionBlock, sets * (int64_t)sizeof(uint32_t)))
        goto fail;
    tw->jobs = (TileJob*)tw->jobBlock.bytes;
    tw->volatileSlots = (uint16_t*)tw->volatileBlock.bytes;
    tw->versions = (uint32_t*)tw->versionBlock.bytes;
    for (int32_t i = 0; i < sets; ++i)
        tw->versions[i] = 1;
    for (int32_t w = 0; w < threads; ++w) {
        TileWorker* worker = &tw->workers[w];
        worker->stream = ZavOpenMemoryStream(bytes, byteCount);
        if (!worker->stream || SetByteOrder(worker->stream, ZAV_BIG_ENDIAN) != 0)
            goto fail;
        if (!ObtainBlock(&worker->setBlock, sets * (int64_t)sizeof(JpegTableSet)) ||
            !ObtainBlock(&worker->versionBlock, sets * (int64_t)sizeof(uint32_t)))
            goto fail;
        worker->sets = (JpegTableSet*)worker->setBlock.bytes;
        worker->versions = (uint32_t*)worker->versionBlock.bytes;
    }
    tw->pool = StartWorkerPool(threads);
    if (!tw->pool)
        goto fail;
    tw->count = WorkerPoolSize(tw->pool);
    tw->spanStart = -1;   // the first rows on two threads, more while they pay
    return true;

fail:
    StopTileWorkers(tw);
    return false;
}
