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
    HGLOBAL defined[kTableSlots];   // tables the tile defined other than its set held, by slot (the job holds them)
};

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
    RenderBlock jobBlock, volatileBlock, tablesBlock;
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
};

// The table sets locked for a row's workers (false when one cannot be; none
// is locked then), and let go once they are done with it.
bool LockRowTables(TileWorkers* tw);
void UnlockRowTables(TileWorkers* tw);
// The tables a worker's tile of set index reads: the set's, its volatile
// slots empty.
JpegTables WorkerTables(const TileWorkers* tw, int32_t index);
// The tables the worker's last tile of set index defined that the set holds
// other bytes for, into the job; false when a block cannot be had (the job
// then holds none).
bool TakeDefinedTables(const TileWorkers* tw, const TileWorker* worker, int32_t index, TileJob* job);
// Frees the tables a job's tile defined.
void ReleaseDefinedTables(TileJob* job);
// A row handed out and not taken: its workers finish, its tables are let go.
void DropTileRow(TileWorkers* tw);
// A pool for an image of more than one tile row and column, when more than
// one thread may be used; false (and nothing held) otherwise, or when
// anything it needs cannot be had: the rows are then read serially.
bool StartTileWorkers(RenderState* st, TileWorkers* tw, ZavHandle stream);
void StopTileWorkers(TileWorkers* tw);
// Both slots empty, or both holding the same bytes.
bool SameTables(HGLOBAL a, HGLOBAL b);

#endif
