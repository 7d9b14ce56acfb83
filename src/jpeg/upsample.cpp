// Upsampling and colour output: chroma replication by doubling, placement of
// transformed blocks into planes with the level shift, the output layouts
// (grey, interleaved, RGB from JPEG YCbCr, RGB from PhotoYCC with opacity),
// and the progressive store's placement, interleave and row compaction.
#include "jpeg/jpeg_internal.h"

#include <atomic>
#include <cstring>
#include "jpeg/photo_ycc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// With GCC the RGB output also has an SSSE3 form, taken when the processor
// has it: the same bytes, interleaved by byte shuffles.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__)
#define FPX_JPEG_SSSE3 1
#include <tmmintrin.h>
#include <atomic>
#endif
// With GCC off Windows (see idct.cpp) the RGB output of undoubled chroma has
// an AVX2 form too, taken when the transform's AVX2 form is.
#if defined(FPX_JPEG_SSSE3) && !defined(_WIN32)
#define FPX_JPEG_AVX2 1
#include <immintrin.h>
#endif

int32_t ChooseReplication(int32_t h, int32_t v, int32_t hs, int32_t vs)
{
    if (h == hs && v == vs)
        return kPlaceCopy;
    // Doubled samples take 16 columns, inside an MCU of at least 16 since
    // hs = h + 1 >= 2; the rows must fit too: 16 v rows for mode 3, 8 v for mode 1.
    if (h + 1 == hs && v + 1 == vs)
        return 2 * v <= vs ? kPlaceDoubleBoth : kJpegUnsupported;
    if (h + 1 == hs)
        return v <= vs ? kPlaceDoubleWidth : kJpegUnsupported;
    return kJpegUnsupported;
}

