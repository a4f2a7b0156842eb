// The pruned search's AVX2 pieces, inline so that the mapping kernels
// (dither_avx2.cpp) search a cell without a call through the kernel table.
// AVX2 builds only.
#ifndef MORVELTA_NEAREST_AVX2_H
#define MORVELTA_NEAREST_AVX2_H

#include <immintrin.h>

#include <cstdint>

#include "nearest.h"

// The 32-bit search over all 256 entries, keys distance * 256 + index: for
// colours far from every candidate of their region (nearest_avx2.cpp).
int16_t SearchWideAvx2(int16_t red, int16_t green, int16_t blue, const NearestSearch &s);
// FillCandidates in 16-bit lanes (nearest_avx2.cpp).
int32_t FillCandidatesAvx2(int32_t level, const int16_t lowest[3], const CandidateBlock *parent,
                           int32_t parentCount, CandidateBlock *out);

// For each 8-bit mask, the byte shuffle that moves the bytes whose bit is set
// to the front, in order, and zeroes the rest: byte n is the position of the
// n-th set bit, each byte after the last 0x80.
struct CompactTable {
    uint64_t shuffle[256];
    constexpr CompactTable() : shuffle()
    {
        for (int m = 0; m < 256; ++m) {
            uint64_t s = 0;
            int n = 0;
            for (int b = 0; b < 8; ++b)
                if (m & (1 << b))
                    s |= uint64_t(b) << (8 * n++);
            for (; n < 8; ++n)
                s |= uint64_t(0x80) << (8 * n);
            shuffle[m] = s;
        }
    }
};
constexpr CompactTable Compact;

__attribute__((target("avx2"))) inline __m256i Widen16(const uint8_t *bytes)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)));
}

// The saturated squared distances of a block's sixteen candidates.
__attribute__((target("avx2"))) inline __m256i SumsOf(const CandidateBlock &block, __m256i r, __m256i g,
                                                      __m256i b)
{
    const __m256i dr = _mm256_sub_epi16(Widen16(block.red), r);
    const __m256i dg = _mm256_sub_epi16(Widen16(block.green), g);
    const __m256i db = _mm256_sub_epi16(Widen16(block.blue), b);
    return _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(dr, dr), _mm256_mullo_epi16(dg, dg)),
                             _mm256_mullo_epi16(db, db));
}

// The first of the smallest of eight sums, as a key that orders by sum, then
// by position: the sum in the high half, offset plus its lane in the low.
__attribute__((target("avx2"))) inline uint32_t FirstSmallest(__m128i sums, uint32_t offset)
{
    // minpos: the smallest sum in bits 0..15, the first lane holding it in
    // bits 16..18.
    const uint32_t m = uint32_t(_mm_cvtsi128_si32(_mm_minpos_epu16(sums)));
    return (m << 16 | m >> 16) + offset;
}

// SearchPaletteAvx2's 16-bit search over the region's candidates; the full
// search when the sums saturate (a colour far from every candidate). Each
// half block gives its first smallest sum at once, and the smallest key of
// those is the first entry at the smallest sum: no second pass over the sums.
__attribute__((target("avx2"))) inline int16_t SearchPrunedInline(int16_t red, int16_t green, int16_t blue,
                                                                   const NearestSearch &s)
{
    const RegionCandidates region = SmallRegionOf(red, green, blue, s.regions, FillCandidatesAvx2);
    const CandidateBlock *c = region.blocks;
    const int32_t blocks = int32_t((uint32_t(region.count) + 15) / 16);
    const __m256i r = _mm256_set1_epi16(red), g = _mm256_set1_epi16(green), b = _mm256_set1_epi16(blue);
    uint32_t best = UINT32_MAX;
    for (int32_t i = 0; i < blocks; ++i) {
        const __m256i sums = SumsOf(c[i], r, g, b);
        const uint32_t low = FirstSmallest(_mm256_castsi256_si128(sums), uint32_t(16 * i));
        const uint32_t high = FirstSmallest(_mm256_extracti128_si256(sums, 1), uint32_t(16 * i + 8));
        const uint32_t key = low < high ? low : high;
        best = key < best ? key : best;
    }
    if ((best >> 16) == 0xFFFF)
        return SearchWideAvx2(red, green, blue, s);
    const uint32_t e = best & 0xFFFF;
    return int16_t(c[e >> 4].index[e & 15]);
}

#endif
