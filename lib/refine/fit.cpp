// Fitting the palette: the median cut of the 5-bit counts as the first
// palette, then weighted k-means over the cells' means, first the 6-bit
// cells and then the 7-bit ones, each level until its error stops falling.
// After each assignment the entries that serve no cell are moved to the
// cells served worst, and up to eight entries that serve least (whose merge
// into a neighbour costs least) are moved into the entries that serve worst.
//
// Every sum is an integer. The floating-point steps (the merge costs) run on
// one thread in a fixed order, and cannot depend on the compiler either:
// their squares and sums are of integers below 2^53, exact in doubles, and
// no rounded product feeds a sum, so a fused multiply-add changes nothing.
#include <cstring>

#include "palette/palette.h"
#include "refine.h"
#include "simd/kernels.h"
#include "work.h"

namespace {

// Passes per level at most, and the fall of the error below which a level
// ends: error / 2^STOP_SHIFT.
constexpr uint32_t MID_PASSES = 4;
constexpr uint32_t FINE_PASSES = 5;
constexpr int STOP_SHIFT = 6;

struct AssignJob {
    RefineAssignFn assign;
    const RefineLevel *level;
    const RefinePalette *palette;
    uint8_t *nearest;
    RefineSums *sums;   // one per piece
    uint32_t pieces;
};

void AssignPiece(void *context, uint32_t piece)
{
    const AssignJob &job = *static_cast<AssignJob *>(context);
    const uint32_t g0 = uint32_t(uint64_t(job.level->supers) * piece / job.pieces);
    const uint32_t g1 = uint32_t(uint64_t(job.level->supers) * (piece + 1) / job.pieces);
    RefineSums *sums = job.sums + piece;
    std::memset(sums, 0, sizeof(RefineSums));
    job.assign(*job.level, *job.palette, g0, g1, job.nearest, sums);
}

// One assignment of level to palette, summed over the pieces into total.
void AssignLevel(RefineAssignFn assign, const RefineLevel &level, const RefinePalette &palette, uint32_t threads,
                 uint8_t *nearest, RefineSums *pieceSums, uint32_t pieces, RefineSums *total)
{
    AssignJob job = {assign, &level, &palette, nearest, pieceSums, pieces};
    RefineParallel(threads, pieces, AssignPiece, &job);
    *total = pieceSums[0];
    for (uint32_t p = 1; p < pieces; ++p) {
        for (uint32_t e = 0; e < palette.count; ++e) {
            total->weight[e] += pieceSums[p].weight[e];
            for (int k = 0; k < 4; ++k)
                total->sum[e][k] += pieceSums[p].sum[e][k];
            total->errorOf[e] += pieceSums[p].errorOf[e];
        }
        total->error += pieceSums[p].error;
    }
}

int32_t Distance(const RefinePoint &point, const RefinePalette &palette, uint32_t e)
{
    int32_t d = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t t = point.m[k] - palette.c[k][e];
        d += t * t;
    }
    return d;
}

// Moves each entry of zero weight, and adds entries up to slots, to the
// points of the largest weighted error (of equal errors the first), one
// point each; points already served exactly take none. Returns the entries
// now in the palette.
void Relocate(const RefineLevel &level, const uint8_t *nearest, const RefineSums &sums, uint32_t slots,
              RefinePalette &palette)
{
    uint32_t unused[256];
    uint32_t u = 0;
    for (uint32_t e = 0; e < palette.count; ++e)
        if (sums.weight[e] == 0)
            unused[u++] = e;
    for (uint32_t e = palette.count; e < slots; ++e)
        unused[u++] = e;
    if (u == 0)
        return;
    // The u worst points, worst first: (error, point) kept in falling order.
    int64_t worstError[256];
    uint32_t worstPoint[256];
    uint32_t held = 0;
    for (uint32_t p = 0; p < level.count; ++p) {
        const int64_t error = int64_t(level.points[p].weight) * Distance(level.points[p], palette, nearest[p]);
        if (error == 0 || (held == u && error <= worstError[held - 1]))
            continue;
        uint32_t j = held < u ? held++ : held - 1;
        for (; j > 0 && worstError[j - 1] < error; --j) {
            worstError[j] = worstError[j - 1];
            worstPoint[j] = worstPoint[j - 1];
        }
        worstError[j] = error;
        worstPoint[j] = p;
    }
    for (uint32_t i = 0; i < held; ++i)
        for (int k = 0; k < 4; ++k)
            palette.c[k][unused[i]] = level.points[worstPoint[i]].m[k];
    // Entries past the old count that found no point stay out.
    uint32_t count = palette.count;
    for (uint32_t i = 0; i < held; ++i)
        if (unused[i] >= count)
            count = unused[i] + 1;
    palette.count = count;
}

