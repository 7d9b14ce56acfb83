// Colour conversion of stored pixels into the picture's red-green-blue order:
// PhotoYCC through its five integer tables (with or without a premultiplied
// opacity), JPEG YCbCr through its four tables with an optional complement,
// and the channel reordering of RGB images stored in another order.
#include "render/colour.h"

#include "jpeg/photo_ycc.h"

namespace {

uint8_t ClampByte(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

void BuildPhotoYccTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3, int16_t* t4)
{
    for (int32_t i = 0; i < 256; ++i) {
        t0[i] = (int16_t)(int32_t)((i - 137) * 1.8215 + 0.5);
        t1[i] = (int16_t)(int32_t)((i - 156) * 2.2179 + 0.5);
        t2[i] = (int16_t)(int32_t)((i - 137) * -0.9271435 + 0.5);
        t3[i] = (int16_t)(int32_t)((i - 156) * -0.4302726 + 0.5);
        t4[i] = (int16_t)(int32_t)(i * 1.358 + 0.5);
    }
}

void ConvertPhotoYcc(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                     const int16_t* t1, const int16_t* t2, const int16_t* t3, const int16_t* t4)
{
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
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

void ConvertPhotoYccOpacity(int32_t count, const uint8_t* in, uint8_t* out, const int16_t* t0, const int16_t* t1,
                            const int16_t* t2, const int16_t* t3, const int16_t* t4)
{
    const int16_t* const tables[5] = {t0, t1, t2, t3, t4};

    // All four bytes are taken before the output (which may overlap) is written.
    for (int32_t x = 0; x < count; ++x, in += 4, out += 3)
        PhotoYccOpacityPixel(in[0], in[1], in[2], in[3], tables, out);
}

void BuildYCbCrTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3)
{
    // 32-bit integer arithmetic; >> on a negative value rounds toward minus infinity.
    for (int32_t i = 0; i < 256; ++i) {
        t0[i] = (int16_t)((91882 * i - 11682187) >> 16);
        t1[i] = (int16_t)((116130 * i - 14773807) >> 16);
        t2[i] = (int16_t)((5967255 - 46802 * i) >> 16);
        t3[i] = (int16_t)((2908148 - 22552 * i) >> 16);
    }
}

void ConvertYCbCr(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                  const int16_t* t1, const int16_t* t2, const int16_t* t3, int32_t invert)
{
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
            int32_t y = p[0];
            uint8_t cb = p[1];
            uint8_t cr = p[2];
            uint8_t red = ClampByte(y + t0[cr]);
            uint8_t green = ClampByte(y + t3[cb] + t2[cr]);
            uint8_t blue = ClampByte(y + t1[cb]);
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

void ReorderChannels(const uint8_t channelOrder[3], int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels)
{
    // Indices above 2 would reach into the next pixel; they are taken modulo 3.
    uint8_t o0 = (uint8_t)(channelOrder[0] % 3), o1 = (uint8_t)(channelOrder[1] % 3),
            o2 = (uint8_t)(channelOrder[2] % 3);
    uint8_t* p = pixels;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < count; ++x, p += 3) {
            uint8_t was[3] = {p[0], p[1], p[2]};
            p[0] = was[o0];
            p[1] = was[o1];
            p[2] = was[o2];
        }
        p += rowPad;
    }
}

void FindChannelOrder(const ChannelDescriptor* channels, uint8_t channelOrder[3])
{
    int32_t red = -1, green = -1, blue = -1;
    for (int32_t i = 0; i < 3; ++i) {
        uint16_t code = channels[i].channelCode;
        if ((code & 1) && green < 0)
            green = i;
        if ((code & 2) && blue < 0)
            blue = i;
        if (!(code & 3) && red < 0)
            red = i;
    }
    channelOrder[0] = (uint8_t)(red < 0 ? 0 : red);
    channelOrder[1] = (uint8_t)(green < 0 ? 1 : green);
    channelOrder[2] = (uint8_t)(blue < 0 ? 2 : blue);
}
