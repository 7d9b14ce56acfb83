// The integer inverse DCT (Loeffler-Ligtenberg-Moschytz, 13-bit constants,
// rows then columns, 16-bit storage between the passes), also stored straight
// into sample planes with the level shift and doubling, one or two blocks at a
// time; the range-limit table; dequantisation of progressive stores.
#include "jpeg/jpeg_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// With GCC on x86 (not Windows, whose 32-byte stack alignment GCC does not
// keep) two blocks may go through one AVX2 transform when the processor has it.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__) && !defined(_WIN32)
#define FPX_JPEG_AVX2 1
#include <immintrin.h>
#include <atomic>
#endif

namespace {

constexpr uint32_t kFix0298631336 = 2446;
constexpr uint32_t kFix0390180644 = 3196;
constexpr uint32_t kFix0541196100 = 4433;
constexpr uint32_t kFix0765366865 = 6270;
constexpr uint32_t kFix0899976223 = 7373;
constexpr uint32_t kFix1175875602 = 9633;
constexpr uint32_t kFix1501321110 = 12299;
constexpr uint32_t kFix1847759065 = 15137;
constexpr uint32_t kFix1961570560 = 16069;
constexpr uint32_t kFix2053119869 = 16819;
constexpr uint32_t kFix2562915447 = 20995;
constexpr uint32_t kFix3072711026 = 25172;

// Eight 8-point transforms side by side: input k of transform `lane` is
// in[8 k + lane], its output k goes to out[8 k + lane] as (y + round) >> shift
// kept in 16 bits. For 16-bit inputs every output sum stays below 2^31 in
// magnitude (at most 61214 x 32768 + round), so sums taken modulo 2^32 give
// the exact value; the lane loop is written for the compiler to vectorise.
inline void TransformLanes(const int16_t* in, int16_t* out, uint32_t round, int32_t shift)
{
    for (int32_t lane = 0; lane < 8; lane++) {
        uint32_t x0 = static_cast<uint32_t>(static_cast<int32_t>(in[lane]));
        uint32_t x1 = static_cast<uint32_t>(static_cast<int32_t>(in[8 + lane]));
        uint32_t x2 = static_cast<uint32_t>(static_cast<int32_t>(in[16 + lane]));
        uint32_t x3 = static_cast<uint32_t>(static_cast<int32_t>(in[24 + lane]));
        uint32_t x4 = static_cast<uint32_t>(static_cast<int32_t>(in[32 + lane]));
        uint32_t x5 = static_cast<uint32_t>(static_cast<int32_t>(in[40 + lane]));
        uint32_t x6 = static_cast<uint32_t>(static_cast<int32_t>(in[48 + lane]));
        uint32_t x7 = static_cast<uint32_t>(static_cast<int32_t>(in[56 + lane]));

        // Even part.
        uint32_t z1 = (x2 + x6) * kFix0541196100;
        uint32_t t2 = z1 - x6 * kFix1847759065;
        uint32_t t3 = z1 + x2 * kFix0765366865;
        uint32_t t0 = (x0 + x4) << 13;
        uint32_t t1 = (x0 - x4) << 13;
        uint32_t e10 = t0 + t3 + round, e13 = t0 - t3 + round, e11 = t1 + t2 + round, e12 = t1 - t2 + round;

        // Odd part.
        uint32_t a0 = x7, a1 = x5, a2 = x3, a3 = x1;
        uint32_t s1 = a0 + a3, s2 = a1 + a2, s3 = a0 + a2, s4 = a1 + a3;
        uint32_t z5 = (s3 + s4) * kFix1175875602;
        a0 *= kFix0298631336;
        a1 *= kFix2053119869;
        a2 *= kFix3072711026;
        a3 *= kFix1501321110;
        s1 *= 0u - kFix0899976223;
        s2 *= 0u - kFix2562915447;
        s3 = s3 * (0u - kFix1961570560) + z5;
        s4 = s4 * (0u - kFix0390180644) + z5;
        a0 += s1 + s3;
        a1 += s2 + s4;
        a2 += s2 + s3;
        a3 += s1 + s4;

        out[lane] = static_cast<int16_t>(static_cast<int32_t>(e10 + a3) >> shift);
        out[56 + lane] = static_cast<int16_t>(static_cast<int32_t>(e10 - a3) >> shift);
        out[8 + lane] = static_cast<int16_t>(static_cast<int32_t>(e11 + a2) >> shift);
        out[48 + lane] = static_cast<int16_t>(static_cast<int32_t>(e11 - a2) >> shift);
        out[16 + lane] = static_cast<int16_t>(static_cast<int32_t>(e12 + a1) >> shift);
        out[40 + lane] = static_cast<int16_t>(static_cast<int32_t>(e12 - a1) >> shift);
        out[24 + lane] = static_cast<int16_t>(static_cast<int32_t>(e13 + a0) >> shift);
        out[32 + lane] = static_cast<int16_t>(static_cast<int32_t>(e13 - a0) >> shift);
    }
}

inline void Transpose(const int16_t* in, int16_t* out)
{
    for (int32_t r = 0; r < 8; r++)
        for (int32_t c = 0; c < 8; c++)
            out[8 * c + r] = in[8 * r + c];
}

constexpr uint8_t RangeEntry(int32_t i)
{
    return i < 1024 ? 0 : (i < 1280 ? static_cast<uint8_t>(i - 1024) : 255);
}

}  // namespace

