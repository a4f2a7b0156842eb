// The kernel tables. MORVELTA_KERNELS_SSE2 and MORVELTA_KERNELS_AVX2 (the
// build options MORVELTA_SSE2 and MORVELTA_AVX2) say which levels this build
// carries; a level it lacks falls back to the next lower one.
#include "kernels.h"

#include "histogram/histogram.h"
#include "mapping/map_row.h"
#include "mapping/nearest.h"
#include "palette/palette.h"
#include "testing/test_hooks.h"

namespace {

const Kernels ScalarKernels = {
    CPU_SCALAR,
    HistCountRow,
    HistSaturateCounts,
    MedianCutMarkLines,
    MedianCutSumLines,
    nullptr,
    {MapRowScalar<DITHER_NONE>, MapRowScalar<DITHER_ORDERED>, MapRowScalar<DITHER_JITTER>},
    nullptr,
    SearchPrunedScalar,
};

#ifdef MORVELTA_KERNELS_SSE2
// SSE2 serves the palette search, the saturation of the counts and the
// median cut's summary; the passes gain nothing from it.
const Kernels Sse2Kernels = {
    CPU_SSE2,
    HistCountRow,
    HistSaturateCountsSse2,
    MedianCutMarkLinesSse2,
    MedianCutSumLinesSse2,
    SearchPaletteSse2,
    {MapRowScalar<DITHER_NONE>, MapRowScalar<DITHER_ORDERED>, MapRowScalar<DITHER_JITTER>},
    nullptr,
    SearchPrunedScalar,
};
#endif

#ifdef MORVELTA_KERNELS_AVX2
const Kernels Avx2Kernels = {
    CPU_AVX2,
    HistCountRowAvx2,
    HistSaturateCountsSse2,
    MedianCutMarkLinesSse2,
    MedianCutSumLinesSse2,
    SearchPaletteAvx2,
    {MapRowAvx2None, MapRowAvx2Ordered, MapRowAvx2Jitter},
    PrepareJitterAvx2,
    SearchPrunedAvx2,
};

// For processors whose gathers are slow (CpuInfo::slowGathers): the mapping
// reads the index cache by plain loads.
const Kernels Avx2LoadKernels = {
    CPU_AVX2,
    HistCountRowAvx2,
    HistSaturateCountsSse2,
    MedianCutMarkLinesSse2,
    MedianCutSumLinesSse2,
    SearchPaletteAvx2,
    {MapRowAvx2NoneLoads, MapRowAvx2OrderedLoads, MapRowAvx2JitterLoads},
    PrepareJitterAvx2,
    SearchPrunedAvx2,
};
#endif

const Kernels &KernelsFor(CpuLevel level, bool slowGathers)
{
#ifdef MORVELTA_KERNELS_AVX2
    if (level >= CPU_AVX2)
        return slowGathers ? Avx2LoadKernels : Avx2Kernels;
#endif
    (void)slowGathers;
#ifdef MORVELTA_KERNELS_SSE2
    if (level >= CPU_SSE2)
        return Sse2Kernels;
#endif
    (void)level;
    return ScalarKernels;
}

bool ReadsCacheByLoads(const Kernels &kernels)
{
#ifdef MORVELTA_KERNELS_AVX2
    return &kernels == &Avx2LoadKernels;
#else
    (void)kernels;
    return false;
#endif
}

}  // namespace

const Kernels &ChooseKernels()
{
    const CpuInfo cpu = DetectCpu();
    const Kernels &kernels = KernelsFor(TestHookCapCpuLevel(cpu.level), TestHookSlowGathers(cpu.slowGathers));
    TestHookKernelsChosen(kernels.level, ReadsCacheByLoads(kernels));
    return kernels;
}
