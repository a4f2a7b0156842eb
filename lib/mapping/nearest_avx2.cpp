// The palette search's AVX2 kernel: a 16-bit search that is exact for all
// but the farthest colours, and the 32-bit search of keys
// distance * 256 + index (as in nearest_sse2.cpp) for those.
#include <immintrin.h>

#include <cstdint>

#include "nearest_avx2.h"

__attribute__((target("avx2"))) int16_t SearchWideAvx2(int16_t red, int16_t green, int16_t blue,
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
        return SearchWideAvx2(red, green, blue, s);
    const __m256i target = _mm256_set1_epi16(int16_t(smallest));
    for (int i = 0;; ++i) {
        const uint32_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(sums[i], target)));
        if (hits)
            return int16_t(16 * i + __builtin_ctz(hits) / 2);
    }
}

// FillCandidates in 16-bit lanes that saturate at 65535: a saturated bound
// keeps every entry, and a saturated smallest distance is above any bound
// that did not saturate, so the candidates are never too few.
__attribute__((target("avx2"))) int32_t FillCandidatesAvx2(int32_t level, const int16_t lowest[3],
                                                           const CandidateBlock *parent,
                                                           int32_t parentCount, CandidateBlock *out)
{
    const int16_t side = int16_t(256 >> (level + 1));
    const int32_t parentBlocks = (parentCount + 15) / 16;
    const __m256i zero = _mm256_setzero_si256();
    __m256i low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = _mm256_set1_epi16(lowest[a]);
        high[a] = _mm256_set1_epi16(int16_t(lowest[a] + side - 1));
    }
    __m256i nearest[16];
    __m256i bound = _mm256_set1_epi16(-1);
    for (int32_t i = 0; i < parentBlocks; ++i) {
        const uint8_t *planes[3] = {parent[i].red, parent[i].green, parent[i].blue};
        __m256i dmin = zero, dmax = zero;
        for (int a = 0; a < 3; ++a) {
            const __m256i p = Widen16(planes[a]);
            const __m256i below = _mm256_sub_epi16(low[a], p), above = _mm256_sub_epi16(p, high[a]);
            const __m256i closest = _mm256_max_epi16(_mm256_max_epi16(below, above), zero);
            const __m256i farthest = _mm256_max_epi16(_mm256_sub_epi16(p, low[a]), _mm256_sub_epi16(high[a], p));
            dmin = _mm256_adds_epu16(dmin, _mm256_mullo_epi16(closest, closest));
            dmax = _mm256_adds_epu16(dmax, _mm256_mullo_epi16(farthest, farthest));
        }
        nearest[i] = dmin;
        bound = _mm256_min_epu16(bound, dmax);
    }
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(bound), _mm256_extracti128_si256(bound, 1));
    const __m256i limit = _mm256_set1_epi16(int16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF));
    // The kept candidates, eight lanes at a time, into planes of bytes (each
    // with room for the 8 bytes a step writes past its end).
    alignas(16) uint8_t kept[4][256 + 16];
    int32_t n = 0;
    for (int32_t i = 0; i < parentBlocks; ++i) {
        const __m256i in = _mm256_cmpeq_epi16(_mm256_min_epu16(nearest[i], limit), nearest[i]);
        uint32_t bits = uint32_t(_mm_movemask_epi8(
            _mm_packs_epi16(_mm256_castsi256_si128(in), _mm256_extracti128_si256(in, 1))));
        if (i == parentBlocks - 1 && parentCount % 16)
            bits &= (1u << (parentCount % 16)) - 1;  // not the padding
        const uint8_t *planes[4] = {parent[i].red, parent[i].green, parent[i].blue, parent[i].index};
        for (int h = 0; h < 2; ++h) {
            // No jump on whether any is kept: an empty half stores eight
            // zeros that the next half overwrites.
            const uint32_t m = (bits >> (8 * h)) & 255;
            const __m128i shuffle = _mm_cvtsi64_si128(int64_t(Compact.shuffle[m]));
            for (int a = 0; a < 4; ++a) {
                const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(planes[a] + 8 * h));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(kept[a] + n), _mm_shuffle_epi8(v, shuffle));
            }
            n += __builtin_popcount(m);
        }
    }
    // Pad with copies of the last, then copy out block by block, every
    // plane's padding first: a load that overlaps a store just made, but
    // not exactly, waits for that store to complete.
    for (int a = 0; a < 4; ++a)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(kept[a] + n), _mm_set1_epi8(char(kept[a][n - 1])));
    for (int32_t j = 0; j < (n + 15) / 16; ++j) {
        uint8_t *planes[4] = {out[j].red, out[j].green, out[j].blue, out[j].index};
        for (int a = 0; a < 4; ++a)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(planes[a]),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(kept[a] + 16 * j)));
    }
    return n;
}

// The kernel table's pruned search (nearest_avx2.h).
__attribute__((target("avx2"))) int16_t SearchPrunedAvx2(int16_t red, int16_t green, int16_t blue,
                                                          const NearestSearch &s)
{
    return SearchPrunedInline(red, green, blue, s);
}
