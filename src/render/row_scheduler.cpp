// The row scheduler: the tile rows read in turn on one thread, or decoded on
// a worker pool a row ahead of the band writer.
//
// The tiles of a row are decoded on a worker pool, each into its own slot,
// with the results the serial ReadTileRow would give. Everything that decides
// a code or changes the render state (a missing tile, an unreachable one, a
// table set out of range, the YCbCr tables) is settled on the calling thread,
// in column order, before the row is handed out; a row where one of those
// checks fails is read by ReadTileRow, which fails where it always did. Each
// worker reads through a stream of its own over the data stream's bytes and
// decodes in a JPEG workspace of its own (where the tables its tile defines
// are parsed, and its progressive stores kept), reading the table sets as
// the row before left them, locked for the row.
//
// A tile may define tables, which every later tile of the serial order then
// decodes with. The calling thread takes the tables the tiles defined into
// the shared sets in column order. A slot that a tile has filled with other
// tables than it held becomes volatile: the workers' tiles read it as empty,
// so a tile that reads it before defining it fails and is decoded again on
// the calling thread with the tables the serial order gives it; a tile that
// defines it first (progressive tiles carry the Huffman tables of their
// scans) decodes alike whatever the slot held. Tiles after the one that made
// a slot volatile had read it: the rest of that row is read serially. A
// worker hands on only the tables its tile defined with other bytes than
// the set holds, so tiles that all carry the same tables touch no block.
//
// Two strips take turns: while the calling thread writes the bands of one
// tile row and reports its progress, the workers decode the next row into the
// other strip. Each slot there first takes what the same slot of the row
// before holds, since a tile may leave part of its slot as the serial order
// (one strip) would have left it, unless the tile writes all of it (a single
// colour, raw bytes held in full); a tile read again on the calling thread
// starts from that too. Without a filter, each worker also runs the colour
// steps over the slots it decoded (they work on each pixel alone); slots
// that end up decoded, damaged or read on the calling thread are coloured
// there. The coloured slots go straight into the picture rows of the row's
// band targets, which the picture keeps where they are until the image
// ends (the row read ahead is placed after the bytes of the row before,
// still to be recorded; different bytes than the records the calling thread
// appends meanwhile), or into the row block when a band has none. The row
// read ahead changes nothing visible until its turn: a stop or a failure of
// the row before lets it finish and drops it (its pixels lie beyond what
// the picture has recorded and are written over or never recorded).

#include "render/row_scheduler.h"

#include <cstring>
#include <ir_fpx.h>

#include "context/failure_site.h"
#include "render/band_writer.h"
#include "render/tile_bands.h"
#include "render/tile_reader.h"
#include "render/tile_workers.h"

namespace {

// A JPEG tile of the row in hand with the tables of its set as the row
// before left them; the tables it defined that the set holds otherwise go
// to the job.
void DecodeJpegJob(TileWorkers* tw, TileWorker* worker, TileJob* job, const TileEntry* tile, uint8_t* slot)
{
    const RenderState* st = tw->st;
    const int32_t index = tile->subtype[3];
    const JpegTables tables = WorkerTables(tw, index);

    if (!SeekTile(worker->stream, st->streamSize, tile)) {
        job->again = 1;
        return;
    }
    job->outcome = DecodeJpegSlot(st, worker->stream, &tables, worker->workspace, tile, slot, job->marked);
    TakeDefinedTables(tw, worker, index, job);
    // An empty volatile slot may be why the tile did not decode whole.
    if (job->outcome != kTileDecoded && tw->volatileSlots[index])
        job->again = 1;
}

// One tile of the row in hand, on any thread: what ReadTileRow does for it
// once its checks have passed, with the worker's stream and tables.
void DecodeTileJob(void* context, int32_t workerIndex, int32_t c)
{
    TileWorkers* tw = static_cast<TileWorkers*>(context);
    RenderState* st = tw->st;
    TileJob* job = &tw->jobs[c];
    const TileEntry* tile = TileAt(st, (int64_t)tw->row * st->tilesAcross + c);
    uint8_t* slot = tw->batchStrip + (int64_t)c * st->tileBytes;

    job->outcome = kTileDecoded;
    job->again = 0;
    job->coloured = 0;
    job->definedSlots = 0;
    if (!WritesWholeSlot(st, tile))
        std::memcpy(slot, tw->previousStrip + (int64_t)c * st->tileBytes, (size_t)st->tileBytes);
    switch (tile->compression) {
    case kTileRaw:
        if (SeekTile(tw->workers[workerIndex].stream, st->streamSize, tile))
            ReadRawTile(st, tw->workers[workerIndex].stream, slot);
        break;
    case kTileSingleColour:
        FillSingleColourTile(st, tile, slot);
        break;
    case kTileJpeg:
        DecodeJpegJob(tw, &tw->workers[workerIndex], job, tile, slot);
        break;
    default:
        job->outcome = kTileDamaged;
        break;
    }
    job->placed = 0;
    if (tw->colourInWorkers && KeepsPixels((TileOutcome)job->outcome) && !job->again) {
        ApplyColourSteps(st, st->tileWidth, st->tileHeight, 0, slot, tw->reorder);
        job->coloured = 1;
        if (tw->batchRows) {
            PlaceSlot(st, slot, c, tw->batchRows);
            job->placed = 1;
        }
    }
}

// ReadTileRow's checks and state changes for row t, in its order, without
// marking a failure: false when a tile would end the row with a code.
bool SettleTileRow(RenderState* st, TileWorkers* tw, int32_t t)
{
    ZavHandle stream = tw->workers[0].stream;

    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        const TileEntry* tile = TileAt(st, (int64_t)t * st->tilesAcross + c);
        TileJob* job = &tw->jobs[c];
        bool marked = false;
        if (SettleTile(st, stream, tile, &marked) != kFpxOk)
            return false;
        job->marked = marked;
    }
    return true;
}