// 1,024 zeros, the identity 0..255, 128 entries of 255; indexed by v + 1152.
const uint8_t kRangeLimit[1408] = {
#define R8(i) RangeEntry(i), RangeEntry(i + 1), RangeEntry(i + 2), RangeEntry(i + 3), RangeEntry(i + 4), \
              RangeEntry(i + 5), RangeEntry(i + 6), RangeEntry(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),   R64(64),  R64(128),  R64(192),  R64(256),  R64(320),  R64(384),  R64(448),
    R64(512), R64(576), R64(640),  R64(704),  R64(768),  R64(832),  R64(896),  R64(960),
    R64(1024), R64(1088), R64(1152), R64(1216), R64(1280), R64(1344),
#undef R64
#undef R8
};

void InverseDctPortable(int16_t* block)
{
    // Rows (a row of zero AC values gives its DC times 4 everywhere, which the
    // transform yields too), then columns.
    alignas(16) int16_t rows[64];
    alignas(16) int16_t turned[64];
    Transpose(block, rows);
    TransformLanes(rows, turned, 1024, 11);
    Transpose(turned, rows);
    TransformLanes(rows, block, 131072, 18);
}

namespace {

// The level shift and clamp of RangeLimit for any 16-bit value.
inline uint8_t LevelShift(int32_t v)
{
    v += 128;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Eight rows of eight samples stored at dest in the placement mode.
inline void StoreSamples(const uint8_t samples[64], uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    for (int32_t r = 0; r < 8; r++) {
        const uint8_t* source = samples + 8 * r;
        if (mode == kPlaceCopy) {
            uint8_t* row = dest + static_cast<size_t>(r) * rowLength;
            for (int32_t i = 0; i < 8; i++)
                row[i] = source[i];
            continue;
        }
        const int32_t repeat = mode == kPlaceDoubleBoth ? 2 : 1;
        for (int32_t k = 0; k < repeat; k++) {
            uint8_t* row = dest + static_cast<size_t>(repeat * r + k) * rowLength;
            for (int32_t i = 0; i < 8; i++)
                row[2 * i] = row[2 * i + 1] = source[i];
        }
    }
}

}  // namespace

uint8_t DcOnlySample(int16_t dc)
{
    // Rows: row 0 gives (dc * 8192 + 1024) >> 11 = 4 dc everywhere, kept in
    // 16 bits; the other rows give 0. Columns: (w * 8192 + 131072) >> 18,
    // which is (w + 16) >> 5 and lies within -1024..1024.
    int32_t w = static_cast<int16_t>(dc * 4);
    return LevelShift((w + 16) >> 5);
}

void InverseDctPlacePortable(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    alignas(16) int16_t values[64];
    uint8_t samples[64];
    bool acZero = true;
    for (int32_t k = 1; k < 64; k++)
        acZero = acZero && block[k] == 0;
    if (acZero) {
        uint8_t s = DcOnlySample(block[0]);
        for (int32_t k = 0; k < 64; k++)
            samples[k] = s;
    } else {
        for (int32_t k = 0; k < 64; k++)
            values[k] = block[k];
        InverseDctPortable(values);
        for (int32_t k = 0; k < 64; k++)
            samples[k] = LevelShift(values[k]);
    }
    StoreSamples(samples, dest, rowLength, mode);
}

#if defined(__SSE2__)
namespace {

// 8 x 8 transpose of 16-bit values held one row per register.
inline void Transpose8(__m128i r[8])
{
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i Pair(int16_t a, int16_t b)
{
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// (v >> shift) kept in 16 bits for the eight 32-bit sums of lo and hi. A
// shift of 11 needs the truncation (a plain pack would saturate): bits 11 to
// 26 of v, sign-extended from bit 26, are what shifting left by 5 and then
// right by 16 leaves. After a shift of 18 every value of a 32-bit sum fits 16
// bits, so the saturating pack keeps it as it is.
template <int kShift>
inline __m128i Narrow(__m128i lo, __m128i hi)
{
    static_assert(kShift == 11 || kShift == 18, "the two passes' shifts");
    if constexpr (kShift == 11) {
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 5), 16);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 5), 16);
    } else {
        lo = _mm_srai_epi32(lo, 18);
        hi = _mm_srai_epi32(hi, 18);
    }
    return _mm_packs_epi32(lo, hi);
}

