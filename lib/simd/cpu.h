// Which vector instructions the running processor offers. The passes over
// the pixels have a portable scalar version and, on x86-64, SSE2 (the
// baseline) and AVX2 versions; all give the same results. The check asks the
// processor itself (no cached answer: the library keeps no writable data),
// so it is made once per call, where the kernels are chosen (kernels.h).
#ifndef MORVELTA_CPU_H
#define MORVELTA_CPU_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define MORVELTA_X86_64_HOST 1
#endif

enum CpuLevel { CPU_SCALAR = 0, CPU_SSE2 = 1, CPU_AVX2 = 2 };

// The best level of this processor, whatever the build carries kernels for.
inline CpuLevel DetectCpuLevel()
{
#ifdef MORVELTA_X86_64_HOST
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
