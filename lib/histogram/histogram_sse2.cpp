// The histogram's SSE2 kernel: the flat counts saturated four at a time.
#include <emmintrin.h>

#include <cstdint>

#include "histogram.h"
#include "work.h"

void HistSaturateCountsSse2(uint32_t *counts)
{
    // SSE2 compares signed lanes: both sides moved down by 2^31.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i most = _mm_set1_epi32(int32_t(HIST_COUNT_MAX));
    const __m128i mostFlipped = _mm_xor_si128(most, flip);
    for (int32_t cell = 0; cell < HIST_CELLS; cell += 4) {
        __m128i *at = reinterpret_cast<__m128i *>(counts + cell);
        const __m128i c = _mm_loadu_si128(at);
        const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(c, flip), mostFlipped);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(over, c), _mm_and_si128(over, most)));
    }
}
