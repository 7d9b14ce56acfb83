// Blur and sharpen kernels, the row assembly and the filter window across
// tile rows (carry, top and bottom edges, short images).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/filter.h"

namespace {

// Weights by ring (Chebyshev distance from the centre).
ViewParams Kernel(float centre, float ring1, float ring2, float ring3, int32_t size)
{
    ViewParams view;
    std::memset(&view, 0, sizeof view);
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            int ring = std::max(std::abs(dx), std::abs(dy));
            float w = ring == 0 ? centre : ring == 1 ? ring1 : ring == 2 ? ring2 : ring3;
            view.kernel[(3 + dy) * 7 + (3 + dx)] = w;
        }
    }
    view.kernelSize = size;
    return view;
}

// A grey window of seven rows of width pixels (one output row), all zero
// except the given pixels of the centre row (position 3).
std::vector<uint8_t> GreyWindow(int32_t width, int32_t rowPad, std::vector<std::pair<int, uint8_t>> centre,
                                uint8_t fill = 0)
{
    int32_t stride = width + rowPad;
    std::vector<uint8_t> window((size_t)7 * stride, fill);
    for (auto [x, v] : centre)
        window[(size_t)3 * stride + x] = v;
    return window;
}

TEST(BlurTest, WeightsOfUsedNeighboursOnly)
{
    ViewParams view = Kernel(4.4f, 1, 0, 0, 3);   // filterValue -3
    std::vector<uint8_t> out(8, 0xee);
    std::vector<uint8_t> window = GreyWindow(5, 3, {{2, 100}});
    BlurGrey(5, 3, 7, &view, window.data(), out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), (std::vector<uint8_t>{0, 8, 35, 8, 0}));
    EXPECT_EQ(out[5], 0xee);   // padding untouched
    EXPECT_EQ(out[7], 0xee);

    // Column 0: the centre and five neighbours weigh 9.4; 440 / 9.4 = 46.8.
    window = GreyWindow(5, 3, {{0, 100}});
    BlurGrey(5, 3, 7, &view, window.data(), out.data());
    EXPECT_EQ(out[0], 46);
    EXPECT_EQ(out[1], 8);

    // Three-byte pixels: channels filtered alone with the same weights.
    std::vector<uint8_t> rgb((size_t)7 * 9, 0);
    rgb[3 * 9 + 3] = 100;
    rgb[3 * 9 + 4] = 50;
    std::vector<uint8_t> rgbOut(9, 0xee);
    BlurRgb(3, 0, 7, &view, rgb.data(), rgbOut.data());
    EXPECT_EQ(std::vector<uint8_t>(rgbOut.begin() + 3, rgbOut.begin() + 6), (std::vector<uint8_t>{35, 17, 0}));
}

TEST(BlurTest, SevenWideWindowClippedAtTheEdges)
{
    ViewParams view = Kernel(1, 1, 1, 1, 7);
    const uint8_t row[] = {0, 0, 0, 0, 70, 200, 200, 200};
    std::vector<uint8_t> window;
    for (int r = 0; r < 7; ++r)
        window.insert(window.end(), row, row + 8);
    std::vector<uint8_t> out(8, 0xee);
    BlurGrey(8, 0, 7, &view, window.data(), out.data());
    EXPECT_EQ(out[1], 70 / 5);         // columns -1 .. 3 around column 1
    EXPECT_EQ(out[4], 670 / 7);        // all seven
    EXPECT_EQ(out[7], 670 / 4);        // columns -3 .. 0

    // Size 5 leaves ring 3 out even when it has weight.
    ViewParams five = Kernel(1, 1, 1, 100, 5);
    BlurGrey(8, 0, 7, &five, window.data(), out.data());
    EXPECT_EQ(out[4], (70 + 200 + 200) / 5);
}