// The transform of TransformLanes with each product sum written out per input
// pair, eight lanes of 16-bit inputs per register: the same sums modulo 2^32.
template <int kShift>
inline void TransformRegisters(__m128i x[8], int32_t round)
{
    const __m128i r = _mm_set1_epi32(round);
    __m128i p04l = _mm_unpacklo_epi16(x[0], x[4]), p04h = _mm_unpackhi_epi16(x[0], x[4]);
    __m128i p26l = _mm_unpacklo_epi16(x[2], x[6]), p26h = _mm_unpackhi_epi16(x[2], x[6]);
    __m128i p13l = _mm_unpacklo_epi16(x[1], x[3]), p13h = _mm_unpackhi_epi16(x[1], x[3]);
    __m128i p57l = _mm_unpacklo_epi16(x[5], x[7]), p57h = _mm_unpackhi_epi16(x[5], x[7]);

    const __m128i cT0 = Pair(8192, 8192), cT1 = Pair(8192, -8192);
    const __m128i cT2 = Pair(4433, -10704), cT3 = Pair(10703, 4433);
    __m128i t0l = _mm_add_epi32(_mm_madd_epi16(p04l, cT0), r), t0h = _mm_add_epi32(_mm_madd_epi16(p04h, cT0), r);
    __m128i t1l = _mm_add_epi32(_mm_madd_epi16(p04l, cT1), r), t1h = _mm_add_epi32(_mm_madd_epi16(p04h, cT1), r);
    __m128i t2l = _mm_madd_epi16(p26l, cT2), t2h = _mm_madd_epi16(p26h, cT2);
    __m128i t3l = _mm_madd_epi16(p26l, cT3), t3h = _mm_madd_epi16(p26h, cT3);
    __m128i e10l = _mm_add_epi32(t0l, t3l), e10h = _mm_add_epi32(t0h, t3h);
    __m128i e13l = _mm_sub_epi32(t0l, t3l), e13h = _mm_sub_epi32(t0h, t3h);
    __m128i e11l = _mm_add_epi32(t1l, t2l), e11h = _mm_add_epi32(t1h, t2h);
    __m128i e12l = _mm_sub_epi32(t1l, t2l), e12h = _mm_sub_epi32(t1h, t2h);

    const __m128i cA0a = Pair(2260, -6436), cA0b = Pair(9633, -11363);
    const __m128i cA1a = Pair(6437, -11362), cA1b = Pair(2261, 9633);
    const __m128i cA2a = Pair(9633, -2259), cA2b = Pair(-11362, -6436);
    const __m128i cA3a = Pair(11363, 9633), cA3b = Pair(6437, 2260);
    __m128i a0l = _mm_add_epi32(_mm_madd_epi16(p13l, cA0a), _mm_madd_epi16(p57l, cA0b));
    __m128i a0h = _mm_add_epi32(_mm_madd_epi16(p13h, cA0a), _mm_madd_epi16(p57h, cA0b));
    __m128i a1l = _mm_add_epi32(_mm_madd_epi16(p13l, cA1a), _mm_madd_epi16(p57l, cA1b));
    __m128i a1h = _mm_add_epi32(_mm_madd_epi16(p13h, cA1a), _mm_madd_epi16(p57h, cA1b));
    __m128i a2l = _mm_add_epi32(_mm_madd_epi16(p13l, cA2a), _mm_madd_epi16(p57l, cA2b));
    __m128i a2h = _mm_add_epi32(_mm_madd_epi16(p13h, cA2a), _mm_madd_epi16(p57h, cA2b));
    __m128i a3l = _mm_add_epi32(_mm_madd_epi16(p13l, cA3a), _mm_madd_epi16(p57l, cA3b));
    __m128i a3h = _mm_add_epi32(_mm_madd_epi16(p13h, cA3a), _mm_madd_epi16(p57h, cA3b));

    x[0] = Narrow<kShift>(_mm_add_epi32(e10l, a3l), _mm_add_epi32(e10h, a3h));
    x[7] = Narrow<kShift>(_mm_sub_epi32(e10l, a3l), _mm_sub_epi32(e10h, a3h));
    x[1] = Narrow<kShift>(_mm_add_epi32(e11l, a2l), _mm_add_epi32(e11h, a2h));
    x[6] = Narrow<kShift>(_mm_sub_epi32(e11l, a2l), _mm_sub_epi32(e11h, a2h));
    x[2] = Narrow<kShift>(_mm_add_epi32(e12l, a1l), _mm_add_epi32(e12h, a1h));
    x[5] = Narrow<kShift>(_mm_sub_epi32(e12l, a1l), _mm_sub_epi32(e12h, a1h));
    x[3] = Narrow<kShift>(_mm_add_epi32(e13l, a0l), _mm_add_epi32(e13h, a0h));
    x[4] = Narrow<kShift>(_mm_sub_epi32(e13l, a0l), _mm_sub_epi32(e13h, a0h));
}

}  // namespace

