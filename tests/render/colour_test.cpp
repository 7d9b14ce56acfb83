// Colour conversion, channel order, colour twist and contrast on small pixel
// runs, checked against hand-worked values.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "render/colour.h"

namespace {

using Pixel = std::array<uint8_t, 3>;

// Holds the five lookup tables in the order the PhotoYCC converters take them. The constructor
// fills them, so each test starts from fresh tables and passes t[0] to t[4] straight on.
struct PhotoYcc {
    int16_t t[5][256];
    PhotoYcc() { BuildPhotoYccTables(t[0], t[1], t[2], t[3], t[4]); }
};

// The same arrangement for YCbCr, with four tables: luma has none, as it is added unscaled.
struct YCbCr {
    int16_t t[4][256];
    YCbCr() { BuildYCbCrTables(t[0], t[1], t[2], t[3]); }
};

// Negative entries tell truncation from rounding down: -249.0455 is stored as -249, where a floor
// would give -250.
TEST(PhotoYccTest, TablesRoundTowardZeroAndSpanTheirRanges)
{
    PhotoYcc y;
    EXPECT_EQ(y.t[0][0], -249);    // trunc(-249.0455)
    EXPECT_EQ(y.t[0][255], 215);
    EXPECT_EQ(y.t[1][0], -345);
    EXPECT_EQ(y.t[1][255], 220);
    EXPECT_EQ(y.t[2][0], 127);
    EXPECT_EQ(y.t[2][255], -108);
    EXPECT_EQ(y.t[3][0], 67);
    EXPECT_EQ(y.t[3][255], -42);
    EXPECT_EQ(y.t[4][0], 0);
    EXPECT_EQ(y.t[4][255], 346);
}

// The all-zero pixel shows how the tables combine: green is 0 + 127 + 67 = 194, while the entries
// -249 and -345 push the other two channels below 0, where they clamp.
TEST(PhotoYccTest, ConvertsAndClamps)
{
    PhotoYcc y;
    struct Case { Pixel in, want; };
    const Case cases[] = {
        {{128, 156, 137}, {174, 174, 174}},
        {{187, 156, 137}, {254, 254, 254}},
        {{255, 156, 137}, {255, 255, 255}},   // 346 clamped
        {{0, 0, 0}, {0, 194, 0}},
    };
    // All cases in one run of two rows with two bytes of padding that must stay.
    std::vector<uint8_t> bytes;
    // Each row is two pixels of three bytes and two padding bytes, so rows start 8 bytes apart and
    // the padding sits at offsets 6 and 7.
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 2; ++i)
            bytes.insert(bytes.end(), cases[row * 2 + i].in.begin(), cases[row * 2 + i].in.end());
        bytes.push_back(0xaa);
        bytes.push_back(0xbb);
    }
    ConvertPhotoYcc(2, 2, 2, bytes.data(), y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 2; ++i) {
            const uint8_t* p = &bytes[row * 8 + i * 3];
            EXPECT_EQ((Pixel{p[0], p[1], p[2]}), cases[row * 2 + i].want) << "case " << row * 2 + i;
        }
        EXPECT_EQ(bytes[row * 8 + 6], 0xaa);
        EXPECT_EQ(bytes[row * 8 + 7], 0xbb);
    }
}

