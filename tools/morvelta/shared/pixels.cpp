// pixels.cpp - red and blue swapped over a run of 3-byte pixels, the one
// pass that turns a file's RGB rows into a DIB's BGR ones (and back).
#include "shared/pixels.h"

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
// For sixteen pixels in three vectors: the byte shuffle that takes output
// vector j's bytes from input vector i (0x80 where they come from another).
struct SwapShuffles {
    uint8_t take[3][3][16];
    constexpr SwapShuffles() : take()
    {
        for (int o = 0; o < 48; o++) {
            const int source = o / 3 * 3 + 2 - o % 3;
            for (int i = 0; i < 3; i++)
                take[o / 16][i][o % 16] = source / 16 == i ? uint8_t(source % 16) : uint8_t(0x80);
        }
    }
};
constexpr SwapShuffles Shuffles;

// Sixteen pixels a step, all three vectors loaded before any is stored, so
// that a swap in place never reads bytes that it has just written (a load
// overlapping an earlier store in part waits for that store to finish).
__attribute__((target("ssse3"))) void SwapSsse3(const uint8_t *from, uint8_t *to, size_t pixels)
{
    __m128i take[3][3];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            take[j][i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Shuffles.take[j][i]));
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16, from += 48, to += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 32));
        const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(a, take[0][0]), _mm_shuffle_epi8(b, take[0][1]));
        const __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, take[1][0]), _mm_shuffle_epi8(b, take[1][1])),
                                          _mm_shuffle_epi8(c, take[1][2]));
        const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(b, take[2][1]), _mm_shuffle_epi8(c, take[2][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 32), out2);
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
