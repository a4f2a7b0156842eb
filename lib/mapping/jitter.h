// The jitter dither: each component below 248 gains 8 or not by a threshold,
// is shifted by a noise value, and has its three low bits cleared. The
// pixel's position chooses the table entries through a table of offsets, so
// the same position always gets the same treatment.
#ifndef MORVELTA_JITTER_H
#define MORVELTA_JITTER_H

#include <cstdint>

// Entry i is the (i + 1)-th output of the generator
// state = state * 214013 + 2531011 (mod 2^32), output = (state >> 16) & 0x7FFF,
// from state 1, reduced modulo 1024.
struct JitterOffsetTable {
    int16_t v[1024];
};
extern const JitterOffsetTable JitterOffsets;
// Thresholds 0..8 and noise values -16, -8, 0, 8, 16, fixed tables.
extern const int16_t JitterThresholds[1024];
extern const int16_t JitterNoise[1024];

// One component k (0 red, 1 green, 2 blue) at position (x, y). The sums are
// taken modulo 1024 by keeping their low ten bits, which is the same in any
// width of two's-complement arithmetic, so negative coordinates index the
// tables like their low 16 bits do.
inline int16_t JitterComponent(int16_t c, uint32_t x, uint32_t y, uint32_t k)
{
    if (c >= 248)
        return c;
    int32_t v = c;
    const int16_t t = JitterThresholds[(uint32_t(JitterOffsets.v[(x + k) & 1023]) + 4 * y + x) & 1023];
    if (t >= (v & 7))
        v += 8;
    const int16_t n = JitterNoise[(uint32_t(JitterOffsets.v[(y + k) & 1023]) + 4 * x + y) & 1023];
    if (v + n >= 0 && v + n <= 255)
        v += n;
    return int16_t(v & 0xF8);
}

#endif