// Each entry of non-zero weight moves to the weighted mean of its points.
void Update(const RefineSums &sums, RefinePalette &palette)
{
    for (uint32_t e = 0; e < palette.count; ++e) {
        const int64_t w = sums.weight[e];
        if (w > 0)
            for (int k = 0; k < 4; ++k)
                palette.c[k][e] = int32_t((2 * sums.sum[e][k] + w) / (2 * w));
    }
}

// Moves up to SWAPS entries from where they serve least to where the
// palette serves worst. The entry whose merge into its nearest neighbour
// adds the least error (Ward's cost, below) is merged there and placed
// instead at the point of largest error among those of the entry of
// largest error, as long as a third of that entry's error (about what a
// split of it gains) exceeds the merge's cost. Each entry takes part in one
// move at most per pass.
constexpr uint32_t SWAPS = 8;

void Swap(const RefineLevel &level, const uint8_t *nearest, RefineSums &sums, RefinePalette &palette)
{
    const uint32_t count = palette.count;
    if (count < 3)
        return;
    double cost[256];
    uint32_t partner[256];
    bool touched[256];
    for (uint32_t e = 0; e < count; ++e) {
        touched[e] = sums.weight[e] == 0;
        partner[e] = e;
        cost[e] = 0;
        if (touched[e])
            continue;
        int64_t least = INT64_MAX;
        for (uint32_t f = 0; f < count; ++f) {
            if (f == e || sums.weight[f] == 0)
                continue;
            int64_t d = 0;
            for (int k = 0; k < 4; ++k) {
                const int64_t t = palette.c[k][e] - palette.c[k][f];
                d += t * t;
            }
            if (d < least) {
                least = d;
                partner[e] = f;
            }
        }
        const double we = double(sums.weight[e]), wf = double(sums.weight[partner[e]]);
        cost[e] = we * wf / (we + wf) * double(least);
    }
    uint32_t moved[SWAPS], target[SWAPS];
    uint32_t moves = 0;
    while (moves < SWAPS) {
        uint32_t worst = UINT32_MAX, cheap = UINT32_MAX;
        for (uint32_t e = 0; e < count; ++e) {
            if (touched[e])
                continue;
            if (worst == UINT32_MAX || sums.errorOf[e] > sums.errorOf[worst])
                worst = e;
        }
        for (uint32_t e = 0; e < count; ++e) {
            if (touched[e] || e == worst || touched[partner[e]] || partner[e] == worst)
                continue;
            if (cheap == UINT32_MAX || cost[e] < cost[cheap])
                cheap = e;
        }
        if (worst == UINT32_MAX || cheap == UINT32_MAX || double(sums.errorOf[worst]) / 3 <= cost[cheap])
            break;
        const uint32_t into = partner[cheap];
        const int64_t wa = sums.weight[into], wb = sums.weight[cheap], w = wa + wb;
        for (int k = 0; k < 4; ++k)
            palette.c[k][into] = int32_t((2 * (wa * palette.c[k][into] + wb * palette.c[k][cheap]) + w) / (2 * w));
        touched[worst] = touched[cheap] = touched[into] = true;
        moved[moves] = cheap;
        target[moves++] = worst;
    }
    if (moves == 0)
        return;
    // The point of largest error of each entry served worst.
    int64_t largest[SWAPS];
    uint32_t at[SWAPS];
    for (uint32_t m = 0; m < moves; ++m) {
        largest[m] = -1;
        at[m] = 0;
    }
    for (uint32_t p = 0; p < level.count; ++p)
        for (uint32_t m = 0; m < moves; ++m)
            if (nearest[p] == target[m]) {
                const int64_t error = int64_t(level.points[p].weight) * Distance(level.points[p], palette, target[m]);
                if (error > largest[m]) {
                    largest[m] = error;
                    at[m] = p;
                }
            }
    for (uint32_t m = 0; m < moves; ++m)
        for (int k = 0; k < 4; ++k)
            palette.c[k][moved[m]] = level.points[at[m]].m[k];
}

