// The median cut. Entries 0..7 are the cube corners; entries 8..255 are the
// centres of 248 boxes of histogram cells, made by starting from the whole
// cube (without the corner cells) and splitting, 247 times, the box of the
// largest count across its longest side at the count-weighted mean.
#include "histogram/histogram.h"
#include "palette.h"
#include "platform/platform.h"
#include "simd/kernels.h"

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

// The bits lo..hi of a word (none when the range is empty).
inline uint32_t Span(int32_t lo, int32_t hi)
{
    return lo > hi ? 0u : (hi - lo == 31 ? ~0u : ((1u << (hi - lo + 1)) - 1u)) << lo;
}

// What ShrinkBox gathers from the cells that count for a box: their bounds
// (every min 31 and every max 0 when there is none), the count-weighted sums
// of their coordinates and their total count. 64-bit sums: the 32-bit sums of
// a box over 2^32 / 31 pixels would wrap.
struct BoxSums {
    int32_t rmin = 31, rmax = 0, gmin = 31, gmax = 0, bmin = 31, bmax = 0;
    uint64_t rsum = 0, gsum = 0, bsum = 0, total = 0;
};

// The sums of the box from the summary of its lines: per line of the box, the
// running sums after its last blue less those before its first, four lines
// at a time where the compiler vectorises. Per plane the sums fit 32 bits (a
// line holds at most 32 * 65535, a plane 32 lines; the blue-weighted sum of a
// line is at most 65535 * 496), and so does a column (one green) over the 32
// planes; green's sum and bounds come from the columns at the end.
BoxSums SumsOfLines(const ColorBox &box, const MedianCutLines &lines)
{
    const int32_t r0 = box.rmin, r1 = box.rmax;
    const int32_t g0 = box.gmin, g1 = box.gmax;
    const int32_t b0 = box.bmin, b1 = box.bmax;
    BoxSums s;
    const uint32_t within = Span(b0, b1), lineWithin = Span(g0, g1);
    uint32_t columns[32];
    for (int32_t g = g0; g <= g1; ++g)
        columns[g] = 0;
    uint32_t blues = 0;
    const uint32_t *before = lines.counts[b0], *after = lines.counts[b1 + 1];
    const uint32_t *blueBefore = lines.blues[b0], *blueAfter = lines.blues[b1 + 1];
    for (int32_t r = r0; within && r <= r1; ++r) {
        if ((lines.planes[r] & lineWithin) == 0)
            continue;  // no line of the plane is written
        const int32_t at = r * 32;
        uint32_t plane = 0, planeBlues = 0;
        for (int32_t g = g0; g <= g1; ++g) {
            const uint32_t t = after[at + g] - before[at + g];
            plane += t;
            columns[g] += t;
            planeBlues += blueAfter[at + g] - blueBefore[at + g];
            blues |= lines.occupied[at + g] & within;
        }
        if (plane != 0) {
            Widen(r, &s.rmin, &s.rmax);
            s.rsum += uint64_t(plane) * uint64_t(r);
            s.bsum += planeBlues;
            s.total += plane;
        }
    }
    uint32_t greens = 0;
    for (int32_t g = g0; g <= g1; ++g) {
        greens |= uint32_t(columns[g] != 0) << g;
        s.gsum += uint64_t(columns[g]) * uint64_t(g);
    }
    if (greens) {
        s.gmin = __builtin_ctz(greens);
        s.gmax = 31 - __builtin_clz(greens);
        s.bmin = __builtin_ctz(blues);
        s.bmax = 31 - __builtin_clz(blues);
    }
    return s;
}

// The sums of the box from the nodes of the record's table, cell by cell; a
// cell without a node counts as empty.
BoxSums SumsOfNodes(const ColorBox &box, ColorNode *const *table)
{
    BoxSums s;
    for (int32_t r = box.rmin; r <= box.rmax; ++r) {
        for (int32_t g = box.gmin; g <= box.gmax; ++g) {
            ColorNode *const *cells = table + CellIndex(r, g, 0);
            for (int32_t b = box.bmin; b <= box.bmax; ++b) {
                const ColorNode *node = cells[b];
                if (!node || node->count == 0)
                    continue;
                const uint64_t c = uint32_t(node->count);
                Widen(r, &s.rmin, &s.rmax);
                Widen(g, &s.gmin, &s.gmax);
                Widen(b, &s.bmin, &s.bmax);
                s.rsum += c * uint64_t(r);
                s.gsum += c * uint64_t(g);
                s.bsum += c * uint64_t(b);
                s.total += c;
            }
        }
    }
    return s;
}

