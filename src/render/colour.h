// Colour conversion (PhotoYCC, JPEG YCbCr, channel order), colour twist and contrast.
#ifndef FPX_RENDER_COLOUR_H
#define FPX_RENDER_COLOUR_H

#include <cstdint>
#include "fpx/render_request.h"

void BuildPhotoYccTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3, int16_t* t4);
void ConvertPhotoYcc(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                     const int16_t* t1, const int16_t* t2, const int16_t* t3, const int16_t* t4);
// PhotoYCC premultiplied by an opacity: count pixels of four bytes (Y, C1, C2,
// opacity) in, count pixels of three bytes (red, green, blue composited onto
// black) out; out may be in itself.
void ConvertPhotoYccOpacity(int32_t count, const uint8_t* in, uint8_t* out, const int16_t* t0, const int16_t* t1,
                            const int16_t* t2, const int16_t* t3, const int16_t* t4);
void BuildYCbCrTables(int16_t* t0, int16_t* t1, int16_t* t2, int16_t* t3);
void ConvertYCbCr(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const int16_t* t0,
                  const int16_t* t1, const int16_t* t2, const int16_t* t3, int32_t invert);
void ReorderChannels(const uint8_t channelOrder[3], int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels);
// Source channel for red, green and blue from the channel codes of channels 0..2.
void FindChannelOrder(const ChannelDescriptor* channels, uint8_t channelOrder[3]);

extern const float YccToRgbMatrix[16];
extern const float RgbToYccMatrix[16];
int32_t ColorTwistActive(const float matrix[16]);
void MultiplyMatrix4(const float a[16], const float b[16], float out[16]);
void ApplyColorTwist(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, const float matrix[16],
                     int32_t bytesPerPixel);
void BuildContrastTable(float contrast, uint8_t table[256]);
void ApplyByteTable(const uint8_t table[256], int32_t count, int32_t rows, int32_t rowPad, uint8_t* bytes);

#endif
