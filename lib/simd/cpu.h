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

struct CpuInfo {
    // The best level of this processor, whatever the build carries kernels for.
    CpuLevel level;
    // Whether its vector gathers are slower than the plain loads they stand
    // for: AMD's processors before family 19h (and Hygon's, of the same
    // design) carry out an eight-lane gather as a long microcoded sequence.
    // On a family 17h processor the mapping pass of a 12-megapixel photograph
    // took 13.3 ms with gathers and 12.0 ms with sixteen loads; on family 19h
    // the gathers win (19 ms against 24 ms for the whole call).
    bool slowGathers;
};

inline CpuInfo DetectCpu()
{
#ifdef MORVELTA_X86_64_HOST
    unsigned top, a, b, c, d;
    __cpuid(0, top, b, c, d);
    // The vendor's name is in EBX, EDX, ECX: "Auth" "enti" "cAMD", "Hygo" "nGen" "uine".
    const bool amdDesign = (b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u) ||
                           (b == 0x6f677948u && d == 0x6e65476eu && c == 0x656e6975u);
    if (top < 1)
        return {CPU_SSE2, false};
    __cpuid(1, a, b, c, d);
    const unsigned baseFamily = (a >> 8) & 0xF;
    const unsigned family = baseFamily == 0xF ? baseFamily + ((a >> 20) & 0xFF) : baseFamily;
    const bool slowGathers = amdDesign && family < 0x19;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
    if (!osxsave || !avx || top < 7)
        return {CPU_SSE2, slowGathers};
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6)  // the system saves neither XMM nor YMM state
        return {CPU_SSE2, slowGathers};
    __cpuid_count(7, 0, a, b, c, d);
    return {(b >> 5) & 1 ? CPU_AVX2 : CPU_SSE2, slowGathers};
#else
    return {CPU_SCALAR, false};
#endif
}

inline CpuLevel DetectCpuLevel() { return DetectCpu().level; }

#endif