// After tiles decoded on the calling thread changed set index: a slot they
// refilled that was not volatile becomes so (what it holds now is not known
// to be what it held). True when one did.
bool NoteSerialTables(TileWorkers* tw, int32_t index, const JpegTableSet* before)
{
    const JpegTableSet* now = &tw->st->tableSets[index];
    bool grew = false;

    for (int32_t s = 0; s < kTableSlots; ++s)
        if (now->slots[s] != before->slots[s] && !(tw->volatileSlots[index] >> s & 1)) {
            tw->volatileSlots[index] |= (uint16_t)(1u << s);
            grew = true;
        }
    return grew;
}

// Columns first .. end - 1 of row t read by ReadTileRow into st->rowStrip,
// the tables they define noted. With from, each slot first takes back what
// it held before the workers decoded into it (the same slot of from).
int32_t ReadTilesSerially(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t, int32_t first,
                          int32_t end, bool* grew, const uint8_t* from)
{
    int32_t code = kFpxOk;

    for (int32_t c = first; c < end && code == kFpxOk; ++c) {
        const TileEntry* tile = TileAt(st, (int64_t)t * st->tilesAcross + c);
        tw->jobs[c].coloured = 0;
        tw->jobs[c].placed = 0;
        if (from)
            std::memcpy(st->rowStrip + (int64_t)c * st->tileBytes, from + (int64_t)c * st->tileBytes,
                        (size_t)st->tileBytes);
        bool jpeg = tile->compression == kTileJpeg && tile->subtype[3] < st->tableSetCount && st->tableSets;
        JpegTableSet before;
        if (jpeg)
            before = st->tableSets[tile->subtype[3]];
        code = ReadTileRow(st, stream, t, c, c + 1);
        if (jpeg && NoteSerialTables(tw, tile->subtype[3], &before))
            *grew = true;
    }
    return code;
}

// Columns first .. end - 1 of the row handed out read again on the calling
// thread, each slot starting from what it held before the workers decoded
// into it, once the definitions of the tiles before them are in their sets.
int32_t ReadTilesAgain(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t, int32_t first, int32_t end,
                       bool* grew)
{
    int32_t code = KeepPendingTables(tw);
    if (code)
        return FPX_FAIL(code);
    tw->setsChanged = 1;
    return ReadTilesSerially(st, tw, stream, t, first, end, grew, tw->previousStrip);
}