namespace {

#if defined(__SSE2__)
// Four pixels held as dwords R G B 0 packed to twelve bytes at the low end
// (the top four bytes zero).
inline __m128i Pack12(__m128i x)
{
    const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
    __m128i c = _mm_or_si128(_mm_and_si128(x, low3), _mm_and_si128(_mm_srli_epi64(x, 8), next3));
    return _mm_or_si128(_mm_move_epi64(c), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
}

// Sixteen pixels of three channels (a register each) to 48 interleaved bytes.
inline void Interleave16(__m128i r, __m128i g, __m128i b, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rgLow = _mm_unpacklo_epi8(r, g), rgHigh = _mm_unpackhi_epi8(r, g);
    __m128i bLow = _mm_unpacklo_epi8(b, zero), bHigh = _mm_unpackhi_epi8(b, zero);
    __m128i q0 = Pack12(_mm_unpacklo_epi16(rgLow, bLow)), q1 = Pack12(_mm_unpackhi_epi16(rgLow, bLow));
    __m128i q2 = Pack12(_mm_unpacklo_epi16(rgHigh, bHigh)), q3 = Pack12(_mm_unpackhi_epi16(rgHigh, bHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// count pixels of three planes interleaved into out.
void InterleavePlanes(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, size_t count);

// ------------------------------------------------ JPEG YCbCr to RGB
// The four conversion terms by their formulas (>> of a negative value rounds
// toward minus infinity): t0 red from Cr, t1 blue from Cb, t2 and t3 green
// from Cr and Cb.
struct YCbCrTerms {
    int16_t t[4][256];
};

constexpr YCbCrTerms MakeYCbCrTerms()
{
    YCbCrTerms terms{};
    for (int32_t i = 0; i < 256; i++) {
        terms.t[0][i] = static_cast<int16_t>((91882 * i - 11682187) >> 16);
        terms.t[1][i] = static_cast<int16_t>((116130 * i - 14773807) >> 16);
        terms.t[2][i] = static_cast<int16_t>((5967255 - 46802 * i) >> 16);
        terms.t[3][i] = static_cast<int16_t>((2908148 - 22552 * i) >> 16);
    }
    return terms;
}

constexpr YCbCrTerms kYCbCr = MakeYCbCrTerms();

inline uint8_t ClampSample(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Each term as one 16-bit high product: entry i is
// floor(((i << shift) + bias) multiplier / 65536) + add, the shifted sample
// plus bias within 16 bits. The assertion below checks every entry against
// the formulas.
struct ProductTerm {
    int32_t shift, multiplier, bias, add;
};
constexpr ProductTerm kProductTerms[4] = {
    {3, 11485, -32681, 5549}, {5, 3629, -32261, 1561}, {7, -366, -32256, -89}, {3, -2819, -31347, -1304}};

constexpr bool ProductTermsMatch()
{
    for (int32_t k = 0; k < 4; k++) {
        const ProductTerm& term = kProductTerms[k];
        for (int32_t i = 0; i < 256; i++) {
            int32_t sample = (i << term.shift) + term.bias;
            if (sample < -32768 || sample > 32767)
                return false;
            if (((sample * term.multiplier) >> 16) + term.add != kYCbCr.t[k][i])
                return false;
        }
    }
    return true;
}
static_assert(ProductTermsMatch(), "the product terms give the conversion terms");

#if defined(__SSE2__)
// A term for eight 16-bit lanes of samples 0..255, its add included.
template <int kTerm>
inline __m128i Term(__m128i i)
{
    constexpr ProductTerm term = kProductTerms[kTerm];
    __m128i sample = _mm_add_epi16(_mm_slli_epi16(i, term.shift), _mm_set1_epi16(static_cast<int16_t>(term.bias)));
    return _mm_add_epi16(_mm_mulhi_epi16(sample, _mm_set1_epi16(static_cast<int16_t>(term.multiplier))),
                         _mm_set1_epi16(static_cast<int16_t>(term.add)));
}

// Red, green and blue words of eight pixels; every sum stays within +-500.
inline void ConvertWords(__m128i y, __m128i cb, __m128i cr, __m128i* red, __m128i* green, __m128i* blue)
{
    *red = _mm_add_epi16(y, Term<0>(cr));
    *green = _mm_add_epi16(y, _mm_add_epi16(Term<3>(cb), Term<2>(cr)));
    *blue = _mm_add_epi16(y, Term<1>(cb));
}
#endif

}  // namespace

void YCbCrToRgbPortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count,
                        uint8_t flip)
{
    for (size_t x = 0; x < count; x++) {
        int32_t luma = y[x];
        out[3 * x] = static_cast<uint8_t>(ClampSample(luma + kYCbCr.t[0][cr[x]]) ^ flip);
        out[3 * x + 1] = static_cast<uint8_t>(ClampSample(luma + kYCbCr.t[3][cb[x]] + kYCbCr.t[2][cr[x]]) ^ flip);
        out[3 * x + 2] = static_cast<uint8_t>(ClampSample(luma + kYCbCr.t[1][cb[x]]) ^ flip);
    }
}

#if defined(__SSE2__)
namespace {

#if defined(__GNUC__)
#define FPX_FORCE_INLINE inline __attribute__((always_inline))
#else
#define FPX_FORCE_INLINE inline
#endif

// Sixteen pixels' red, green and blue bytes stored as 48 interleaved bytes.
struct Sse2Store {
    static FPX_FORCE_INLINE void Store(__m128i r, __m128i g, __m128i b, uint8_t* out) { Interleave16(r, g, b, out); }
};

// The vector part of YCbCrToRgb; answers the pixels done.
template <typename Interleave>
FPX_FORCE_INLINE size_t FullChromaRun(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                                      size_t count, uint8_t flip)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i flipBytes = _mm_set1_epi8(static_cast<char>(flip));
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i ys = Load16(y + x), cbs = Load16(cb + x), crs = Load16(cr + x);
        __m128i r0, g0, b0, r1, g1, b1;
        ConvertWords(_mm_unpacklo_epi8(ys, zero), _mm_unpacklo_epi8(cbs, zero), _mm_unpacklo_epi8(crs, zero), &r0,
                     &g0, &b0);
        ConvertWords(_mm_unpackhi_epi8(ys, zero), _mm_unpackhi_epi8(cbs, zero), _mm_unpackhi_epi8(crs, zero), &r1,
                     &g1, &b1);
        // The pack limits each word to 0..255.
        Interleave::Store(_mm_xor_si128(_mm_packus_epi16(r0, r1), flipBytes),
                          _mm_xor_si128(_mm_packus_epi16(g0, g1), flipBytes),
                          _mm_xor_si128(_mm_packus_epi16(b0, b1), flipBytes), out + 3 * x);
    }
    return x;
}

// The vector part of YCbCrToRgbHalfChroma; answers the pixels done.
template <typename Interleave>
FPX_FORCE_INLINE size_t HalfChromaRun(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
                                      uint8_t* out0, uint8_t* out1, size_t count, uint8_t flip)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i flipBytes = _mm_set1_epi8(static_cast<char>(flip));
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i cbs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero);
        __m128i crs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero);
        // Each chroma term once for the two pixels (and two rows) sharing it.
        __m128i red = Term<0>(crs), green = _mm_add_epi16(Term<3>(cbs), Term<2>(crs)), blue = Term<1>(cbs);
        __m128i red0 = _mm_unpacklo_epi16(red, red), red1 = _mm_unpackhi_epi16(red, red);
        __m128i green0 = _mm_unpacklo_epi16(green, green), green1 = _mm_unpackhi_epi16(green, green);
        __m128i blue0 = _mm_unpacklo_epi16(blue, blue), blue1 = _mm_unpackhi_epi16(blue, blue);
        for (int32_t row = 0; row < 2; row++) {
            const uint8_t* y = row ? y1 : y0;
            if (!y)
                break;
            __m128i ys = Load16(y + x);
            __m128i yLow = _mm_unpacklo_epi8(ys, zero), yHigh = _mm_unpackhi_epi8(ys, zero);
            // The pack limits each word to 0..255.
            Interleave::Store(
                _mm_xor_si128(_mm_packus_epi16(_mm_add_epi16(yLow, red0), _mm_add_epi16(yHigh, red1)), flipBytes),
                _mm_xor_si128(_mm_packus_epi16(_mm_add_epi16(yLow, green0), _mm_add_epi16(yHigh, green1)), flipBytes),
                _mm_xor_si128(_mm_packus_epi16(_mm_add_epi16(yLow, blue0), _mm_add_epi16(yHigh, blue1)), flipBytes),
                (row ? out1 : out0) + 3 * x);
        }
    }
    return x;
}

