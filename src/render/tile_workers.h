// The tile workers: the pool, each worker's stream and JPEG workspace, the
// table sets as the row's tiles read them, and each column's job, for the
// row scheduler.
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
    uint16_t definedSlots;   // slots the tile defined
    uint16_t sameAsSet;      // of them, those it defined as its set held them when the row was handed out
    JpegDefinedTable definitions[kTableSlots];
};

// The most the column jobs of one image may take together.
constexpr int64_t kMaxJobBytes = 16 << 20;

struct TileWorker {
    ZavHandle stream;      // over the data stream's bytes, big-endian
    JpegWorkspace* workspace;   // the tables its tile defines, its progressive stores
    RenderBlock workspaceBlock;
};

struct TileWorkers {
    WorkerPool* pool;
    int32_t count;
    int32_t parallelRows;  // rows decoded with no tile decoded again
    TileWorker workers[kMaxWorkerThreads];
    TileJob* jobs;         // one per column
    uint16_t* volatileSlots;  // per set: slots the tiles of a row may not read (they change in rows)
    JpegTables* tables;    // per set, locked while a row is out: what its slots hold
    int32_t tablesLocked;
    // Per set and slot: the latest definition of the row being finished that
    // the set does not hold yet (a job's), null for none.
    const JpegDefinedTable** pending;
    int32_t setsChanged;   // tiles of the row being finished were read on the calling thread
    RenderBlock jobBlock, volatileBlock, tablesBlock, pendingBlock;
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

// The table sets locked for a row's workers (false when one cannot be; none
// is locked then), and let go once they are done with it.
bool LockRowTables(TileWorkers* tw);
void UnlockRowTables(TileWorkers* tw);
// The tables a worker's tile of set index reads: the set's, its volatile
// slots empty.
JpegTables WorkerTables(const TileWorkers* tw, int32_t index);
// The tables the worker's last tile of set index defined, into the job.
void TakeDefinedTables(const TileWorkers* tw, const TileWorker* worker, int32_t index, TileJob* job);
// The tables a job's tile of set index defined, in the serial order's place:
// each that changes what the set holds (or will hold, after the jobs before
// it) becomes pending; true when a slot not volatile before became so.
bool NoteDefinedTables(TileWorkers* tw, int32_t index, const TileJob* job);
// The pending definitions into their sets (before a tile is read on the
// calling thread, and when the row is done). 0 or 27.
int32_t KeepPendingTables(TileWorkers* tw);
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

#endif
