// The whole conversion: count the colours, build the palette, map the image.
#include "dib.h"
#include "histogram/histogram.h"
#include "mapping/dither.h"
#include "palette/palette.h"
#include "platform/platform.h"
#include "simd/kernels.h"
#include "work.h"

namespace {

// Gives every corner cell a node (count 0 where the image had none), so that
// the palette builders need no allocation of their own: a node that cannot
// be had fails the whole call here, like any other.
bool AddCornerNodes(QuantWork *work)
{
    for (int i = 0; i < 8; ++i)
        if (!HistAdd(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], 0, work))
            return false;
    return true;
}

}  // namespace

extern "C" void *MORVELTA_CALL QUANTIZEDIB(const void *dib, int16_t paletteMethod, int16_t ditherMethod,
                             ProgressProc progress)
{
    DibInput input;
    if (!DibCheckInput(dib, &input))
        return nullptr;
    QuantWork *work = AllocQuantWork();
    if (!work)
        return nullptr;
    work->progress = progress;
    // Both passes over the pixels run on the kernels chosen here.
    const Kernels &kernels = ChooseKernels();

    void *out = nullptr;
    // The median cut measures its boxes on the pass's flat counts.
    uint32_t *counts = nullptr;
    uint32_t **keep = paletteMethod == PAL_POPULARITY || paletteMethod == PAL_DEFAULT ? nullptr : &counts;
    const bool ready =
        paletteMethod == PAL_DEFAULT || (HistCountImage(input, work, keep, kernels) && AddCornerNodes(work));
    if (ready) {
        if (work->progress)
            work->progress("Building new palette...");
        switch (paletteMethod) {
        case PAL_POPULARITY: BuildPopularityPalette(work); break;
        case PAL_DEFAULT: _LOADDEFAULTPAL(work); break;
        default: BuildMedianCutPalette(work, counts); break;
        }
    }
    HeapBlockFree(counts);
    if (ready)
        out = DitherImage(input, ditherMethod, work, kernels);
    FreeQuantWork(work);
    return out;
}
