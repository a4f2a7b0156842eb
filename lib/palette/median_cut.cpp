// The median cut. Entries 0..7 are the cube corners; entries 8..255 are the
// centres of 248 boxes of histogram cells, made by starting from the whole
// cube (without the corner cells) and splitting, 247 times, the box of the
// largest count across its longest side at the count-weighted mean.
#include "histogram/histogram.h"
#include "palette.h"
#include "platform/platform.h"

namespace {

// Makes box k the single point (r5, g5, b5) with the given count; the means
// are left as they are.
void InitBox(int16_t r5, int16_t g5, int16_t b5, int16_t k, int32_t count, QuantWork *work)
{
    ColorBox &box = work->boxes[k];
    box.rmin = box.rmax = r5;
    box.gmin = box.gmax = g5;
    box.bmin = box.bmax = b5;
    box.count = uint32_t(count);
}

// Widens [lo, hi] to take v in.
inline void Widen(int32_t v, int32_t *lo, int32_t *hi)
{
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

// Recomputes bounds, means and count of box k from the cells with a non-zero
// count inside its current bounds. A box with no such cell is left empty:
// every min 31, every max 0, means and count 0. A box of exactly one cell
// gets count 1, so that it is split only when no box holds two cells or more.
void ShrinkBox(int16_t k, QuantWork *work, const uint32_t *flat, const MedianCutLines *lines)
{
    ColorBox &box = work->boxes[k];
    const int32_t r0 = box.rmin, r1 = box.rmax;
    const int32_t g0 = box.gmin, g1 = box.gmax;
    const int32_t b0 = box.bmin, b1 = box.bmax;
    int32_t rmin = 31, rmax = 0, gmin = 31, gmax = 0, bmin = 31, bmax = 0;
    // 64-bit sums: the 32-bit sums of a box over 2^32 / 31 pixels would wrap.
    uint64_t rsum = 0, gsum = 0, bsum = 0, total = 0;
    if (lines) {
        // The same sums as the cell-by-cell scan below, a line at a time.
        // The cells b0..b1 of a line (none when the range is empty).
        const uint32_t within =
            b0 > b1 ? 0u : (b1 - b0 == 31 ? ~0u : ((1u << (b1 - b0 + 1)) - 1u)) << b0;
        for (int32_t r = r0; within && r <= r1; ++r) {
            for (int32_t g = g0; g <= g1; ++g) {
                const int32_t line = r * 32 + g;
                const uint32_t bits = lines->occupied[line] & within;
                if (bits == 0)
                    continue;
                const int32_t first = __builtin_ctz(bits), last = 31 - __builtin_clz(bits);
                const uint32_t *cs = lines->counts[line], *bs = lines->blues[line];
                const uint32_t t = cs[last] - (first ? cs[first - 1] : 0u);
                const uint32_t tb = bs[last] - (first ? bs[first - 1] : 0u);
                Widen(r, &rmin, &rmax);
                Widen(g, &gmin, &gmax);
                Widen(first, &bmin, &bmax);
                Widen(last, &bmin, &bmax);
                rsum += uint64_t(t) * uint64_t(r);
                gsum += uint64_t(t) * uint64_t(g);
                bsum += tb;
                total += t;
            }
        }
    } else if (flat) {
        // A line of at most 32 cells of at most 65535 each fits 32 bits, and
        // so does its blue-weighted sum.
        for (int32_t r = r0; r <= r1; ++r) {
            for (int32_t g = g0; g <= g1; ++g) {
                const uint32_t *line = flat + CellIndex(r, g, 0);
                uint32_t t = 0, tb = 0;
                for (int32_t b = b0; b <= b1; ++b) {
                    t += line[b];
                    tb += line[b] * uint32_t(b);
                }
                if (t == 0)
                    continue;
                int32_t first = b0, last = b1;
                while (line[first] == 0)
                    ++first;
                while (line[last] == 0)
                    --last;
                Widen(r, &rmin, &rmax);
                Widen(g, &gmin, &gmax);
                Widen(first, &bmin, &bmax);
                Widen(last, &bmin, &bmax);
                rsum += uint64_t(t) * uint64_t(r);
                gsum += uint64_t(t) * uint64_t(g);
                bsum += tb;
                total += t;
            }
        }
    }
    ColorNode *const *table = work->histogram;
    for (int32_t r = r0; !flat && !lines && r <= r1; ++r) {
        for (int32_t g = g0; g <= g1; ++g) {
            ColorNode *const *cells = table + CellIndex(r, g, 0);
            for (int32_t b = b0; b <= b1; ++b) {
                const ColorNode *node = cells[b];
                if (!node || node->count == 0)
                    continue;
                const uint64_t c = uint32_t(node->count);
                Widen(r, &rmin, &rmax);
                Widen(g, &gmin, &gmax);
                Widen(b, &bmin, &bmax);
                rsum += c * uint64_t(r);
                gsum += c * uint64_t(g);
                bsum += c * uint64_t(b);
                total += c;
            }
        }
    }
    box.rmin = int16_t(rmin); box.rmax = int16_t(rmax);
    box.gmin = int16_t(gmin); box.gmax = int16_t(gmax);
    box.bmin = int16_t(bmin); box.bmax = int16_t(bmax);
    box.rmean = box.gmean = box.bmean = 0;
    if (total != 0) {
        box.rmean = uint32_t(rsum / total);
        box.gmean = uint32_t(gsum / total);
        box.bmean = uint32_t(bsum / total);
    }
    box.count = total >= 65536 ? 65535u : uint32_t(total);
    if (rmin == rmax && gmin == gmax && bmin == bmax)
        box.count = 1;
}

// Splits box c at its mean on the axis of the largest range into box c (the
// lower part) and box n (the upper part), then shrinks both.
void SplitBox(int16_t c, int16_t n, QuantWork *work, const uint32_t *flat,
              const MedianCutLines *lines)
{
    ColorBox &lower = work->boxes[c];
    const int16_t dr = int16_t(lower.rmax - lower.rmin);
    const int16_t dg = int16_t(lower.gmax - lower.gmin);
    const int16_t db = int16_t(lower.bmax - lower.bmin);
    int16_t ColorBox::*minField;
    int16_t ColorBox::*maxField;
    uint32_t ColorBox::*meanField;
    if (dr >= dg && dr >= db) {
        minField = &ColorBox::rmin; maxField = &ColorBox::rmax; meanField = &ColorBox::rmean;
    } else if (dg >= db) {
        minField = &ColorBox::gmin; maxField = &ColorBox::gmax; meanField = &ColorBox::gmean;
    } else {
        minField = &ColorBox::bmin; maxField = &ColorBox::bmax; meanField = &ColorBox::bmean;
    }
    ColorBox &upper = work->boxes[n];
    upper = lower;
    const int32_t hi = lower.*maxField;
    const int32_t m = int32_t(lower.*meanField);
    // The mean of a box of two cells or more lies below its max; it equals
    // the max only for a single cell (which moves up whole) or an empty box.
    const int32_t s = m == hi ? m - 1 : m;
    lower.*maxField = int16_t(s);
    upper.*minField = int16_t(s + 1);
    ShrinkBox(n, work, flat, lines);
    ShrinkBox(c, work, flat, lines);
}

// Fills lines from the flat counts. A line of at most 32 counts of at most
// 65535 each fits 32 bits, and so does its blue-weighted sum.
void SummariseLines(const uint32_t *flat, MedianCutLines *lines)
{
    for (int32_t line = 0; line < 1024; ++line) {
        const uint32_t *cells = flat + line * 32;
        uint32_t occupied = 0;
        for (int32_t b = 0; b < 32; ++b)
            occupied |= uint32_t(cells[b] != 0) << b;
        lines->occupied[line] = occupied;
        if (occupied == 0)
            continue;  // never read
        uint32_t t = 0, tb = 0;
        for (int32_t b = 0; b < 32; ++b) {
            t += cells[b];
            tb += cells[b] * uint32_t(b);
            lines->counts[line][b] = t;
            lines->blues[line][b] = tb;
        }
    }
}

}  // namespace

extern "C" void _M_BOX(QuantWork *work) { BuildMedianCutPalette(work, nullptr); }

void BuildMedianCutPalette(QuantWork *work, uint32_t *flat, MedianCutLines *lines)
{
    // The corner colours are entries 0..7 already; their pixels take no part
    // in the boxes. A corner node that cannot be allocated is a corner without
    // pixels, which counts for no box either, so the palette is the same.
    for (int i = 0; i < 8; ++i)
        HistSet(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], 0, work);
    if (flat)
        for (int i = 0; i < 8; ++i)
            flat[CellIndex(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2])] = 0;
    if (!flat)
        lines = nullptr;
    if (lines)
        SummariseLines(flat, lines);
    for (int16_t i = 0; i < 8; ++i)
        InitBox(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], i, 1, work);

    ColorBox &whole = work->boxes[8];
    whole.rmin = whole.gmin = whole.bmin = 0;
    whole.rmax = whole.gmax = whole.bmax = 31;
    ShrinkBox(8, work, flat, lines);

    char text[TEXT_BUFFER_SIZE];
    for (int16_t n = 9; n <= 255; ++n) {
        if (work->progress) {
            wsprintf(text, "splitting box %d", n);
            work->progress(text);
        }
        int16_t c = 8;
        for (int16_t i = 9; i < n; ++i)
            if (work->boxes[i].count > work->boxes[c].count)
                c = i;
        SplitBox(c, n, work, flat, lines);
    }

    for (int i = 0; i < 256; ++i) {
        const ColorBox &box = work->boxes[i];
        work->red[i] = int16_t((box.rmin + box.rmax) / 2);
        work->green[i] = int16_t((box.gmin + box.gmax) / 2);
        work->blue[i] = int16_t((box.bmin + box.bmax) / 2);
    }
    ScalePaletteTo8Bits(work);
}
