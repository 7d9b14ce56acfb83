// Test probe of the picture calls the render stage makes: the test program's
// own definitions of the image, path and palette calls record every call and
// hand it on to the support library, so a real picture still receives it.
// A band written in place (target, then commit) is recorded at its commit
// with the rows read back from its target.
#ifndef TEST_RENDER_PICTURE_PROBE_H
#define TEST_RENDER_PICTURE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include <zavpic32.h>

struct ProbeBand {
    std::vector<PicturePoint> points;   // the three mapped points
    int32_t width = 0;
    int32_t rows = 0;
    int32_t bits = 0;
    std::vector<uint8_t> bytes;         // rows x rowStride bytes, as handed over
};

struct PictureProbe {
    std::vector<std::string> calls;     // names in call order
    std::vector<PicturePoint> imagePoints;
    int32_t imageSize[2] = {0, 0};
    int32_t imageBits = 0;
    std::vector<ProbeBand> bands;
    std::vector<PicturePoint> clipPoints;
    int32_t paletteCount = 0;
    std::vector<ZavPaletteEntry> palette;
    int32_t rowStride = 0;              // bytes per row the test expects, to copy bands
};

// Cleared by the test before use; rowStride tells how many bytes a band holds.
PictureProbe& Probe();
void ResetProbe(int32_t rowStride);
// Rows the picture received, summed over the bands.
int32_t ProbeRows();

#endif