// Input pixels have four bytes, the last being opacity, and output pixels three. Both divisions
// truncate: 64 * 255 / 128 = 127.5 gives 127, and later 169 * 128 / 255 = 84.8 gives 84.
TEST(PhotoYccTest, OpacityIsRemovedConvertedAndAppliedAgain)
{
    PhotoYcc y;
    // Opaque: the plain table conversion. Transparent: black, and the next
    // pixel still uses its own samples. Half opacity: the samples (64, 78, 68)
    // divide back to (127, 155, 135), convert to (169, 174, 171) and scale by 128/255.
    const uint8_t in[] = {128, 156, 137, 255, 200, 10, 10, 0, 128, 156, 137, 255, 64, 78, 68, 128};
    uint8_t out[12];
    ConvertPhotoYccOpacity(4, in, out, y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    const uint8_t want[] = {174, 174, 174, 0, 0, 0, 174, 174, 174, 84, 87, 85};
    EXPECT_EQ(0, std::memcmp(out, want, sizeof want));

    // In place: three bytes out over four in.
    uint8_t inPlace[16];
    std::memcpy(inPlace, in, sizeof in);
    // Sharing one buffer works front to back: pixel i is written at 3 * i, which never reaches the
    // unread input starting at 4 * i + 4.
    ConvertPhotoYccOpacity(4, inPlace, inPlace, y.t[0], y.t[1], y.t[2], y.t[3], y.t[4]);
    EXPECT_EQ(0, std::memcmp(inPlace, want, sizeof want));
}

// The tables are centred on 127.5, not 128, so ends such as -179 and 179 mirror each other and
// entry 128 is not always 0. A neutral pixel therefore shifts slightly: {128, 128, 128} becomes
// {129, 127, 129}.
TEST(YCbCrTest, TablesCentreOnHalfAChromaStep)
{
    YCbCr c;
    EXPECT_EQ(c.t[0][128], 1);
    EXPECT_EQ(c.t[1][128], 1);
    EXPECT_EQ(c.t[2][128], -1);
    EXPECT_EQ(c.t[3][128], 0);
    EXPECT_EQ(c.t[0][0], -179);
    EXPECT_EQ(c.t[0][255], 179);
    EXPECT_EQ(c.t[1][0], -226);
    EXPECT_EQ(c.t[1][255], 226);
    EXPECT_EQ(c.t[2][0], 91);
    EXPECT_EQ(c.t[2][255], -92);
    EXPECT_EQ(c.t[3][0], 44);
    EXPECT_EQ(c.t[3][255], -44);
}

// Red adds the Cr entry to luma, 100 + 102 = 202, and green adds one entry for each chroma, 100 -
// 52 + 0 = 48. With invert set, each result is subtracted from 255, so 202 becomes 53.
TEST(YCbCrTest, ConvertsClampsAndComplements)
{
    YCbCr c;
    struct Case { Pixel in; int invert; Pixel want; };
    const Case cases[] = {
        {{128, 128, 128}, 0, {129, 127, 129}},
        {{100, 128, 200}, 0, {202, 48, 101}},
        {{100, 128, 200}, 1, {53, 207, 154}},
        {{255, 128, 255}, 0, {255, 163, 255}},   // red 434 clamped
        {{0, 255, 0}, 0, {0, 47, 226}},          // red -179 clamped
    };
    for (const Case& k : cases) {
        Pixel p = k.in;
        ConvertYCbCr(1, 1, 0, p.data(), c.t[0], c.t[1], c.t[2], c.t[3], k.invert);
        EXPECT_EQ(p, k.want) << int(k.in[0]) << "," << int(k.in[1]) << "," << int(k.in[2]) << " invert " << k.invert;
    }
}

// Entry c of the order is the position of the channel whose code is c. With duplicates the first
// position wins, so three codes of 1 put green at 0.
TEST(ChannelOrderTest, FoundFromChannelCodes)
{
    struct Case { uint16_t codes[3]; uint8_t want[3]; };
    const Case cases[] = {
        {{0, 1, 2}, {0, 1, 2}},
        {{2, 1, 0}, {2, 1, 0}},
        {{1, 0, 2}, {1, 0, 2}},
        {{1, 1, 1}, {0, 0, 2}},   // no red channel and no blue: own positions
    };
    for (const Case& k : cases) {
        ChannelDescriptor channels[3] = {{k.codes[0], 3}, {k.codes[1], 3}, {k.codes[2], 3}};
        // The 9s are no valid position, so an entry left unwritten fails the comparison.
        uint8_t order[3] = {9, 9, 9};
        FindChannelOrder(channels, order);
        EXPECT_EQ(order[0], k.want[0]);
        EXPECT_EQ(order[1], k.want[1]);
        EXPECT_EQ(order[2], k.want[2]);
    }
}

// Output channel c takes input channel order[c], in place.
TEST(ChannelOrderTest, ReorderReadsThePixelBeforeWriting)
{
    const uint8_t order[3] = {2, 1, 0};
    uint8_t rows[] = {10, 20, 30, 40, 50, 60, 7, 1, 2, 3, 4, 5, 6, 7};
    ReorderChannels(order, 2, 2, 1, rows);
    const uint8_t want[] = {30, 20, 10, 60, 50, 40, 7, 3, 2, 1, 6, 5, 4, 7};
    EXPECT_EQ(0, std::memcmp(rows, want, sizeof want));

    // A swap is its own inverse, so only a rotation shows the direction of the lookup. It also
    // needs the whole pixel read first: writing 20 over the 10 too early would end in {20, 30,
    // 20}.
    const uint8_t rotate[3] = {1, 2, 0};
    uint8_t pixel[] = {10, 20, 30};
    ReorderChannels(rotate, 1, 1, 0, pixel);
    EXPECT_EQ((Pixel{pixel[0], pixel[1], pixel[2]}), (Pixel{20, 30, 10}));
}

// Matrices are row by row, with each row's constant offset in its fourth entry: 3, 7 and 11.
std::array<float, 16> Identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Builds one matrix that takes an RGB pixel to YCC, applies the twist there and returns to RGB.
// The multiplication order matters, since these matrices do not commute in general.
std::array<float, 16> Wrapped(std::array<float, 16> twist)
{
    float tmp[16];
    std::array<float, 16> out;
    MultiplyMatrix4(YccToRgbMatrix, twist.data(), tmp);
    MultiplyMatrix4(tmp, RgbToYccMatrix, out.data());
    return out;
}

TEST(ColorTwistTest, ActiveOnlyWhenTheFirstThreeRowsDifferFromIdentity)
{
    std::array<float, 16> m = Identity();
    m[12] = 5;
    m[15] = -3;
    EXPECT_EQ(ColorTwistActive(m.data()), 0);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
        std::array<float, 16> changed = Identity();
        changed[i] += 0.5f;
        EXPECT_NE(ColorTwistActive(changed.data()), 0) << "entry " << i;
    }
    // The altered fourth row is still in m, so the unchanged pixel shows that applying the matrix
    // ignores that row too.
    uint8_t pixel[3] = {1, 2, 3};
    // An inactive matrix is never applied by the driver; applying it is the identity anyway.
    ApplyColorTwist(1, 1, 0, pixel, m.data(), 3);
    EXPECT_EQ((Pixel{pixel[0], pixel[1], pixel[2]}), (Pixel{1, 2, 3}));
}