// Ward's merge of the entries down to slots: the entries that serve no
// point are dropped first, then the pair whose merge adds the least error
// (weights wa * wb / (wa + wb) times the squared distance) is merged into its
// lower entry, of equal costs the pair of the lower entries, until slots
// remain. The entries keep their order.
void MergeDown(RefineSums &sums, uint32_t slots, RefinePalette &palette)
{
    uint32_t n = 0;
    for (uint32_t e = 0; e < palette.count; ++e)
        if (sums.weight[e] > 0) {
            for (int k = 0; k < 4; ++k)
                palette.c[k][n] = palette.c[k][e];
            sums.weight[n] = sums.weight[e];
            ++n;
        }
    palette.count = n;
    if (n <= slots)
        return;
    bool alive[256];
    uint32_t partner[256];
    double cost[256];
    auto pairCost = [&](uint32_t i, uint32_t j) {
        double d = 0;
        for (int k = 0; k < 4; ++k) {
            const double t = double(palette.c[k][i] - palette.c[k][j]);
            d += t * t;
        }
        const double wi = double(sums.weight[i]), wj = double(sums.weight[j]);
        return wi * wj / (wi + wj) * d;
    };
    auto findPartner = [&](uint32_t i) {
        partner[i] = UINT32_MAX;
        for (uint32_t j = 0; j < n; ++j)
            if (j != i && alive[j]) {
                const double c = pairCost(i, j);
                if (partner[i] == UINT32_MAX || c < cost[i]) {
                    cost[i] = c;
                    partner[i] = j;
                }
            }
    };
    for (uint32_t i = 0; i < n; ++i)
        alive[i] = true;
    for (uint32_t i = 0; i < n; ++i)
        findPartner(i);
    for (uint32_t left = n; left > slots; --left) {
        uint32_t best = UINT32_MAX;
        for (uint32_t i = 0; i < n; ++i)
            if (alive[i] && (best == UINT32_MAX || cost[i] < cost[best]))
                best = i;
        uint32_t a = best, b = partner[best];
        if (b < a) {
            const uint32_t t = a;
            a = b;
            b = t;
        }
        const int64_t wa = sums.weight[a], wb = sums.weight[b], w = wa + wb;
        for (int k = 0; k < 4; ++k)
            palette.c[k][a] = int32_t((2 * (wa * palette.c[k][a] + wb * palette.c[k][b]) + w) / (2 * w));
        sums.weight[a] = w;
        alive[b] = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!alive[i])
                continue;
            if (i == a || partner[i] == a || partner[i] == b) {
                findPartner(i);
            } else {
                const double c = pairCost(i, a);
                if (c < cost[i] || (c == cost[i] && a < partner[i])) {
                    cost[i] = c;
                    partner[i] = a;
                }
            }
        }
    }
    uint32_t m = 0;
    for (uint32_t e = 0; e < n; ++e)
        if (alive[e]) {
            for (int k = 0; k < 4; ++k)
                palette.c[k][m] = palette.c[k][e];
            ++m;
        }
    palette.count = m;
}

