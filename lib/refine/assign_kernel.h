// The assignment pass's body, included by assign.cpp (portable) and
// assign_avx2.cpp (the same code compiled for AVX2). Its functions have
// internal linkage so that each file keeps its own build of them. The
// arithmetic is in integers (squared distances of sixteenths stay below
// 2^27), so every build gives the same answers. The AVX2 build
// (MORVELTA_REFINE_ASSIGN_AVX2) takes the differences in 16 bits, which
// hold them, and sums each pair of squares with one multiply-add.
#ifndef MORVELTA_REFINE_ASSIGN_KERNEL_H
#define MORVELTA_REFINE_ASSIGN_KERNEL_H

#include "refine.h"

#ifdef MORVELTA_REFINE_ASSIGN_AVX2
#include <immintrin.h>
#endif

namespace {

// Of the count entries from (entry numbers in rising order), those that can
// be nearest to some point of the box lo..hi, into out in the same order;
// returns their number. The entry nearest the box bounds the distance from
// any point of the box to its nearest entry by its farthest corner: an
// entry whose nearest point of the box lies farther is never the answer.
inline uint32_t Candidates(const RefinePalette &palette, const uint8_t *from, uint32_t count, const int32_t *lo,
                           const int32_t *hi, uint8_t *out) {
    alignas(32) int32_t c[4][256];
    alignas(32) int32_t closest[256];
    for (int k = 0; k < 4; ++k)
        for (uint32_t j = 0; j < count; ++j)
            c[k][j] = palette.c[k][from[j]];
    for (uint32_t j = 0; j < count; ++j)
        closest[j] = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t l = lo[k], h = hi[k];
        for (uint32_t j = 0; j < count; ++j) {
            const int32_t below = l - c[k][j] > 0 ? l - c[k][j] : 0;
            const int32_t above = c[k][j] - h > 0 ? c[k][j] - h : 0;
            const int32_t t = below + above;
            closest[j] += t * t;
        }
    }
    int32_t least = INT32_MAX;
    for (uint32_t j = 0; j < count; ++j)
        least = closest[j] < least ? closest[j] : least;
    uint32_t best = 0;
    while (closest[best] != least)
        ++best;
    const int32_t bound = RefineFarCorner(palette.c, from[best], lo, hi);
    // Without branches: every entry is written, the kept ones counted.
    uint32_t n = 0;
    for (uint32_t j = 0; j < count; ++j) {
        out[n] = from[j];
        n += closest[j] <= bound ? 1 : 0;
    }
    return n;
}

// The n candidates candIndex of a group, channel by channel, into cand,
// padded to a multiple of 8 with a colour farther from every point than any
// entry can be (4 * 5000^2 above 4 * 4080^2; its squares still fit), so
// that the distance loops run whole blocks of 8. Returns the padded count.
inline uint32_t RefineAssignLoadCandidates(const RefinePalette &palette, const uint8_t *candIndex, uint32_t n,
                                           int32_t (*cand)[256]) {
    const uint32_t padded = (n + 7) & ~7u;
    for (int k = 0; k < 4; ++k) {
        for (uint32_t j = 0; j < n; ++j)
            cand[k][j] = palette.c[k][candIndex[j]];
        for (uint32_t j = n; j < padded; ++j)
            cand[k][j] = -5000;
    }
    return padded;
}

#ifdef MORVELTA_REFINE_ASSIGN_AVX2
// The candidates as pairs of 16-bit values, red and green, blue and alpha,
// for the multiply-adds of RefineAssignDistances.
inline void RefineAssignPairCandidates(const int32_t (*cand)[256], uint32_t padded, int32_t (*pairs)[256]) {
    for (uint32_t j = 0; j < padded; ++j) {
        pairs[0][j] = int32_t(uint32_t(uint16_t(cand[0][j])) | uint32_t(uint16_t(cand[1][j])) << 16);
        pairs[1][j] = int32_t(uint32_t(uint16_t(cand[2][j])) | uint32_t(uint16_t(cand[3][j])) << 16);
    }
}

