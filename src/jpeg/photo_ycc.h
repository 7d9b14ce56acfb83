// PhotoYCC premultiplied by an opacity, to red, green and blue composited onto
// black: the one conversion the tile decoder's output and the render driver's
// raw and single-colour tiles share.
#ifndef FPX_JPEG_PHOTO_YCC_H
#define FPX_JPEG_PHOTO_YCC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Tables that vector paths compute instead of looking up. Each is a term of
// one 16-bit high product: entry i is
// floor(((i << shift) + bias) multiplier / 65536) + add, plus 1 for i in
// plusFrom..plusTo (the PhotoYCC tables truncate toward zero, one more than
// the floor where their real value is negative and not whole). The shifted
// sample plus bias stays inside 16 bits for i in 0..255. A call whose tables
// are not exactly these entries takes the lookup loop.
struct TableTerm {
    int32_t shift, multiplier, bias, add, plusFrom, plusTo;
};

// PhotoYCC: t0 red from C2, t1 blue from C1, t2 and t3 green from C2 and C1, t4 luma.
constexpr TableTerm kPhotoYccTerms[5] = {{4, 7461, -32685, 3472, 0, 136},
                                         {3, 18169, -32061, 8543, 0, 155},
                                         {3, -7595, -32725, -3665, 138, 255},
                                         {3, -3525, -32696, -1691, 158, 255},
                                         {3, 11125, -32768, 5563, 1, 0}};

constexpr int16_t TableTermEntry(const TableTerm& term, int32_t i)
{
    int32_t sample = (i << term.shift) + term.bias;
    return (int16_t)(((sample * term.multiplier) >> 16) + term.add +
                     (i >= term.plusFrom && i <= term.plusTo ? 1 : 0));
}

struct TermTables {
    int16_t t[5][256];
};

template <size_t kCount>
constexpr TermTables MakeTermTables(const TableTerm (&terms)[kCount])
{
    TermTables set{};
    for (size_t k = 0; k < kCount; ++k)
        for (int32_t i = 0; i < 256; ++i)
            set.t[k][i] = TableTermEntry(terms[k], i);
    return set;
}

inline constexpr TermTables kPhotoYccTables = MakeTermTables(kPhotoYccTerms);

// Whether the five tables are exactly the PhotoYCC terms' entries.
inline bool StandardPhotoYccTables(const int16_t* t0, const int16_t* t1, const int16_t* t2, const int16_t* t3,
                                   const int16_t* t4)
{
    const int16_t* const t[5] = {t0, t1, t2, t3, t4};
    for (int32_t k = 0; k < 5; k++)
        if (std::memcmp(t[k], kPhotoYccTables.t[k], sizeof kPhotoYccTables.t[k]) != 0)
            return false;
    return true;
}

// One pixel: luma, the two chroma samples and the opacity in; red, green and
// blue out through the five PhotoYCC tables t (t[0] to t[4]). Each sample is
// divided by the opacity (at most 255), each channel multiplied back and kept
// as a signed 16-bit value, of which any of bits 8 to 15 set means out of
// range: negative values give 0, the others 255. Opacity 0 is black. out may
// be the same bytes as the samples' source: the samples arrive by value.
inline void PhotoYccOpacityPixel(uint8_t ySample, uint8_t c1Sample, uint8_t c2Sample, uint8_t opacity,
                                 const int16_t* const t[5], uint8_t* out)
{
    if (opacity == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    if (opacity == 255) {
        // a is exactly 1: the samples divide to themselves and the products
        // are the sums, so integers give the same bytes without the divisions.
        int32_t luma = t[4][ySample];
        int32_t sums[3] = {luma + t[0][c2Sample], t[2][c2Sample] + t[3][c1Sample] + luma, t[1][c1Sample] + luma};
        for (int32_t k = 0; k < 3; ++k) {
            int16_t v = (int16_t)sums[k];
            out[k] = (v & 0xff00) ? (uint8_t)(v < 0 ? 0 : 255) : (uint8_t)v;
        }
        return;
    }
    double a = opacity / 255.0;
    double yv = ySample / a, c1v = c1Sample / a, c2v = c2Sample / a;
    int32_t y = yv > 255.0 ? 255 : (int32_t)yv;
    int32_t c1 = c1v > 255.0 ? 255 : (int32_t)c1v;
    int32_t c2 = c2v > 255.0 ? 255 : (int32_t)c2v;
    int16_t channels[3] = {
        (int16_t)(int32_t)(a * (t[4][y] + t[0][c2])),
        (int16_t)(int32_t)(a * (t[2][c2] + t[3][c1] + t[4][y])),
        (int16_t)(int32_t)(a * (t[1][c1] + t[4][y])),
    };
    for (int32_t k = 0; k < 3; ++k) {
        int16_t v = channels[k];
        out[k] = (v & 0xff00) ? (uint8_t)(v < 0 ? 0 : 255) : (uint8_t)v;
    }
}

// count pixels of four planes (luma, the two chroma samples, the opacity)
// into out, three bytes each: the bytes PhotoYccOpacityPixel gives, without
// its divisions (each sample's quotient by the opacity comes from a table
// made once, of the same divisions).
void PhotoYccOpacityRow(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, const uint8_t* opacity,
                        const int16_t* const t[5], uint8_t* out, uint32_t count);

#endif
