// The whole conversion: count the colours, build the palette, map the image.
#include "dib.h"
#include "histogram/histogram.h"
#include "mapping/dither.h"
#include "palette/palette.h"
#include "platform/platform.h"
#include "work.h"

extern "C" void *QUANTIZEDIB(const void *dib, int16_t paletteMethod, int16_t ditherMethod,
                             ProgressProc progress)
{
    DibInput input;
    if (!DibCheckInput(dib, &input))
        return nullptr;
    QuantWork *work = AllocQuantWork();
    if (!work)
        return nullptr;
    work->progress = progress;

    void *out = nullptr;
    // The median cut measures its boxes on the pass's flat counts.
    uint32_t *counts = nullptr;
    uint32_t **keep = paletteMethod == PAL_POPULARITY || paletteMethod == PAL_DEFAULT ? nullptr : &counts;
    if (paletteMethod == PAL_DEFAULT || HistCountImage(input, work, keep)) {
        if (work->progress)
            work->progress("Building new palette...");
        switch (paletteMethod) {
        case PAL_POPULARITY: BuildPopularityPalette(work); break;
        case PAL_DEFAULT: _LOADDEFAULTPAL(work); break;
        default: BuildMedianCutPalette(work, counts); break;
        }
        HeapBlockFree(counts);
        out = DitherImage(input, ditherMethod, work);
    }
    FreeQuantWork(work);
    return out;
}