// The vector part of InterleavePlanes; answers the pixels done.
template <typename Interleave>
FPX_FORCE_INLINE size_t InterleaveRun(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                                      size_t count)
{
    size_t x = 0;
    for (; x + 16 <= count; x += 16)
        Interleave::Store(Load16(p0 + x), Load16(p1 + x), Load16(p2 + x), out + 3 * x);
    return x;
}

// InterleavePlanes with the second and third plane at half width: pixel x
// takes their samples x / 2. Answers the pixels done.
template <typename Interleave>
FPX_FORCE_INLINE size_t InterleaveHalfRun(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out,
                                          size_t count)
{
    size_t x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + x / 2));
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2 + x / 2));
        Interleave::Store(Load16(p0 + x), _mm_unpacklo_epi8(a, a), _mm_unpacklo_epi8(b, b), out + 3 * x);
    }
    return x;
}

#if defined(FPX_JPEG_SSSE3)
#pragma GCC push_options
#pragma GCC target("ssse3")
// Output byte i of register o is channel (16 o + i) % 3 of pixel (16 o + i) / 3.
struct Ssse3Store {
    static inline __m128i Gather(__m128i r, __m128i g, __m128i b, int32_t o)
    {
        alignas(16) int8_t m[3][16];
        for (int32_t i = 0; i < 16; i++) {
            const int32_t j = 16 * o + i;
            for (int32_t c = 0; c < 3; c++)
                m[c][i] = static_cast<int8_t>(j % 3 == c ? j / 3 : -128);
        }
        __m128i v = _mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0])));
        v = _mm_or_si128(v, _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1]))));
        return _mm_or_si128(v, _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
    }
    static inline void Store(__m128i r, __m128i g, __m128i b, uint8_t* out)
    {
        for (int32_t o = 0; o < 3; o++)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), Gather(r, g, b, o));
    }
};

size_t FullChromaRunSsse3(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count,
                          uint8_t flip)
{
    return FullChromaRun<Ssse3Store>(y, cb, cr, out, count, flip);
}

size_t InterleaveRunSsse3(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, size_t count)
{
    return InterleaveRun<Ssse3Store>(p0, p1, p2, out, count);
}

size_t InterleaveHalfRunSsse3(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, size_t count)
{
    return InterleaveHalfRun<Ssse3Store>(p0, p1, p2, out, count);
}

size_t HalfChromaRunSsse3(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                          uint8_t* out1, size_t count, uint8_t flip)
{
    return HalfChromaRun<Ssse3Store>(y0, y1, cb, cr, out0, out1, count, flip);
}
#pragma GCC pop_options

#if defined(FPX_JPEG_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
// HalfChromaRun for 32 pixels at a time. Each 128-bit lane works alone: the
// low lanes hold pixels 0..15 of the group, the high lanes 16..31, each
// worked as the 128-bit form works its 16 (the chroma words are widened
// across the lanes first so that each lane has its own 8).
inline __m256i Term256(__m256i i, int32_t kTerm)
{
    const ProductTerm term = kProductTerms[kTerm];
    __m256i sample = _mm256_add_epi16(_mm256_sll_epi16(i, _mm_cvtsi32_si128(term.shift)),
                                      _mm256_set1_epi16(static_cast<int16_t>(term.bias)));
    return _mm256_add_epi16(_mm256_mulhi_epi16(sample, _mm256_set1_epi16(static_cast<int16_t>(term.multiplier))),
                            _mm256_set1_epi16(static_cast<int16_t>(term.add)));
}

