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
    const CpuInfo cpu = DetectCpu();
    const CpuLevel level = TestHookCapCpuLevel(cpu.level);
    TestHookKernelsChosen(level >= CPU_AVX2 ? CPU_AVX2 : level, false);
#ifdef MORVELTA_KERNELS_AVX2
    if (level >= CPU_AVX2)
        return RefineAssignAvx2;
#endif
    return RefineAssignPortable;
}
