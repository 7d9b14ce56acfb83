// Reference copy (tests only) of src/jpeg/upsample.cpp before the fast decoder.
// Upsampling and colour output: chroma replication by doubling, placement of
// transformed blocks into full-resolution planes with the level shift, and
// the output layouts (grey, interleaved, RGB from PhotoYCC with opacity),
// including the progressive store's placement, interleave and row compaction.
#include "reference_jpeg.h"

#include <cstring>

namespace reference_jpeg {

// The cases run from exact match to doubling, so the first that fits wins. With hs = 2 and vs = 2,
// a component of 2 x 2 is copied and one of 1 x 1 is doubled both ways, while 2 x 1 ends as
// unsupported because its width already matches and no mode doubles rows alone.
int32_t ChooseReplication(int32_t h, int32_t v, int32_t hs, int32_t vs)
{
    if (h == hs && v == vs)
        return kPlaceCopy;
    // Doubled samples take 16 columns, inside an MCU of at least 16 since
    // hs = h + 1 >= 2; the rows must fit too: 16 v rows for mode 3, 8 v for mode 1.
    if (h + 1 == hs && v + 1 == vs)
        return 2 * v <= vs ? kPlaceDoubleBoth : kJpegUnsupported;
    // A pair with v + 1 == vs has already returned, so what arrives here is for example 1 x 1
    // under 2 x 1, where the rows match and the columns are doubled.
    if (h + 1 == hs)
        return v <= vs ? kPlaceDoubleWidth : kJpegUnsupported;
    return kJpegUnsupported;
}

// The caller passes the mode that ChooseReplication gave for the same factors. dest is the top
// left sample of one MCU inside a larger plane, and rowLength is the full row of that plane, so
// nothing outside the MCU's own columns is touched.
void PlaceBlocks(uint8_t* dest, const int16_t* blocks, int32_t mode, int32_t h, int32_t v, uint32_t rowLength,
                 int32_t hs)
{
    // r counts source rows, not output rows; the mode that doubles both ways writes two output
    // rows for each r.
    for (int32_t r = 0; r < 8 * v; r++) {
        if (mode == kPlaceCopy) {
            uint8_t* row = dest + static_cast<size_t>(r) * rowLength;
            for (int32_t j = 0; j < hs; j++) {
                // Blocks lie in raster order within the MCU, 64 values each. With h = 2, r = 9 and
                // j = 1 this takes block 1 + 2 * 1 = 3, row 1, which starts at value 200.
                const int16_t* source = blocks + 64 * (j + h * (r / 8)) + 8 * (r % 8);
                for (int32_t i = 0; i < 8; i++)
                    row[8 * j + i] = RangeLimit(source[i]);
            }
            continue;
        }
        // Both doubling modes take one block for each eight source rows, since its 8 samples
        // already fill the 16 columns.
        const int16_t* source = blocks + 64 * (r / 8) + 8 * (r % 8);
        if (mode == kPlaceDoubleWidth) {
            uint8_t* row = dest + static_cast<size_t>(r) * rowLength;
            for (int32_t i = 0; i < 8; i++)
                row[2 * i] = row[2 * i + 1] = RangeLimit(source[i]);
        } else {
            // Source row r fills output rows 2r and 2r + 1, so row 5 becomes rows 10 and 11. The
            // last row written is 16v - 1, which is why ChooseReplication requires 2v <= vs.
            uint8_t* top = dest + static_cast<size_t>(2 * r) * rowLength;
            uint8_t* bottom = top + rowLength;
            for (int32_t i = 0; i < 8; i++)
                top[2 * i] = top[2 * i + 1] = bottom[2 * i] = bottom[2 * i + 1] = RangeLimit(source[i]);
        }
    }
}

// The two row lengths are separate because the planes hold whole MCUs while the output may be
// narrower: width samples are taken from each plane row and the rest is passed over.
void EmitMcuRow(uint8_t* const planes[4], uint8_t* out, int32_t mode, uint32_t planeRowLength, uint32_t outRowLength,
                uint32_t width, uint32_t rows, int16_t* const conversionTables[5])
{
    for (uint32_t r = 0; r < rows; r++) {
        size_t planeOffset = static_cast<size_t>(r) * planeRowLength;
        uint8_t* target = out + static_cast<size_t>(r) * outRowLength;
        const uint8_t* p0 = planes[0] + planeOffset;

        // The modes are tested before the further plane pointers are formed, so grey needs
        // planes[0] alone and interleaved output needs the first three. The conversion tables are
        // used in the opacity mode only.
        if (mode == kOutputGrey) {
            std::memcpy(target, p0, width);
            continue;
        }
        const uint8_t* p1 = planes[1] + planeOffset;
        const uint8_t* p2 = planes[2] + planeOffset;
        if (mode == kOutputInterleaved) {
            for (uint32_t x = 0; x < width; x++) {
                target[3 * x] = p0[x];
                target[3 * x + 1] = p1[x];
                target[3 * x + 2] = p2[x];
            }
            continue;
        }
        const uint8_t* p3 = planes[3] + planeOffset;
        for (uint32_t x = 0; x < width; x++)
            PhotoYccOpacityPixel(p0[x], p1[x], p2[x], p3[x], conversionTables, target + 3 * x);
    }
}

// Store and samples are both divided into parts of partValues entries for each component, counted
// in int16_t on one side and bytes on the other. Each plane comes out at full resolution, whatever
// the component's own sampling.
void PlaceStore(uint8_t* samples, const int16_t* store, const ProgressiveGeometry* geometry)
{
    const ProgressiveGeometry* g = geometry;
    for (int32_t c = 0; c < g->componentCount; c++) {
        uint8_t* plane = samples + static_cast<size_t>(g->partValues) * c;
        const int16_t* part = store + static_cast<size_t>(g->partValues) * c;
        // The running index follows the store's order, MCU after MCU with all blocks of one MCU
        // together. A component with 2 x 2 blocks has perMcu = 4, so its MCU 5 starts at block 20,
        // value 1280.
        size_t block = 0;
        int32_t perMcu = g->blocksWide[c] * g->blocksHigh[c];
        for (uint32_t my = 0; my < g->mcuY; my++) {
            // An MCU row is 8 * vMax sample rows high for every component, because PlaceBlocks has
            // already replicated the smaller ones. With vMax = 2 and padW = 64, MCU row 1 starts
            // at sample 1024.
            uint8_t* rowStart = plane + static_cast<size_t>(my) * 8 * g->vMax * g->padW;
            for (uint32_t mx = 0; mx < g->mcuX; mx++) {
                PlaceBlocks(rowStart + static_cast<size_t>(mx) * 8 * g->hMax, part + 64 * block, g->mode[c],
                            g->blocksWide[c], g->blocksHigh[c], g->padW, g->hMax);
                block += perMcu;
            }
        }
    }
}

// The whole padded area is written, so out must hold padW * padH bytes for one component and three
// times that otherwise: 9216 bytes for 64 x 48. CompactRows can then drop the padding in the same
// buffer.
void InterleaveStore(const uint8_t* samples, uint8_t* out, const ProgressiveGeometry* geometry)
{
    const ProgressiveGeometry* g = geometry;
    size_t pixels = static_cast<size_t>(g->padW) * g->padH;
    if (g->componentCount == 1) {
        std::memcpy(out, samples, pixels);
        return;
    }
    const uint8_t* p0 = samples;
    const uint8_t* p1 = samples + g->partValues;
    const uint8_t* p2 = samples + 2 * static_cast<size_t>(g->partValues);
    for (size_t i = 0; i < pixels; i++) {
        out[3 * i] = p0[i];
        out[3 * i + 1] = p1[i];
        out[3 * i + 2] = p2[i];
    }
}

void CompactRows(uint8_t* out, const FrameHeader* frame, const ProgressiveGeometry* geometry)
{
    uint32_t padded = geometry->componentCount == 1 ? geometry->padW : 3 * geometry->padW;
    uint32_t length = geometry->outputRow;
    if (padded <= length)
        return;
    // Rows only move towards the start, so each one can move in place.
    for (uint32_t i = 1; i < frame->lines; i++)
        std::memmove(out + static_cast<size_t>(i) * length, out + static_cast<size_t>(i) * padded, length);
}

}  // namespace reference_jpeg
