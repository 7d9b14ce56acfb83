// The row scheduler: which tile rows are read where. On one thread the rows
// are read in turn; with more, each row's tiles are decoded on a worker pool
// while the row before is written, with the results the serial order gives.
#ifndef FPX_RENDER_ROW_SCHEDULER_H
#define FPX_RENDER_ROW_SCHEDULER_H

#include <cstdint>
#include <zavpic32.h>

#include "render/render_state.h"

// What one render used: the threads that decoded its tiles (1 on the serial
// path), the tile rows they decoded together (a row read again serially
// is not counted) and the tile rows read in bands.
struct RenderThreadUse {
    int32_t threads;
    int32_t parallelRows;
    int32_t bandedRows;   // tile rows read and written in bands (tall strips)
};

// Every tile row read, handed to the band writer and reported to the sink's
// progress, in order: 0, the first failing row's code (14, 27), or the
// sink's stop (61). *use: what the rows used.
int32_t RunTileRows(RenderState* st, ZavHandle stream, RenderThreadUse* use);

#endif
