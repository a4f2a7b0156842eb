/*
 * Holds the eight corner cells of the 32-level colour cube and rescales a palette in place, once
 * per palette.
 */
#include "palette.h"

const int16_t CornerCells[8][3] = {
    {0, 0, 0}, {31, 0, 0}, {0, 31, 0}, {0, 0, 31},
    {31, 31, 0}, {0, 31, 31}, {31, 0, 31}, {31, 31, 31},
};

void ScalePaletteTo8Bits(QuantWork *work)
{
    for (int i = 0; i < 256; ++i) {
        work->red[i] = Scale5To8(work->red[i]);
        work->green[i] = Scale5To8(work->green[i]);
        work->blue[i] = Scale5To8(work->blue[i]);
    }
}