// An entry in sixteenths (premultiplied) as 8-bit RGBA.
void Decode(const RefinePalette &palette, uint32_t e, uint8_t *rgba)
{
    int32_t a = (palette.c[3][e] + 8) >> 4;
    a = a < 0 ? 0 : (a > 255 ? 255 : a);
    for (int k = 0; k < 3; ++k) {
        int32_t v = 0;
        if (a > 0) {
            const int32_t p = palette.c[k][e] < 0 ? 0 : palette.c[k][e];
            v = (p * 510 + 16 * a) / (32 * a);
        }
        rgba[k] = uint8_t(v > 255 ? 255 : v);
    }
    rgba[3] = uint8_t(a);
}

// Every fine cell its own entry: the palette has room for them all.
void RefineFitEveryCell(const RefineLevel &fine, RefinePalette &palette)
{
    for (uint32_t p = 0; p < fine.count; ++p)
        for (int k = 0; k < 4; ++k)
            palette.c[k][p] = fine.points[p].m[k];
    palette.count = fine.count;
}

// The first palette: the median cut of the 5-bit counts, without its
// mapping, as 256 opaque entries (the counts know nothing of alpha).
void RefineFitMedianCut(const RefineCells &cells, QuantWork *work, MedianCutLines *lines, uint32_t *flat,
                        RefinePalette &palette)
{
    std::memcpy(flat, cells.seedCounts, HIST_CELLS * sizeof(uint32_t));
    work->progress = nullptr;
    BuildMedianCutPalette(work, flat, lines, ChooseKernels());
    for (uint32_t e = 0; e < 256; ++e) {
        palette.c[0][e] = work->red[e] * 16;
        palette.c[1][e] = work->green[e] * 16;
        palette.c[2][e] = work->blue[e] * 16;
        palette.c[3][e] = 255 * 16;
    }
    palette.count = 256;
}

// What the assignment passes of one fit share: the kernel, the threads, the
// sums of each piece and their total (the last of pieceSums).
struct FitPasses {
    RefineAssignFn assign;
    uint32_t threads;
    RefineSums *pieceSums;   // pieces + 1
    uint32_t pieces;
};

// The k-means over the 6-bit cells, then the 7-bit ones, each level until
// a pass lowers its error by less than the error before it / 2^STOP_SHIFT,
// or its passes run out.
// The very first pass, while the seed has more entries than slots, only
// moves the entries and merges them down to slots.
void RefineFitKMeans(const RefineCells &cells, uint32_t slots, const FitPasses &fit, uint8_t *nearest,
                     RefinePalette &palette)
{
    RefineSums &sums = fit.pieceSums[fit.pieces];
    const RefineLevel *levels[2] = {&cells.mid, &cells.fine};
    const uint32_t passes[2] = {MID_PASSES, FINE_PASSES};
    bool first = true;
    for (int l = 0; l < 2; ++l) {
        const RefineLevel &level = *levels[l];
        int64_t previous = INT64_MAX;
        for (uint32_t pass = 0; pass < passes[l]; ++pass) {
            AssignLevel(fit.assign, level, palette, fit.threads, nearest, fit.pieceSums, fit.pieces, &sums);
            if (first && palette.count > slots) {
                Update(sums, palette);
                MergeDown(sums, slots, palette);
                first = false;
                continue;
            }
            first = false;
            const int64_t error = sums.error;
            Update(sums, palette);
            Relocate(level, nearest, sums, slots, palette);
            Swap(level, nearest, sums, palette);
            if (previous - error < (previous >> STOP_SHIFT))
                break;
            previous = error;
        }
    }
}

// The fitted entries as 8-bit RGBA into entries, with (0,0,0,0) last when
// the picture has fully transparent pixels, and the palette set to them as
// they will be used (premultiplied again from the 8-bit values), so that the
// final assignment sees what the pixels will get. Returns their number.
uint32_t RefineFitFinalEntries(bool transparent, RefinePalette &palette, uint8_t *entries)
{
    uint32_t count = palette.count;
    for (uint32_t e = 0; e < count; ++e)
        Decode(palette, e, entries + 4 * e);
    if (transparent) {
        std::memset(entries + 4 * count, 0, 4);
        ++count;
    }
    palette.count = count;
    RefineEntriesPremultiplied(entries, count, palette.c);
    return count;
}

