// The popularity palette: the corners, then the most frequent cells.
#include "histogram/histogram.h"
#include "palette.h"
#include "work.h"

#include <cstring>

void BuildPopularityPalette(QuantWork *work)
{
    for (int i = 0; i < 8; ++i) {
        work->red[i] = CornerCells[i][0];
        work->green[i] = CornerCells[i][1];
        work->blue[i] = CornerCells[i][2];
    }
    // Unfilled entries stay (0,0,0): a copy of entry 0, never chosen.
    uint32_t kept[256];
    for (int i = 8; i < 256; ++i) {
        kept[i] = 0;
        work->red[i] = work->green[i] = work->blue[i] = 0;
    }
    // A corner node that cannot be allocated leaves a corner without pixels,
    // which the selection skips all the same.
    for (int i = 0; i < 8; ++i)
        HistAdd(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], 0, work);

    ColorNode *const *table = work->histogram;
    for (int32_t cell = 0; cell < HIST_CELLS; ++cell) {
        const ColorNode *node = table[cell];
        if (!node)
            continue;
        const uint32_t c = uint32_t(node->count);
        if (!(c > kept[255]))
            continue;
        // In behind every entry of an equal or higher count (the entries are
        // in falling order), moving the smaller ones down by one and dropping
        // the last: the same as entering it last and moving it up past every
        // entry of a smaller count.
        int n = 255;
        while (n > 8 && kept[n - 1] < c)
            --n;
        const size_t moved = size_t(255 - n);
        std::memmove(&kept[n + 1], &kept[n], moved * sizeof kept[0]);
        std::memmove(&work->red[n + 1], &work->red[n], moved * sizeof work->red[0]);
        std::memmove(&work->green[n + 1], &work->green[n], moved * sizeof work->green[0]);
        std::memmove(&work->blue[n + 1], &work->blue[n], moved * sizeof work->blue[0]);
        kept[n] = c;
        work->red[n] = int16_t(cell >> 10);
        work->green[n] = int16_t((cell >> 5) & 31);
        work->blue[n] = int16_t(cell & 31);
    }
    ScalePaletteTo8Bits(work);
}
