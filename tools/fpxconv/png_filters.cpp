// PNG's row filters and the choice among them, portable and with SSE2.
#include "png_filters.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int Paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

inline uint32_t Cost(uint8_t v) { return v < 128 ? v : 256u - v; }

struct Costs {
    uint64_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
};

// The four filtered versions of a row of n bytes, one after the other in scratch.
struct Candidates {
    Candidates(uint8_t* scratch, size_t n)
        : sub(scratch), up(scratch + n), avg(scratch + 2 * n), paeth(scratch + 3 * n)
    {
    }
    uint8_t *sub, *up, *avg, *paeth;
};

// Bytes from..to of the four filtered versions, their costs added to costs.
void FilterBytes(const uint8_t* row, const uint8_t* prev, size_t from, size_t to, int bpp, const Candidates& v,
                 Costs* costs)
{
    uint8_t *sub = v.sub, *up = v.up, *avg = v.avg, *paeth = v.paeth;
    for (size_t i = from; i < to; ++i) {
        int a = i >= (size_t)bpp ? row[i - bpp] : 0;
        int b = prev[i];
        int c = i >= (size_t)bpp ? prev[i - bpp] : 0;
        uint8_t x = row[i];
        sub[i] = (uint8_t)(x - a);
        up[i] = (uint8_t)(x - b);
        avg[i] = (uint8_t)(x - ((a + b) >> 1));
        paeth[i] = (uint8_t)(x - Paeth(a, b, c));
        costs->none += Cost(x);
        costs->sub += Cost(sub[i]);
        costs->up += Cost(up[i]);
        costs->avg += Cost(avg[i]);
        costs->paeth += Cost(paeth[i]);
    }
}

// The filter with the smallest cost (the first of equals, in filter order)
// into out.
void Choose(const uint8_t* row, size_t n, const Candidates& v, const Costs& costs, uint8_t* out)
{
    uint64_t best = costs.none;
    int type = 0;
    const uint8_t* chosen = row;
    if (costs.sub < best) best = costs.sub, type = 1, chosen = v.sub;
    if (costs.up < best) best = costs.up, type = 2, chosen = v.up;
    if (costs.avg < best) best = costs.avg, type = 3, chosen = v.avg;
    if (costs.paeth < best) best = costs.paeth, type = 4, chosen = v.paeth;
    out[0] = (uint8_t)type;
    std::memcpy(out + 1, chosen, n);
}

#if defined(__SSE2__)
// Sum of the sixteen bytes of v taken as signed values, made positive.
inline __m128i CostOf(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline uint64_t Total(__m128i sums)
{
    return (uint64_t)_mm_cvtsi128_si32(sums) + (uint64_t)_mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

inline __m128i Abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The Paeth predictor of eight bytes held as 16-bit lanes.
inline __m128i Predict8(__m128i a, __m128i b, __m128i c)
{
    __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}
#endif

}  // namespace

void FilterRowPortable(const uint8_t* row, const uint8_t* prev, size_t n, int bpp, bool adaptive, uint8_t* out,
                       uint8_t* scratch)
{
    if (!adaptive) {
        out[0] = 0;
        std::memcpy(out + 1, row, n);
        return;
    }
    Candidates v(scratch, n);
    Costs costs;
    FilterBytes(row, prev, 0, n, bpp, v, &costs);
    Choose(row, n, v, costs, out);
}

void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, int bpp, bool adaptive, uint8_t* out,
               uint8_t* scratch)
{
#if defined(__SSE2__)
    if (!adaptive || n < (size_t)bpp + 16) {
        FilterRowPortable(row, prev, n, bpp, adaptive, out, scratch);
        return;
    }
    Candidates v(scratch, n);
    Costs costs;
    // The first pixel has no left neighbour: bytes before it count as zero.
    FilterBytes(row, prev, 0, (size_t)bpp, bpp, v, &costs);
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i cNone = zero, cSub = zero, cUp = zero, cAvg = zero, cPaeth = zero;
    size_t i = (size_t)bpp;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
        __m128i vSub = _mm_sub_epi8(x, a), vUp = _mm_sub_epi8(x, b);
        // floor((a + b) / 2): the rounded-up average less the lost low bit.
        __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        __m128i vAvg = _mm_sub_epi8(x, mean);
        __m128i lo = Predict8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        __m128i hi = Predict8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        __m128i vPaeth = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v.sub + i), vSub);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v.up + i), vUp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v.avg + i), vAvg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v.paeth + i), vPaeth);
        cNone = _mm_add_epi64(cNone, CostOf(x));
        cSub = _mm_add_epi64(cSub, CostOf(vSub));
        cUp = _mm_add_epi64(cUp, CostOf(vUp));
        cAvg = _mm_add_epi64(cAvg, CostOf(vAvg));
        cPaeth = _mm_add_epi64(cPaeth, CostOf(vPaeth));
    }
    costs.none += Total(cNone);
    costs.sub += Total(cSub);
    costs.up += Total(cUp);
    costs.avg += Total(cAvg);
    costs.paeth += Total(cPaeth);
    FilterBytes(row, prev, i, n, bpp, v, &costs);
    Choose(row, n, v, costs, out);
#else
    FilterRowPortable(row, prev, n, bpp, adaptive, out, scratch);
#endif
}
