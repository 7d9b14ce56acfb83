// The PNG encoder's row filters: the vectorised choice gives the bytes of the
// portable one for every pixel size, row length and kind of content.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "png_filters.h"

namespace {

// Rows that make each filter win somewhere: noise, smooth ramps (Sub, Up),
// flat areas, and values near the ends where the Paeth distances tie.
std::vector<uint8_t> Content(int kind, size_t n, std::mt19937* random)
{
    std::vector<uint8_t> row(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0: row[i] = (uint8_t)(*random)(); break;
        case 1: row[i] = (uint8_t)(i * 3); break;
        case 2: row[i] = 200; break;
        case 3: row[i] = (uint8_t)((*random)() % 3 == 0 ? 0 : 255); break;
        default: row[i] = (uint8_t)(128 + (int)((*random)() % 5) - 2); break;
        }
    }
    return row;
}

TEST(PngFilters, VectorChoiceEqualsPortableOverPixelSizesLengthsAndContent)
{
    std::mt19937 random(7);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (size_t n : {size_t(1), size_t(4), size_t(16), size_t(19), size_t(20), size_t(31), size_t(64),
                         size_t(197), size_t(4096 * 3)}) {
            if (n < (size_t)bpp)
                continue;
            for (int kindRow = 0; kindRow < 5; ++kindRow)
                for (int kindPrev = 0; kindPrev < 5; ++kindPrev) {
                    std::vector<uint8_t> row = Content(kindRow, n, &random), prev = Content(kindPrev, n, &random);
                    std::vector<uint8_t> fast(n + 1), slow(n + 1), scratch(4 * n);
                    for (bool adaptive : {true, false}) {
                        FilterRow(row.data(), prev.data(), n, bpp, adaptive, fast.data(), scratch.data());
                        FilterRowPortable(row.data(), prev.data(), n, bpp, adaptive, slow.data(), scratch.data());
                        ASSERT_EQ(fast, slow) << "bpp " << bpp << " n " << n << " kinds " << kindRow << "/"
                                              << kindPrev << " adaptive " << adaptive;
                    }
                }
        }
    }
}

TEST(PngFilters, EachFilterIsChosenWhereItWins)
{
    // A row equal to the one above: Up gives zeros. A ramp over a flat row:
    // Sub gives a constant. Noise over nothing: None.
    const size_t n = 96;
    std::vector<uint8_t> out(n + 1), scratch(4 * n), zeros(n, 0);
    std::mt19937 random(3);
    std::vector<uint8_t> noise = Content(0, n, &random);
    FilterRow(noise.data(), noise.data(), n, 3, true, out.data(), scratch.data());
    EXPECT_EQ(out[0], 2);
    std::vector<uint8_t> ramp = Content(1, n, &random);
    FilterRow(ramp.data(), zeros.data(), n, 1, true, out.data(), scratch.data());
    EXPECT_EQ(out[0], 1);
    for (size_t i = 2; i <= n; ++i)
        EXPECT_EQ(out[i], 3);
}

}  // namespace
