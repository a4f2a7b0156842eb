// The SSE2 kernels of the median cut's summary of lines (MedianCutLines).
#include <emmintrin.h>

#include <cstdint>

#include "palette.h"

namespace {

// Bit b set where cells[b] (one line, counts of at most 65535) is not 0.
uint32_t OccupiedCells(const uint32_t *cells)
{
    // Counts below 2^16 stay non-zero through the saturating packs.
    const __m128i *v = reinterpret_cast<const __m128i *>(cells);
    const __m128i zero = _mm_setzero_si128();
    uint32_t empty = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i a = _mm_packs_epi32(_mm_loadu_si128(v + 4 * half), _mm_loadu_si128(v + 4 * half + 1));
        const __m128i b = _mm_packs_epi32(_mm_loadu_si128(v + 4 * half + 2), _mm_loadu_si128(v + 4 * half + 3));
        empty |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero))) << (16 * half);
    }
    return ~empty;
}

}  // namespace

uint32_t MedianCutMarkLinesSse2(const uint32_t *plane, uint32_t *occupied)
{
    uint32_t lines = 0;
    for (int32_t g = 0; g < 32; ++g) {
        occupied[g] = OccupiedCells(plane + g * 32);
        lines |= uint32_t(occupied[g] != 0) << g;
    }
    return lines;
}

// Four lines at a time: a 4 x 4 block of cells turned so that each vector
// holds one blue of the four lines, then added up along blue. Blue
// outermost, so that the stores run along the rows (a row is a blue; rows lie
// 4 KiB apart). A count times its blue (below 2^16 times 32) is made of the
// low and high halves of the 16-bit products.
void MedianCutSumLinesSse2(const uint32_t *plane, int32_t r5, MedianCutLines *lines)
{
    const int32_t at = r5 * 32;
    for (int32_t g = 0; g < 32; g += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->counts[0][at + g]), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->blues[0][at + g]), _mm_setzero_si128());
    }
    for (int32_t b = 0; b < 32; b += 4) {
        for (int32_t g = 0; g < 32; g += 4) {
            const uint32_t *line = plane + g * 32 + b;
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 32));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 64));
            const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 96));
            const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
            const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
            const __m128i w[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                  _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
            __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&lines->counts[b][at + g]));
            __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&lines->blues[b][at + g]));
            for (int32_t k = 0; k < 4; ++k) {
                const __m128i weight = _mm_set1_epi32(b + k);
                const __m128i times = _mm_or_si128(_mm_mullo_epi16(w[k], weight),
                                                   _mm_slli_epi32(_mm_mulhi_epu16(w[k], weight), 16));
                count = _mm_add_epi32(count, w[k]);
                blue = _mm_add_epi32(blue, times);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->counts[b + k + 1][at + g]), count);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->blues[b + k + 1][at + g]), blue);
            }
        }
    }
}
