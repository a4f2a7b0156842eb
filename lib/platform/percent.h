// The percentage of rows done that progress texts show, as the runtime's
// floating-point support computes it: row and rows converted to double, the
// quotient first, then times 100.0, truncated toward zero. Double precision
// is part of the result: row 29 of 100 shows 28, since 29/100 rounds below
// 0.29. Every build must round each step to a double, so 32-bit x86 builds
// use SSE2 arithmetic (-msse2 -mfpmath=sse) rather than the x87 unit, whose
// wider registers would show 29 there.
#ifndef MORVELTA_PERCENT_H
#define MORVELTA_PERCENT_H

#include <cstdint>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 builds need -msse2 -mfpmath=sse for double-precision percentages"
#endif

inline int16_t RowPercent(uint32_t row, uint32_t rows)
{
    return int16_t(int32_t(double(row) / double(rows) * 100.0));
}

#endif
