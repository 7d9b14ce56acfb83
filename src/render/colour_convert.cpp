// Colour conversion of stored pixels into the picture's red-green-blue order:
// PhotoYCC through its five integer tables (with or without a premultiplied
// opacity), JPEG YCbCr through its four tables with an optional complement,
// and the channel reordering of RGB images stored in another order; with
// SSE2, sixteen pixels at a time where the tables are the standard ones.
#include "render/colour.h"

#include <cstring>

#include "jpeg/photo_ycc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint8_t ClampByte(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The vector paths compute table entries instead of looking them up, as
// terms of one 16-bit high product (TableTerm).
using ProductTerm = TableTerm;

// JPEG YCbCr: t0 red from Cr, t1 blue from Cb, t2 and t3 green from Cr and Cb.
constexpr ProductTerm kYCbCrTerms[4] = {{3, 11485, -32681, 5549, 1, 0},
                                        {5, 3629, -32261, 1561, 1, 0},
                                        {7, -366, -32256, -89, 1, 0},
                                        {3, -2819, -31347, -1304, 1, 0}};
// Every shifted sample and every constant fits the 16-bit lanes.
template <size_t kCount>
constexpr bool FitLanes(const ProductTerm (&terms)[kCount])
{
    for (size_t k = 0; k < kCount; ++k) {
        const ProductTerm& t = terms[k];
        if (t.bias < -32768 || (255 << t.shift) + t.bias > 32767 || t.multiplier < -32768 || t.multiplier > 32767)
            return false;
    }
    return true;
}
static_assert(FitLanes(kYCbCrTerms) && FitLanes(kPhotoYccTerms), "a term leaves the 16-bit lanes");

constexpr TermTables kYCbCrTables = MakeTermTables(kYCbCrTerms);

bool SameTable(const int16_t* table, const int16_t* expected)
{
    return std::memcmp(table, expected, 256 * sizeof(int16_t)) == 0;
}

bool StandardYCbCrTables(const int16_t* t0, const int16_t* t1, const int16_t* t2, const int16_t* t3)
{
    return SameTable(t0, kYCbCrTables.t[0]) && SameTable(t1, kYCbCrTables.t[1]) && SameTable(t2, kYCbCrTables.t[2]) &&
           SameTable(t3, kYCbCrTables.t[3]);
}

#if defined(__SSE2__)
// The term's entries for eight 16-bit lanes i in 0..255, without its add.
inline __m128i Term(__m128i i, const ProductTerm& term)
{
    __m128i sample = _mm_add_epi16(_mm_sll_epi16(i, _mm_cvtsi32_si128(term.shift)),
                                   _mm_set1_epi16((int16_t)term.bias));
    __m128i v = _mm_mulhi_epi16(sample, _mm_set1_epi16((int16_t)term.multiplier));
    if (term.plusFrom <= term.plusTo) {
        __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(i, _mm_set1_epi16((int16_t)(term.plusFrom - 1))),
                                       _mm_cmplt_epi16(i, _mm_set1_epi16((int16_t)(term.plusTo + 1))));
        v = _mm_sub_epi16(v, inside);
    }
    return v;
}

// Lanes of phase p: lane k with k % 3 == p.
inline __m128i LaneMask(int32_t phase)
{
    int16_t m[8];
    for (int32_t k = 0; k < 8; ++k)
        m[k] = (int16_t)(k % 3 == phase ? -1 : 0);
    return _mm_setr_epi16(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
}

inline __m128i Select3(__m128i a, __m128i ma, __m128i b, __m128i mb, __m128i c, __m128i mc)
{
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(a, ma), _mm_and_si128(b, mb)), _mm_and_si128(c, mc));
}

// Words rotated down by n lanes: lane k takes lane k + n (mod 8).
template <int kLanes>
inline __m128i RotateDown(__m128i v)
{
    return _mm_or_si128(_mm_srli_si128(v, 2 * kLanes), _mm_slli_si128(v, 16 - 2 * kLanes));
}

