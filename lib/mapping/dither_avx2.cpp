// The mapping pass's AVX2 kernels: sixteen pixels at a time through the
// cache, and the pixels whose cells it did not hold yet put right one by one
// at the end of each stretch of the row.
#include <immintrin.h>

#include <cstring>

#include "histogram/cells_avx2.h"
#include "map_row.h"
#include "nearest_avx2.h"

namespace {

// A stretch of a row is at most this many sixteens (2048 pixels).
constexpr int32_t STRETCH_GROUPS = 128;

// The numbers of the groups 0 .. groups - 1 whose masks have a lane set
// (an odd bit: see MapRowAvx2), in increasing order, into listed. Returns
// how many. Reads the masks eight at a time: the caller clears the seven
// after the last. No branch depends on a mask.
__attribute__((target("avx2"))) inline int32_t ListGroupsWithLanes(const uint32_t *masks, int32_t groups,
                                                                    uint8_t *listed)
{
    int32_t n = 0;
    for (int32_t g = 0; g < groups; g += 8) {
        const __m256i lanes = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(masks + g)),
                                               _mm256_set1_epi32(int32_t(0xAAAAAAAAu)));
        const uint32_t set = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(
                                 _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256())))) ^ 255u;
        // The shuffle's bytes are the set bits' positions; those past the
        // last are overwritten by the next eight, or never read.
        const __m128i numbers =
            _mm_add_epi8(_mm_cvtsi64_si128(int64_t(Compact.shuffle[set])), _mm_set1_epi8(char(g)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(listed + n), numbers);
        n += __builtin_popcount(set);
    }
    return n;
}

__attribute__((target("avx2"))) void PrepareJitterRow(int32_t width, uint32_t y, JitterTables *t)
{
    const int32_t columns = width < 1024 ? (width + 15) & ~15 : 1024;
    const __m256i y4 = _mm256_set1_epi32(int32_t(4 * (y & 255)));
    const __m256i wrap = _mm256_set1_epi32(1023);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = uint32_t(JitterOffsets.v[(y + k) & 1023]) + y;
        for (int32_t m = 0; m < 256 && m < columns; ++m)
            t->nc[k][m] = JitterNoise[(a + 4 * uint32_t(width - 1 - m)) & 1023];
        for (int32_t m = 0; m < columns; m += 16) {
            const __m256i at0 = _mm256_and_si256(
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t->qc[k][m])), y4), wrap);
            const __m256i at1 = _mm256_and_si256(
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t->qc[k][m + 8])), y4), wrap);
            const __m256i both = _mm256_packs_epi32(_mm256_i32gather_epi32(t->thresholds, at0, 4),
                                                    _mm256_i32gather_epi32(t->thresholds, at1, 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(&t->tc[k][m]),
                                _mm256_permute4x64_epi64(both, 0xD8));
        }
    }
}

// One component of sixteen pixels, as JitterComponent does it.
__attribute__((target("avx2"))) inline __m256i Jitter16(__m256i c, __m256i threshold, __m256i noise)
{
    const __m256i low = _mm256_and_si256(c, _mm256_set1_epi16(7));
    __m256i v = _mm256_add_epi16(
        c, _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_add_epi16(threshold, _mm256_set1_epi16(1)), low),
                            _mm256_set1_epi16(8)));
    const __m256i w = _mm256_add_epi16(v, noise);
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi16(w, _mm256_set1_epi16(-1)),
                                            _mm256_cmpgt_epi16(_mm256_set1_epi16(256), w));
    v = _mm256_and_si256(_mm256_blendv_epi8(v, w, inside), _mm256_set1_epi16(0xF8));
    return _mm256_blendv_epi8(v, c, _mm256_cmpgt_epi16(c, _mm256_set1_epi16(247)));
}

