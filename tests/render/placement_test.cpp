// Point mapping, pixel-count rounding, image and band points, the clip
// outline and the band rule.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "render/placement.h"

namespace {

// Checks the arithmetic that places images, bands and clip outlines against numbers worked out by
// hand, without opening a picture. Matrices start as the identity and a test changes single
// entries; points come back through XY as pairs, so a whole outline compares in one expectation.
// The last test copies pixel rows and compares the full buffer. Each test builds its own input, so
// their order does not matter.
std::array<float, 16> Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// PicturePoint has a further member after each coordinate; both are zero here, and XY leaves them
// out of the comparison.
PicturePoint P(int32_t x, int32_t y)
{
    return PicturePoint{x, 0, y, 0};
}

std::vector<std::pair<int32_t, int32_t>> XY(const PicturePoint* points, int count)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(points[i].x, points[i].y);
    return out;
}

using Pts = std::vector<std::pair<int32_t, int32_t>>;

TEST(TruncatePixelsTest, SnapsSinglePrecisionNoiseOnly)
{
    struct Case { const char* name; double value; int32_t want; };
    // A product that misses a whole number only by float error counts as whole: 480 x 0.9f is
    // about 431.99999 and gives 432, while 99.99 stays 99. Values outside 32 bits end at the
    // nearer limit.
    const Case cases[] = {
        {"46 x 70/46f", 46.0 * (double)(70.0f / 46.0f), 70},
        {"300 x 7/3f", 300.0 * (double)(7.0f / 3.0f), 700},
        {"480 x 0.9f", 480.0 * (double)0.9f, 432},
        {"480 x 4/3f stays", 480.0 * (double)(4.0f / 3.0f), 640},
        {"real fraction", 2.5, 2},
        {"just under a whole", 99.99, 99},
        {"negative fraction", -0.7, 0},
        {"negative", -2.5, -2},
        {"exact", 17.0, 17},
        {"a hair above", 640.00002, 640},
        {"large with a real fraction", 1500000.3, 1500000},
        {"large, just past a whole", 2000000.01, 2000000},
        {"large, within the fixed cap", 9999999.9995, 10000000},
        {"beyond 32 bits", 1e12, INT32_MAX},
        {"below 32 bits", -1e12, INT32_MIN},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TruncatePixels(k.value), k.want) << k.name;
    EXPECT_EQ(PlacedWidth(46, 70.0f / 46.0f), 70);
    EXPECT_EQ(PlacedWidth(300, 7.0f / 3.0f), 700);
    EXPECT_EQ(PlacedWidth(480, 4.0f / 3.0f), 640);
}

TEST(MapPointsTest, TruncatesPlainly)
{
    std::array<float, 16> a = Identity();
    const PicturePoint in[] = {P(0, 480), P(640, 0), P(640, 480)};
    PicturePoint out[3];
    MapPoints(in, out, 3, a.data());
    EXPECT_EQ(XY(out, 3), (Pts{{0, 480}, {640, 0}, {640, 480}}));

    a[0] = a[5] = 0.5f;
    MapPoints(in, out, 3, a.data());
    EXPECT_EQ(XY(out, 3), (Pts{{0, 240}, {320, 0}, {320, 240}}));

    a = Identity();
    a[3] = 100;
    a[7] = -0.7f;
    MapPoints(in, out, 3, a.data());
    EXPECT_EQ(XY(out, 3), (Pts{{100, 479}, {740, 0}, {740, 479}}));   // 0 - 0.7 -> 0

    // No snapping here: 480 x 0.9f = 431.99999 stays 431. Unused entries have no effect.
    a = Identity();
    // The product has to be formed in more than single precision: 480 x 0.9f is about 431.9999886,
    // which a float would round to 432 before the truncation.
    a[0] = 0.9f;
    a[2] = 50;
    a[6] = 50;
    a[12] = 7;
    const PicturePoint one[] = {P(480, 3)};
    MapPoints(one, out, 1, a.data());
    EXPECT_EQ(XY(out, 1), (Pts{{431, 3}}));
}

TEST(BandRowsTest, BandRule)
{
    struct Case { int32_t rows, rowStride, want; };
    // The count is 32767 / rowStride rounded down, but at least one row and at most the rows there
    // are: 32767 / 1920 gives 17, and a 32768-byte row still goes alone. No rows give 0, not the
    // minimum of one.
    const Case cases[] = {
        {64, 1920, 17}, {13, 1920, 13}, {64, 32764, 1}, {64, 32768, 1}, {64, 100000, 1}, {0, 1920, 0},
        // A band holds at most 32767 bytes: three 8192-byte rows, not four.
        {64, 8192, 3}, {9000, 4, 8191}, {64, 32767, 1}, {64, 16384, 1}, {64, 16383, 2},
    };
    for (const Case& k : cases)
        EXPECT_EQ(BandRows(k.rows, k.rowStride), k.want) << k.rows << " rows of " << k.rowStride;
}

TEST(PlacementPointsTest, ImageAndBandPoints)
{
    std::array<float, 16> a = Identity();
    ImagePlacement placement = {0, a.data(), 640, 480, PlacedWidth(480, 4.0f / 3.0f), 24, 1920};
    PicturePoint out[3];
    ImagePoints(&placement, out);
    EXPECT_EQ(XY(out, 3), (Pts{{0, 480}, {640, 0}, {640, 480}}));
    // A band's corners count down from its top: 480 less 17 rows is 463, which is the next band's
    // top, so consecutive bands meet without a gap or an overlap.
    BandPoints(&placement, 480, 17, out);
    EXPECT_EQ(XY(out, 3), (Pts{{0, 480}, {640, 463}, {640, 480}}));
    BandPoints(&placement, 463, 17, out);
    EXPECT_EQ(XY(out, 3), (Pts{{0, 463}, {640, 446}, {640, 463}}));
}