// Row t settled and handed out to be decoded into strip into (0 or 1), its
// slots starting from the other strip (the row before), its pixels placed
// in the picture when its bands have targets there (recorded ahead bytes
// after what the picture holds: the row before's, when that is still to be
// written); false when the row's checks say it must be read serially
// (nothing is handed out then).
bool LaunchTileRow(RenderState* st, TileWorkers* tw, int32_t t, int32_t into, int64_t ahead)
{
    st->targets[into].inPlace = 0;
    if (!SettleTileRow(st, tw, t) || !LockRowTables(tw))
        return false;
    tw->st = st;
    tw->row = t;
    tw->batchStrip = tw->strips[into];
    tw->previousStrip = tw->strips[into ^ 1];
    tw->batchRows = tw->rowBlocks[into];
    TargetTileRow(st, &st->targets[into], t, ahead);
    tw->reorder = st->reorderChannels;
    tw->inFlight = 1;
    BeginWorkerJobs(tw->pool, (int32_t)st->tilesAcross, DecodeTileJob, tw);
    return true;
}

// The colour steps over the slots of the row in st->rowStrip that no worker
// coloured, when the workers colour at all, and the slots no worker placed
// into rows (the row's block) when they place them.
void ColourRemainingSlots(RenderState* st, TileWorkers* tw, uint8_t* rows)
{
    if (!tw->colourInWorkers)
        return;
    for (int32_t c = 0; c < (int32_t)st->tilesAcross; ++c) {
        uint8_t* slot = st->rowStrip + (int64_t)c * st->tileBytes;
        if (!tw->jobs[c].coloured)
            ApplyColourSteps(st, st->tileWidth, st->tileHeight, 0, slot, st->reorderChannels);
        if (rows && !tw->jobs[c].placed)
            PlaceSlot(st, slot, c, rows);
    }
}

// Row t, handed out by LaunchTileRow, completed as ReadTileRow(st, stream,
// t, 0, tilesAcross) would have read it: the workers' results taken in column
// order, tiles read again where the serial order asks for it.
int32_t FinishTileRow(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t)
{
    const int32_t across = (int32_t)st->tilesAcross;
    int32_t code = kFpxOk;
    bool again = false;

    FinishWorkerJobs(tw->pool);
    tw->inFlight = 0;
    UnlockRowTables(tw);
    tw->setsChanged = 0;
    st->rowStrip = tw->batchStrip;
    for (int32_t c = 0; c < across; ++c) {
        TileJob* job = &tw->jobs[c];
        const TileEntry* tile = TileAt(st, (int64_t)t * across + c);
        int64_t index = (int64_t)t * across + c;
        bool grew = false;

        if (job->again) {
            again = true;
            code = ReadTilesAgain(st, tw, stream, t, c, c + 1, &grew);
        } else {
            // The tables the tile defined, in the serial order's place.
            if (job->definedSlots)
                grew = NoteDefinedTables(tw, tile->subtype[3], job);
            NoteTileOutcome(st, index, st->rowStrip + (int64_t)c * st->tileBytes, (TileOutcome)job->outcome);
        }
        // Later tiles of the row decoded with tables the serial order had
        // replaced by now: they are read again.
        if (code == kFpxOk && grew && c + 1 < across) {
            again = true;
            code = ReadTilesAgain(st, tw, stream, t, c + 1, across, &grew);
            break;
        }
        if (code)
            break;
    }
    // What the row's tiles defined stands for the rows after it.
    const int32_t kept = KeepPendingTables(tw);
    if (code == kFpxOk)
        code = kept ? FPX_FAIL(kept) : kFpxOk;
    if (code)
        return code;
    ColourRemainingSlots(st, tw, tw->batchRows);
    if (!again)
        tw->parallelRows++;
    return kFpxOk;
}

// Row t read on the calling thread, in its turn, into strip into (which
// holds the row before): a row whose checks kept it from the workers. The
// rows before it are written: its bands' targets follow what the picture holds.
int32_t ReadTileRowInTurn(RenderState* st, TileWorkers* tw, ZavHandle stream, int32_t t, int32_t into)
{
    bool grew = false;
    int32_t code = kFpxOk;

    TargetTileRow(st, &st->targets[into], t, 0);
    st->rowStrip = tw->strips[into];
    code = ReadTilesSerially(st, tw, stream, t, 0, (int32_t)st->tilesAcross, &grew, nullptr);
    if (code == kFpxOk)
        ColourRemainingSlots(st, tw, tw->rowBlocks[into]);
    return code;
}