// Ten more luma raises all three channels by about ten. The product is not exact and results are
// truncated, so a sum just under 110 is stored as 109.
TEST(ColorTwistTest, WrappedMatrixActsOnLumaAndChroma)
{
    std::array<float, 16> addLuma = Identity();
    addLuma[3] = 10;
    std::array<float, 16> w = Wrapped(addLuma);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(w[r * 4 + 3], 10.0, 0.01) << "row " << r;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(w[r * 4 + c], r == c ? 1.0 : 0.0, 1e-4);
    }
    uint8_t pixel[3] = {100, 50, 20};
    ApplyColorTwist(1, 1, 0, pixel, w.data(), 3);
    EXPECT_EQ((Pixel{pixel[0], pixel[1], pixel[2]}), (Pixel{109, 60, 29}));

    // Without chroma the channels meet at one grey, though each is truncated separately and may
    // differ by one.
    std::array<float, 16> noChroma = Identity();
    noChroma[5] = 0;
    noChroma[10] = 0;
    std::array<float, 16> grey = Wrapped(noChroma);
    uint8_t second[3] = {200, 100, 50};
    ApplyColorTwist(1, 1, 0, second, grey.data(), 3);
    EXPECT_EQ((Pixel{second[0], second[1], second[2]}), (Pixel{123, 124, 123}));
}

