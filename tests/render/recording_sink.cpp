// The recording image sink of recording_sink.h.
#include "recording_sink.h"

#include <cstring>

#include "render/placement.h"

namespace {

// Wraps an inner image sink: each callback hands its call on, and most also note it in gRecord for
// the tests to read. Begin keeps the placement from which later commits work out their band
// points, and Target keeps each target until the matching Commit reads its pixels back. The state
// is shared by the whole file, so one recording runs at a time: ResetRecord and RecordingSink come
// first, then the render, then the queries.
SinkRecord gRecord;

// The sink handed on to, the placement the image began with, and the band
// targets given out and not yet committed.
struct Pending {
    int32_t bandTop, rows;
    ZavBandTarget target;
};
struct RecordingState {
    // Both pointers are borrowed: the inner sink has to outlive the recording, and the placement
    // has to stay valid from Begin to the last Commit.
    const ImageSink* inner = nullptr;
    const ImagePlacement* placement = nullptr;
    std::vector<Pending> targets;
};
RecordingState gState;

RecordedBand BandOf(int32_t bandTop, int32_t rows)
{
    RecordedBand band;
    PicturePoint points[3];
    BandPoints(gState.placement, bandTop, rows, points);
    band.top = bandTop;
    band.points.assign(points, points + 3);
    band.width = gState.placement->width;
    band.rows = rows;
    // Stored negated, like imageBits: 24 bits per pixel become -24, and ReadBack turns that into 3
    // bytes again.
    band.bits = -gState.placement->bitsPerPixel;
    return band;
}

int64_t Begin(void*, const ImageStart* start)
{
    const ImagePlacement* p = start->placement;
    gState.placement = p;
    if (start->clipView) {
        PicturePoint outline[4];
        ClipOutlinePoints(start->clipView, p->height, outline);
        gRecord.calls.push_back("ClipOutline");
        gRecord.clipPoints.assign(outline, outline + 4);
    }
    if (start->palette) {
        gRecord.calls.push_back("Palette");
        for (int32_t i = 0; i < 256; ++i)
            gRecord.palette.push_back({start->palette[i * 3], start->palette[i * 3 + 1], start->palette[i * 3 + 2]});
    }
    gRecord.calls.push_back("BeginImage");
    PicturePoint points[3];
    ImagePoints(p, points);
    gRecord.imagePoints.assign(points, points + 3);
    gRecord.imageSize[0] = p->width;
    gRecord.imageSize[1] = p->height;
    gRecord.imageBits = -p->bitsPerPixel;
    return gState.inner->beginImage(gState.inner->context, start);
}

int64_t Held(void*)
{
    return gState.inner->heldBytes(gState.inner->context);
}

int64_t Measure(void*, int32_t bandTop, int32_t rows)
{
    // A measurement after the reserve or after the first commit is still handed on but not
    // recorded, so it cannot disturb the comparison in PredictedAsCommitted.
    if (gRecord.reserved < 0 && gRecord.bands.empty())   // the prediction ends with its reserve
        gRecord.predictedBands.push_back({bandTop, rows});
    return gState.inner->measureRows(gState.inner->context, bandTop, rows);
}

void Reserve(void*, int64_t bytes)
{
    gRecord.calls.push_back("Reserve");
    gRecord.reserved = bytes;
    gState.inner->reserveBytes(gState.inner->context, bytes);
}

bool Target(void*, int64_t ahead, int32_t bandTop, int32_t rows, ZavBandTarget* target)
{
    // A refused target leaves nothing pending, and the refusal goes back to the caller.
    if (!gState.inner->targetRows(gState.inner->context, ahead, bandTop, rows, target))
        return false;
    gState.targets.push_back({bandTop, rows, *target});
    return true;
}

void Prepare(void*, int64_t ahead, int64_t bytes)
{
    gState.inner->prepareRows(gState.inner->context, ahead, bytes);
}

// The band's rows read back from its target: red, green, blue again, the
// padding zero (as the render's row blocks hold it).
void ReadBack(RecordedBand* band, int32_t bandTop)
{
    for (size_t i = 0; i < gState.targets.size(); ++i) {
        if (gState.targets[i].bandTop != bandTop || gState.targets[i].rows != band->rows)
            continue;
        const ZavBandTarget t = gState.targets[i].target;
        // The target was copied out first because erasing shifts the list. Once erased, it cannot
        // be taken for a later band with the same top and row count.
        gState.targets.erase(gState.targets.begin() + (std::ptrdiff_t)i);
        const int32_t bpp = -band->bits / 8;
        // Zero-filled first because the loops write pixels only: with 101 grey pixels and a stride
        // of 104, bytes 101 to 103 of each row stay 0.
        band->bytes.assign((size_t)band->rows * (size_t)gRecord.rowStride, 0);
        for (int32_t y = 0; y < band->rows; ++y) {
            const uint8_t* in = t.top + (std::ptrdiff_t)y * t.rowStep;
            uint8_t* out = band->bytes.data() + (size_t)y * (size_t)gRecord.rowStride;
            for (int32_t x = 0; x < band->width; ++x)
                for (int32_t k = 0; k < bpp; ++k)
                    out[x * bpp + k] = in[x * bpp + (bpp - 1 - k)];
        }
        return;
    }
}

void Commit(void*, int32_t bandTop, int32_t rows, const uint8_t* bytes)
{
    gRecord.calls.push_back("CommitRows");
    RecordedBand band = BandOf(bandTop, rows);
    band.inPlace = !bytes;
    // Without a row stride the length of the band is unknown, so it is recorded with its points
    // and sizes but no bytes.
    if (gRecord.rowStride > 0 && rows > 0) {
        if (bytes)
            band.bytes.assign(bytes, bytes + (size_t)rows * (size_t)gRecord.rowStride);
        else
            ReadBack(&band, bandTop);
    }
    gRecord.bands.push_back(band);
    // Handed on last, so that an in-place band is read back before the inner sink commits it.
    gState.inner->commitRows(gState.inner->context, bandTop, rows, bytes);
}

int32_t Progress(void*, int32_t percent)
{
    gRecord.progress.push_back(percent);
    return gState.inner->progress(gState.inner->context, percent);
}

void End(void*)
{
    gRecord.calls.push_back("EndImage");
    gState.inner->endImage(gState.inner->context);
}

}  // namespace

SinkRecord& Recorded()
{
    return gRecord;
}

void ResetRecord(int32_t rowStride)
{
    // A fresh record also sets reserved back to -1, without which Measure would record no
    // prediction. The inner sink stays as it was.
    gRecord = SinkRecord();
    gRecord.rowStride = rowStride;
    gState.targets.clear();
}

int32_t RecordedRows()
{
    int32_t rows = 0;
    for (const RecordedBand& b : gRecord.bands)
        rows += b.rows;
    return rows;
}

bool PredictedAsCommitted()
{
    std::vector<std::pair<int32_t, int32_t>> committed;
    for (const RecordedBand& b : gRecord.bands)
        committed.push_back({b.top, b.rows});
    // Order and row counts both have to match, and a render that committed nothing answers false
    // even when nothing was predicted.
    return !committed.empty() && committed == gRecord.predictedBands;
}

ImageSink RecordingSink(const ImageSink* inner)
{
    gState.inner = inner;
    gState.placement = nullptr;
    // The context is null because the callbacks find the inner sink in gState; a second call
    // therefore redirects sinks returned earlier as well.
    return {nullptr, Begin, Held, Measure, Reserve, Target, Prepare, Commit, Progress, End};
}
