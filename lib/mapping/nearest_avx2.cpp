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

namespace {

// Fills the candidates of region number k (see RegionCandidates). Squares and
// sums are in 16-bit lanes that saturate at 65535: a saturated smallest
// largest distance keeps every entry, and a saturated smallest distance is
// above any bound that did not saturate, so the candidates are never too few.
__attribute__((target("avx2"))) void FillRegion(int32_t k, const NearestSearch &s, RegionCandidates *c)
{
    const __m256i zero = _mm256_setzero_si256();
    const int16_t lo[3] = {int16_t((k >> 4) * 64), int16_t(((k >> 2) & 3) * 64), int16_t((k & 3) * 64)};
    const __m256i low[3] = {_mm256_set1_epi16(lo[0]), _mm256_set1_epi16(lo[1]), _mm256_set1_epi16(lo[2])};
    const __m256i high[3] = {_mm256_set1_epi16(int16_t(lo[0] + 63)), _mm256_set1_epi16(int16_t(lo[1] + 63)),
                             _mm256_set1_epi16(int16_t(lo[2] + 63))};
    const int16_t *planes[3] = {s.red, s.green, s.blue};
    __m256i nearest[16];
    __m256i bound = _mm256_set1_epi16(-1);
    for (int i = 0; i < 16; ++i) {
        __m256i dmin = zero, dmax = zero;
        for (int a = 0; a < 3; ++a) {
            const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i *>(planes[a] + 16 * i));
            const __m256i below = _mm256_sub_epi16(low[a], p), above = _mm256_sub_epi16(p, high[a]);
            const __m256i near = _mm256_max_epi16(_mm256_max_epi16(below, above), zero);
            const __m256i far = _mm256_max_epi16(_mm256_sub_epi16(p, low[a]), _mm256_sub_epi16(high[a], p));
            dmin = _mm256_adds_epu16(dmin, _mm256_mullo_epi16(near, near));
            dmax = _mm256_adds_epu16(dmax, _mm256_mullo_epi16(far, far));
        }
        nearest[i] = dmin;
        bound = _mm256_min_epu16(bound, dmax);
    }
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(bound), _mm256_extracti128_si256(bound, 1));
    const __m256i limit = _mm256_set1_epi16(int16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF));
    int32_t n = 0;
    for (int i = 0; i < 16; ++i) {
        const __m256i kept = _mm256_cmpeq_epi16(_mm256_min_epu16(nearest[i], limit), nearest[i]);
        // Two mask bits per entry; keep the even ones.
        uint32_t bits = uint32_t(_mm256_movemask_epi8(kept)) & 0x55555555u;
        while (bits) {
            const int e = 16 * i + __builtin_ctz(bits) / 2;
            bits &= bits - 1;
            c->red[n] = s.red[e];
            c->green[n] = s.green[e];
            c->blue[n] = s.blue[e];
            c->index[n] = uint8_t(e);
            ++n;
        }
    }
    c->count = n;
    for (int32_t m = n; m % 16 != 0; ++m) {
        c->red[m] = c->red[n - 1];
        c->green[m] = c->green[n - 1];
        c->blue[m] = c->blue[n - 1];
        c->index[m] = c->index[n - 1];
    }
}

}  // namespace

// SearchPaletteAvx2's 16-bit search over the region's candidates; the full
// search when the sums saturate (a colour far from every candidate).
__attribute__((target("avx2"))) int16_t SearchPrunedAvx2(int16_t red, int16_t green, int16_t blue,
                                                          const NearestSearch &s)
{
    RegionCandidates *c = &s.regions->region[RegionOfColor(red, green, blue)];
    if (c->count < 0)
        FillRegion(RegionOfColor(red, green, blue), s, c);
    const int32_t blocks = (c->count + 15) / 16;
    const __m256i r = _mm256_set1_epi16(red), g = _mm256_set1_epi16(green), b = _mm256_set1_epi16(blue);
    __m256i sums[16];
    __m256i best = _mm256_set1_epi16(-1);
    for (int i = 0; i < blocks; ++i) {
        const __m256i dr = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(c->red + 16 * i)), r);
        const __m256i dg = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(c->green + 16 * i)), g);
        const __m256i db = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(c->blue + 16 * i)), b);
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
            return int16_t(c->index[16 * i + __builtin_ctz(hits) / 2]);
    }
}