// Eight pixels of three channels held as three registers of words (w[0]
// words 0-7, w[1] 8-15, w[2] 16-23; word n is channel n % 3). Taking channel
// c from the lanes of phase c, c + 1, c + 2 of the three registers gives its
// pixels in the lane order 0 3 6 1 4 7 2 5 for channel 0, rotated by one
// lane for channel 1 and by two for channel 2; the rotations line the three
// up (Split3), the pixel arithmetic runs lane by lane, and Join3 puts the
// words back.
struct Masks {
    __m128i m[3];
    Masks() : m{LaneMask(0), LaneMask(1), LaneMask(2)} {}
};

inline void Split3(const __m128i w[3], const Masks& k, __m128i c[3])
{
    c[0] = Select3(w[0], k.m[0], w[1], k.m[1], w[2], k.m[2]);
    c[1] = RotateDown<1>(Select3(w[0], k.m[1], w[1], k.m[2], w[2], k.m[0]));
    c[2] = RotateDown<2>(Select3(w[0], k.m[2], w[1], k.m[0], w[2], k.m[1]));
}

inline void Join3(const __m128i c[3], const Masks& k, __m128i w[3])
{
    __m128i g = RotateDown<7>(c[1]);
    __m128i b = RotateDown<6>(c[2]);
    w[0] = Select3(c[0], k.m[0], g, k.m[1], b, k.m[2]);
    w[1] = Select3(c[0], k.m[1], g, k.m[2], b, k.m[0]);
    w[2] = Select3(c[0], k.m[2], g, k.m[0], b, k.m[1]);
}

// Red, green and blue from luma and two chroma lanes: the conversions share
// red = luma + t0(c2), green = luma + t3(c1) + t2(c2), blue = luma + t1(c1);
// JPEG YCbCr takes the luma sample as it is, PhotoYCC through t4. Every sum
// stays well inside 16 bits (samples and entries within +-400).
template <bool kLumaTable, size_t kCount>
inline void ConvertLanes(__m128i c[3], const ProductTerm (&terms)[kCount])
{
    __m128i luma = c[0];
    int32_t lumaAdd = 0;
    if constexpr (kLumaTable) {
        luma = Term(c[0], terms[4]);
        lumaAdd = terms[4].add;
    }
    __m128i red = _mm_add_epi16(_mm_add_epi16(luma, Term(c[2], terms[0])),
                                _mm_set1_epi16((int16_t)(lumaAdd + terms[0].add)));
    __m128i green = _mm_add_epi16(_mm_add_epi16(luma, _mm_add_epi16(Term(c[1], terms[3]), Term(c[2], terms[2]))),
                                  _mm_set1_epi16((int16_t)(lumaAdd + terms[2].add + terms[3].add)));
    __m128i blue = _mm_add_epi16(_mm_add_epi16(luma, Term(c[1], terms[1])),
                                 _mm_set1_epi16((int16_t)(lumaAdd + terms[1].add)));
    c[0] = red;
    c[1] = green;
    c[2] = blue;
}

// Sixteen pixels of three bytes (48 bytes) in place: split into lanes, step
// applied to each half of eight pixels, joined and packed back (the pack
// clamps each word to 0..255), every byte xor-ed with flip.
template <typename Step>
inline void Run16(uint8_t* p, const Masks& masks, uint8_t flip, Step step)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i flipBytes = _mm_set1_epi8((char)flip);
    __m128i a = _mm_loadu_si128((const __m128i*)p);
    __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i first[3] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero), _mm_unpacklo_epi8(b, zero)};
    __m128i second[3] = {_mm_unpackhi_epi8(b, zero), _mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero)};
    __m128i lanes[3];
    Split3(first, masks, lanes);
    step(lanes);
    Join3(lanes, masks, first);
    Split3(second, masks, lanes);
    step(lanes);
    Join3(lanes, masks, second);
    _mm_storeu_si128((__m128i*)p, _mm_xor_si128(_mm_packus_epi16(first[0], first[1]), flipBytes));
    _mm_storeu_si128((__m128i*)(p + 16), _mm_xor_si128(_mm_packus_epi16(first[2], second[0]), flipBytes));
    _mm_storeu_si128((__m128i*)(p + 32), _mm_xor_si128(_mm_packus_epi16(second[1], second[2]), flipBytes));
}
#endif