inline __m256i Gather256(__m256i r, __m256i g, __m256i b, int32_t o)
{
    alignas(32) int8_t m[3][32];
    for (int32_t i = 0; i < 32; i++) {
        const int32_t j = 16 * o + i % 16;
        for (int32_t c = 0; c < 3; c++)
            m[c][i] = static_cast<int8_t>(j % 3 == c ? j / 3 : -128);
    }
    __m256i v = _mm256_shuffle_epi8(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[0])));
    v = _mm256_or_si256(v, _mm256_shuffle_epi8(g, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[1]))));
    return _mm256_or_si256(v, _mm256_shuffle_epi8(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(m[2]))));
}

size_t HalfChromaRunAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                         uint8_t* out1, size_t count, uint8_t flip)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i flipBytes = _mm256_set1_epi8(static_cast<char>(flip));
    size_t x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256i cbs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2)));
        __m256i crs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2)));
        __m256i red = Term256(crs, 0), green = _mm256_add_epi16(Term256(cbs, 3), Term256(crs, 2));
        __m256i blue = Term256(cbs, 1);
        // Lane-wise: the low lane's words are chroma 0..7 (pixels 0..15), the high lane's 8..15.
        __m256i red0 = _mm256_unpacklo_epi16(red, red), red1 = _mm256_unpackhi_epi16(red, red);
        __m256i green0 = _mm256_unpacklo_epi16(green, green), green1 = _mm256_unpackhi_epi16(green, green);
        __m256i blue0 = _mm256_unpacklo_epi16(blue, blue), blue1 = _mm256_unpackhi_epi16(blue, blue);
        for (int32_t row = 0; row < 2; row++) {
            const uint8_t* y = row ? y1 : y0;
            uint8_t* out = (row ? out1 : out0) + 3 * x;
            if (!y)
                break;
            __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
            __m256i yLow = _mm256_unpacklo_epi8(ys, zero), yHigh = _mm256_unpackhi_epi8(ys, zero);
            __m256i r = _mm256_xor_si256(
                _mm256_packus_epi16(_mm256_add_epi16(yLow, red0), _mm256_add_epi16(yHigh, red1)), flipBytes);
            __m256i g = _mm256_xor_si256(
                _mm256_packus_epi16(_mm256_add_epi16(yLow, green0), _mm256_add_epi16(yHigh, green1)), flipBytes);
            __m256i b = _mm256_xor_si256(
                _mm256_packus_epi16(_mm256_add_epi16(yLow, blue0), _mm256_add_epi16(yHigh, blue1)), flipBytes);
            // v[o]: part o of pixels 0..15 in the low lane, of 16..31 in the high one.
            __m256i v0 = Gather256(r, g, b, 0), v1 = Gather256(r, g, b, 1), v2 = Gather256(r, g, b, 2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(v0, v1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(v2, v0, 0x30));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(v1, v2, 0x31));
        }
    }
    return x;
}
#pragma GCC pop_options
#endif

bool ProcessorHasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

std::atomic<int32_t> gUseSsse3{ProcessorHasSsse3() ? 1 : 0};
#endif

}  // namespace
#endif

int32_t UseJpegSsse3(int32_t use)
{
#if defined(FPX_JPEG_SSSE3)
    return gUseSsse3.exchange(use && ProcessorHasSsse3() ? 1 : 0, std::memory_order_relaxed);
#else
    (void)use;
    return 0;
#endif
}

namespace {

void InterleavePlanes(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* out, size_t count)
{
    size_t x = 0;
#if defined(FPX_JPEG_SSSE3)
    if (gUseSsse3.load(std::memory_order_relaxed))
        x = InterleaveRunSsse3(p0, p1, p2, out, count);
    else
        x = InterleaveRun<Sse2Store>(p0, p1, p2, out, count);
#elif defined(__SSE2__)
    x = InterleaveRun<Sse2Store>(p0, p1, p2, out, count);
#endif
    for (; x < count; x++) {
        out[3 * x] = p0[x];
        out[3 * x + 1] = p1[x];
        out[3 * x + 2] = p2[x];
    }
}

}  // namespace

void YCbCrToRgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count, uint8_t flip)
{
    size_t x = 0;
#if defined(FPX_JPEG_SSSE3)
    if (gUseSsse3.load(std::memory_order_relaxed))
        x = FullChromaRunSsse3(y, cb, cr, out, count, flip);
    else
        x = FullChromaRun<Sse2Store>(y, cb, cr, out, count, flip);
#elif defined(__SSE2__)
    x = FullChromaRun<Sse2Store>(y, cb, cr, out, count, flip);
#endif
    YCbCrToRgbPortable(y + x, cb + x, cr + x, out + 3 * x, count - x, flip);
}

