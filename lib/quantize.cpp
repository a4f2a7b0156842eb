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

// No host sees the record of this call, nor any node of it. Only the
// popularity palette reads the cells' counts through nodes: with it the
// record has its table, and the nodes come from the call's own pool (a few
// blocks, released together) rather than one heap block each. The median
// cut reads the pass's flat counts, and the default palette none; for those
// the record has no table and the call makes no node. The mapping keeps each
// cell's index in its own cache and makes no node either (see DitherImage).
extern "C" void *MORVELTA_CALL QUANTIZEDIB(const void *dib, int16_t paletteMethod, int16_t ditherMethod,
                             ProgressProc progress)
{
    DibInput input;
    if (!DibCheckInput(dib, &input))
        return nullptr;
    const bool popularity = paletteMethod == PAL_POPULARITY;
    const bool medianCut = !popularity && paletteMethod != PAL_DEFAULT;
    QuantWork *work = AllocQuantWork(popularity);
    if (!work)
        return nullptr;
    work->progress = progress;
    // Both passes over the pixels run on the kernels chosen here.
    const Kernels &kernels = ChooseKernels();
    NodePool pool = EmptyNodePool();

    void *out = nullptr;
    bool ready = paletteMethod == PAL_DEFAULT;
    if (popularity) {
        ready = HistCountImage(input, work, nullptr, kernels, &pool) && AddCornerNodes(work, &pool);
    } else if (medianCut) {
        // The median cut measures its boxes on the pass's flat counts,
        // through the summary of their lines (a block of its own, made before
        // the pass so that running out of memory fails the call here).
        MedianCutLines *lines = static_cast<MedianCutLines *>(HeapBlockAlloc(sizeof(MedianCutLines)));
        uint32_t *counts = lines ? HistCountFlat(input, work->progress, kernels) : nullptr;
        ready = counts != nullptr;
        if (ready) {
            if (work->progress)
                work->progress("Building new palette...");
            BuildMedianCutPalette(work, counts, lines, kernels);
        }
        HeapBlockFree(lines);
        HeapBlockFree(counts);
    }
    if (ready && !medianCut) {
        if (work->progress)
            work->progress("Building new palette...");
        if (popularity)
            BuildPopularityPalette(work);
        else
            _LOADDEFAULTPAL(work);
    }
    if (ready)
        out = DitherImage(input, ditherMethod, work, kernels, true);
    FreeQuantWorkWithoutNodes(work);
    NodePoolFree(&pool);
    return out;
}
