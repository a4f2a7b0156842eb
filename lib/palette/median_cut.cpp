// The median cut. Entries 0..7 are the cube corners; entries 8..255 are the
// centres of 248 boxes of histogram cells, made by starting from the whole
// cube (without the corner cells) and splitting, 247 times, the box of the
// largest count across its longest side at the count-weighted mean.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The bits lo..hi of a word (none when the range is empty).
inline uint32_t Span(int32_t lo, int32_t hi)
{
    return lo > hi ? 0u : (hi - lo == 31 ? ~0u : ((1u << (hi - lo + 1)) - 1u)) << lo;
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
        // The same sums as the cell-by-cell scan below, four lines at a time
        // where the compiler vectorises: per line of the box, the running
        // sums after its last blue less those before its first. Per plane
        // the sums fit 32 bits (a line holds at most 32 * 65535, a plane 32
        // lines; the blue-weighted sum of a line is at most 65535 * 496), and
        // so does a column (one green) over the 32 planes; green's sum and
        // bounds come from the columns at the end.
        const uint32_t within = Span(b0, b1), lineWithin = Span(g0, g1);
        uint32_t columns[32];
        for (int32_t g = g0; g <= g1; ++g)
            columns[g] = 0;
        uint32_t blues = 0;
        const uint32_t *before = lines->counts[b0], *after = lines->counts[b1 + 1];
        const uint32_t *blueBefore = lines->blues[b0], *blueAfter = lines->blues[b1 + 1];
        for (int32_t r = r0; within && r <= r1; ++r) {
            if ((lines->planes[r] & lineWithin) == 0)
                continue;  // no line of the plane is written
            const int32_t at = r * 32;
            uint32_t plane = 0, planeBlues = 0;
            for (int32_t g = g0; g <= g1; ++g) {
                const uint32_t t = after[at + g] - before[at + g];
                plane += t;
                columns[g] += t;
                planeBlues += blueAfter[at + g] - blueBefore[at + g];
                blues |= lines->occupied[at + g] & within;
            }
            if (plane != 0) {
                Widen(r, &rmin, &rmax);
                rsum += uint64_t(plane) * uint64_t(r);
                bsum += planeBlues;
                total += plane;
            }
        }
        uint32_t greens = 0;
        for (int32_t g = g0; g <= g1; ++g) {
            greens |= uint32_t(columns[g] != 0) << g;
            gsum += uint64_t(columns[g]) * uint64_t(g);
        }
        if (greens) {
            gmin = __builtin_ctz(greens);
            gmax = 31 - __builtin_clz(greens);
            bmin = __builtin_ctz(blues);
            bmax = 31 - __builtin_clz(blues);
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

// Bit b set where cells[b] (one line, counts of at most 65535) is not 0.
uint32_t OccupiedCells(const uint32_t *cells)
{
#ifdef __SSE2__
    // Counts below 2^16 stay non-zero through the saturating packs.
    const __m128i *v = reinterpret_cast<const __m128i *>(cells);
    const __m128i zero = _mm_setzero_si128();
    uint32_t empty = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i a = _mm_packs_epi32(_mm_loadu_si128(v + 4 * half), _mm_loadu_si128(v + 4 * half + 1));
        const __m128i b = _mm_packs_epi32(_mm_loadu_si128(v + 4 * half + 2), _mm_loadu_si128(v + 4 * half + 3));
        empty |= uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero))) << (16 * half);
    }
    return ~empty;
#else
    uint32_t occupied = 0;
    for (int32_t b = 0; b < 32; ++b)
        occupied |= uint32_t(cells[b] != 0) << b;
    return occupied;
#endif
}

// Fills lines from the flat counts. A line of at most 32 counts of at most
// 65535 each fits 32 bits, and so does its blue-weighted sum.
void SummariseLines(const uint32_t *flat, MedianCutLines *lines)
{
    for (int32_t r = 0; r < 32; ++r) {
        uint32_t plane = 0;
        for (int32_t g = 0; g < 32; ++g) {
            const uint32_t occupied = OccupiedCells(flat + (r * 32 + g) * 32);
            lines->occupied[r * 32 + g] = occupied;
            plane |= uint32_t(occupied != 0) << g;
        }
        lines->planes[r] = plane;
        if (plane == 0)
            continue;  // never read
        const int32_t at = r * 32;
        const uint32_t *cells = flat + at * 32;
#ifdef __SSE2__
        // Four lines at a time: a 4 x 4 block of cells turned so that each
        // vector holds one blue of the four lines, then added up along blue.
        // Blue outermost, so that the stores run along the rows (a row is a
        // blue; rows lie 4 KiB apart). A count times its blue (below 2^16
        // times 32) is made of the low and high halves of the 16-bit
        // products.
        for (int32_t g = 0; g < 32; g += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->counts[0][at + g]), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->blues[0][at + g]), _mm_setzero_si128());
        }
        for (int32_t b = 0; b < 32; b += 4) {
            for (int32_t g = 0; g < 32; g += 4) {
                const uint32_t *line = cells + g * 32 + b;
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 32));
                const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 64));
                const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 96));
                const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
                const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
                const __m128i w[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&lines->counts[b][at + g]));
                __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&lines->blues[b][at + g]));
                for (int32_t k = 0; k < 4; ++k) {
                    const __m128i weight = _mm_set1_epi32(b + k);
                    const __m128i times = _mm_or_si128(_mm_mullo_epi16(w[k], weight),
                                                       _mm_slli_epi32(_mm_mulhi_epu16(w[k], weight), 16));
                    count = _mm_add_epi32(count, w[k]);
                    blue = _mm_add_epi32(blue, times);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->counts[b + k + 1][at + g]), count);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(&lines->blues[b + k + 1][at + g]), blue);
                }
            }
        }
#else
        for (int32_t g = 0; g < 32; ++g)
            lines->counts[0][at + g] = lines->blues[0][at + g] = 0;
        for (int32_t b = 0; b < 32; ++b)
            for (int32_t g = 0; g < 32; ++g) {
                const uint32_t c = cells[g * 32 + b];
                lines->counts[b + 1][at + g] = lines->counts[b][at + g] + c;
                lines->blues[b + 1][at + g] = lines->blues[b][at + g] + c * uint32_t(b);
            }
#endif
    }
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

}  // namespace

extern "C" void MORVELTA_CALL _M_BOX(QuantWork *work) { BuildMedianCutPalette(work, nullptr); }

void BuildMedianCutPalette(QuantWork *work, uint32_t *flat, MedianCutLines *lines)
{
    // The corner colours are entries 0..7 already; their pixels take no part
    // in the boxes. A corner node that cannot be allocated is a corner without
    // pixels, which counts for no box either, so the palette is the same.
    // With flat counts the nodes are cleared too where the record has a table
    // (QUANTIZEDIB's own record of a median cut has none).
    if (!flat || work->histogram)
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
        SplitBox(c, n, work, flat, lines);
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