void YCbCrToRgbHalfChroma(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                          uint8_t* out1, size_t count, uint8_t flip)
{
    size_t x = 0;
#if defined(FPX_JPEG_AVX2)
    if (JpegAvx2Active())
        x = HalfChromaRunAvx2(y0, y1, cb, cr, out0, out1, count, flip);
#endif
#if defined(FPX_JPEG_SSSE3)
    if (gUseSsse3.load(std::memory_order_relaxed))
        x += HalfChromaRunSsse3(y0 + x, y1 ? y1 + x : nullptr, cb + x / 2, cr + x / 2, out0 + 3 * x,
                                out1 ? out1 + 3 * x : nullptr, count - x, flip);
    else
        x += HalfChromaRun<Sse2Store>(y0 + x, y1 ? y1 + x : nullptr, cb + x / 2, cr + x / 2, out0 + 3 * x,
                                      out1 ? out1 + 3 * x : nullptr, count - x, flip);
#elif defined(__SSE2__)
    x = HalfChromaRun<Sse2Store>(y0, y1, cb, cr, out0, out1, count, flip);
#endif
    for (; x < count; x++) {
        const int32_t red = kYCbCr.t[0][cr[x / 2]], green = kYCbCr.t[3][cb[x / 2]] + kYCbCr.t[2][cr[x / 2]];
        const int32_t blue = kYCbCr.t[1][cb[x / 2]];
        for (int32_t row = 0; row < 2; row++) {
            const uint8_t* y = row ? y1 : y0;
            uint8_t* out = row ? out1 : out0;
            if (!y)
                break;
            out[3 * x] = static_cast<uint8_t>(ClampSample(y[x] + red) ^ flip);
            out[3 * x + 1] = static_cast<uint8_t>(ClampSample(y[x] + green) ^ flip);
            out[3 * x + 2] = static_cast<uint8_t>(ClampSample(y[x] + blue) ^ flip);
        }
    }
}

void InterleaveHalfChroma(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, size_t count)
{
    size_t x = 0;
#if defined(FPX_JPEG_SSSE3)
    if (gUseSsse3.load(std::memory_order_relaxed))
        x = InterleaveHalfRunSsse3(y, cb, cr, out, count);
    else
        x = InterleaveHalfRun<Sse2Store>(y, cb, cr, out, count);
#elif defined(__SSE2__)
    x = InterleaveHalfRun<Sse2Store>(y, cb, cr, out, count);
#endif
    for (; x < count; x++) {
        out[3 * x] = y[x];
        out[3 * x + 1] = cb[x / 2];
        out[3 * x + 2] = cr[x / 2];
    }
}

void EmitHalfChroma(uint8_t* const planes[4], uint8_t* out, uint32_t width, uint32_t rows, int32_t chromaRows,
                    int32_t mode)
{
    const size_t outRow = 3 * static_cast<size_t>(width);
    const size_t chromaLength = width / 2;
    const uint8_t flip = mode == kOutputRgbComplement ? 0xFF : 0;
    if (mode == kOutputInterleaved) {
        for (uint32_t r = 0; r < rows; r++) {
            const size_t chroma = static_cast<size_t>(r / chromaRows) * chromaLength;
            InterleaveHalfChroma(planes[0] + static_cast<size_t>(r) * width, planes[1] + chroma, planes[2] + chroma,
                                 out + r * outRow, width);
        }
        return;
    }
    for (uint32_t r = 0; r < rows; r += chromaRows) {
        const size_t chroma = static_cast<size_t>(r / chromaRows) * chromaLength;
        const bool pair = chromaRows == 2 && r + 1 < rows;
        const uint8_t* y0 = planes[0] + static_cast<size_t>(r) * width;
        uint8_t* out0 = out + r * outRow;
        YCbCrToRgbHalfChroma(y0, pair ? y0 + width : nullptr, planes[1] + chroma, planes[2] + chroma, out0,
                             pair ? out0 + outRow : nullptr, width, flip);
    }
}

namespace {

// PhotoYccOpacityPixel's divisions, by opacity: a = opacity / 255 and each
// sample's quotient by it, limited to 255.
struct OpacityQuotients {
    double alpha[256];
    uint8_t quotient[256][256];
    OpacityQuotients()
    {
        for (int32_t o = 1; o < 256; o++) {
            double a = o / 255.0;
            alpha[o] = a;
            for (int32_t s = 0; s < 256; s++) {
                double v = s / a;
                quotient[o][s] = static_cast<uint8_t>(v > 255.0 ? 255 : static_cast<int32_t>(v));
            }
        }
        alpha[0] = 0;
        std::memset(quotient[0], 0, sizeof quotient[0]);
    }
};

const OpacityQuotients& Quotients()
{
    static const OpacityQuotients quotients;
    return quotients;
}

// What PhotoYccOpacityPixel makes of a channel's 16-bit value: any of bits 8
// to 15 set is out of range, negative values give 0, the others 255; for a
// 16-bit value that is the value limited to 0..255.
inline uint8_t LimitChannel(int16_t v)
{
    const int32_t w = v < 0 ? 0 : v;
    return static_cast<uint8_t>(w > 255 ? 255 : w);
}

}  // namespace

