// The portable assignment kernel, and the choice of the kernel.
#include "assign_kernel.h"
#include "simd/cpu.h"
#include "testing/test_hooks.h"

void RefineAssignPortable(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                          uint8_t *nearest, RefineSums *sums)
{
    AssignBody(level, palette, g0, g1, nearest, sums);
}

RefineAssignFn RefineChooseAssign()
{
    const CpuLevel level = TestHookCapCpuLevel(DetectCpu().level);
#ifdef MORVELTA_KERNELS_AVX2
    if (level >= CPU_AVX2) {
        TestHookKernelsChosen(CPU_AVX2, false);
        return RefineAssignAvx2;
    }
#endif
    // Below AVX2 the portable kernel serves every level.
    TestHookKernelsChosen(level >= CPU_SSE2 ? CPU_SSE2 : CPU_SCALAR, false);
    return RefineAssignPortable;
}
