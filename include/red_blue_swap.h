// Red and blue swapped in rows of 3-byte pixels, as the picture's bitmaps
// hold them: shared by the render (pixels written in place) and the picture
// recorder (bands copied), which live in different libraries. C++ only.
#ifndef RED_BLUE_SWAP_H
#define RED_BLUE_SWAP_H

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// pixels pixels of red, green, blue in as blue, green, red out. SSE2 takes
// five pixels (15 bytes) a step: each output byte is the input byte two
// before, the same or two after, by its place in the pixel; the sixteenth
// byte stored is wrong and is stored again by the next step or the tail, so
// nothing past the 3 * pixels bytes is touched (a neighbouring tile's pixels
// may be written there at the same time).
inline void SwapRedBlue(uint8_t* out, const uint8_t* in, int32_t pixels)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i fromAfter = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const __m128i same = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i fromBefore = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    for (; (int64_t)3 * x + 16 <= (int64_t)3 * pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * (size_t)x));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), fromAfter),
                                                    _mm_and_si128(v, same)),
                                       _mm_and_si128(_mm_slli_si128(v, 2), fromBefore));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * (size_t)x), r);
    }
#endif
    for (; x < pixels; ++x) {
        out[3 * (size_t)x] = in[3 * (size_t)x + 2];
        out[3 * (size_t)x + 1] = in[3 * (size_t)x + 1];
        out[3 * (size_t)x + 2] = in[3 * (size_t)x];
    }
}

#endif