// The entries of count that serve pixels (sums.weight, the fully
// transparent ones counted) into rgba, translucent first by rising alpha,
// then the opaque ones, each in entry order; every fine cell's index and
// the transparent one renumbered to match. Returns their number.
int32_t RefineFitOrder(const uint8_t *entries, uint32_t count, const RefineSums &sums, bool transparent,
                       uint32_t cellCount, uint8_t *rgba, uint8_t *cellIndex, int32_t *transparentIndex)
{
    uint8_t newIndex[256];
    uint32_t n = 0;
    for (int32_t alpha = 0; alpha <= 255; ++alpha)
        for (uint32_t e = 0; e < count; ++e)
            if (sums.weight[e] > 0 && entries[4 * e + 3] == alpha) {
                std::memcpy(rgba + 4 * n, entries + 4 * e, 4);
                newIndex[e] = uint8_t(n++);
            }
    for (uint32_t p = 0; p < cellCount; ++p)
        cellIndex[p] = newIndex[cellIndex[p]];
    *transparentIndex = transparent ? newIndex[count - 1] : -1;
    return int32_t(n);
}

}  // namespace

int32_t RefineFitPalette(const RefineCells &cells, uint32_t colors, uint32_t threads, RefineAssignFn assign,
                         uint8_t *rgba, uint8_t *cellIndex, int32_t *transparentIndex, int64_t *meanError)
{
    const bool transparent = cells.transparent > 0;
    const uint32_t slots = colors - (transparent ? 1 : 0);
    const uint32_t pieces = threads <= 1 ? 1 : threads * 4;
    RefinePalette *palette = static_cast<RefinePalette *>(RefineAlloc(1, sizeof(RefinePalette)));
    RefineSums *pieceSums = static_cast<RefineSums *>(RefineAlloc(pieces + 1, sizeof(RefineSums)));
    uint8_t *nearest = static_cast<uint8_t *>(RefineAlloc(cells.mid.count + cells.fine.count + 1, 1));
    QuantWork *work = AllocQuantWork(false);
    MedianCutLines *lines = static_cast<MedianCutLines *>(RefineAlloc(1, sizeof(MedianCutLines)));
    uint32_t *flat = static_cast<uint32_t *>(RefineAlloc(HIST_CELLS, sizeof(uint32_t)));
    int32_t result = -1;
    if (palette && pieceSums && nearest && work && lines && flat) {
        const FitPasses fit = {assign, threads, pieceSums, pieces};
        RefineSums &sums = pieceSums[pieces];
        palette->count = 0;
        if (cells.fine.count > 0 && cells.fine.count <= slots) {
            RefineFitEveryCell(cells.fine, *palette);
        } else if (cells.fine.count > 0) {
            RefineFitMedianCut(cells, work, lines, flat, *palette);
            RefineFitKMeans(cells, slots, fit, nearest, *palette);
        }
        // The exact nearest entry of every fine cell, and the mean error per
        // point, the fully transparent pixels counted at no error.
        uint8_t entries[256 * 4];
        const uint32_t count = RefineFitFinalEntries(transparent, *palette, entries);
        AssignLevel(assign, cells.fine, *palette, threads, cellIndex, pieceSums, pieces, &sums);
        if (transparent)
            sums.weight[count - 1] += int64_t(cells.transparent);
        int64_t weight = 0;
        for (uint32_t e = 0; e < count; ++e)
            weight += sums.weight[e];
        *meanError = weight > 0 ? sums.error / weight : 0;
        result = RefineFitOrder(entries, count, sums, transparent, cells.fine.count, rgba, cellIndex,
                                transparentIndex);
    }
    RefineFree(palette);
    RefineFree(pieceSums);
    RefineFree(nearest);
    if (work)
        FreeQuantWork(work);
    RefineFree(lines);
    RefineFree(flat);
    return result;
}
