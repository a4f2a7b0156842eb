// Which vector instructions the running processor offers. The hot loops have
// a portable scalar version, an SSE2 version (the x86-64 baseline) and an
// AVX2 version chosen at run time; all give the same results. The check asks
// the processor itself (no cached answer: the library keeps no writable
// data), so callers make it once per pass, not per pixel.
#ifndef MORVELTA_CPU_H
#define MORVELTA_CPU_H

// MORVELTA_NO_SIMD (a build option) keeps to the portable code on x86-64 too.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(MORVELTA_NO_SIMD)
#define MORVELTA_X86_SIMD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

enum CpuLevel { CPU_SCALAR = 0, CPU_SSE2 = 1, CPU_AVX2 = 2 };

inline CpuLevel DetectCpuLevelOfHost();

// MORVELTA_MAX_CPU_LEVEL (a build option for checking the other paths on a
// processor that offers more) caps the level.
inline CpuLevel DetectCpuLevel()
{
#ifdef MORVELTA_MAX_CPU_LEVEL
    const CpuLevel host = DetectCpuLevelOfHost();
    return host > MORVELTA_MAX_CPU_LEVEL ? CpuLevel(MORVELTA_MAX_CPU_LEVEL) : host;
#else
    return DetectCpuLevelOfHost();
#endif
}

inline CpuLevel DetectCpuLevelOfHost()
{
#ifdef MORVELTA_X86_SIMD
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return CPU_SSE2;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (!osxsave || !avx)
        return CPU_SSE2;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6)  // the system saves neither XMM nor YMM state
        return CPU_SSE2;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return CPU_SSE2;
    return (b >> 5) & 1 ? CPU_AVX2 : CPU_SSE2;
#else
    return CPU_SCALAR;
#endif
}

#endif