// The cells of sixteen jittered pixels at column col (a multiple of 16), in
// two vectors of eight 32-bit lanes. Reads 52 bytes, like LoadPixels8 twice.
__attribute__((target("avx2"))) inline void JitteredCells16(const uint8_t *p, int32_t col,
                                                             const JitterTables &t, __m256i *a,
                                                             __m256i *b)
{
    // Each 128-bit half holds four pixels; red and green of those four go to
    // 16-bit lanes 0..3 and 4..7 of that half, blue to lanes 0..3.
    const __m256i redGreen = _mm256_setr_epi8(
        2, -1, 5, -1, 8, -1, 11, -1, 1, -1, 4, -1, 7, -1, 10, -1,
        2, -1, 5, -1, 8, -1, 11, -1, 1, -1, 4, -1, 7, -1, 10, -1);
    const __m256i blueOnly = _mm256_setr_epi8(
        0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ra = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
    const __m256i rb = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 24))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 36)), 1);
    const __m256i rgA = _mm256_shuffle_epi8(ra, redGreen), rgB = _mm256_shuffle_epi8(rb, redGreen);
    const __m256i bA = _mm256_shuffle_epi8(ra, blueOnly), bB = _mm256_shuffle_epi8(rb, blueOnly);
    // Pixels 0..3, 8..11 | 4..7, 12..15, then into column order.
    __m256i comp[3] = {
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(rgA, rgB), 0xD8),
        _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(rgA, rgB), 0xD8),
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(bA, bB), 0xD8),
    };
    for (int k = 0; k < 3; ++k) {
        const __m256i threshold = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.tc[k][col & 1023]));
        const __m256i noise = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.nc[k][col & 255]));
        comp[k] = Jitter16(comp[k], threshold, noise);
    }
    const __m256i r = _mm256_slli_epi16(_mm256_srli_epi16(comp[0], 3), 10);
    const __m256i g = _mm256_slli_epi16(_mm256_srli_epi16(comp[1], 3), 5);
    const __m256i cells = _mm256_or_si256(_mm256_or_si256(r, g), _mm256_srli_epi16(comp[2], 3));
    *a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(cells));
    *b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(cells, 1));
}

// The ordered dither's steps for sixteen pixels of row y, per byte of
// LoadPixels8's lanes: what is added to each component (plus) and taken from
// it (minus), both saturating. Pixel j of each four lies at x = width - 1 -
// col - j with col a multiple of 4, so the steps repeat every four pixels.
__attribute__((target("avx2"))) inline void OrderedSteps(int32_t width, uint32_t y, __m256i *plus,
                                                          __m256i *minus)
{
    alignas(16) uint8_t up[16] = {}, down[16] = {};
    for (int j = 0; j < 4; ++j) {
        const uint32_t x = uint32_t(width - 1 - j);
        const int32_t d = 2 * DitherMatrix[(x & 3) * 4 + (y & 3)];
        for (int k = 0; k < 3; ++k) {
            up[4 * j + k] = uint8_t(d > 0 ? d : 0);
            down[4 * j + k] = uint8_t(d < 0 ? -d : 0);
        }
    }
    *plus = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(up)));
    *minus = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(down)));
}

// The cells of the sixteen pixels at p (column col, a multiple of 16) after
// the method's dither, in two vectors of eight 32-bit lanes. Reads 52 bytes.
template <int Method>
__attribute__((target("avx2"))) inline void Cells16(const uint8_t *p, int32_t col, const RowMapping &m,
                                                     __m256i plus, __m256i minus, __m256i *a, __m256i *b)
{
    if (Method == DITHER_JITTER) {
        JitteredCells16(p, col, *m.jitter, a, b);
        return;
    }
    __m256i pa = LoadPixels8(p), pb = LoadPixels8(p + 24);
    if (Method == DITHER_ORDERED) {
        pa = _mm256_subs_epu8(_mm256_adds_epu8(pa, plus), minus);
        pb = _mm256_subs_epu8(_mm256_adds_epu8(pb, plus), minus);
    }
    *a = CellsOfPixels8(pa);
    *b = CellsOfPixels8(pb);
}

// The cache entries of the sixteen cells a and b as 16-bit lanes, in the
// pixels' order: by two gathers, or by sixteen plain loads (Gather false).
// The gathers read the cache's two spare entries after its last cell.
template <bool Gather>
__attribute__((target("avx2"))) inline __m256i CacheEntries16(const int16_t *cache, __m256i a, __m256i b)
{
    if (Gather) {
        // Each gather reads a cell's entry and the next one; keep the first.
        const int *table = reinterpret_cast<const int *>(cache);
        __m256i ia = _mm256_i32gather_epi32(table, a, 2);
        __m256i ib = _mm256_i32gather_epi32(table, b, 2);
        ia = _mm256_srai_epi32(_mm256_slli_epi32(ia, 16), 16);
        ib = _mm256_srai_epi32(_mm256_slli_epi32(ib, 16), 16);
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(ia, ib), 0xD8);
    }
    alignas(32) int32_t cells[16];
    alignas(32) int16_t entries[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(cells), a);
    _mm256_store_si256(reinterpret_cast<__m256i *>(cells + 8), b);
    for (int k = 0; k < 16; ++k)
        entries[k] = cache[cells[k]];
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(entries));
}

