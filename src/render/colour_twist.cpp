// The colour matrix of the viewing transform (with the fixed RGB <-> luma and
// chroma matrices that wrap it for RGB pixels) and the contrast curve applied
// to pixel bytes through a 256-entry table.
#include <cmath>

#include "render/colour.h"

const float YccToRgbMatrix[16] = {
    1.0f, 0.0f,      1.402f,    -0.701f,
    1.0f, -0.34414f, -0.71414f, 0.52914f,
    1.0f, 1.772f,    0.0f,      -0.886f,
    0.0f, 0.0f,      0.0f,      1.0f,
};

const float RgbToYccMatrix[16] = {
    0.299f,    0.587f,    0.114f,    0.0f,
    -0.16874f, -0.33126f, 0.5f,      0.5f,
    0.5f,      -0.41869f, -0.08131f, 0.5f,
    0.0f,      0.0f,      0.0f,      1.0f,
};

namespace {

// trunc(v) taken as a signed 16-bit value, then clamped to a byte. A value no
// 64-bit integer holds (or not a number) has no low 16 bits to keep: 0.
uint8_t TwistByte(double v)
{
    int16_t word = 0;
    if (v > -9.2e18 && v < 9.2e18)
        word = (int16_t)(uint16_t)(uint64_t)(int64_t)v;
    return (uint8_t)(word < 0 ? 0 : (word > 255 ? 255 : word));
}

}  // namespace

int32_t ColorTwistActive(const float matrix[16])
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

void MultiplyMatrix4(const float a[16], const float b[16], float out[16])
{
    float result[16];
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            double sum = (double)a[i * 4 + 0] * b[0 * 4 + j] + (double)a[i * 4 + 1] * b[1 * 4 + j] +
                         (double)a[i * 4 + 2] * b[2 * 4 + j] + (double)a[i * 4 + 3] * b[3 * 4 + j];
            result[i * 4 + j] = (float)sum;
        }
    }
    // out may be one of the operands.
    for (int32_t k = 0; k < 16; ++k)
        out[k] = result[k];
}

void ApplyColorTwist(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const float matrix[16],
                     int32_t bytesPerPixel)
{
    double m[16];
    for (int32_t k = 0; k < 16; ++k)
        m[k] = matrix[k];
    uint8_t* p = pixels;
    if (bytesPerPixel == 3) {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t x = 0; x < count; ++x, p += 3) {
                double c0 = p[0], c1 = p[1], c2 = p[2];
                p[0] = TwistByte(m[0] * c0 + m[1] * c1 + m[2] * c2 + m[3]);
                p[1] = TwistByte(m[4] * c0 + m[5] * c1 + m[6] * c2 + m[7]);
                p[2] = TwistByte(m[8] * c0 + m[9] * c1 + m[10] * c2 + m[11]);
            }
            p += rowPad;
        }
        return;
    }
    // One byte in, one out: the 256 results of the same expression, then a lookup.
    uint8_t table[256];
    for (int32_t i = 0; i < 256; ++i)
        table[i] = TwistByte(m[0] * i + m[3]);
    ApplyByteTable(table, count, rows, rowPad, p);
}

void BuildContrastTable(float contrast, uint8_t table[256])
{
    table[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        double v = std::pow(i / 109.65, (double)contrast) * 0.43 * 255.0;
        if (!(v > 0.0))
            table[i] = 0;              // below 0, or not a number
        else if (v > 255.0)
            table[i] = 255;
        else
            table[i] = (uint8_t)(int32_t)v;
    }
}

void ApplyByteTable(const uint8_t table[256], int32_t count, int32_t rows, int32_t rowPad, uint8_t* bytes)
{
    uint8_t* p = bytes;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, ++p)
            *p = table[*p];
        p += rowPad;
    }
}
