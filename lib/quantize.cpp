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
    if (paletteMethod == PAL_DEFAULT || HistCountImage(input, work)) {
        if (work->progress)
            work->progress("Building new palette...");
        switch (paletteMethod) {
        case PAL_POPULARITY: BuildPopularityPalette(work); break;
        case PAL_DEFAULT: _LOADDEFAULTPAL(work); break;
        default: _M_BOX(work); break;
        }
        out = DitherImage(input, ditherMethod, work);
    }
    FreeQuantWork(work);
    return out;
}