namespace {

// What PhotoYccOpacityPixel makes of a channel's sum s under opacity o,
// LimitChannel((int16_t)(int32_t)(a * s)), for the sums of -kSumBias ..
// kSumBias - 1, one row per opacity, made the first time a row is needed
// (tables whose sums fall outside take the products themselves). A row is
// made by one thread; the others use the products until it is ready.
constexpr int32_t kSumBias = 2048;
constexpr uint32_t kSums = 2 * kSumBias;

struct OpacityProducts {
    std::atomic<uint8_t> state[256];   // 0 not made, 1 being made, 2 ready
    uint8_t bytes[256][kSums];
};
OpacityProducts gProducts;

inline uint8_t Product(double a, int32_t sum)
{
    return LimitChannel(static_cast<int16_t>(static_cast<int32_t>(a * sum)));
}

const uint8_t* MakeProductRow(uint32_t o)
{
    uint8_t state = gProducts.state[o].load(std::memory_order_acquire);
    if (state == 2)
        return gProducts.bytes[o];
    if (state != 0 || !gProducts.state[o].compare_exchange_strong(state, 1, std::memory_order_acq_rel))
        return nullptr;
    const double a = Quotients().alpha[o];
    for (uint32_t k = 0; k < kSums; k++)
        gProducts.bytes[o][k] = Product(a, static_cast<int32_t>(k) - kSumBias);
    gProducts.state[o].store(2, std::memory_order_release);
    return gProducts.bytes[o];
}

inline const uint8_t* ProductRow(uint32_t o)
{
    if (gProducts.state[o].load(std::memory_order_acquire) == 2)
        return gProducts.bytes[o];
    return MakeProductRow(o);
}

inline bool InProducts(int32_t sum)
{
    return static_cast<uint32_t>(sum + kSumBias) < kSums;
}

}  // namespace

#if defined(FPX_JPEG_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {

// Eight entries of PhotoYCC table k at the indexes i (0..255), computed from
// its term in 32-bit lanes: the same integer steps as TableTermEntry.
template <int32_t k>
inline __m256i Term8(__m256i i)
{
    constexpr TableTerm term = kPhotoYccTerms[k];
    const __m256i sample = _mm256_add_epi32(_mm256_slli_epi32(i, term.shift), _mm256_set1_epi32(term.bias));
    __m256i v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(sample, _mm256_set1_epi32(term.multiplier)), 16),
                                 _mm256_set1_epi32(term.add));
    if constexpr (term.plusFrom <= term.plusTo) {
        const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(term.plusTo)),
                                                   _mm256_cmpgt_epi32(i, _mm256_set1_epi32(term.plusFrom - 1)));
        v = _mm256_sub_epi32(v, inside);
    }
    return v;
}

// LimitChannel for eight 32-bit lanes: their low 16 bits sign-extended and
// limited to 0..255.
inline __m256i Limit8(__m256i v)
{
    const __m256i w = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
    return _mm256_min_epi32(_mm256_max_epi32(w, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Product for eight sums: the same double multiplication and truncation.
inline __m256i Product8(__m256d aLow, __m256d aHigh, __m256i sum)
{
    const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(aLow, _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum))));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_mul_pd(aHigh, _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1))));
    return Limit8(_mm256_set_m128i(high, low));
}

// Each sample's quotient by its opacity, the same double division, limited to
// 255 (opacity 0 gives 255: its products are 0 whatever the sums).
inline __m256i Quotient8(__m256d aLow, __m256d aHigh, __m256i sample)
{
    const __m256d limit = _mm256_set1_pd(255.0);
    const __m128i low =
        _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sample)), aLow), limit));
    const __m128i high = _mm256_cvttpd_epi32(
        _mm256_min_pd(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sample, 1)), aHigh), limit));
    return _mm256_set_m128i(high, low);
}

