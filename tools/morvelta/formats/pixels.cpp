// pixels.cpp - red and blue swapped over a run of 3-byte pixels, the one
// pass that turns a file's RGB rows into a DIB's BGR ones (and back).
#include "internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define MORVELTA_SWAP_SSSE3 1
#endif

namespace morvelta {

namespace {

void SwapPlain(const uint8_t *from, uint8_t *to, size_t pixels)
{
    for (size_t x = 0; x < pixels; x++, from += 3, to += 3) {
        const uint8_t r = from[0];
        to[1] = from[1];
        to[0] = from[2];
        to[2] = r;
    }
}

#ifdef MORVELTA_SWAP_SSSE3
// Five pixels per 16-byte load: the sixteenth byte is stored as it was
// loaded and then written again, swapped, by the next five.
__attribute__((target("ssse3"))) void SwapSsse3(const uint8_t *from, uint8_t *to, size_t pixels)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 6 <= pixels; x += 5, from += 15, to += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_shuffle_epi8(v, order));
    }
    SwapPlain(from, to, pixels - x);
}

const bool haveSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void SwapRedBlue(const uint8_t *from, uint8_t *to, size_t pixels)
{
#ifdef MORVELTA_SWAP_SSSE3
    if (haveSsse3)
        return SwapSsse3(from, to, pixels);
#endif
    SwapPlain(from, to, pixels);
}

}  // namespace morvelta
