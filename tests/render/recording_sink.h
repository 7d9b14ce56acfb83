// A recording image sink for the render tests: every call the render stage
// makes on its output (its size prediction included) is recorded, then handed
// on to the picture sink, so a real picture still receives it. A band written in place (target, then
// commit) is recorded at its commit with its rows read back from the target.
#ifndef TEST_RENDER_RECORDING_SINK_H
#define TEST_RENDER_RECORDING_SINK_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zavpic32.h>

#include "render/image_sink.h"

struct RecordedBand {
    int32_t top = 0;                    // the band's top image row, counted down from the height
    std::vector<PicturePoint> points;   // the band's three mapped points
    int32_t width = 0;
    int32_t rows = 0;
    int32_t bits = 0;
    bool inPlace = false;               // written at its target
    std::vector<uint8_t> bytes;         // rows x rowStride bytes, red, green, blue
};

struct SinkRecord {
    std::vector<std::string> calls;     // "ClipOutline", "Palette", "BeginImage", "Reserve", "CommitRows", "EndImage"
    std::vector<PicturePoint> imagePoints;
    int32_t imageSize[2] = {0, 0};
    int32_t imageBits = 0;
    std::vector<RecordedBand> bands;
    std::vector<PicturePoint> clipPoints;
    std::vector<ZavPaletteEntry> palette;
    std::vector<int32_t> progress;      // the percentages handed on
    int32_t rowStride = 0;              // bytes per row, to copy bands
    // The size prediction: the bands measured before the first commit (top,
    // rows), and the bytes reserved (-1: none).
    std::vector<std::pair<int32_t, int32_t>> predictedBands;
    int64_t reserved = -1;
};

// The record the recording sink writes to, cleared with the row stride the
// test expects.
SinkRecord& Recorded();
void ResetRecord(int32_t rowStride);
// Rows the sink received, summed over the bands.
int32_t RecordedRows();
// Whether the prediction measured the very bands that were committed.
bool PredictedAsCommitted();
// The recording sink over inner (the picture sink).
ImageSink RecordingSink(const ImageSink* inner);

#endif
