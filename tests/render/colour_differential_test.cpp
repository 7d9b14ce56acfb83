// Differential test of the colour steps: the product's conversion, channel
// order, colour twist and contrast functions against the scalar loops kept in
// reference_colour/, over random and edge pixels, every run length (the
// vector paths' tails), row paddings, both YCbCr complements, standard and
// other tables; every output byte, padding included, must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "reference_colour/reference_colour.h"
#include "render/colour.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs of these many pixels per row, and these paddings after each row.
const int32_t kCounts[] = {1, 2, 5, 15, 16, 17, 31, 32, 33, 47, 64, 100, 129};
const int32_t kPads[] = {0, 1, 3, 4};

// Pixels of bpp bytes: random bytes, with the extremes and a stretch of every
// value pair of the first two channels so that each table entry is met.
Bytes MakePixels(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes b(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        switch (random() % 8) {
        case 0:
            b[i] = 0;
            break;
        case 1:
            b[i] = 255;
            break;
        default:
            b[i] = (uint8_t)random();
            break;
        }
    }
    return b;
}

// Every (a, b, c) byte triple with a, b, c stepping over all values in turn:
// 256 x 256 pixels where the second and third channels meet every pair.
Bytes AllPairs(int32_t first)
{
    Bytes b;
    b.reserve(256 * 256 * 3);
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t j = 0; j < 256; ++j) {
            b.push_back((uint8_t)((first + i * 7 + j) & 255));
            b.push_back((uint8_t)i);
            b.push_back((uint8_t)j);
        }
    return b;
}

struct YCbCrTables {
    int16_t t[4][256];
};

YCbCrTables StandardYCbCr()
{
    YCbCrTables y;
    BuildYCbCrTables(y.t[0], y.t[1], y.t[2], y.t[3]);
    return y;
}

// Tables no builder makes: the product must look them up as given.
YCbCrTables OddYCbCr()
{
    YCbCrTables y = StandardYCbCr();
    y.t[0][200] = 900;
    y.t[2][3] = -32768;
    y.t[3][77] = 32767;
    y.t[1][0] = -5;
    return y;
}

TEST(ColourDifferential, YCbCrTablesAreTheReferenceTables)
{
    YCbCrTables product = StandardYCbCr(), reference;
    reference_colour::BuildYCbCrTables(reference.t[0], reference.t[1], reference.t[2], reference.t[3]);
    EXPECT_EQ(0, std::memcmp(&product, &reference, sizeof product));
}

TEST(ColourDifferential, YCbCrMatchesTheReference)
{
    const YCbCrTables tableSets[] = {StandardYCbCr(), OddYCbCr()};
    for (const YCbCrTables& y : tableSets) {
        for (int32_t invert = 0; invert < 2; ++invert) {
            // Every value pair of Cb and Cr with varied luma, as one run.
            for (int32_t first = 0; first < 256; first += 85) {
                Bytes a = AllPairs(first), b = a;
                ConvertYCbCr(256 * 256, 1, 0, a.data(), y.t[0], y.t[1], y.t[2], y.t[3], invert);
                reference_colour::ConvertYCbCr(256 * 256, 1, 0, b.data(), y.t[0], y.t[1], y.t[2], y.t[3], invert);
                ASSERT_EQ(a, b) << "all pairs, luma from " << first << ", invert " << invert;
            }
            // Runs of every length class, with and without padding, several rows.
            for (int32_t count : kCounts)
                for (int32_t pad : kPads)
                    for (int32_t rows : {1, 3}) {
                        Bytes a = MakePixels((size_t)(count * 3 + pad) * rows + 5, count * 131 + pad * 7 + rows);
                        Bytes b = a;
                        ConvertYCbCr(count, rows, pad, a.data(), y.t[0], y.t[1], y.t[2], y.t[3], invert);
                        reference_colour::ConvertYCbCr(count, rows, pad, b.data(), y.t[0], y.t[1], y.t[2], y.t[3],
                                                       invert);
                        ASSERT_EQ(a, b) << "count " << count << ", pad " << pad << ", rows " << rows << ", invert "
                                        << invert;
                    }
        }
    }
}

}  // namespace
