// The tile workers: started with a stream and a JPEG workspace of their own
// each, every array in global blocks; the table sets locked for each row
// they decode; stopped after their last row.
#include "render/tile_workers.h"

#include <chrono>
#include <cstring>

#include "context/filter_setup.h"

bool LockRowTables(TileWorkers* tw)
{
    for (int32_t i = 0; i < tw->setCount && tw->st->tableSets; ++i)
        if (LockJpegTables(&tw->st->tableSets[i], &tw->tables[i]) != 0) {
            tw->tablesLocked = i;
            UnlockRowTables(tw);
            return false;
        }
    tw->tablesLocked = tw->st->tableSets ? tw->setCount : 0;
    return true;
}

void UnlockRowTables(TileWorkers* tw)
{
    for (int32_t i = 0; i < tw->tablesLocked; ++i)
        UnlockJpegTables(&tw->st->tableSets[i], &tw->tables[i]);
    tw->tablesLocked = 0;
}

JpegTables WorkerTables(const TileWorkers* tw, int32_t index)
{
    JpegTables tables = tw->tables[index];
    for (int32_t slot = 0; slot < kTableSlots; ++slot)
        if (tw->volatileSlots[index] >> slot & 1)
            tables.slots[slot] = nullptr;
    return tables;
}

void TakeDefinedTables(const TileWorkers* tw, const TileWorker* worker, int32_t index, TileJob* job)
{
    const uint32_t defined = DefinedJpegTables(worker->workspace);
    job->definedSlots = (uint16_t)defined;
    job->sameAsSet = 0;
    for (int32_t slot = 0; slot < kTableSlots; ++slot) {
        if (!(defined >> slot & 1))
            continue;
        CopyDefinedTable(worker->workspace, slot, &job->definitions[slot]);
        if (SameDefinedTable(worker->workspace, slot, tw->tables[index].slots[slot]))
            job->sameAsSet |= (uint16_t)(1u << slot);
    }
}

bool NoteDefinedTables(TileWorkers* tw, int32_t index, const TileJob* job)
{
    bool grew = false;
    for (int32_t slot = 0; slot < kTableSlots; ++slot) {
        if (!(job->definedSlots >> slot & 1))
            continue;
        const JpegDefinedTable** pending = &tw->pending[(int64_t)index * kTableSlots + slot];
        // Against the definition still to be kept, else the set as the row
        // found it; once tiles of the row were read here, the set may hold
        // something else: taken as changed (keeping it compares the bytes).
        const bool same = *pending ? SameDefinedTables(slot, *pending, &job->definitions[slot])
                                   : !tw->setsChanged && (job->sameAsSet >> slot & 1);
        if (same)
            continue;
        *pending = &job->definitions[slot];
        if (!(tw->volatileSlots[index] >> slot & 1)) {
            tw->volatileSlots[index] |= (uint16_t)(1u << slot);
            grew = true;
        }
    }
    return grew;
}

int32_t KeepPendingTables(TileWorkers* tw)
{
    int32_t code = kFpxOk;
    for (int64_t k = 0; k < (int64_t)tw->setCount * kTableSlots; ++k) {
        if (!tw->pending[k])
            continue;
        if (code == kFpxOk && KeepDefinedTable(&tw->st->tableSets[k / kTableSlots], (int32_t)(k % kTableSlots),
                                               tw->pending[k]) != 0)
            code = kFpxNoMemory;
        tw->pending[k] = nullptr;
    }
    return code;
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
    UnlockRowTables(tw);
}

void StopTileWorkers(TileWorkers* tw)
{
    if (tw->pool)
        DropTileRow(tw);
    StopWorkerPool(tw->pool);
    if (tw->tables)
        UnlockRowTables(tw);
    for (int32_t w = 0; w < kMaxWorkerThreads; ++w) {
        TileWorker* worker = &tw->workers[w];
        if (worker->stream)
            CloseStream(worker->stream);
        if (worker->workspace)
            ReleaseJpegWorkspace(worker->workspace);
        ReleaseBlock(&worker->workspaceBlock);
    }
    ReleaseBlock(&tw->jobBlock);
    ReleaseBlock(&tw->volatileBlock);
    ReleaseBlock(&tw->tablesBlock);
    ReleaseBlock(&tw->pendingBlock);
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
    // Each column's job holds room for every table its tile may define: an
    // image of very many narrow tiles (no real picture: 5,000 columns and
    // more) reads its rows serially rather than have those records outgrow
    // the picture.
    if (st->tilesAcross > kMaxJobBytes / (int64_t)sizeof(TileJob))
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
        !ObtainBlock(&tw->tablesBlock, sets * (int64_t)sizeof(JpegTables)) ||
        !ObtainBlock(&tw->pendingBlock, sets * (int64_t)kTableSlots * (int64_t)sizeof(JpegDefinedTable*)))
        goto fail;
    tw->pending = (const JpegDefinedTable**)tw->pendingBlock.bytes;
    tw->jobs = (TileJob*)tw->jobBlock.bytes;
    tw->volatileSlots = (uint16_t*)tw->volatileBlock.bytes;
    tw->tables = (JpegTables*)tw->tablesBlock.bytes;
    for (int32_t w = 0; w < threads; ++w) {
        TileWorker* worker = &tw->workers[w];
        worker->stream = ZavOpenMemoryStream(bytes, byteCount);
        if (!worker->stream || SetByteOrder(worker->stream, ZAV_BIG_ENDIAN) != 0)
            goto fail;
        if (!ObtainBlock(&worker->workspaceBlock, JpegWorkspaceBytes()))
            goto fail;
        worker->workspace = (JpegWorkspace*)worker->workspaceBlock.bytes;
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