// Row t read (serially, or through the workers into the strip not held),
// its strip named in st->strip; 0 or the row's code.
int32_t ReadRow(RenderState* st, TileWorkers* tw, bool parallel, ZavHandle stream, int32_t t, bool* launched,
                int32_t* held)
{
    int32_t code = kFpxOk;

    if (!parallel) {
        code = ReadTileRow(st, stream, t, 0, (int32_t)st->tilesAcross);
        st->strip.strip = st->stripBuffer.bytes;
        return code;
    }
    // The row goes into the other strip when the workers have it (handed
    // out the turn before, or now), else over the row before.
    if (!*launched)
        *launched = LaunchTileRow(st, tw, t, *held ^ 1, 0);
    if (*launched) {
        code = FinishTileRow(st, tw, stream, t);
        ClosePaceSpan(tw);
        *held ^= 1;
        *launched = false;
    } else {
        code = ReadTileRowInTurn(st, tw, stream, t, *held);
    }
    st->strip.strip = tw->strips[*held];
    return code;
}

// The image's tile rows read and written band by band, on the calling
// thread, when StripBandRows asks for it and the strip of one band can be
// had (it then stands in for the whole strip); false otherwise, nothing read.
bool RunTileRowsInBands(RenderState* st, ZavHandle stream, RenderThreadUse* use, int32_t* code)
{
    const int32_t bandRows = StripBandRows(st, stream);
    RenderBlock band;

    if (bandRows <= 0 || !ObtainBlock(&band, st->tilesAcross * st->tileWidth * bandRows * st->bytesPerPixel + 2))
        return false;
    ReleaseBlock(&st->stripBuffer);
    st->stripBuffer = band;
    st->rowStrip = band.bytes;
    st->strip.strip = band.bytes;
    *code = kFpxOk;
    for (int32_t t = 0; t < (int32_t)st->tilesDown && *code == kFpxOk; ++t) {
        *code = WriteTileRowInBands(st, stream, t, bandRows);
        if (*code)
            break;
        use->bandedRows++;
        *code = st->sink->progress(st->sink->context, 100 / ((int32_t)st->tilesDown - t));
    }
    return true;
}

}  // namespace

int32_t RunTileRows(RenderState* st, ZavHandle stream, RenderThreadUse* use)
{
    int32_t code = kFpxOk;

    use->threads = 1;
    use->parallelRows = 0;
    use->bandedRows = 0;
    if (RunTileRowsInBands(st, stream, use, &code))
        return code;
    TileWorkers workers;
    const bool parallel = StartTileWorkers(st, &workers, stream);
    const int32_t down = (int32_t)st->tilesDown;
    bool launched = false;     // the next tile row is with the workers
    int32_t held = 0;          // the strip holding the last tile row read

    // The first two rows' memory, before the workers start on them.
    if (parallel && !st->filtering)
        st->sink->prepareRows(st->sink->context, 0, TileRowBytes(st, nullptr, 0) + TileRowBytes(st, nullptr, 1));
    for (int32_t t = 0; t < down && code == kFpxOk; ++t) {
        const int32_t last = t == down - 1;
        code = ReadRow(st, &workers, parallel, stream, t, &launched, &held);
        if (code)
            break;
        const int32_t reorder = st->reorderChannels;
        // The next row is decoded while this one is written and reported;
        // its bands are recorded after this one's.
        if (parallel && !last) {
            OpenPaceSpan(&workers);
            launched = LaunchTileRow(st, &workers, t + 1, held ^ 1, TileRowBytes(st, &st->targets[held], t));
            if (!launched)
                workers.spanStart = -1;   // read in turn: nothing to weigh
        }
        WriteTileRow(st, TileRowRows(st, t), last, parallel && workers.colourInWorkers, reorder,
                     parallel ? workers.rowBlocks[held] : nullptr, parallel ? &st->targets[held] : nullptr);
        // While the workers place the next row, the memory for the row after
        // it is made ready, so that they do not fault it in together.
        if (parallel && st->targets[held].inPlace && t + 2 < down)
            st->sink->prepareRows(st->sink->context,
                                  TileRowBytes(st, launched ? &st->targets[held ^ 1] : nullptr, t + 1),
                                  TileRowBytes(st, nullptr, t + 2));
        code = st->sink->progress(st->sink->context, 100 / (down - t));
    }
    use->threads = parallel ? workers.count : 1;
    use->parallelRows = parallel ? workers.parallelRows : 0;
    if (parallel)
        StopTileWorkers(&workers);
    return code;
}
