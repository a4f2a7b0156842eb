#include "nearest.h"

#include "histogram/histogram.h"
#include "platform/cpu.h"

int16_t SearchPalette(int16_t red, int16_t green, int16_t blue, const QuantWork *work)
{
    const int32_t *sq = work->squares;
    auto distance = [&](int i) {
        const int dr = work->red[i] - red, dg = work->green[i] - green, db = work->blue[i] - blue;
        return sq[dr < 0 ? -dr : dr] + sq[dg < 0 ? -dg : dg] + sq[db < 0 ? -db : db];
    };
    int16_t best = 0;
    int32_t bestDistance = distance(0);
    for (int i = 1; i < 256; ++i) {
        const int32_t d = distance(i);
        if (d < bestDistance) {
            bestDistance = d;
            best = int16_t(i);
        }
    }
    return best;
}

int32_t NearestIndex(int16_t red, int16_t green, int16_t blue, QuantWork *work)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work);
    if (!node)
        return NEAREST_NO_MEMORY;
    if (node->index == -1)
        node->index = SearchPalette(red, green, blue, work);
    return node->index;
}

namespace {

// The vector searches compare keys distance * 256 + index: the smallest key
// is the smallest distance, and among equal distances the lowest index, as
// in SearchPalette. Distances are below 3 * 255^2 < 2^18, so keys fit 26 bits.

#ifdef MORVELTA_X86_SIMD
__attribute__((target("avx2"))) int16_t SearchAvx2(int16_t red, int16_t green, int16_t blue,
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
__attribute__((target("avx2"))) int16_t SearchAvx2Narrow(int16_t red, int16_t green, int16_t blue,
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
        return SearchAvx2(red, green, blue, s);
    const __m256i target = _mm256_set1_epi16(int16_t(smallest));
    for (int i = 0;; ++i) {
        const uint32_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(sums[i], target)));
        if (hits)
            return int16_t(16 * i + __builtin_ctz(hits) / 2);
    }
}

__m128i Min32(__m128i a, __m128i b)
{
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

int16_t SearchSse2(int16_t red, int16_t green, int16_t blue, const NearestSearch &s)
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
#endif

}  // namespace

void PrepareNearestSearch(const QuantWork *work, NearestSearch *search)
{
    bool exact = true;
    for (int i = 0; i < 256; ++i) {
        exact = exact && work->squares[i] == i * i;
        exact = exact && work->red[i] >= 0 && work->red[i] <= 255;
        exact = exact && work->green[i] >= 0 && work->green[i] <= 255;
        exact = exact && work->blue[i] >= 0 && work->blue[i] <= 255;
        search->redGreen[2 * i] = work->red[i];
        search->redGreen[2 * i + 1] = work->green[i];
        search->blueZero[2 * i] = work->blue[i];
        search->blueZero[2 * i + 1] = 0;
        search->red[i] = work->red[i];
        search->green[i] = work->green[i];
        search->blue[i] = work->blue[i];
    }
    search->level = exact ? DetectCpuLevel() : CPU_SCALAR;
}

int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work);
    if (!node)
        return NEAREST_NO_MEMORY;
    if (node->index == -1) {
        switch (search.level) {
#ifdef MORVELTA_X86_SIMD
        case CPU_AVX2: node->index = SearchAvx2Narrow(red, green, blue, search); break;
        case CPU_SSE2: node->index = SearchSse2(red, green, blue, search); break;
#endif
        default: node->index = SearchPalette(red, green, blue, work); break;
        }
    }
    return node->index;
}
