// The whole conversion: count the colours, build the palette, map the image.
#include "dib.h"
#include "histogram/histogram.h"
#include "histogram/node_pool.h"
#include "mapping/dither.h"
#include "palette/palette.h"
#include "platform/platform.h"
#include "simd/kernels.h"
#include "work.h"

namespace {

// Gives every corner cell a node (count 0 where the image had none), so that
// the palette builders need no allocation of their own: a node that cannot
// be had fails the whole call here, like any other.
bool AddCornerNodes(QuantWork *work, NodePool *pool)
{
    for (int i = 0; i < 8; ++i)
        if (!HistAdd(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], 0, work, pool))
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
    // No host sees this record, so its nodes come from the call's own pool
    // (a few blocks, released together) rather than one heap block each.
    NodePool pool = EmptyNodePool();

    void *out = nullptr;
    // The median cut measures its boxes on the pass's flat counts, through
    // the summary of their lines (a block of its own, made before the pass so
    // that running out of memory fails the call here).
    const bool medianCut = paletteMethod != PAL_POPULARITY && paletteMethod != PAL_DEFAULT;
    uint32_t *counts = nullptr;
    MedianCutLines *lines =
        medianCut ? static_cast<MedianCutLines *>(HeapBlockAlloc(sizeof(MedianCutLines))) : nullptr;
    const bool ready =
        paletteMethod == PAL_DEFAULT ||
        ((!medianCut || lines) && HistCountImage(input, work, medianCut ? &counts : nullptr, kernels, &pool) &&
         AddCornerNodes(work, &pool));
    if (ready) {
        if (work->progress)
            work->progress("Building new palette...");
        switch (paletteMethod) {
        case PAL_POPULARITY: BuildPopularityPalette(work); break;
        case PAL_DEFAULT: _LOADDEFAULTPAL(work); break;
        default: BuildMedianCutPalette(work, counts, lines); break;
        }
    }
    HeapBlockFree(lines);
    HeapBlockFree(counts);
    if (ready)
        out = DitherImage(input, ditherMethod, work, kernels, &pool);
    FreeQuantWorkWithoutNodes(work);
    NodePoolFree(&pool);
    return out;
}