void InverseDct(int16_t* block)
{
    __m128i x[8];
    for (int32_t i = 0; i < 8; i++)
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    Transpose8(x);
    TransformRegisters<11>(x, 1024);
    Transpose8(x);
    TransformRegisters<18>(x, 131072);
    for (int32_t i = 0; i < 8; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), x[i]);
}

namespace {

// Eight rows of samples, two rows per register (row 2 i in the low eight
// bytes of rows[i], row 2 i + 1 in the high ones), stored in the placement
// mode: as they are, each byte twice across, or twice across and down.
inline void StoreRows(const __m128i rows[4], uint8_t* dest, size_t rowLength, int32_t mode)
{
    if (mode == kPlaceCopy) {
        for (int32_t i = 0; i < 4; i++) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + 2 * i * rowLength), rows[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + (2 * i + 1) * rowLength),
                             _mm_unpackhi_epi64(rows[i], rows[i]));
        }
    } else if (mode == kPlaceDoubleWidth) {
        for (int32_t i = 0; i < 4; i++) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i * rowLength), _mm_unpacklo_epi8(rows[i], rows[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + (2 * i + 1) * rowLength),
                             _mm_unpackhi_epi8(rows[i], rows[i]));
        }
    } else {
        for (int32_t i = 0; i < 4; i++) {
            __m128i top = _mm_unpacklo_epi8(rows[i], rows[i]), bottom = _mm_unpackhi_epi8(rows[i], rows[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 4 * i * rowLength), top);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + (4 * i + 1) * rowLength), top);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + (4 * i + 2) * rowLength), bottom);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + (4 * i + 3) * rowLength), bottom);
        }
    }
}

}  // namespace

