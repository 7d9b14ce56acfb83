// The tile workers: the pool, each worker's stream and table-set copies,
// and each column's job, for the row scheduler.
#ifndef FPX_RENDER_TILE_WORKERS_H
#define FPX_RENDER_TILE_WORKERS_H

#include <cstdint>
#include <windows.h>
#include <zavpic32.h>

#include "context/worker_pool.h"
#include "render/render_state.h"

// What the calling thread settled for a tile, and what its worker found.
struct TileJob {
    uint8_t marked;        // an RGB image's tile stored as YCbCr
    uint8_t outcome;       // TileOutcome
    uint8_t again;         // to be decoded on the calling thread
    uint8_t coloured;      // the colour steps have been run over the slot
    uint8_t placed;        // the slot's pixels are in the row block
    HGLOBAL defined[kTableSlots];   // tables the tile defined, by slot (the job holds them)
};

struct TileWorker {
    ZavHandle stream;      // over the data stream's bytes, big-endian
    JpegTableSet* sets;    // copies of the table sets, volatile slots empty
    uint32_t* versions;    // per set: the shared set's version copied, 0 for none
    RenderBlock setBlock, versionBlock;
};

struct TileWorkers {
    WorkerPool* pool;
    int32_t count;
    int32_t parallelRows;  // rows decoded with no tile decoded again
    TileWorker workers[kMaxWorkerThreads];
    TileJob* jobs;         // one per column
    uint16_t* volatileSlots;  // per set
    uint32_t* versions;    // per set, counts changes of what the copies hold
    RenderBlock jobBlock, volatileBlock, versionBlock;
    int32_t setCount;      // entries of the per-set arrays
    RenderState* st;
    // The two strips, and for each a row block: its tile row as picture
    // rows of rowStride bytes, assembled slot by slot (without a filter).
    uint8_t* strips[2];
    uint8_t* rowBlocks[2];
    RenderBlock spareStrip, rowBlock[2];
    // The row handed out: where it goes, where its slots start from, and
    // the colour steps its workers run (channel order as the row leaves it).
    int32_t row;
    uint8_t* batchStrip;
    const uint8_t* previousStrip;
    uint8_t* batchRows;    // the row block the row's slots go to, or null
    int32_t colourInWorkers;
    int32_t reorder;
    int32_t inFlight;      // a row handed out and not yet finished
    // The span from one row finished to the next one handed out and
    // finished: its start on the clock (ns, -1: no span open), and the
    // processor time the caller and the pool's threads had used by then.
    int64_t spanStart, spanCaller, spanPool;
    // Spans to wait before more threads are tried again, and that wait as
    // it grows with each span that lost.
    int32_t paceWait, paceHold;
};

// The worker's copy of table set index as the shared set's version holds it
// (volatile slots empty); null when a block cannot be had.
JpegTableSet* WorkerTableSet(const TileWorkers* tw, TileWorker* worker, int32_t index);
// Frees the tables a job's tile defined.
void ReleaseDefinedTables(TileJob* job);
// A row handed out and not taken: its workers finish, its tables are let go.
void DropTileRow(TileWorkers* tw);
// A pool for an image of more than one tile row and column, when more than
// one thread may be used; false (and nothing held) otherwise, or when
// anything it needs cannot be had: the rows are then read serially.
bool StartTileWorkers(RenderState* st, TileWorkers* tw, ZavHandle stream);
void StopTileWorkers(TileWorkers* tw);
// The pool grown only while it pays. The first rows run on two threads; a
// span opened before a row is handed out and closed once it is finished
// (the caller has written the row before meanwhile) is set against the
// processor time it took, which one thread would need as well. A span that
// took longer than that halves the threads the next rows use (a busy
// machine, where threads wait for a processor) and waits longer each time
// (16 spans, 32, 64) before more are tried; one in which the threads in
// use were busy for more than 0.6 of it doubles them, up to the pool's
// size. Nothing of this changes what is decoded.
void OpenPaceSpan(TileWorkers* tw);
void ClosePaceSpan(TileWorkers* tw);
// Both slots empty, or both holding the same bytes.
bool SameTables(HGLOBAL a, HGLOBAL b);

#endif
