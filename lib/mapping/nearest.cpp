/*
 * Finds the palette entry closest to a colour and remembers it in the colour's histogram cell, so
 * one search serves the whole cell. PrepareNearestSearch copies the palette and chooses between
 * vector and table search; a palette changed afterwards needs preparing again. The pruned search
 * walks from coarse to fine regions of the colour cube, each narrowing its parent's candidates.
 * Its regions are filled on first use from one shared store, which ResetSearchRegions must have
 * set up before the first lookup.
 */
#include "nearest.h"

#include "histogram/histogram.h"

int16_t SearchPalette(int16_t red, int16_t green, int16_t blue, const QuantWork *work)
{
    const int32_t *sq = work->squares;
    // The table is indexed by the size of a difference, so the sign has to go first.
    auto distance = [&](int i) {
        const int dr = work->red[i] - red, dg = work->green[i] - green, db = work->blue[i] - blue;
        return sq[dr < 0 ? -dr : dr] + sq[dg < 0 ? -dg : dg] + sq[db < 0 ? -db : db];
    };
    int16_t best = 0;
    int32_t bestDistance = distance(0);
    for (int i = 1; i < 256; ++i) {
        const int32_t d = distance(i);
        // Strictly less, so a later entry at the same distance does not replace an earlier one.
        if (d < bestDistance) {
            bestDistance = d;
            best = int16_t(i);
        }
    }
    return best;
}

int32_t NearestIndex(int16_t red, int16_t green, int16_t blue, QuantWork *work)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work);
    if (!node)
        return NEAREST_NO_MEMORY;
    // -1 marks a cell not searched yet; real indices are 0..255, so none collides with it.
    if (node->index == -1)
        node->index = SearchPalette(red, green, blue, work);
    return node->index;
}

void PrepareNearestSearch(const QuantWork *work, const Kernels &kernels, NearestSearch *search)
{
    bool exact = true;
    for (int i = 0; i < 256; ++i) {
        // A failed check does not end the loop: the copies below are completed either way.
        exact = exact && work->squares[i] == i * i;
        exact = exact && work->red[i] >= 0 && work->red[i] <= 255;
        exact = exact && work->green[i] >= 0 && work->green[i] <= 255;
        exact = exact && work->blue[i] >= 0 && work->blue[i] <= 255;
        search->redGreen[2 * i] = work->red[i];
        search->redGreen[2 * i + 1] = work->green[i];
        search->blueZero[2 * i] = work->blue[i];
        search->blueZero[2 * i + 1] = 0;
        search->red[i] = work->red[i];
        search->green[i] = work->green[i];
        search->blue[i] = work->blue[i];
    }
    search->exact = exact;
    search->vectorSearch = exact ? kernels.searchPalette : nullptr;
    // The pruned search is attached after this call; until then SearchWith uses the vector or
    // table search.
    search->prunedSearch = nullptr;
    search->regions = nullptr;
}

int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work);
    if (!node)
        return NEAREST_NO_MEMORY;
    if (node->index == -1)
        node->index = SearchWith(red, green, blue, work, search);
    return node->index;
}

void ResetSearchRegions(const QuantWork *work, SearchRegions *regions)
{
    RegionList *const lists[] = {regions->level0, regions->level1, regions->level2};
    const int32_t sizes[] = {1, 64, 512};
    for (int32_t level = 0; level < REGION_LEVELS; ++level)
        for (int32_t k = 0; k < sizes[level]; ++k)
            lists[level][k] = RegionList{0, -1};
    // Entry 37 goes to block 2, slot 5. The 256 entries fill 16 blocks exactly, so no padding is
    // needed.
    for (int32_t i = 0; i < 256; ++i) {
        CandidateBlock &b = regions->store[i / 16];
        b.red[i % 16] = uint8_t(work->red[i]);
        b.green[i % 16] = uint8_t(work->green[i]);
        b.blue[i % 16] = uint8_t(work->blue[i]);
        b.index[i % 16] = uint8_t(i);
    }
    regions->level0[0] = RegionList{0, 256};
    regions->used = 16;
}