// Rows of count three-byte pixels followed by rowPad bytes, as one run when
// there is no padding: vector steps over sixteen pixels at a time where
// vector is set, the scalar step over the rest. Answers nothing; each step
// works in place.
template <typename Vector, typename Scalar>
inline void ForEachPixelRun(int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels, bool vector,
                            Vector vectorStep, Scalar scalarStep)
{
    uint8_t* p = pixels;
    if (rowPad == 0 && rows > 1 && (int64_t)count * rows <= INT32_MAX) {
        count *= rows;
        rows = 1;
    }
    for (int32_t r = 0; r < rows; ++r) {
        int32_t x = 0;
        if (vector) {
            for (; x + 16 <= count; x += 16, p += 48)
                vectorStep(p);
        }
        for (; x < count; ++x, p += 3)
            scalarStep(p);
        p += rowPad;
    }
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
    auto scalar = [=](uint8_t* p) {
        int32_t luma = t4[p[0]];
        uint8_t c1 = p[1];
        uint8_t c2 = p[2];
        p[0] = ClampByte(luma + t0[c2]);
        p[1] = ClampByte(luma + t3[c1] + t2[c2]);
        p[2] = ClampByte(luma + t1[c1]);
    };
#if defined(__SSE2__)
    const Masks masks;
    auto vector = [&](uint8_t* p) {
        Run16(p, masks, 0, [](__m128i* lanes) { ConvertLanes<true>(lanes, kPhotoYccTerms); });
    };
    ForEachPixelRun(count, rows, rowPad, pixels, StandardPhotoYccTables(t0, t1, t2, t3, t4), vector, scalar);
#else
    ForEachPixelRun(count, rows, rowPad, pixels, false, [](uint8_t*) {}, scalar);
#endif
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
    // The complement of a byte is the byte xor 255.
    const uint8_t flip = invert ? 0xff : 0;
    auto scalar = [=](uint8_t* p) {
        int32_t y = p[0];
        uint8_t cb = p[1];
        uint8_t cr = p[2];
        p[0] = (uint8_t)(ClampByte(y + t0[cr]) ^ flip);
        p[1] = (uint8_t)(ClampByte(y + t3[cb] + t2[cr]) ^ flip);
        p[2] = (uint8_t)(ClampByte(y + t1[cb]) ^ flip);
    };
#if defined(__SSE2__)
    const Masks masks;
    auto vector = [&](uint8_t* p) {
        Run16(p, masks, flip, [](__m128i* lanes) { ConvertLanes<false>(lanes, kYCbCrTerms); });
    };
    ForEachPixelRun(count, rows, rowPad, pixels, StandardYCbCrTables(t0, t1, t2, t3), vector, scalar);
#else
    ForEachPixelRun(count, rows, rowPad, pixels, false, [](uint8_t*) {}, scalar);
#endif
}

void ReorderChannels(const uint8_t channelOrder[3], int32_t count, int32_t rows, int32_t rowPad, uint8_t* pixels)
{
    // Indices above 2 would reach into the next pixel; they are taken modulo 3.
    const uint8_t o0 = (uint8_t)(channelOrder[0] % 3), o1 = (uint8_t)(channelOrder[1] % 3),
                  o2 = (uint8_t)(channelOrder[2] % 3);
    auto scalar = [=](uint8_t* p) {
        uint8_t was[3] = {p[0], p[1], p[2]};
        p[0] = was[o0];
        p[1] = was[o1];
        p[2] = was[o2];
    };
#if defined(__SSE2__)
    const Masks masks;
    auto vector = [&](uint8_t* p) {
        Run16(p, masks, 0, [=](__m128i* lanes) {
            __m128i was[3] = {lanes[0], lanes[1], lanes[2]};
            lanes[0] = was[o0];
            lanes[1] = was[o1];
            lanes[2] = was[o2];
        });
    };
    ForEachPixelRun(count, rows, rowPad, pixels, true, vector, scalar);
#else
    ForEachPixelRun(count, rows, rowPad, pixels, false, [](uint8_t*) {}, scalar);
#endif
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
