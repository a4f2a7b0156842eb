// The built-in default palette. Entries 16..224 are a 6x6x6 cube of the
// levels 0, 81, 133, 177, 217, 255, blue outermost and red fastest, without
// the six colours whose green and blue are both 0 and without white; they are
// generated at compile time into the constant table.

#include "palette.h"

namespace {

constexpr int16_t LEVELS[6] = {0, 81, 133, 177, 217, 255};

constexpr void Put(PaletteTable &t, int i, int r, int g, int b)
{
    t.v[i][0] = int16_t(r);
    t.v[i][1] = int16_t(g);
    t.v[i][2] = int16_t(b);
}

constexpr PaletteTable MakeDefaultPalette()
{
    PaletteTable t{};
    constexpr int16_t first[16][3] = {
        {0, 0, 0}, {191, 0, 0}, {0, 191, 0}, {191, 191, 0},
        {0, 0, 191}, {191, 0, 191}, {0, 191, 191}, {192, 192, 192},
        {192, 220, 192}, {166, 202, 240}, {128, 0, 0}, {0, 128, 0},
        {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
    };
    for (int i = 0; i < 16; ++i)
        Put(t, i, first[i][0], first[i][1], first[i][2]);
    int i = 16;
    for (int bi = 0; bi < 6; ++bi)
        for (int gi = 0; gi < 6; ++gi)
            for (int ri = 0; ri < 6; ++ri) {
                if (gi == 0 && bi == 0)
                    continue;
                if (ri == 5 && gi == 5 && bi == 5)
                    continue;
                Put(t, i++, LEVELS[ri], LEVELS[gi], LEVELS[bi]);
            }
    for (int v = 196; v <= 253; v += 3)
        Put(t, i++, v, v, v);
    constexpr int16_t last[11][3] = {
        {155, 207, 207}, {255, 251, 240}, {160, 160, 164}, {128, 128, 128},
        {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
        {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    for (int k = 0; k < 11; ++k)
        Put(t, i++, last[k][0], last[k][1], last[k][2]);
    return t;
}

}  // namespace

constexpr PaletteTable DefaultPalette = MakeDefaultPalette();

extern "C" void MORVELTA_CALL _LOADDEFAULTPAL(QuantWork *work)
{
    for (int i = 0; i < 256; ++i) {
        work->red[i] = DefaultPalette.v[i][0];
        work->green[i] = DefaultPalette.v[i][1];
        work->blue[i] = DefaultPalette.v[i][2];
    }
}
