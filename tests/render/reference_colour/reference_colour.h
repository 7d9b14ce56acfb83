// The colour steps as they were before the vector paths, kept as the
// reference the differential test holds the product's colour functions to:
// the scalar lookup loops of PhotoYCC, YCbCr, channel order, colour twist and
// contrast, unchanged.
#ifndef FPX_TESTS_REFERENCE_COLOUR_H
#define FPX_TESTS_REFERENCE_COLOUR_H

#include <cmath>
#include <cstdint>

#include "../../jpeg/reference_decoder/photo_ycc_opacity.h"

namespace reference_colour {

using reference_jpeg::PhotoYccOpacityPixel;

namespace detail {

// Converts interleaved pixel bytes one at a time through small integer tables or a matrix. The
// caller owns the tables: a Build function fills them, 256 entries each, and they are then passed
// in the same order to the matching Convert or Apply function. Apart from the opacity conversion,
// which reads four bytes and writes three, the pixel functions work in place on rows of count
// elements, each followed by rowPad bytes that are skipped unchanged. Nothing is kept between
// calls.
inline uint8_t ClampByte(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace detail
using detail::ClampByte;

inline void BuildPhotoYccTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3, int16_t* t4)
{
    for (int32_t i = 0; i < 256; ++i) {
        // The cast cuts toward zero after 0.5 is added, so negative values do not round to
        // nearest: i = 136 gives -1.3215 and is stored as -1. Other rounding would change the
        // reference results.
        t0[i] = (int16_t)(int32_t)((i - 137) * 1.8215 + 0.5);
        t1[i] = (int16_t)(int32_t)((i - 156) * 2.2179 + 0.5);
        t2[i] = (int16_t)(int32_t)((i - 137) * -0.9271435 + 0.5);
        t3[i] = (int16_t)(int32_t)((i - 156) * -0.4302726 + 0.5);
        // Reaches 346 at i = 255, above a byte, so clamping has to wait until the chroma part is
        // added. i = 128 gives 174.
        t4[i] = (int16_t)(int32_t)(i * 1.358 + 0.5);
    }
}

inline void ConvertPhotoYcc(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                     const int16_t* t1, const int16_t* t2, const int16_t* t3, const int16_t* t4)
{
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
            // All three inputs are taken before the first write, because the results replace them
            // in the same bytes.
            int32_t luma = t4[p[0]];
            uint8_t c1 = p[1];
            uint8_t c2 = p[2];
            p[0] = ClampByte(luma + t0[c2]);
            p[1] = ClampByte(luma + t3[c1] + t2[c2]);
            p[2] = ClampByte(luma + t1[c1]);
        }
        p += rowPad;
    }
}

inline void ConvertPhotoYccOpacity(int32_t count, const uint8_t* in, uint8_t* out, const int16_t* t0, const int16_t* t1,
                            const int16_t* t2, const int16_t* t3, const int16_t* t4)
{
    // The pixel function takes the five tables as one array, in this order.
    const int16_t* const tables[5] = {t0, t1, t2, t3, t4};

    // All four bytes are taken before the output (which may overlap) is written.
    for (int32_t x = 0; x < count; ++x, in += 4, out += 3)
        reference_colour::PhotoYccOpacityPixel(in[0], in[1], in[2], in[3], tables, out);
}

inline void BuildYCbCrTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3)
{
    // 32-bit integer arithmetic; >> on a negative value rounds toward minus infinity.
    for (int32_t i = 0; i < 256; ++i) {
        // i = 127 gives -13173, which the shift turns into -1 where a division would give 0; i =
        // 128 gives 78709 and so 1.
        t0[i] = (int16_t)((91882 * i - 11682187) >> 16);
        t1[i] = (int16_t)((116130 * i - 14773807) >> 16);
        t2[i] = (int16_t)((5967255 - 46802 * i) >> 16);
        t3[i] = (int16_t)((2908148 - 22552 * i) >> 16);
    }
}

inline void ConvertYCbCr(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                  const int16_t* t1, const int16_t* t2, const int16_t* t3, int32_t invert)
{
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
            int32_t y = p[0];
            uint8_t cb = p[1];
            uint8_t cr = p[2];
            // Red uses cr alone and blue cb alone; green takes a part from each.
            uint8_t red = ClampByte(y + t0[cr]);
            uint8_t green = ClampByte(y + t3[cb] + t2[cr]);
            uint8_t blue = ClampByte(y + t1[cb]);
            // The complement is taken after clamping, so a red sum of -20 becomes 0 and then 255.
            if (invert) {
                red = (uint8_t)(255 - red);
                green = (uint8_t)(255 - green);
                blue = (uint8_t)(255 - blue);
            }
            p[0] = red;
            p[1] = green;
            p[2] = blue;
        }
        p += rowPad;
    }
}

