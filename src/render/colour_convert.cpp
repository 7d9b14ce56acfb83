// Colour conversion of stored pixels into the picture's red-green-blue order:
// PhotoYCC through its five integer tables (with or without a premultiplied
// opacity), JPEG YCbCr through its four tables with an optional complement,
// and the channel reordering of RGB images stored in another order.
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


// The YCbCr tables as BuildYCbCrTables makes them: entry i of table k is
// floor((kYCbCrScale[k] * i + kYCbCrOffset[k]) / 65536).
constexpr int32_t kYCbCrScale[4] = {91882, 116130, -46802, -22552};
constexpr int32_t kYCbCrOffset[4] = {-11682187, -14773807, 5967255, 2908148};

struct YCbCrTableSet {
    int16_t t[4][256];
};

constexpr YCbCrTableSet MakeYCbCrTables()
{
    YCbCrTableSet set{};
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t i = 0; i < 256; ++i)
            set.t[k][i] = (int16_t)((kYCbCrScale[k] * i + kYCbCrOffset[k]) >> 16);
    return set;
}

constexpr YCbCrTableSet kYCbCrTables = MakeYCbCrTables();

// The vector path computes the standard tables' entries instead of looking
// them up; other tables take the lookup loop.
bool StandardYCbCrTables(const int16_t* t0, const int16_t* t1, const int16_t* t2, const int16_t* t3)
{
    const size_t bytes = sizeof kYCbCrTables.t[0];
    return std::memcmp(t0, kYCbCrTables.t[0], bytes) == 0 && std::memcmp(t1, kYCbCrTables.t[1], bytes) == 0 &&
           std::memcmp(t2, kYCbCrTables.t[2], bytes) == 0 && std::memcmp(t3, kYCbCrTables.t[3], bytes) == 0;
}

#if defined(__SSE2__)
// A table entry floor((scale i + offset) / 65536) split so that every
// product fits 16 bits: scale = 65536 whole + part, offset = 65536 base + rest,
// part and rest in the int16 range; then the entry is
// whole i + base + floor((part i + rest) / 65536), the last term one
// _mm_madd_epi16 of (i, 1) pairs with (part, rest) pairs.
struct SplitTable {
    int32_t whole, part, base, rest;
};

constexpr SplitTable Split(int32_t scale, int32_t offset)
{
    SplitTable s{};
    s.whole = (scale + 32768) >> 16;
    s.part = scale - s.whole * 65536;
    s.base = (offset + 32768) >> 16;
    s.rest = offset - s.base * 65536;
    return s;
}

constexpr SplitTable kSplit[4] = {Split(kYCbCrScale[0], kYCbCrOffset[0]), Split(kYCbCrScale[1], kYCbCrOffset[1]),
                                  Split(kYCbCrScale[2], kYCbCrOffset[2]), Split(kYCbCrScale[3], kYCbCrOffset[3])};
static_assert(kSplit[0].whole == 1 && kSplit[1].whole == 2 && kSplit[2].whole == -1 && kSplit[3].whole == 0,
              "the whole parts the vector code adds");

inline __m128i PairConstant(int32_t low, int32_t high)
{
    return _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)(int16_t)high << 16) | (uint16_t)(int16_t)low));
}

// floor((part i + rest) / 65536) for eight 16-bit lanes i in 0..255.
inline __m128i FractionTerm(__m128i pairsLow, __m128i pairsHigh, __m128i constants)
{
    __m128i lo = _mm_srai_epi32(_mm_madd_epi16(pairsLow, constants), 16);
    __m128i hi = _mm_srai_epi32(_mm_madd_epi16(pairsHigh, constants), 16);
    return _mm_packs_epi32(lo, hi);
}

// Lanes of 16-bit words that hold channel 0, 1 and 2 of the three words
// registers of eight interleaved pixels (words 0-7, 8-15, 16-23): word w is
// channel w % 3, so the first register's channel-c lanes are kLanes[c], the
// second's kLanes[(c + 1) % 3], the third's kLanes[(c + 2) % 3].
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