// Recomputes bounds, means and count of box k from the cells with a non-zero
// count inside its current bounds, read from lines when there are lines and
// from the nodes otherwise (the same sums either way). A box with no such
// cell is left empty: every min 31, every max 0, means and count 0. A box of
// exactly one cell gets count 1, so that it is split only when no box holds
// two cells or more.
void ShrinkBox(int16_t k, QuantWork *work, const MedianCutLines *lines)
{
    ColorBox &box = work->boxes[k];
    const BoxSums s = lines ? SumsOfLines(box, *lines) : SumsOfNodes(box, work->histogram);
    box.rmin = int16_t(s.rmin); box.rmax = int16_t(s.rmax);
    box.gmin = int16_t(s.gmin); box.gmax = int16_t(s.gmax);
    box.bmin = int16_t(s.bmin); box.bmax = int16_t(s.bmax);
    box.rmean = box.gmean = box.bmean = 0;
    if (s.total != 0) {
        box.rmean = uint32_t(s.rsum / s.total);
        box.gmean = uint32_t(s.gsum / s.total);
        box.bmean = uint32_t(s.bsum / s.total);
    }
    box.count = s.total >= 65536 ? 65535u : uint32_t(s.total);
    if (s.rmin == s.rmax && s.gmin == s.gmax && s.bmin == s.bmax)
        box.count = 1;
}

// Splits box c at its mean on the axis of the largest range into box c (the
// lower part) and box n (the upper part), then shrinks both.
void SplitBox(int16_t c, int16_t n, QuantWork *work, const MedianCutLines *lines)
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
    ShrinkBox(n, work, lines);
    ShrinkBox(c, work, lines);
}

// The winner (the first box of the largest count) of boxes 8 .. 255, kept
// up to date as counts change: leaf k - 8 of a complete tree of 256 leaves is
// box k (leaves 248 .. 255 are no box and count 0). Each inner node holds
// the winner of its subtree, so a change costs one path to the root.
struct BoxTournament {
    uint32_t counts[256];  // by leaf; 0 for boxes not made yet and the padding
    uint8_t winner[256];   // by inner node, 1 the root: the winning leaf

    void Reset()
    {
        for (int32_t leaf = 0; leaf < 256; ++leaf)
            counts[leaf] = 0;
        // Every count 0: the leftmost leaf of each subtree wins.
        for (int32_t node = 128; node < 256; ++node)
            winner[node] = uint8_t(2 * node - 256);
        for (int32_t node = 127; node >= 1; --node)
            winner[node] = winner[2 * node];
    }
    void Set(int32_t box, uint32_t count)
    {
        const int32_t leaf = box - 8;
        counts[leaf] = count;
        // The lowest level: two leaves.
        int32_t node = (256 + leaf) >> 1;
        const int32_t pair = leaf & ~1;
        winner[node] = uint8_t(counts[pair + 1] > counts[pair] ? pair + 1 : pair);
        for (node >>= 1; node >= 1; node >>= 1) {
            const uint8_t left = winner[2 * node], right = winner[2 * node + 1];
            winner[node] = counts[right] > counts[left] ? right : left;
        }
    }
    int16_t Winner() const { return int16_t(winner[1] + 8); }
};

// The 32 lines of each plane of flat counts summarised into lines by the
// kernels; the sums of a plane without a count are left unwritten.
void SummariseLines(const uint32_t *flat, MedianCutLines *lines, const Kernels &kernels)
{
    for (int32_t r = 0; r < 32; ++r) {
        const uint32_t *plane = flat + r * 1024;
        lines->planes[r] = kernels.markLines(plane, lines->occupied + r * 32);
        if (lines->planes[r] != 0)
            kernels.sumLines(plane, r, lines);
    }
}