// The low 16 bits are taken as a signed number before clamping: 65546 + 5 = 65551 wraps to 15, and
// 32768 turns negative and gives 0. Clamping first would make both 255.
TEST(ColorTwistTest, ResultsClampAfterTakingSixteenBits)
{
    struct Case { float m0, m3; uint8_t in, want; };
    const Case cases[] = {
        {0.5f, 0, 255, 127},      // halved, truncated
        {2.0f, 0, 200, 255},      // 400 clamped
        {1.0f, -50, 20, 0},       // negative
        {1.0f, 65546, 5, 15},     // 65551 keeps its low 16 bits
        {1.0f, 32768, 0, 0},      // 0x8000 is negative as 16 bits
    };
    for (const Case& k : cases) {
        std::array<float, 16> m = Identity();
        m[0] = k.m0;
        m[3] = k.m3;
        m[1] = 99;               // no effect on grey bytes
        // Two one-byte rows, then a guard byte that must survive.
        uint8_t rows[3] = {k.in, k.in, 0xee};
        ApplyColorTwist(1, 2, 0, rows, m.data(), 1);
        EXPECT_EQ(rows[0], k.want) << "m0 " << k.m0 << " m3 " << k.m3;
        EXPECT_EQ(rows[1], k.want);
        EXPECT_EQ(rows[2], 0xee);
    }
    // Row padding is skipped for 3-byte pixels too.
    std::array<float, 16> m = Identity();
    // Adds 1 to each channel, so a padding byte treated as a pixel would change from 0x55.
    m[3] = m[7] = m[11] = 1;
    uint8_t rgbRows[] = {1, 2, 3, 0x55, 4, 5, 6, 0x55};
    ApplyColorTwist(1, 2, 1, rgbRows, m.data(), 3);
    const uint8_t want[] = {2, 3, 4, 0x55, 5, 6, 7, 0x55};
    EXPECT_EQ(0, std::memcmp(rgbRows, want, sizeof want));
}

// The expected values fit a power curve around a pivot just under 110, truncated and limited to
// 255. Contrast 2 takes 50 to about 2500 / 109.9 = 22.7, stored as 22, while levels near the pivot
// barely move.
TEST(ContrastTest, TableEntries)
{
    struct Case { float contrast; std::vector<std::pair<int, int>> entries; };
    const Case cases[] = {
        {2.0f, {{0, 0}, {1, 0}, {50, 22}, {109, 108}, {110, 110}, {128, 149}, {200, 255}, {255, 255}}},
        {0.5f, {{0, 0}, {1, 10}, {50, 74}, {109, 109}, {128, 118}, {200, 148}, {255, 167}}},
        // A contrast of 0 or less keeps black black: 0 to the power 0 would be
        // 1 (level 109), to a negative power infinite (255).
        {0.0f, {{0, 0}, {1, 109}, {128, 109}, {255, 109}}},
        {-1.0f, {{0, 0}, {1, 255}, {109, 110}, {255, 47}}},
    };
    for (const Case& k : cases) {
        uint8_t table[256];
        // None of the expected entries is 0xcc, so one the builder skips is noticed.
        std::memset(table, 0xcc, sizeof table);
        BuildContrastTable(k.contrast, table);
        for (auto [i, want] : k.entries)
            EXPECT_EQ(table[i], want) << "contrast " << k.contrast << " entry " << i;
    }
}

TEST(ContrastTest, ByteTableSkipsPadding)
{
    // The inverting table would turn a padding byte of 0x77 into 136, so touching it cannot go
    // unseen.
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = (uint8_t)(255 - i);
    uint8_t rows[] = {0, 10, 0x77, 20, 255, 0x77};
    ApplyByteTable(table, 2, 2, 1, rows);
    const uint8_t want[] = {255, 245, 0x77, 235, 0, 0x77};
    EXPECT_EQ(0, std::memcmp(rows, want, sizeof want));
}

}  // namespace
