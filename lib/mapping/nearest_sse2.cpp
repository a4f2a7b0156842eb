// The palette search's SSE2 kernel. Like every vector search it compares keys
// distance * 256 + index: the smallest key is the smallest distance, and
// among equal distances the lowest index, as in SearchPalette. Distances are
// below 3 * 255^2 < 2^18, so keys fit 26 bits.
#include <emmintrin.h>

#include <cstdint>

#include "nearest.h"

namespace {

// SSE2 has no 32-bit minimum.
__m128i Min32(__m128i a, __m128i b)
{
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

}  // namespace

int16_t SearchPaletteSse2(int16_t red, int16_t green, int16_t blue, const NearestSearch &s)
{
    const __m128i rg = _mm_set1_epi32(int32_t(uint32_t(uint16_t(red)) | uint32_t(green) << 16));
    const __m128i b = _mm_set1_epi32(blue);
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i step = _mm_set1_epi32(4);
    __m128i best = _mm_set1_epi32(INT32_MAX);
    for (int i = 0; i < 256; i += 4) {
        const __m128i d1 = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(s.redGreen + 2 * i)), rg);
        const __m128i d2 = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(s.blueZero + 2 * i)), b);
        const __m128i d = _mm_add_epi32(_mm_madd_epi16(d1, d1), _mm_madd_epi16(d2, d2));
        best = Min32(best, _mm_or_si128(_mm_slli_epi32(d, 8), index));
        index = _mm_add_epi32(index, step);
    }
    best = Min32(best, _mm_shuffle_epi32(best, 0x4E));
    best = Min32(best, _mm_shuffle_epi32(best, 0xB1));
    return int16_t(_mm_cvtsi128_si32(best) & 255);
}
