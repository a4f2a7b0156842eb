// The palette search's AVX2 kernel: a 16-bit search that is exact for all
// but the farthest colours, and the 32-bit search of keys
// distance * 256 + index (as in nearest_sse2.cpp) for those.
#include <immintrin.h>

#include <cstdint>

#include "nearest.h"

namespace {

__attribute__((target("avx2"))) int16_t SearchWide(int16_t red, int16_t green, int16_t blue,
                                                    const NearestSearch &s)
{
    const __m256i rg = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(red)) | uint32_t(green) << 16));
    const __m256i b = _mm256_set1_epi32(blue);
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(8);
    __m256i best = _mm256_set1_epi32(INT32_MAX);
    for (int i = 0; i < 256; i += 8) {
        const __m256i d1 = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.redGreen + 2 * i)), rg);
        const __m256i d2 = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.blueZero + 2 * i)), b);
        const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(d1, d1), _mm256_madd_epi16(d2, d2));
        best = _mm256_min_epi32(best, _mm256_or_si256(_mm256_slli_epi32(d, 8), index));
        index = _mm256_add_epi32(index, step);
    }
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
    return int16_t(_mm_cvtsi128_si32(m) & 255);
}

}  // namespace

// Sixteen entries at a time in 16-bit lanes: a square is at most 255^2,
// which fits, and the sums saturate at 65535. When the smallest sum is
// below 65535 it is exact, and so is every sum that equals it, so the first
// entry with that sum is the answer; otherwise the 32-bit search decides.
__attribute__((target("avx2"))) int16_t SearchPaletteAvx2(int16_t red, int16_t green, int16_t blue,
                                                           const NearestSearch &s)
{
    const __m256i r = _mm256_set1_epi16(red), g = _mm256_set1_epi16(green), b = _mm256_set1_epi16(blue);
    __m256i sums[16];
    __m256i best = _mm256_set1_epi16(-1);
    for (int i = 0; i < 16; ++i) {
        const __m256i dr = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.red + 16 * i)), r);
        const __m256i dg = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.green + 16 * i)), g);
        const __m256i db = _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(s.blue + 16 * i)), b);
        sums[i] = _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dr, dr), _mm256_mullo_epi16(dg, dg)),
                                    _mm256_mullo_epi16(db, db));
        best = _mm256_min_epu16(best, sums[i]);
    }
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    const uint32_t smallest = uint32_t(_mm_cvtsi128_si32(_mm_minpos_epu16(half))) & 0xFFFF;
    if (smallest == 0xFFFF)
        return SearchWide(red, green, blue, s);
    const __m256i target = _mm256_set1_epi16(int16_t(smallest));
    for (int i = 0;; ++i) {
        const uint32_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(sums[i], target)));
        if (hits)
            return int16_t(16 * i + __builtin_ctz(hits) / 2);
    }
}