namespace {

// No AC value in the block: every sample is the DC's.
inline bool AcZero(const int16_t* block)
{
    __m128i ac = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                               _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    for (int32_t i = 1; i < 8; i++)
        ac = _mm_or_si128(ac, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF;
}

inline void PlaceDcOnly(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    __m128i rows[4];
    rows[0] = rows[1] = rows[2] = rows[3] = _mm_set1_epi8(static_cast<char>(DcOnlySample(block[0])));
    StoreRows(rows, dest, rowLength, mode);
}

// The whole transform, whatever the block holds.
void PlaceTransform(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    __m128i x[8];
    __m128i rows[4];
    for (int32_t i = 0; i < 8; i++)
        x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    Transpose8(x);
    TransformRegisters<11>(x, 1024);
    Transpose8(x);
    // The level shift rides on the rounding: 128 << 18 added before the shift
    // adds 128 after it, and the sums stay below 2^31 in magnitude (at most
    // 61214 x 32768 + 131072 + 2^25). The pack limits the words to 0..255.
    TransformRegisters<18>(x, 131072 + (128 << 18));
    for (int32_t i = 0; i < 4; i++)
        rows[i] = _mm_packus_epi16(x[2 * i], x[2 * i + 1]);
    StoreRows(rows, dest, rowLength, mode);
}

}  // namespace

void InverseDctPlace(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    // Blocks without AC values are common.
    if (AcZero(block))
        PlaceDcOnly(block, dest, rowLength, mode);
    else
        PlaceTransform(block, dest, rowLength, mode);
}

#if defined(FPX_JPEG_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {

// The SSE2 steps above on 256-bit registers: every instruction works on the
// two 128-bit lanes alone, so two blocks go through side by side, each as
// the 128-bit form would take it.
// 8 x 8 transpose of 16-bit values held one row per register.
inline void Transpose8Wide(__m256i r[8])
{
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

inline __m256i PairWide(int16_t a, int16_t b)
{
    return _mm256_set1_epi32(
        static_cast<int32_t>(static_cast<uint16_t>(a) | static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// (v >> shift) kept in 16 bits for the eight 32-bit sums of lo and hi. A
// shift of 11 needs the truncation (a plain pack would saturate): bits 11 to
// 26 of v, sign-extended from bit 26, are what shifting left by 5 and then
// right by 16 leaves. After a shift of 18 every value of a 32-bit sum fits 16
// bits, so the saturating pack keeps it as it is.
template <int kShift>
inline __m256i NarrowWide(__m256i lo, __m256i hi)
{
    static_assert(kShift == 11 || kShift == 18, "the two passes' shifts");
    if constexpr (kShift == 11) {
        lo = _mm256_srai_epi32(_mm256_slli_epi32(lo, 5), 16);
        hi = _mm256_srai_epi32(_mm256_slli_epi32(hi, 5), 16);
    } else {
        lo = _mm256_srai_epi32(lo, 18);
        hi = _mm256_srai_epi32(hi, 18);
    }
    return _mm256_packs_epi32(lo, hi);
}

// The transform of TransformLanes with each product sum written out per input
// pair, eight lanes of 16-bit inputs per register: the same sums modulo 2^32.
template <int kShift>
inline void TransformRegistersWide(__m256i x[8], int32_t round)
{
    const __m256i r = _mm256_set1_epi32(round);
    __m256i p04l = _mm256_unpacklo_epi16(x[0], x[4]), p04h = _mm256_unpackhi_epi16(x[0], x[4]);
    __m256i p26l = _mm256_unpacklo_epi16(x[2], x[6]), p26h = _mm256_unpackhi_epi16(x[2], x[6]);
    __m256i p13l = _mm256_unpacklo_epi16(x[1], x[3]), p13h = _mm256_unpackhi_epi16(x[1], x[3]);
    __m256i p57l = _mm256_unpacklo_epi16(x[5], x[7]), p57h = _mm256_unpackhi_epi16(x[5], x[7]);

    const __m256i cT0 = PairWide(8192, 8192), cT1 = PairWide(8192, -8192);
    const __m256i cT2 = PairWide(4433, -10704), cT3 = PairWide(10703, 4433);
    __m256i t0l = _mm256_add_epi32(_mm256_madd_epi16(p04l, cT0), r), t0h = _mm256_add_epi32(_mm256_madd_epi16(p04h, cT0), r);
    __m256i t1l = _mm256_add_epi32(_mm256_madd_epi16(p04l, cT1), r), t1h = _mm256_add_epi32(_mm256_madd_epi16(p04h, cT1), r);
    __m256i t2l = _mm256_madd_epi16(p26l, cT2), t2h = _mm256_madd_epi16(p26h, cT2);
    __m256i t3l = _mm256_madd_epi16(p26l, cT3), t3h = _mm256_madd_epi16(p26h, cT3);
    __m256i e10l = _mm256_add_epi32(t0l, t3l), e10h = _mm256_add_epi32(t0h, t3h);
    __m256i e13l = _mm256_sub_epi32(t0l, t3l), e13h = _mm256_sub_epi32(t0h, t3h);
    __m256i e11l = _mm256_add_epi32(t1l, t2l), e11h = _mm256_add_epi32(t1h, t2h);
    __m256i e12l = _mm256_sub_epi32(t1l, t2l), e12h = _mm256_sub_epi32(t1h, t2h);

    const __m256i cA0a = PairWide(2260, -6436), cA0b = PairWide(9633, -11363);
    const __m256i cA1a = PairWide(6437, -11362), cA1b = PairWide(2261, 9633);
    const __m256i cA2a = PairWide(9633, -2259), cA2b = PairWide(-11362, -6436);
    const __m256i cA3a = PairWide(11363, 9633), cA3b = PairWide(6437, 2260);
    __m256i a0l = _mm256_add_epi32(_mm256_madd_epi16(p13l, cA0a), _mm256_madd_epi16(p57l, cA0b));
    __m256i a0h = _mm256_add_epi32(_mm256_madd_epi16(p13h, cA0a), _mm256_madd_epi16(p57h, cA0b));
    __m256i a1l = _mm256_add_epi32(_mm256_madd_epi16(p13l, cA1a), _mm256_madd_epi16(p57l, cA1b));
    __m256i a1h = _mm256_add_epi32(_mm256_madd_epi16(p13h, cA1a), _mm256_madd_epi16(p57h, cA1b));
    __m256i a2l = _mm256_add_epi32(_mm256_madd_epi16(p13l, cA2a), _mm256_madd_epi16(p57l, cA2b));
    __m256i a2h = _mm256_add_epi32(_mm256_madd_epi16(p13h, cA2a), _mm256_madd_epi16(p57h, cA2b));
    __m256i a3l = _mm256_add_epi32(_mm256_madd_epi16(p13l, cA3a), _mm256_madd_epi16(p57l, cA3b));
    __m256i a3h = _mm256_add_epi32(_mm256_madd_epi16(p13h, cA3a), _mm256_madd_epi16(p57h, cA3b));

    x[0] = NarrowWide<kShift>(_mm256_add_epi32(e10l, a3l), _mm256_add_epi32(e10h, a3h));
    x[7] = NarrowWide<kShift>(_mm256_sub_epi32(e10l, a3l), _mm256_sub_epi32(e10h, a3h));
    x[1] = NarrowWide<kShift>(_mm256_add_epi32(e11l, a2l), _mm256_add_epi32(e11h, a2h));
    x[6] = NarrowWide<kShift>(_mm256_sub_epi32(e11l, a2l), _mm256_sub_epi32(e11h, a2h));
    x[2] = NarrowWide<kShift>(_mm256_add_epi32(e12l, a1l), _mm256_add_epi32(e12h, a1h));
    x[5] = NarrowWide<kShift>(_mm256_sub_epi32(e12l, a1l), _mm256_sub_epi32(e12h, a1h));
    x[3] = NarrowWide<kShift>(_mm256_add_epi32(e13l, a0l), _mm256_add_epi32(e13h, a0h));
    x[4] = NarrowWide<kShift>(_mm256_sub_epi32(e13l, a0l), _mm256_sub_epi32(e13h, a0h));
}

}  // namespace

void InverseDctPlaceTwoAvx2(const int16_t* a, uint8_t* destA, uint32_t rowA, int32_t modeA, const int16_t* b,
                            uint8_t* destB, uint32_t rowB, int32_t modeB)
{
    __m256i x[8];
    __m128i rowsA[4], rowsB[4];
    for (int32_t i = 0; i < 8; i++)
        x[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
    Transpose8Wide(x);
    TransformRegistersWide<11>(x, 1024);
    Transpose8Wide(x);
    TransformRegistersWide<18>(x, 131072 + (128 << 18));
    for (int32_t i = 0; i < 4; i++) {
        __m256i rows = _mm256_packus_epi16(x[2 * i], x[2 * i + 1]);
        rowsA[i] = _mm256_castsi256_si128(rows);
        rowsB[i] = _mm256_extracti128_si256(rows, 1);
    }
    StoreRows(rowsA, destA, rowA, modeA);
    StoreRows(rowsB, destB, rowB, modeB);
}
#pragma GCC pop_options

namespace {

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

std::atomic<int32_t> gUseAvx2{ProcessorHasAvx2() ? 1 : 0};

}  // namespace
#endif

void QueueTransform(TransformQueue* queue, const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    if (AcZero(block)) {
        PlaceDcOnly(block, dest, rowLength, mode);
        return;
    }
    if (!queue->block) {
        *queue = TransformQueue{block, dest, rowLength, mode};
        return;
    }
#if defined(FPX_JPEG_AVX2)
    if (gUseAvx2.load(std::memory_order_relaxed)) {
        InverseDctPlaceTwoAvx2(queue->block, queue->dest, queue->rowLength, queue->mode, block, dest, rowLength, mode);
        queue->block = nullptr;
        return;
    }
#endif
    PlaceTransform(queue->block, queue->dest, queue->rowLength, queue->mode);
    PlaceTransform(block, dest, rowLength, mode);
    queue->block = nullptr;
}

void FlushTransforms(TransformQueue* queue)
{
    if (queue->block)
        PlaceTransform(queue->block, queue->dest, queue->rowLength, queue->mode);
    queue->block = nullptr;
}

int32_t JpegAvx2Active()
{
#if defined(FPX_JPEG_AVX2)
    return gUseAvx2.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

int32_t UseJpegAvx2(int32_t use)
{
#if defined(FPX_JPEG_AVX2)
    return gUseAvx2.exchange(use && ProcessorHasAvx2() ? 1 : 0, std::memory_order_relaxed);
#else
    (void)use;
    return 0;
#endif
}

void InverseDctPlaceTwo(const int16_t* a, uint8_t* destA, uint32_t rowA, int32_t modeA, const int16_t* b,
                        uint8_t* destB, uint32_t rowB, int32_t modeB)
{
#if defined(FPX_JPEG_AVX2)
    if (gUseAvx2.load(std::memory_order_relaxed) && !AcZero(a) && !AcZero(b)) {
        InverseDctPlaceTwoAvx2(a, destA, rowA, modeA, b, destB, rowB, modeB);
        return;
    }
#endif
    InverseDctPlace(a, destA, rowA, modeA);
    InverseDctPlace(b, destB, rowB, modeB);
}
#else
void InverseDct(int16_t* block)
{
    InverseDctPortable(block);
}

void InverseDctPlace(const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    InverseDctPlacePortable(block, dest, rowLength, mode);
}

int32_t UseJpegAvx2(int32_t)
{
    return 0;
}

int32_t JpegAvx2Active()
{
    return 0;
}

void QueueTransform(TransformQueue* queue, const int16_t* block, uint8_t* dest, uint32_t rowLength, int32_t mode)
{
    (void)queue;
    InverseDctPlacePortable(block, dest, rowLength, mode);
}

void FlushTransforms(TransformQueue* queue)
{
    queue->block = nullptr;
}

void InverseDctPlaceTwo(const int16_t* a, uint8_t* destA, uint32_t rowA, int32_t modeA, const int16_t* b,
                        uint8_t* destB, uint32_t rowB, int32_t modeB)
{
    InverseDctPlacePortable(a, destA, rowA, modeA);
    InverseDctPlacePortable(b, destB, rowB, modeB);
}
#endif

int32_t DequantiseStore(int16_t* store, const JpegTables* tables, const FrameHeader* frame,
                        const ProgressiveGeometry* geometry)
{
    for (int32_t c = 0; c < geometry->componentCount; c++) {
        const QuantTable* quant =
            static_cast<const QuantTable*>(tables->slots[kQuantSlot + frame->components[c].quantDestination]);
        int16_t* part = store + static_cast<size_t>(geometry->partValues) * c;
        uint32_t blocks = UsedBlocks(geometry, c);
        uint16_t natural[64];

        if (!quant)
            return FPX_FAIL(kJpegMalformed);
        // The table in natural order, so a block is multiplied straight through
        // (the low 16 bits of each product, as before).
        for (int32_t k = 0; k < 64; k++)
            natural[kNaturalOrder[k]] = quant->values[k];
        for (uint32_t b = 0; b < blocks; b++) {
            int16_t* block = part + 64 * static_cast<size_t>(b);
            for (int32_t k = 0; k < 64; k++)
                block[k] = static_cast<int16_t>(block[k] * static_cast<int32_t>(natural[k]));
        }
    }
    return kJpegOk;
}