TEST(SharpenTest, ThreeByThreeClampedAndZeroOverZero)
{
    struct Case { const char* name; float centre; uint8_t middle, around; uint8_t want; };
    const Case cases[] = {
        {"sharpen 2", 12.6f, 100, 90, 117},          // 540 / 4.6
        {"bright among zeros", 12.6f, 250, 0, 255},  // clamped
        {"weights sum 0, above", 8.0f, 100, 90, 255},
        {"weights sum 0, below", 8.0f, 80, 90, 0},
        {"weights sum 0, flat", 8.0f, 90, 90, 0},    // 0 / 0
    };
    for (const Case& k : cases) {
        // Rings 2 and 3 carry weights and a size of 7, which sharpening ignores.
        ViewParams view = Kernel(k.centre, -1, -5, -7, 7);
        std::vector<uint8_t> window = GreyWindow(5, 0, {{2, k.middle}}, k.around);
        std::vector<uint8_t> out(5, 0xee);
        SharpenGrey(5, 0, 7, &view, window.data(), out.data());
        EXPECT_EQ(out[2], k.want) << k.name;

        std::vector<uint8_t> rgb((size_t)7 * 15, k.around);
        for (int c = 0; c < 3; ++c)
            rgb[3 * 15 + 6 + c] = k.middle;
        std::vector<uint8_t> rgbOut(15, 0xee);
        SharpenRgb(5, 0, 7, &view, rgb.data(), rgbOut.data());
        EXPECT_EQ(rgbOut[6], k.want) << k.name << " rgb";
        EXPECT_EQ(rgbOut[8], k.want) << k.name << " rgb";
    }
}

TEST(FilterBandTest, SignChoosesTheKernelAndSixRowsGiveNothing)
{
    // With ring 2 weighted and size 5, blurring spreads over 5 x 5 (440 / 28.4)
    // while sharpening stays on 3 x 3 (440 / 12.4).
    ViewParams view = Kernel(4.4f, 1, 1, 0, 5);
    std::vector<uint8_t> window = GreyWindow(5, 0, {{2, 100}});
    std::vector<uint8_t> out(5, 0xee);
    FilterBand(1, 0.5f, 5, 0, 7, &view, window.data(), out.data());
    EXPECT_EQ(out[2], 35);
    FilterBand(1, -3.0f, 5, 0, 7, &view, window.data(), out.data());
    EXPECT_EQ(out[2], 15);

    std::vector<uint8_t> rgbWindow((size_t)7 * 15, 0);
    rgbWindow[3 * 15 + 7] = 100;
    std::vector<uint8_t> rgbOut(15, 0xee);
    FilterBand(3, 2.0f, 5, 0, 7, &view, rgbWindow.data(), rgbOut.data());
    EXPECT_EQ(rgbOut[7], 35);
    FilterBand(3, -3.0f, 5, 0, 7, &view, rgbWindow.data(), rgbOut.data());
    EXPECT_EQ(rgbOut[7], 15);

    std::fill(out.begin(), out.end(), 0xee);
    FilterBand(1, -3.0f, 5, 0, 6, &view, window.data(), out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(5, 0xee));
}

TEST(AssembleRowsTest, LastColumnContributesTheRestOfTheWidth)
{
    struct Case { int32_t width, tilesAcross; };
    for (Case k : {Case{100, 2}, Case{50, 1}, Case{128, 2}}) {
        const int32_t tileWidth = 64, tileHeight = 2, bpp = 3;
        const int32_t tileBytes = tileWidth * tileHeight * bpp;
        std::vector<uint8_t> strip((size_t)k.tilesAcross * tileBytes + 2);
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = (uint8_t)(i * 7 + 1);
        StripLayout layout = {strip.data(), k.tilesAcross, tileWidth, tileBytes, k.width, bpp};
        int32_t stride = (k.width * bpp + 3) / 4 * 4;
        std::vector<uint8_t> out((size_t)2 * stride, 0xee);
        AssembleRows(&layout, 0, 2, out.data(), stride);
        for (int j = 0; j < 2; ++j) {
            for (int x = 0; x < k.width; ++x) {
                int c = x / tileWidth;
                size_t from = (size_t)c * tileBytes + ((size_t)j * tileWidth + (x - c * tileWidth)) * bpp;
                ASSERT_EQ(0, std::memcmp(&out[(size_t)j * stride + x * bpp], &strip[from], bpp))
                    << "width " << k.width << " row " << j << " pixel " << x;
            }
            for (int pad = k.width * bpp; pad < stride; ++pad)
                EXPECT_EQ(out[(size_t)j * stride + pad], 0xee);
        }
    }
}

