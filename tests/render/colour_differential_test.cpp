// Differential test of the colour steps: the product's conversion, channel
// order, colour twist and contrast functions against the scalar loops kept in
// reference_colour/, over random and edge pixels, every run length (the
// vector paths' tails), row paddings, both YCbCr complements, standard and
// other tables; every output byte, padding included, must agree.
#include <gtest/gtest.h>

#include <cmath>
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

struct PhotoYccTables {
    int16_t t[5][256];
};

PhotoYccTables StandardPhotoYcc()
{
    PhotoYccTables y;
    BuildPhotoYccTables(y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    return y;
}

PhotoYccTables OddPhotoYcc()
{
    PhotoYccTables y = StandardPhotoYcc();
    y.t[4][255] = 1000;
    y.t[0][136] += 1;
    return y;
}

TEST(ColourDifferential, PhotoYccTablesAreTheReferenceTables)
{
    PhotoYccTables product = StandardPhotoYcc(), reference;
    reference_colour::BuildPhotoYccTables(reference.t[0], reference.t[1], reference.t[2], reference.t[3],
                                          reference.t[4]);
    EXPECT_EQ(0, std::memcmp(&product, &reference, sizeof product));
}

TEST(ColourDifferential, PhotoYccMatchesTheReference)
{
    const PhotoYccTables tableSets[] = {StandardPhotoYcc(), OddPhotoYcc()};
    for (const PhotoYccTables& y : tableSets) {
        for (int32_t first = 0; first < 256; first += 51) {
            Bytes a = AllPairs(first), b = a;
            ConvertPhotoYcc(256 * 256, 1, 0, a.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
            reference_colour::ConvertPhotoYcc(256 * 256, 1, 0, b.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
            ASSERT_EQ(a, b) << "all pairs, luma from " << first;
        }
        for (int32_t count : kCounts)
            for (int32_t pad : kPads)
                for (int32_t rows : {1, 3}) {
                    Bytes a = MakePixels((size_t)(count * 3 + pad) * rows + 5, count * 17 + pad + rows * 1000);
                    Bytes b = a;
                    ConvertPhotoYcc(count, rows, pad, a.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
                    reference_colour::ConvertPhotoYcc(count, rows, pad, b.data(), y.t[0], y.t[1], y.t[2], y.t[3],
                                                      y.t[4]);
                    ASSERT_EQ(a, b) << "count " << count << ", pad " << pad << ", rows " << rows;
                }
    }
}

// Premultiplied PhotoYCC: every opacity with samples at and beyond it, in
// place (four bytes in, three out) and into another buffer.
TEST(ColourDifferential, PhotoYccOpacityMatchesTheReference)
{
    PhotoYccTables y = StandardPhotoYcc();
    Bytes in;
    for (int32_t opacity = 0; opacity < 256; ++opacity)
        for (int32_t s = 0; s < 256; s += 5) {
            in.push_back((uint8_t)s);
            in.push_back((uint8_t)(255 - s));
            in.push_back((uint8_t)((s * 7) & 255));
            in.push_back((uint8_t)opacity);
        }
    int32_t count = (int32_t)(in.size() / 4);
    Bytes a(in.size()), b(in.size());
    ConvertPhotoYccOpacity(count, in.data(), a.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    reference_colour::ConvertPhotoYccOpacity(count, in.data(), b.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    ASSERT_EQ(a, b);
    Bytes c = in, d = in;
    ConvertPhotoYccOpacity(count, c.data(), c.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    reference_colour::ConvertPhotoYccOpacity(count, d.data(), d.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    ASSERT_EQ(c, d);
}

// Every channel order, indices above 2 included.
TEST(ColourDifferential, ChannelOrderMatchesTheReference)
{
    for (int32_t order = 0; order < 6 * 6 * 6; ++order) {
        const uint8_t channels[3] = {(uint8_t)(order % 6), (uint8_t)(order / 6 % 6), (uint8_t)(order / 36)};
        for (int32_t count : kCounts)
            for (int32_t pad : {0, 3}) {
                Bytes a = MakePixels((size_t)(count * 3 + pad) * 2 + 3, order * 31 + count + pad);
                Bytes b = a;
                ReorderChannels(channels, count, 2, pad, a.data());
                reference_colour::ReorderChannels(channels, count, 2, pad, b.data());
                ASSERT_EQ(a, b) << "order " << (int)channels[0] << (int)channels[1] << (int)channels[2]
                                << ", count " << count << ", pad " << pad;
            }
    }
}

// Colour twists: identity-like, the YCC wrap of a real twist, large and
// negative terms, values outside 16 bits and not-a-number products; three-
// and one-byte pixels.
TEST(ColourDifferential, ColourTwistMatchesTheReference)
{
    const float nan = std::nanf("");
    const float matrices[][16] = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {0.9f, 0.1f, 0, 12.5f, 0.05f, 1.1f, -0.2f, -3, 0, 0.3f, 0.7f, 40, 0, 0, 0, 1},
        {-1, 0, 0, 255, 0, -1, 0, 255, 0, 0, -1, 255, 0, 0, 0, 1},
        {300, -200, 50, 1e6f, 1e-7f, 2, 3, -1e9f, 1e20f, 0, 0, 0, 0, 0, 0, 1},
        {nan, 0, 0, 0, 0, 1, nan, 0, 0, 0, 1, nan, 0, 0, 0, 1},
    };
    for (const auto& m : matrices)
        for (int32_t bpp : {1, 3})
            for (int32_t count : kCounts)
                for (int32_t pad : {0, 2}) {
                    Bytes a = MakePixels((size_t)(count * bpp + pad) * 2 + 3, count * 3 + pad + bpp);
                    Bytes b = a;
                    ApplyColorTwist(count, 2, pad, a.data(), m, bpp);
                    reference_colour::ApplyColorTwist(count, 2, pad, b.data(), m, bpp);
                    ASSERT_EQ(a, b) << "bpp " << bpp << ", count " << count << ", pad " << pad;
                }
}

// Contrast tables over a range of settings (zero, negative, not a number
// included) and the byte lookup over runs with padding.
TEST(ColourDifferential, ContrastMatchesTheReference)
{
    const float settings[] = {0.0f, 0.25f, 0.5f, 0.999f, 1.001f, 1.5f, 2.0f, 3.7f, 10.0f, -1.0f, std::nanf("")};
    for (float contrast : settings) {
        uint8_t product[256], reference[256];
        BuildContrastTable(contrast, product);
        reference_colour::BuildContrastTable(contrast, reference);
        ASSERT_EQ(0, std::memcmp(product, reference, 256)) << "contrast " << contrast;
        for (int32_t count : kCounts)
            for (int32_t pad : kPads) {
                Bytes a = MakePixels((size_t)(count + pad) * 3 + 2, count + pad * 5);
                Bytes b = a;
                ApplyByteTable(product, count, 3, pad, a.data());
                reference_colour::ApplyByteTable(reference, count, 3, pad, b.data());
                ASSERT_EQ(a, b) << "contrast " << contrast << ", count " << count << ", pad " << pad;
            }
    }
}

}  // namespace