inline __m256i Bytes8(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// PhotoYccOpacityRow for the PhotoYCC terms' tables, eight pixels at a time:
// the quotients and products made in doubles as the pixel conversion makes
// them, the table entries computed from the terms. Answers how many pixels it
// did (a multiple of 8).
uint32_t PhotoYccOpacityRunAvx2(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, const uint8_t* opacity,
                                uint8_t* out, uint32_t count)
{
    const __m256i opaque = _mm256_set1_epi32(255);
    // Red, green and blue of each 32-bit lane to 12 bytes in each 128-bit lane.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 8 <= count; x += 8, out += 24) {
        const __m256i o = Bytes8(opacity + x);
        __m256i sy = Bytes8(y + x), s1 = Bytes8(c1 + x), s2 = Bytes8(c2 + x);
        const bool allOpaque = _mm256_movemask_epi8(_mm256_cmpeq_epi32(o, opaque)) == -1;
        __m256d aLow = _mm256_set1_pd(1.0), aHigh = aLow;
        if (!allOpaque) {
            const __m256d scale = _mm256_set1_pd(255.0);
            aLow = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(o)), scale);
            aHigh = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(o, 1)), scale);
            sy = Quotient8(aLow, aHigh, sy);
            s1 = Quotient8(aLow, aHigh, s1);
            s2 = Quotient8(aLow, aHigh, s2);
        }
        const __m256i luma = Term8<4>(sy);
        __m256i red = _mm256_add_epi32(luma, Term8<0>(s2));
        __m256i green = _mm256_add_epi32(_mm256_add_epi32(Term8<2>(s2), Term8<3>(s1)), luma);
        __m256i blue = _mm256_add_epi32(Term8<1>(s1), luma);
        if (allOpaque) {
            // a = 1: the sums as they are.
            red = Limit8(red);
            green = Limit8(green);
            blue = Limit8(blue);
        } else {
            red = Product8(aLow, aHigh, red);
            green = Product8(aLow, aHigh, green);
            blue = Product8(aLow, aHigh, blue);
        }
        const __m256i rgb = _mm256_shuffle_epi8(
            _mm256_or_si256(red, _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(blue, 16))), pack);
        // Pixels 0..3 as 12 bytes, then 4..7 as 12 more, nothing past the 24.
        const __m128i high = _mm256_extracti128_si256(rgb, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(rgb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
        const int32_t last = _mm_extract_epi32(high, 2);
        std::memcpy(out + 20, &last, 4);
    }
    return x;
}

}  // namespace
#pragma GCC pop_options
#endif

// Opacity 0 and 255 need no case of their own: a = 0 makes every product 0,
// and a = 1 divides each sample to itself and multiplies each sum to itself,
// exactly, which is what the pixel conversion's own cases give.
namespace {

void OpacityRow(const uint8_t* __restrict y, const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                const uint8_t* __restrict opacity, const int16_t* const t[5], bool standard, uint8_t* __restrict out,
                uint32_t count)
{
    const OpacityQuotients& q = Quotients();
    const int16_t* __restrict t0 = t[0];
    const int16_t* __restrict t1 = t[1];
    const int16_t* __restrict t2 = t[2];
    const int16_t* __restrict t3 = t[3];
    const int16_t* __restrict t4 = t[4];
    // The quotient and product rows of the last opacity seen (neighbours
    // mostly share one), fetched again when it changes.
    uint32_t x = 0;
#if defined(FPX_JPEG_AVX2)
    if (standard && JpegAvx2Active()) {
        x = PhotoYccOpacityRunAvx2(y, c1, c2, opacity, out, count);
        out += 3 * static_cast<size_t>(x);
    }
#else
    (void)standard;
#endif
    uint32_t last = 256;
    const uint8_t* quotient = nullptr;
    const uint8_t* products = nullptr;
    for (; x < count; x++, out += 3) {
        const uint32_t o = opacity[x];
        if (o == 255) {
            // a = 1: the samples and sums as they are.
            const int32_t luma = t4[y[x]];
            out[0] = LimitChannel(static_cast<int16_t>(luma + t0[c2[x]]));
            out[1] = LimitChannel(static_cast<int16_t>(t2[c2[x]] + t3[c1[x]] + luma));
            out[2] = LimitChannel(static_cast<int16_t>(t1[c1[x]] + luma));
            continue;
        }
        if (o != last) {
            quotient = q.quotient[o];
            // Null while another thread makes the row: the products themselves.
            products = ProductRow(o);
            last = products ? o : 256;
        }
        const int32_t luma = t4[quotient[y[x]]];
        const int32_t chroma1 = quotient[c1[x]], chroma2 = quotient[c2[x]];
        const int32_t red = luma + t0[chroma2], green = t2[chroma2] + t3[chroma1] + luma, blue = t1[chroma1] + luma;
        if (products && InProducts(red) && InProducts(green) && InProducts(blue)) {
            out[0] = products[red + kSumBias];
            out[1] = products[green + kSumBias];
            out[2] = products[blue + kSumBias];
        } else {
            const double a = q.alpha[o];
            out[0] = Product(a, red);
            out[1] = Product(a, green);
            out[2] = Product(a, blue);
        }
    }
}

bool StandardTables(const int16_t* const t[5])
{
    return StandardPhotoYccTables(t[0], t[1], t[2], t[3], t[4]);
}

}  // namespace

