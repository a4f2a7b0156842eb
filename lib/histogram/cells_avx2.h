// Histogram cells of eight 24-bit pixels at once, for the AVX2 kernels of
// the two passes over the pixels. Included only by *_avx2.cpp files.
#ifndef MORVELTA_CELLS_AVX2_H
#define MORVELTA_CELLS_AVX2_H

#include <immintrin.h>

#include <cstdint>

// Eight pixels at p spread to 32-bit lanes (blue, green, red, 0): each
// 128-bit half takes four pixels, twelve bytes. Reads 28 bytes: the caller
// keeps at least four bytes of the row after the eighth pixel.
__attribute__((target("avx2"))) inline __m256i LoadPixels8(const uint8_t *p)
{
    const __m256i spread = _mm256_setr_epi8(
        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
        0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
    return _mm256_shuffle_epi8(v, spread);
}

// The cell of each lane of LoadPixels8: the top five bits of each component
// weighed together, 8 * cell = b' + 32 g' + 1024 r' (primes: low bits clear).
__attribute__((target("avx2"))) inline __m256i CellsOfPixels8(__m256i pixels)
{
    __m256i x = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00F8F8F8));
    x = _mm256_maddubs_epi16(x, _mm256_set1_epi32(0x00012001));
    x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x04000001));
    return _mm256_srli_epi32(x, 3);
}

// Whether all sixteen lanes of a and b hold the same cell.
__attribute__((target("avx2"))) inline bool SameCell16(__m256i a, __m256i b)
{
    const __m256i first = _mm256_permutevar8x32_epi32(a, _mm256_setzero_si256());
    const __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi32(a, first), _mm256_cmpeq_epi32(b, first));
    return _mm256_movemask_epi8(eq) == -1;
}

#endif