TEST(ClipOutlineTest, RegionCorners)
{
    struct Case { const char* name; float region[4]; int wanted; Pts want; };
    // Region values are multiples of the height, and y falls from the height: 0.9 x 480 = 432 puts
    // the far edge at 48. Width and height give the far edges themselves, without left or top
    // added: left 0.25 and width 4/3 run from x 120 to 640, not 760.
    const Case cases[] = {
        {"left quarter", {0.25f, 0, 4.0f / 3.0f, 1.0f}, 1, {{120, 480}, {120, 0}, {640, 0}, {640, 480}}},
        {"height 0.9 snaps to 432", {0, 0, 1.0f, 0.9f}, 1, {{0, 480}, {0, 48}, {480, 48}, {480, 480}}},
        {"top only", {0, 0.5f, 1.0f, 1.0f}, 1, {{0, 240}, {0, 0}, {480, 0}, {480, 240}}},
        {"full height", {0, 0, 7.5f, 1.0f}, 0, {}},
    };
    for (const Case& k : cases) {
        ViewParams view;
        std::memset(&view, 0, sizeof view);
        std::array<float, 16> a = Identity();
        std::memcpy(view.affine, a.data(), sizeof view.affine);
        view.regionLeft = k.region[0];
        view.regionTop = k.region[1];
        view.regionWidth = k.region[2];
        view.regionHeight = k.region[3];
        EXPECT_EQ(ClipOutlineWanted(&view) != 0, k.wanted != 0) << k.name;
        if (!k.wanted)
            continue;
        PicturePoint out[4];
        ClipOutlinePoints(&view, 480, out);
        EXPECT_EQ(XY(out, 4), k.want) << k.name;
    }
}

TEST(ClipOutlineTest, ExtremeRegionsAndHeightsStayInRange)
{
    // Region values and heights straight from a hostile file: every corner is
    // kept to the 32-bit range instead of wrapping.
    struct Case { const char* name; int32_t height; float region[4]; Pts want; };
    // Each product is held to 32 bits first, and the difference from the height is held again.
    // 1e10 x 480 becomes INT32_MAX, so the far edge is 480 - INT32_MAX rather than INT32_MIN. With
    // height INT32_MIN and region height -1 the second limit acts, and the edge stops at
    // INT32_MIN.
    const Case cases[] = {
        {"region far above and below", 480, {0, -1e10f, 1.0f, 1e10f},
         {{0, INT32_MAX}, {0, 480 - INT32_MAX}, {480, 480 - INT32_MAX}, {480, INT32_MAX}}},
        {"most negative height", INT32_MIN, {0, 0, 1.0f, -1.0f},
         {{0, INT32_MIN}, {0, INT32_MIN}, {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MIN}}},
        {"largest height, region below", INT32_MAX, {0, -1.0f, 0, 1.0f},
         {{0, INT32_MAX}, {0, 0}, {0, 0}, {0, INT32_MAX}}},
    };
    for (const Case& k : cases) {
        ViewParams view;
        std::memset(&view, 0, sizeof view);
        std::array<float, 16> a = Identity();
        std::memcpy(view.affine, a.data(), sizeof view.affine);
        view.regionLeft = k.region[0];
        view.regionTop = k.region[1];
        view.regionWidth = k.region[2];
        view.regionHeight = k.region[3];
        PicturePoint out[4];
        ClipOutlinePoints(&view, k.height, out);
        EXPECT_EQ(XY(out, 4), k.want) << k.name;
    }
}

// Pixels into picture rows: every width across the vector steps and their
// tail, each row at its own offset, colour pixels as blue, green, red and
// grey as it is; not a byte before or after a row's pixels is touched (the
// neighbouring tile's pixels may be written there at the same time).
TEST(PlaceRowsInPictureTest, SwapsRedAndBlueWithinTheRowsOnly)
{
    for (int32_t bpp : {1, 3})
        for (int32_t pixels = 1; pixels <= 40; ++pixels) {
            // The output stride leaves room after the longest row: 40 pixels at offset 2 end at
            // pixel 42 of 48, so a write past the end lands in filler that is compared.
            const int32_t rows = 3, inStride = 41 * bpp + 5, outStride = 48 * bpp;
            std::vector<uint8_t> in((size_t)rows * inStride);
            // Seven is odd, so any 256 neighbouring bytes all differ and a swapped or shifted byte
            // shows.
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = (uint8_t)(i * 7 + 1);
            // One row more than is written: rowAt points at rows 3, 2 and 1, and row 0 has to keep
            // its filler.
            std::vector<uint8_t> out((size_t)(rows + 1) * outStride, 0xEE);
            uint8_t* rowAt[rows];
            for (int32_t y = 0; y < rows; ++y)
                rowAt[y] = out.data() + (size_t)(rows - y) * outStride;   // bottom-up, as a DIB
            const int64_t offset = 2 * bpp;
            PlaceRowsInPicture(rowAt, rows, offset, in.data(), inStride, pixels, bpp);
            std::vector<uint8_t> want((size_t)(rows + 1) * outStride, 0xEE);
            // The index bpp - 1 - k reverses the three colour bytes, and with one byte per pixel
            // it picks that byte itself.
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < pixels; ++x)
                    for (int32_t k = 0; k < bpp; ++k)
                        want[(size_t)(rows - y) * outStride + offset + x * bpp + k] =
                            in[(size_t)y * inStride + x * bpp + (bpp - 1 - k)];
            ASSERT_EQ(out, want) << bpp << " bytes per pixel, " << pixels << " pixels";
        }
}

}  // namespace
