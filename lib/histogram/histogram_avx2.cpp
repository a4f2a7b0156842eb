// The histogram pass's AVX2 kernel.
#include <immintrin.h>

#include <cstring>

#include "cells_avx2.h"
#include "histogram.h"

// Sixteen cells at a time; a run of sixteen pixels of one cell, common in
// flat pictures, is one addition.
__attribute__((target("avx2"))) void HistCountRowAvx2(const uint8_t *row, int32_t width,
                                                       uint32_t *counts)
{
    int32_t i = 0;
    // 16 pixels read 52 bytes: the last sixteen of a row, with fewer than
    // two pixels after them, are read from a copy.
    alignas(16) uint8_t last[64] = {};
    for (; i + 16 <= width; i += 16, row += 48) {
        const uint8_t *p = row;
        if (i + 18 > width) {
            std::memcpy(last, row, 48);
            p = last;
        }
        const __m256i a = CellsOfPixels8(LoadPixels8(p));
        const __m256i b = CellsOfPixels8(LoadPixels8(p + 24));
        if (SameCell16(a, b)) {
            counts[_mm256_cvtsi256_si32(a)] += 16;
            continue;
        }
        // The sixteen cells (each below 2^15) as 16-bit words, four to a
        // 64-bit register (the AVX2 kernels are built for x86-64 only): four
        // moves out of the vector unit instead of sixteen, which set the
        // pace otherwise. The order of the increments does not matter.
        const __m256i words = _mm256_packus_epi32(a, b);
        const __m128i low = _mm256_castsi256_si128(words), high = _mm256_extracti128_si256(words, 1);
        const uint64_t w[4] = {uint64_t(_mm_cvtsi128_si64(low)), uint64_t(_mm_extract_epi64(low, 1)),
                               uint64_t(_mm_cvtsi128_si64(high)), uint64_t(_mm_extract_epi64(high, 1))};
        for (int j = 0; j < 4; ++j) {
            ++counts[w[j] & 0xFFFF];
            ++counts[(w[j] >> 16) & 0xFFFF];
            ++counts[(w[j] >> 32) & 0xFFFF];
            ++counts[w[j] >> 48];
        }
    }
    HistCountRow(row, width - i, counts);
}