// The lanes of a stretch whose cells were not cached when their sixteen were
// looked up, one by one in order: the count groups listed (by number from
// the stretch's column stretchCol), each lane set in its mask. Returns false
// when a node cannot be allocated (a host's record only).
template <int Method>
__attribute__((target("avx2"), noinline)) bool PutLanesRight(const uint8_t *row, uint8_t *q, uint32_t y,
                                                             int32_t stretchCol, const uint32_t *masks,
                                                             const uint8_t *listed, int32_t count,
                                                             const RowMapping &m)
{
    const int32_t width = m.width;
    int16_t *const cache = m.cache;
    const NearestSearch &search = *m.search;
    // Calls put(column, colour, cell) for each lane in order while it
    // returns true.
    auto eachLane = [&](auto put) __attribute__((target("avx2"))) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t groupCol = stretchCol + 16 * int32_t(listed[i]);
            for (uint32_t lanes = masks[listed[i]] & 0xAAAAAAAAu; lanes; lanes &= lanes - 1) {
                const int32_t at = groupCol + int32_t(__builtin_ctz(lanes) / 2);
                int16_t red, green, blue;
                LookedUpColour<Method>(row + size_t(at) * 3, width, at, y, &red, &green, &blue);
                if (!put(at, red, green, blue, CellOfColor(red, green, blue)))
                    return false;
            }
        }
        return true;
    };
    if (m.ownRecord && search.prunedSearch == SearchPrunedAvx2) {
        // QUANTIZEDIB's own record, with the pruned search of this level (the
        // one the kernel table that chose this kernel chose) inline: a cell
        // not cached yet is searched here, as MapPixels would, without the
        // calls, and nothing can fail.
        return eachLane([&](int32_t at, int16_t red, int16_t green, int16_t blue, int32_t cell)
                            __attribute__((target("avx2"))) {
                                int16_t index = cache[cell];
                                if (index < 0) {
                                    index = SearchPrunedInline(red, green, blue, search);
                                    cache[cell] = index;
                                }
                                q[at] = uint8_t(index);
                                return true;
                            });
    }
    return eachLane([&](int32_t at, int16_t red, int16_t green, int16_t blue, int32_t cell) {
        int16_t index = cache[cell];
        if (index < 0 && m.ownRecord) {
            index = SearchWith(red, green, blue, m.work, search);
            cache[cell] = index;
        }
        if (index >= 0) {
            q[at] = uint8_t(index);
            return true;
        }
        return MapPixels<Method>(row, q, y, at, at + 1, m);
    });
}