void PhotoYccOpacityRow(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, const uint8_t* opacity,
                        const int16_t* const t[5], uint8_t* out, uint32_t count)
{
    OpacityRow(y, c1, c2, opacity, t, StandardTables(t), out, count);
}

void EmitMcuRow(uint8_t* const planes[4], uint8_t* out, int32_t mode, uint32_t planeRowLength, uint32_t outRowLength,
                uint32_t width, uint32_t rows, int16_t* const conversionTables[5])
{
    bool standard = false;   // whether the PhotoYCC tables are the terms' (checked once)
    for (uint32_t r = 0; r < rows; r++) {
        size_t planeOffset = static_cast<size_t>(r) * planeRowLength;
        uint8_t* target = out + static_cast<size_t>(r) * outRowLength;
        const uint8_t* p0 = planes[0] + planeOffset;

        if (mode == kOutputGrey) {
            std::memcpy(target, p0, width);
            continue;
        }
        const uint8_t* p1 = planes[1] + planeOffset;
        const uint8_t* p2 = planes[2] + planeOffset;
        if (mode == kOutputInterleaved) {
            InterleavePlanes(p0, p1, p2, target, width);
            continue;
        }
        if (mode == kOutputRgb || mode == kOutputRgbComplement) {
            YCbCrToRgb(p0, p1, p2, target, width, mode == kOutputRgb ? 0 : 0xFF);
            continue;
        }
        if (r == 0)
            standard = StandardTables(conversionTables);
        OpacityRow(p0, p1, p2, planes[3] + planeOffset, conversionTables, standard, target, width);
    }
}

void PlaceStoreRow(uint8_t* planes, const int16_t* store, const ProgressiveGeometry* geometry, uint32_t my)
{
    const ProgressiveGeometry* g = geometry;
    const uint32_t stride = g->hMax * g->mcuX;
    // Transforms two at a time where they can go so (the same samples).
    TransformQueue queue = {};
    for (int32_t c = 0; c < g->componentCount; c++) {
        uint8_t* plane = planes + SampleRowBytes(g) * c;
        const int16_t* part = store + static_cast<size_t>(g->partValues) * c;
        if (g->mode[c] == kPlaceCopy) {
            // Block rows of the MCU row, each block where its column puts it.
            for (int32_t i = 0; i < g->vMax; i++) {
                const int16_t* blocks = part + 64 * (static_cast<size_t>(my) * g->vMax + i) * stride;
                uint8_t* rowStart = plane + static_cast<size_t>(i) * 8 * g->padW;
                for (uint32_t bx = 0; bx < stride; bx++)
                    QueueTransform(&queue, blocks + 64 * static_cast<size_t>(bx),
                                   rowStart + 8 * static_cast<size_t>(bx), g->padW, kPlaceCopy);
            }
            continue;
        }
        // Doubled: the MCU's first v blocks, one under the other.
        int32_t perMcu = g->blocksWide[c] * g->blocksHigh[c];
        size_t block = static_cast<size_t>(my) * g->mcuX * perMcu;
        const size_t step = (g->mode[c] == kPlaceDoubleBoth ? 16 : 8) * static_cast<size_t>(g->padW);
        for (uint32_t mx = 0; mx < g->mcuX; mx++) {
            uint8_t* dest = plane + static_cast<size_t>(mx) * 8 * g->hMax;
            for (int32_t b = 0; b < g->blocksHigh[c]; b++)
                QueueTransform(&queue, part + 64 * (block + b), dest + b * step, g->padW, g->mode[c]);
            block += perMcu;
        }
    }
    FlushTransforms(&queue);
}

void InterleaveRow(const uint8_t* planes, uint8_t* out, const ProgressiveGeometry* geometry)
{
    const ProgressiveGeometry* g = geometry;
    size_t pixels = SampleRowBytes(g);
    InterleavePlanes(planes, planes + pixels, planes + 2 * pixels, out, pixels);
}

void CompactRows(uint8_t* out, const FrameHeader* frame, const ProgressiveGeometry* geometry)
{
    uint32_t padded = geometry->componentCount == 1 ? geometry->padW : 3 * geometry->padW;
    uint32_t length = geometry->outputRow;
    if (padded <= length)
        return;
    // Rows only move towards the start, so each one can move in place.
    for (uint32_t i = 1; i < frame->lines; i++)
        std::memmove(out + static_cast<size_t>(i) * length, out + static_cast<size_t>(i) * padded, length);
}