// Runs the filter stage over a grey image whose row r holds the value r (rows
// of the tile beyond the image hold 255), with a kernel that copies the row
// above (dy -1) or below (dy +1), the way the render driver feeds it.
struct StageRun {
    std::vector<int32_t> finished;   // rows finished per tile row
    std::vector<int32_t> values;     // first byte of every finished row, in order
};

StageRun RunStage(int32_t height, int32_t tileHeight, int32_t dy)
{
    const int32_t width = 3, tileWidth = 4, stride = 4;
    ViewParams view;
    std::memset(&view, 0, sizeof view);
    view.kernel[(3 + dy) * 7 + 3] = 1;
    view.kernelSize = 3;
    std::vector<uint8_t> window((size_t)(tileHeight + 9) * stride, 0);
    std::vector<uint8_t> output((size_t)(tileHeight + 9) * stride, 0);
    std::vector<uint8_t> carry((size_t)6 * stride, 0);
    std::vector<uint8_t> strip((size_t)tileWidth * tileHeight + 2, 0);
    FilterStage stage = {window.data(), output.data(), carry.data(), stride, -1, 1, width, 1, 1.0f, &view};
    StripLayout layout = {strip.data(), 1, tileWidth, tileWidth * tileHeight, width, 1};
    int32_t tilesDown = (height + tileHeight - 1) / tileHeight;
    StageRun run;
    for (int32_t t = 0; t < tilesDown; ++t) {
        for (int32_t j = 0; j < tileHeight; ++j) {
            int32_t r = t * tileHeight + j;
            std::memset(&strip[(size_t)j * tileWidth], r < height ? r : 255, tileWidth);
        }
        int32_t rows = t == tilesDown - 1 ? height - tileHeight * (tilesDown - 1) : tileHeight;
        int32_t m = RunFilterStage(&stage, &layout, rows, t == tilesDown - 1);
        run.finished.push_back(m);
        for (int32_t k = 0; k < m; ++k) {
            run.values.push_back(output[(size_t)k * stride]);
            EXPECT_EQ(output[(size_t)k * stride + 3], 0) << "padding of row " << k;
        }
    }
    return run;
}

TEST(FilterStageTest, EveryRowOnceWithEdgesReplicated)
{
    struct Case { int32_t height, tileHeight; std::vector<int32_t> finished; };
    const Case cases[] = {
        {200, 64, {61, 64, 64, 11}},   // carries rows 58..63, then 122..127 ...
        {128, 64, {61, 67}},           // full last tile row: three extra copies
        {130, 64, {61, 64, 5}},        // last tile row of two rows
        {3, 64, {3}},                  // fewer than four rows
        {1, 64, {1}},
        {40, 64, {40}},                // one short tile row
        {5, 2, {0, 1, 4}},             // tiles lower than the context
        {4, 1, {0, 0, 0, 4}},
    };
    for (const Case& k : cases) {
        for (int32_t dy : {-1, 1}) {
            StageRun run = RunStage(k.height, k.tileHeight, dy);
            EXPECT_EQ(run.finished, k.finished) << k.height << "/" << k.tileHeight;
            ASSERT_EQ((int32_t)run.values.size(), k.height) << k.height << "/" << k.tileHeight;
            for (int32_t r = 0; r < k.height; ++r) {
                int32_t want = dy < 0 ? std::max(r - 1, 0) : std::min(r + 1, k.height - 1);
                ASSERT_EQ(run.values[r], want) << k.height << "/" << k.tileHeight << " dy " << dy << " row " << r;
            }
        }
    }
}

}  // namespace
