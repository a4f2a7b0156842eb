// The assignment pass's body, included by assign.cpp (portable) and
// assign_avx2.cpp (the same code compiled for AVX2). Its functions have
// internal linkage so that each file keeps its own build of them. The
// arithmetic is in 32-bit integers (squared distances of sixteenths stay
// below 2^27), so every build gives the same answers.
#ifndef MORVELTA_REFINE_ASSIGN_KERNEL_H
#define MORVELTA_REFINE_ASSIGN_KERNEL_H

#include "refine.h"

namespace {

// Squared distance from the box lo..hi to each of the count entries of
// palette, 0 inside it.
inline void BoxNearDistances(const RefinePalette &palette, uint32_t count, const int32_t *lo, const int32_t *hi,
                             int32_t *out)
{
    for (uint32_t e = 0; e < count; ++e)
        out[e] = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t l = lo[k], h = hi[k];
        const int32_t *c = palette.c[k];
        for (uint32_t e = 0; e < count; ++e) {
            const int32_t below = l - c[e] > 0 ? l - c[e] : 0;
            const int32_t above = c[e] - h > 0 ? c[e] - h : 0;
            const int32_t t = below + above;
            out[e] += t * t;
        }
    }
}

// For the groups g0 .. g1 - 1: candidates, then each point's nearest.
inline void AssignBody(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                       uint8_t *nearest, RefineSums *sums)
{
    const uint32_t count = palette.count;
    alignas(32) int32_t near[256];
    alignas(32) int32_t cand[4][256];
    alignas(32) int32_t dist[256];
    uint8_t candIndex[256];
    for (uint32_t g = g0; g < g1; ++g) {
        const int32_t *lo = level.lo[g], *hi = level.hi[g];
        BoxNearDistances(palette, count, lo, hi, near);
        // The entry nearest the box bounds the distance from any point of
        // the box to its nearest entry by its farthest corner: an entry
        // whose nearest point of the box lies farther is never the answer.
        uint32_t best = 0;
        for (uint32_t e = 1; e < count; ++e)
            if (near[e] < near[best])
                best = e;
        const int32_t bound = RefineFarCorner(palette.c, best, lo, hi);
        uint32_t n = 0;
        for (uint32_t e = 0; e < count; ++e)
            if (near[e] <= bound) {
                for (int k = 0; k < 4; ++k)
                    cand[k][n] = palette.c[k][e];
                candIndex[n++] = uint8_t(e);
            }
        for (uint32_t p = level.groupStart[g]; p < level.groupStart[g + 1]; ++p) {
            const RefinePoint &point = level.points[p];
            const int32_t m0 = point.m[0], m1 = point.m[1], m2 = point.m[2], m3 = point.m[3];
            int32_t least = INT32_MAX;
            for (uint32_t j = 0; j < n; ++j) {
                const int32_t d0 = m0 - cand[0][j], d1 = m1 - cand[1][j];
                const int32_t d2 = m2 - cand[2][j], d3 = m3 - cand[3][j];
                const int32_t d = d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
                dist[j] = d;
                least = d < least ? d : least;
            }
            uint32_t j = 0;
            while (dist[j] != least)
                ++j;
            const uint32_t e = candIndex[j];
            nearest[p] = uint8_t(e);
            if (sums) {
                const int64_t w = point.weight;
                sums->weight[e] += w;
                for (int k = 0; k < 4; ++k)
                    sums->sum[e][k] += w * point.m[k];
                sums->error += w * least;
            }
        }
    }
}

}  // namespace

#endif