// Every step of the median cut after the corner cells have been cleared:
// boxes 0..7 the corners, box 8 the whole cube shrunk, the 247 splits, and
// the palette from the boxes' centres. The boxes are measured through lines
// when there are lines, and through the record's nodes otherwise.
void CutBoxes(QuantWork *work, const MedianCutLines *lines)
{
    for (int16_t i = 0; i < 8; ++i)
        InitBox(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], i, 1, work);

    ColorBox &whole = work->boxes[8];
    whole.rmin = whole.gmin = whole.bmin = 0;
    whole.rmax = whole.gmax = whole.bmax = 31;
    ShrinkBox(8, work, lines);

    // The box to split is the first of the largest count among boxes 8 ..
    // n - 1, found through a tournament over the boxes' counts: each node
    // holds the winner of its two halves, the left one (the lower boxes)
    // unless the right one has a larger count. Boxes not made yet count 0
    // and lie above every made box, so they never win against one.
    BoxTournament tournament;
    tournament.Reset();
    tournament.Set(8, whole.count);
    char text[TEXT_BUFFER_SIZE];
    for (int16_t n = 9; n <= 255; ++n) {
        if (work->progress) {
            wsprintf(text, "splitting box %d", n);
            work->progress(text);
        }
        const int16_t c = tournament.Winner();
        SplitBox(c, n, work, lines);
        tournament.Set(c, work->boxes[c].count);
        tournament.Set(n, work->boxes[n].count);
    }

    for (int i = 0; i < 256; ++i) {
        const ColorBox &box = work->boxes[i];
        work->red[i] = int16_t((box.rmin + box.rmax) / 2);
        work->green[i] = int16_t((box.gmin + box.gmax) / 2);
        work->blue[i] = int16_t((box.bmin + box.bmax) / 2);
    }
    ScalePaletteTo8Bits(work);
}

// The corner cells' nodes given count 0 (made where missing): the corner
// colours are entries 0..7 already, and their pixels take no part in the
// boxes. A corner node that cannot be allocated is a corner without pixels,
// which counts for no box either, so the palette is the same.
void ClearCornerNodes(QuantWork *work)
{
    for (int i = 0; i < 8; ++i)
        HistSet(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2], 0, work);
}

}  // namespace

uint32_t MedianCutMarkLines(const uint32_t *plane, uint32_t *occupied)
{
    uint32_t lines = 0;
    for (int32_t g = 0; g < 32; ++g) {
        uint32_t cells = 0;
        for (int32_t b = 0; b < 32; ++b)
            cells |= uint32_t(plane[g * 32 + b] != 0) << b;
        occupied[g] = cells;
        lines |= uint32_t(cells != 0) << g;
    }
    return lines;
}

void MedianCutSumLines(const uint32_t *plane, int32_t r5, MedianCutLines *lines)
{
    const int32_t at = r5 * 32;
    for (int32_t g = 0; g < 32; ++g)
        lines->counts[0][at + g] = lines->blues[0][at + g] = 0;
    for (int32_t b = 0; b < 32; ++b)
        for (int32_t g = 0; g < 32; ++g) {
            const uint32_t c = plane[g * 32 + b];
            lines->counts[b + 1][at + g] = lines->counts[b][at + g] + c;
            lines->blues[b + 1][at + g] = lines->blues[b][at + g] + c * uint32_t(b);
        }
}

extern "C" void MORVELTA_CALL _M_BOX(QuantWork *work)
{
    ClearCornerNodes(work);
    CutBoxes(work, nullptr);
}

void BuildMedianCutPalette(QuantWork *work, uint32_t *flat, MedianCutLines *lines, const Kernels &kernels)
{
    // QUANTIZEDIB's own record of a median cut has no table; a record with
    // one has its corner nodes cleared as _M_BOX clears them.
    if (work->histogram)
        ClearCornerNodes(work);
    for (int i = 0; i < 8; ++i)
        flat[CellIndex(CornerCells[i][0], CornerCells[i][1], CornerCells[i][2])] = 0;
    SummariseLines(flat, lines, kernels);
    CutBoxes(work, lines);
}