// Eight pixels held as three registers of words (w[0] words 0-7, w[1] 8-15,
// w[2] 16-23) converted in place. Taking channel c from lanes of phase c,
// c + 1, c + 2 of the three registers gives its pixels in the lane order
// 0 3 6 1 4 7 2 5 for channel 0, rotated by one lane for channel 1 and by
// two for channel 2; the rotations line the three up, the pixel arithmetic
// runs lane by lane, and the inverse steps put the words back.
inline void ConvertWords8(__m128i w[3], const __m128i masks[3])
{
    const __m128i ones = _mm_set1_epi16(1);
    __m128i y = Select3(w[0], masks[0], w[1], masks[1], w[2], masks[2]);
    __m128i cb = RotateDown<1>(Select3(w[0], masks[1], w[1], masks[2], w[2], masks[0]));
    __m128i cr = RotateDown<2>(Select3(w[0], masks[2], w[1], masks[0], w[2], masks[1]));

    __m128i cbLow = _mm_unpacklo_epi16(cb, ones), cbHigh = _mm_unpackhi_epi16(cb, ones);
    __m128i crLow = _mm_unpacklo_epi16(cr, ones), crHigh = _mm_unpackhi_epi16(cr, ones);
    __m128i f0 = FractionTerm(crLow, crHigh, PairConstant(kSplit[0].part, kSplit[0].rest));
    __m128i f1 = FractionTerm(cbLow, cbHigh, PairConstant(kSplit[1].part, kSplit[1].rest));
    __m128i f2 = FractionTerm(crLow, crHigh, PairConstant(kSplit[2].part, kSplit[2].rest));
    __m128i f3 = FractionTerm(cbLow, cbHigh, PairConstant(kSplit[3].part, kSplit[3].rest));

    // Every sum stays inside 16 bits: y and the entries are within +-400.
    __m128i red = _mm_add_epi16(_mm_add_epi16(y, cr), _mm_add_epi16(f0, _mm_set1_epi16((int16_t)kSplit[0].base)));
    __m128i green = _mm_add_epi16(_mm_sub_epi16(y, cr),
                                  _mm_add_epi16(_mm_add_epi16(f2, f3),
                                                _mm_set1_epi16((int16_t)(kSplit[2].base + kSplit[3].base))));
    __m128i blue = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(cb, cb)),
                                 _mm_add_epi16(f1, _mm_set1_epi16((int16_t)kSplit[1].base)));

    __m128i g = RotateDown<7>(green);
    __m128i b = RotateDown<6>(blue);
    w[0] = Select3(red, masks[0], g, masks[1], b, masks[2]);
    w[1] = Select3(red, masks[1], g, masks[2], b, masks[0]);
    w[2] = Select3(red, masks[2], g, masks[0], b, masks[1]);
}

// Sixteen interleaved YCbCr pixels (48 bytes) to red, green and blue in
// place; each byte clamped to 0..255 (the saturating pack) and xor-ed with flip.
inline void ConvertYCbCr16(uint8_t* p, uint8_t flip)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i masks[3] = {LaneMask(0), LaneMask(1), LaneMask(2)};
    const __m128i flipBytes = _mm_set1_epi8((char)flip);
    __m128i a = _mm_loadu_si128((const __m128i*)p);
    __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i first[3] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero), _mm_unpacklo_epi8(b, zero)};
    __m128i second[3] = {_mm_unpackhi_epi8(b, zero), _mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero)};
    ConvertWords8(first, masks);
    ConvertWords8(second, masks);
    _mm_storeu_si128((__m128i*)p, _mm_xor_si128(_mm_packus_epi16(first[0], first[1]), flipBytes));
    _mm_storeu_si128((__m128i*)(p + 16), _mm_xor_si128(_mm_packus_epi16(first[2], second[0]), flipBytes));
    _mm_storeu_si128((__m128i*)(p + 32), _mm_xor_si128(_mm_packus_epi16(second[1], second[2]), flipBytes));
}
#endif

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
    const uint8_t flip = invert ? 0xff : 0;
    const bool standard = StandardYCbCrTables(t0, t1, t2, t3);
    uint8_t* p = pixels;

    // Rows without padding between them are one run.
    if (rowPad == 0 && rows > 1 && (int64_t)count * rows <= INT32_MAX) {
        count *= rows;
        rows = 1;
    }
    for (int32_t r = 0; r < rows; ++r) {
        int32_t x = 0;
#if defined(__SSE2__)
        if (standard) {
            for (; x + 16 <= count; x += 16, p += 48)
                ConvertYCbCr16(p, flip);
        }
#else
        (void)standard;
#endif
        for (; x < count; ++x, p += 3) {
            int32_t y = p[0];
            uint8_t cb = p[1];
            uint8_t cr = p[2];
            p[0] = (uint8_t)(ClampByte(y + t0[cr]) ^ flip);
            p[1] = (uint8_t)(ClampByte(y + t3[cb] + t2[cr]) ^ flip);
            p[2] = (uint8_t)(ClampByte(y + t1[cb]) ^ flip);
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
