/*
 * Computes the jitter's offset table at compile time and dithers one pixel's three components in
 * place through it.
 */
#include "jitter.h"

#include "morvelta.h"

namespace {

constexpr JitterOffsetTable MakeJitterOffsets()
{
    JitterOffsetTable t{};
    uint32_t state = 1;
    for (int i = 0; i < 1024; ++i) {
        state = state * 214013u + 2531011u;
        // The first state is 2745024, whose upper 16 bits give entry 0 as 41.
        t.v[i] = int16_t(((state >> 16) & 0x7FFF) % 1024);
    }
    return t;
}

}  // namespace

constexpr JitterOffsetTable JitterOffsets = MakeJitterOffsets();

extern "C" void MORVELTA_CALL _JITTER(int32_t x, int32_t y, int16_t *red, int16_t *green, int16_t *blue)
{
    // Unsigned, so the index sums wrap where signed ones could overflow.
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    *red = JitterComponent(*red, ux, uy, 0);
    *green = JitterComponent(*green, ux, uy, 1);
    *blue = JitterComponent(*blue, ux, uy, 2);
}