// Sixteen pixels at a time: their cells (after the ordered dither, which is
// a saturating addition or subtraction per component) looked up in the
// cache together, and their indices stored. A lane whose cell was not
// cached yet is put right afterwards, one by one in order, a stretch of the
// row at a time: an earlier one may have searched the cell of a later one
// by then, and so the first colour of a cell still decides. Every other
// lane's index is final when stored, since a cached index never changes.
// Deferring the searches keeps the sixteens' loop free of any jump on what
// the cache held, which the processor would guess wrong for about one group
// in eight of a photograph's first rows; the groups with such lanes are
// listed afterwards, without a branch either. Gather false: the sixteen
// entries are read by plain loads instead of gathers, for processors whose
// gathers are slow (see kernels.cpp); the bytes are the same.
template <int Method, bool Gather>
__attribute__((target("avx2"))) bool MapRowAvx2(const uint8_t *row, uint8_t *q, uint32_t y,
                                                 const RowMapping &m)
{
    const int32_t width = m.width;
    if (Method == DITHER_JITTER && width >= 16)  // narrower rows take the one-by-one path
        PrepareJitterRow(width, y, m.jitter);
    int16_t *const cache = m.cache;
    __m256i plus = _mm256_setzero_si256(), minus = _mm256_setzero_si256();
    if (Method == DITHER_ORDERED)
        OrderedSteps(width, y, &plus, &minus);
    int32_t col = 0;
    // 16 pixels read 52 bytes: the last sixteen of a row, with fewer than
    // two pixels after them, are read from a copy (the one-by-one path
    // reads the row itself).
    alignas(16) uint8_t last[64] = {};
    // Per sixteen of the stretch, the sign bits of its sixteen cache entries
    // in the odd bits (movemask of 16-bit lanes; the even bits are the
    // indices' top bits): set where the cell was not cached.
    uint32_t masks[STRETCH_GROUPS + 7];
    alignas(8) uint8_t listed[STRETCH_GROUPS + 8];
    while (col + 16 <= width) {
        const int32_t stretchCol = col;
        const int32_t stretchEnd = width - 15 - col > 16 * STRETCH_GROUPS ? col + 16 * STRETCH_GROUPS : width - 15;
        uint32_t *mask = masks;
        for (; col < stretchEnd; col += 16, ++mask) {
            const uint8_t *p = row + size_t(col) * 3;
            if (col + 18 > width) {
                std::memcpy(last, p, 48);
                p = last;
            }
            __m256i a, b;
            Cells16<Method>(p, col, m, plus, minus, &a, &b);
            if (SameCell16(a, b)) {
                const int16_t index = cache[_mm256_cvtsi256_si32(a)];
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + col), _mm_set1_epi8(char(index)));
                *mask = index < 0 ? ~0u : 0u;
                continue;
            }
            const __m256i both = CacheEntries16<Gather>(cache, a, b);
            const __m256i low = _mm256_and_si256(both, _mm256_set1_epi16(0xFF));
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q + col), bytes);
            *mask = uint32_t(_mm256_movemask_epi8(both));
        }
        const int32_t groups = int32_t(mask - masks);
        for (int32_t k = 0; k < 7; ++k)
            mask[k] = 0;
        const int32_t count = ListGroupsWithLanes(masks, groups, listed);
        if (count != 0 && !PutLanesRight<Method>(row, q, y, stretchCol, masks, listed, count, m))
            return false;
    }
    return MapPixels<Method>(row, q, y, col, width, m);
}

}  // namespace

// The columns' table entries of the jitter, which depend on the width only.
void PrepareJitterAvx2(int32_t width, JitterTables *t)
{
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t m = 0; m < 1024; ++m) {
            const uint32_t x = uint32_t(width - 1 - m);
            t->qc[k][m] = int32_t((uint32_t(JitterOffsets.v[(x + uint32_t(k)) & 1023]) + x) & 1023);
        }
    for (int32_t i = 0; i < 1024; ++i)
        t->thresholds[i] = JitterThresholds[i];
}

__attribute__((target("avx2"))) bool MapRowAvx2None(const uint8_t *row, uint8_t *q, uint32_t y,
                                                    const RowMapping &m)
{
    return MapRowAvx2<DITHER_NONE, true>(row, q, y, m);
}

__attribute__((target("avx2"))) bool MapRowAvx2Ordered(const uint8_t *row, uint8_t *q, uint32_t y,
                                                       const RowMapping &m)
{
    return MapRowAvx2<DITHER_ORDERED, true>(row, q, y, m);
}

__attribute__((target("avx2"))) bool MapRowAvx2Jitter(const uint8_t *row, uint8_t *q, uint32_t y,
                                                      const RowMapping &m)
{
    return MapRowAvx2<DITHER_JITTER, true>(row, q, y, m);
}

__attribute__((target("avx2"))) bool MapRowAvx2NoneLoads(const uint8_t *row, uint8_t *q, uint32_t y,
                                                         const RowMapping &m)
{
    return MapRowAvx2<DITHER_NONE, false>(row, q, y, m);
}

__attribute__((target("avx2"))) bool MapRowAvx2OrderedLoads(const uint8_t *row, uint8_t *q, uint32_t y,
                                                            const RowMapping &m)
{
    return MapRowAvx2<DITHER_ORDERED, false>(row, q, y, m);
}

__attribute__((target("avx2"))) bool MapRowAvx2JitterLoads(const uint8_t *row, uint8_t *q, uint32_t y,
                                                           const RowMapping &m)
{
    return MapRowAvx2<DITHER_JITTER, false>(row, q, y, m);
}
