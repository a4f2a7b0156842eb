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
    alignas(32) int32_t cells[16];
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
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells), a);
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells + 8), b);
        for (int k = 0; k < 16; ++k)
            ++counts[cells[k]];
    }
    HistCountRow(row, width - i, counts);
}
