// The assignment kernel built for AVX2 (this file alone is compiled with
// -mavx2): the portable code, whose loops over the entries the compiler
// runs eight at a time, with the distances to the candidates taken by 16-bit
// multiply-adds. Integer arithmetic, so the answers are the same.
// Built without -mavx2 (as python/setup.py builds it) the file holds the
// portable code under this name. Nothing of external linkage that other
// files also define is compiled here, so no AVX2 code can stand in for
// theirs at the link.
#ifdef __AVX2__
#define MORVELTA_REFINE_ASSIGN_AVX2 1
#endif
#include "assign_kernel.h"

void RefineAssignAvx2(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                      uint8_t *nearest, RefineSums *sums)
{
    AssignBody(level, palette, g0, g1, nearest, sums);
}
