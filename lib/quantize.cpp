// The whole conversion: count the colours, build the palette, map the image.
#include "dib.h"
#include "histogram/histogram.h"
#include "mapping/dither.h"
#include "palette/palette.h"
#include "platform/platform.h"
#include "work.h"

namespace {

// The histogram pass: every row counted into flat counts first (one array
// increment per pixel), then the counts moved into the nodes in cell order.
// The texts go out once per row, before the row is counted. Returns false
// when memory runs out.
bool CountColors(const DibInput &input, QuantWork *work)
{
    uint32_t *counts = static_cast<uint32_t *>(HeapBlockAlloc(HIST_CELLS * sizeof(uint32_t)));
    if (!counts)
        return false;
    for (int32_t i = 0; i < HIST_CELLS; ++i)
        counts[i] = 0;
    char text[TEXT_BUFFER_SIZE];
    for (uint32_t row = 0; row < input.rows; ++row) {
        if (work->progress) {
            const int16_t percent = int16_t(int32_t(double(row) / double(input.rows) * 100.0));
            wsprintf(text, "Finding all colors, %d%%", percent);
            work->progress(text);
        }
        HistCountRow(input.pixels + size_t(row) * size_t(input.inStride), input.width, counts);
    }
    const bool ok = HistAddCounts(counts, work);
    HeapBlockFree(counts);
    return ok;
}

}  // namespace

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
    if (paletteMethod == PAL_DEFAULT || CountColors(input, work)) {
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