// The squared distance from point to each of the padded candidates (as
// pairs) into dist; returns the least of them.
inline int32_t RefineAssignDistances(const RefinePoint &point, const int32_t (*pairs)[256], uint32_t padded,
                                     int32_t *dist) {
    const __m256i rg =
        _mm256_set1_epi32(int32_t(uint32_t(uint16_t(point.m[0])) | uint32_t(uint16_t(point.m[1])) << 16));
    const __m256i ba =
        _mm256_set1_epi32(int32_t(uint32_t(uint16_t(point.m[2])) | uint32_t(uint16_t(point.m[3])) << 16));
    __m256i low = _mm256_set1_epi32(INT32_MAX);
    for (uint32_t j = 0; j < padded; j += 8) {
        const __m256i a = _mm256_sub_epi16(rg, _mm256_load_si256(reinterpret_cast<const __m256i *>(pairs[0] + j)));
        const __m256i b = _mm256_sub_epi16(ba, _mm256_load_si256(reinterpret_cast<const __m256i *>(pairs[1] + j)));
        const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b));
        _mm256_store_si256(reinterpret_cast<__m256i *>(dist + j), d);
        low = _mm256_min_epi32(low, d);
    }
    __m128i m4 = _mm_min_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    m4 = _mm_min_epi32(m4, _mm_shuffle_epi32(m4, 0x4E));
    m4 = _mm_min_epi32(m4, _mm_shuffle_epi32(m4, 0xB1));
    return _mm_cvtsi128_si32(m4);
}
#else
// The squared distance from point to each of the padded candidates into
// dist; returns the least of them. Eight running minima, one per lane, let
// the compiler run the loop eight candidates at a time.
inline int32_t RefineAssignDistances(const RefinePoint &point, const int32_t (*cand)[256], uint32_t padded,
                                     int32_t *dist) {
    const int32_t m0 = point.m[0], m1 = point.m[1], m2 = point.m[2], m3 = point.m[3];
    int32_t least8[8];
    for (int l = 0; l < 8; ++l)
        least8[l] = INT32_MAX;
    for (uint32_t j = 0; j < padded; j += 8)
        for (uint32_t l = 0; l < 8; ++l) {
            const int32_t d0 = m0 - cand[0][j + l], d1 = m1 - cand[1][j + l];
            const int32_t d2 = m2 - cand[2][j + l], d3 = m3 - cand[3][j + l];
            const int32_t d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
            dist[j + l] = d;
            least8[l] = d < least8[l] ? d : least8[l];
        }
    int32_t least = least8[0];
    for (int l = 1; l < 8; ++l)
        least = least8[l] < least ? least8[l] : least;
    return least;
}
#endif

// Adds point, at squared distance least from its entry e, to e's sums.
inline void RefineAssignAdd(const RefinePoint &point, uint32_t e, int32_t least, RefineSums *sums) {
    const int64_t w = point.weight;
    sums->weight[e] += w;
    for (int k = 0; k < 4; ++k)
        sums->sum[e][k] += w * point.m[k];
    sums->errorOf[e] += w * least;
    sums->error += w * least;
}

// Group g: its candidates among the superCount of its super (superIndex),
// then each point's nearest among them. The first candidate at the least
// distance is taken: candidates are in entry order, so of equals the lowest
// entry wins.
inline void RefineAssignGroup(const RefineLevel &level, const RefinePalette &palette, uint32_t g,
                              const uint8_t *superIndex, uint32_t superCount, uint8_t *nearest, RefineSums *sums) {
    alignas(32) int32_t cand[4][256];
    alignas(32) int32_t dist[256];
    uint8_t candIndex[256];
    const uint32_t n = Candidates(palette, superIndex, superCount, level.lo[g], level.hi[g], candIndex);
    const uint32_t padded = RefineAssignLoadCandidates(palette, candIndex, n, cand);
#ifdef MORVELTA_REFINE_ASSIGN_AVX2
    alignas(32) int32_t pairs[2][256];
    RefineAssignPairCandidates(cand, padded, pairs);
    const int32_t (*const columns)[256] = pairs;
#else
    const int32_t (*const columns)[256] = cand;
#endif
    for (uint32_t p = level.groupStart[g]; p < level.groupStart[g + 1]; ++p) {
        const RefinePoint &point = level.points[p];
        const int32_t least = RefineAssignDistances(point, columns, padded, dist);
        uint32_t j = 0;
        while (dist[j] != least)
            ++j;
        const uint32_t e = candIndex[j];
        nearest[p] = uint8_t(e);
        if (sums)
            RefineAssignAdd(point, e, least, sums);
    }
}

// For the supers g0 .. g1 - 1: the candidates of each super among all
// entries, of each of its groups among the super's, then each point's
// nearest among its group's.
inline void AssignBody(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                       uint8_t *nearest, RefineSums *sums) {
    uint8_t all[256], superIndex[256];
    for (uint32_t e = 0; e < palette.count; ++e)
        all[e] = uint8_t(e);
    for (uint32_t s = g0; s < g1; ++s) {
        const uint32_t superCount =
            Candidates(palette, all, palette.count, level.superLo[s], level.superHi[s], superIndex);
        for (uint32_t g = level.superStart[s]; g < level.superStart[s + 1]; ++g)
            RefineAssignGroup(level, palette, g, superIndex, superCount, nearest, sums);
    }
}

} // namespace

#endif