void FillRegionsOf(int16_t red, int16_t green, int16_t blue, SearchRegions *regions, FillCandidates fill)
{
    RegionList *const lists[] = {regions->level0, regions->level1, regions->level2};
    const RegionList *parent = &regions->level0[0];
    for (int32_t level = 1; level < REGION_LEVELS; ++level) {
        // Level 1 has 2 bits a side, each level below one more.
        const int32_t bits = level + 1, shift = 8 - bits;
        // The top bits of each channel form the index, as in SmallRegionOf: (200, 100, 50) gives
        // 3, 1, 0 and so 52 at level 1, then 6, 3, 1 and so 409 at level 2.
        RegionList *list = &lists[level][(red >> shift) << (2 * bits) | (green >> shift) << bits | (blue >> shift)];
        if (list->count < 0) {
            const int32_t parentBlocks = (parent->count + 15) / 16;
            // The result's size is unknown before filling, so room for the parent's full block
            // count is required, though only the blocks really used are taken. A region that
            // shares its parent's list gets a count of 0 or more and is not tried again.
            if (SEARCH_BLOCKS - regions->used >= parentBlocks) {
                const int16_t lowest[3] = {int16_t(red >> shift << shift), int16_t(green >> shift << shift),
                                           int16_t(blue >> shift << shift)};
                list->first = int16_t(regions->used);
                list->count = int16_t(fill(level, lowest, regions->store + parent->first, parent->count,
                                           regions->store + regions->used));
                regions->used += (list->count + 15) / 16;
            } else {
                *list = *parent;
            }
        }
        parent = list;
    }
}

int32_t FillCandidatesScalar(int32_t level, const int16_t lowest[3], const CandidateBlock *parent,
                             int32_t parentCount, CandidateBlock *out)
{
    const int32_t side = 256 >> (level + 1);
    int32_t nearest[256];
    int32_t bound = INT32_MAX;
    for (int32_t e = 0; e < parentCount; ++e) {
        const CandidateBlock &b = parent[e / 16];
        const int32_t v[3] = {b.red[e % 16], b.green[e % 16], b.blue[e % 16]};
        int32_t dmin = 0, dmax = 0;
        for (int a = 0; a < 3; ++a) {
            const int32_t lo = lowest[a], hi = lowest[a] + side - 1;
            // For a region side of 192..223, a value of 180 is 12 from the closest colour and 43
            // from the farthest.
            const int32_t closest = v[a] < lo ? lo - v[a] : v[a] > hi ? v[a] - hi : 0;
            const int32_t farthest = v[a] - lo > hi - v[a] ? v[a] - lo : hi - v[a];
            dmin += closest * closest;
            dmax += farthest * farthest;
        }
        nearest[e] = dmin;
        if (dmax < bound)
            bound = dmax;
    }
    int32_t n = 0;
    for (int32_t e = 0; e < parentCount; ++e) {
        // The entry that set the bound passes this test, as its smallest distance cannot exceed
        // its largest, so a non-empty parent leaves at least one candidate for PadCandidates to
        // copy.
        if (nearest[e] > bound)
            continue;
        const CandidateBlock &b = parent[e / 16];
        CandidateBlock &o = out[n / 16];
        o.red[n % 16] = b.red[e % 16];
        o.green[n % 16] = b.green[e % 16];
        o.blue[n % 16] = b.blue[e % 16];
        o.index[n % 16] = b.index[e % 16];
        ++n;
    }
    PadCandidates(out, n);
    return n;
}

void PadCandidates(CandidateBlock *blocks, int32_t count)
{
    const CandidateBlock &last = blocks[(count - 1) / 16];
    const int32_t l = (count - 1) % 16;
    CandidateBlock &o = blocks[count / 16];
    // With 37 candidates, slots 5..15 of block 2 repeat slot 4. A multiple of 16 starts m at 0 and
    // writes nothing.
    for (int32_t m = count % 16; m != 0 && m < 16; ++m) {
        o.red[m] = last.red[l];
        o.green[m] = last.green[l];
        o.blue[m] = last.blue[l];
        o.index[m] = last.index[l];
    }
}

int16_t SearchPrunedScalar(int16_t red, int16_t green, int16_t blue, const NearestSearch &search)
{
    // The first lookup in a region writes to the store behind search.regions, even though search
    // is const.
    const RegionCandidates region = SmallRegionOf(red, green, blue, search.regions, FillCandidatesScalar);
    const CandidateBlock *b = region.blocks;
    const int32_t count = region.count;
    int32_t best = INT32_MAX, index = 0;
    for (int32_t e = 0; e < count; ++e) {
        const CandidateBlock &c = b[e / 16];
        const int32_t dr = c.red[e % 16] - red, dg = c.green[e % 16] - green, db = c.blue[e % 16] - blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            // Dropped entries close up the list, so the slot number is not the palette index.
            index = c.index[e % 16];
        }
    }
    return int16_t(index);
}