inline void ReorderChannels(const uint8_t channelOrder[3], int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels)
{
    // Indices above 2 would reach into the next pixel; they are taken modulo 3.
    uint8_t o0 = (uint8_t)(channelOrder[0] % 3), o1 = (uint8_t)(channelOrder[1] % 3),
            o2 = (uint8_t)(channelOrder[2] % 3);
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
            // The copy is needed because a later channel may ask for a byte already overwritten.
            // Order {2, 1, 0} turns 10, 20, 30 into 30, 20, 10.
            uint8_t was[3] = {p[0], p[1], p[2]};
            p[0] = was[o0];
            p[1] = was[o1];
            p[2] = was[o2];
        }
        p += rowPad;
    }
}

namespace detail2 {

// trunc(v) taken as a signed 16-bit value, then clamped to a byte. A value no
// 64-bit integer holds (or not a number) has no low 16 bits to keep: 0.
inline uint8_t TwistByte(double v)
{
    int16_t word = 0;
    if (v > -9.2e18 && v < 9.2e18)
        word = (int16_t)(uint16_t)(uint64_t)(int64_t)v;
    return (uint8_t)(word < 0 ? 0 : (word > 255 ? 255 : word));
}

}  // namespace detail2
using detail2::TwistByte;

// Answers 0 only if the first three rows are exactly those of the identity. Entries 12 to 15 are
// not looked at, and ApplyColorTwist does not use them either.
inline int32_t ColorTwistActive(const float matrix[16])
{
    if (matrix[0] != 1.0f || matrix[5] != 1.0f || matrix[10] != 1.0f)
        return 1;
    static const int32_t zeros[] = {1, 2, 3, 4, 6, 7, 8, 9, 11};
    for (int32_t i : zeros) {
        if (matrix[i] != 0.0f)
            return 1;
    }
    return 0;
}

inline void MultiplyMatrix4(const float a[16], const float b[16], float out[16])
{
    float result[16];
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            // Row i of a times column j of b, summed in double and rounded to float once.
            double sum = (double)a[i * 4 + 0] * b[0 * 4 + j] + (double)a[i * 4 + 1] * b[1 * 4 + j] +
                         (double)a[i * 4 + 2] * b[2 * 4 + j] + (double)a[i * 4 + 3] * b[3 * 4 + j];
            result[i * 4 + j] = (float)sum;
        }
    }
    // out may be one of the operands.
    for (int32_t k = 0; k < 16; ++k)
        out[k] = result[k];
}

inline void ApplyColorTwist(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const float matrix[16],
                     int32_t bytesPerPixel)
{
    double m[16];
    for (int32_t k = 0; k < 16; ++k)
        m[k] = matrix[k];
    uint8_t* p = pixels;
    if (bytesPerPixel == 3) {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t x = 0; x < count; ++x, p += 3) {
                // Each output needs all three old values, so they are read before p[0] is
                // replaced.
                double c0 = p[0], c1 = p[1], c2 = p[2];
                p[0] = TwistByte(m[0] * c0 + m[1] * c1 + m[2] * c2 + m[3]);
                p[1] = TwistByte(m[4] * c0 + m[5] * c1 + m[6] * c2 + m[7]);
                p[2] = TwistByte(m[8] * c0 + m[9] * c1 + m[10] * c2 + m[11]);
            }
            p += rowPad;
        }
        return;
    }
    // Any pixel size other than 3 is handled as single bytes, using only the factor m[0] and the
    // offset m[3]: 100 with 1 and 10 gives 110.
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, ++p)
            *p = TwistByte(m[0] * *p + m[3]);
        p += rowPad;
    }
}

inline void BuildContrastTable(float contrast, uint8_t table[256])
{
    // Set apart because zero raised to a contrast of 0 or below would not give 0.
    table[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        // 0.43 x 255 is 109.65, so the curve turns about that level: contrast 0.5 raises 30 to 57
        // and lowers 199 to 147, fractions cut off.
        double v = std::pow(i / 109.65, (double)contrast) * 0.43 * 255.0;
        if (!(v > 0.0))
            table[i] = 0;              // below 0, or not a number
        else if (v > 255.0)
            table[i] = 255;
        else
            table[i] = (uint8_t)(int32_t)v;
    }
}

// count is in bytes, not pixels, so a row of three-byte pixels needs three times its width.
inline void ApplyByteTable(const uint8_t table[256], int32_t count, int32_t rows, int32_t rowPad, uint8_t* bytes)
{
    uint8_t* p = bytes;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, ++p)
            *p = table[*p];
        p += rowPad;
    }
}

}  // namespace reference_colour

#endif
