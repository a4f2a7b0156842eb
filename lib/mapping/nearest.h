// The nearest palette entry of a colour, cached per histogram cell.
#ifndef MORVELTA_NEAREST_H
#define MORVELTA_NEAREST_H

#include <cstdint>

#include "morvelta.h"
#include "simd/kernels.h"

// The palette entry at the smallest squared distance from the colour
// (0..255 each), measured through work->squares; the lowest index wins a tie.
int16_t SearchPalette(int16_t red, int16_t green, int16_t blue, const QuantWork *work);

// The palette index of the colour's cell. The first colour looked up in a
// cell decides the index of the whole cell: its answer is stored in the
// cell's node (created with count 0 where missing) and returned for every
// later colour of the cell. Returns NEAREST_NO_MEMORY, which no index
// equals, only when the node cannot be allocated.
enum { NEAREST_NO_MEMORY = -0x10000 };
int32_t NearestIndex(int16_t red, int16_t green, int16_t blue, QuantWork *work);

// The pruned search's regions. Level 0 is the whole cube, level 1 its
// 4 x 4 x 4 regions of 64 colours a side, level 2 8 x 8 x 8 regions of 32
// (finer regions cost more to fill than they save). A region's candidates
// are the entries of its parent's candidates (level 0: all 256) whose
// smallest squared distance to a colour of the region is at most the
// smallest, over the parent's candidates, of the largest squared distance to
// a colour of the region. The nearest entry a of any colour x of the region
// is among them, and so is every entry j at the same distance: for every
// candidate k of the parent, dmin(a) <= D(a) <= D(k) <= dmax(k), and
// dmin(j) <= D(j) = D(a) (by induction a and j are among the parent's). The
// search over a level 2 region's candidates, in increasing index order, so
// gives exactly the full search's answer, ties included.
//
// Candidates are kept in blocks of 16, in index order, the last block padded
// with copies of its last candidate (which lose every tie to it). The blocks
// come from one fixed store; a region whose candidates do not fit in what is
// left of it takes its parent's, which are as correct, only more.
struct CandidateBlock {
    uint8_t red[16], green[16], blue[16], index[16];
};
struct RegionList {
    int16_t first;  // first block in the store
    int16_t count;  // candidates; -1 until the region is first met
};
constexpr int32_t REGION_LEVELS = 3;
constexpr int32_t SEARCH_BLOCKS = 2048;
struct SearchRegions {
    RegionList level0[1], level1[64], level2[512];
    int32_t used;  // blocks of the store taken
    CandidateBlock store[SEARCH_BLOCKS];
};

// The candidates of a region of the given level (1 or 2) whose lowest colour
// is (red, green, blue), made from the parentCount candidates of its parent
// into store blocks from out on, padded, as many blocks as the parent's at
// most. Returns the number of candidates (at least 1).
typedef int32_t (*FillCandidates)(int32_t level, const int16_t lowest[3], const CandidateBlock *parent,
                                  int32_t parentCount, CandidateBlock *out);
int32_t FillCandidatesScalar(int32_t level, const int16_t lowest[3], const CandidateBlock *parent,
                             int32_t parentCount, CandidateBlock *out);

// Fills the rest of the last block of count candidates with copies of the
// last one.
void PadCandidates(CandidateBlock *blocks, int32_t count);

// Empties every region and puts the whole palette (values 0..255) in level 0.
void ResetSearchRegions(const QuantWork *work, SearchRegions *regions);

// Fills the regions that hold the colour where they have not been, by fill,
// down to its level 2 region.
void FillRegionsOf(int16_t red, int16_t green, int16_t blue, SearchRegions *regions, FillCandidates fill);

// The level 2 candidates of the colour's region: its first block and how
// many, the regions that hold it filled by fill where they have not been.
struct RegionCandidates {
    const CandidateBlock *blocks;
    int32_t count;
};
inline RegionCandidates SmallRegionOf(int16_t red, int16_t green, int16_t blue, SearchRegions *regions,
                                      FillCandidates fill)
{
    const RegionList &list = regions->level2[(red >> 5) << 6 | (green >> 5) << 3 | (blue >> 5)];
    if (list.count < 0)
        FillRegionsOf(red, green, blue, regions, fill);
    return {regions->store + list.first, list.count};
}

// The search of one mapping pass, prepared once: the palette laid out for
// vector arithmetic. The vector search works out the squares by multiplying,
// so it serves only when work->squares holds i * i (a host lays out its own
// record) and every palette value is within 0..255; otherwise the table
// search above does the work. Either gives the same index.
struct NearestSearch {
    alignas(32) int16_t redGreen[512];  // red[i], green[i] pairs
    alignas(32) int16_t blueZero[512];  // blue[i], 0 pairs
    alignas(32) int16_t red[256], green[256], blue[256];
    // Whether work->squares holds i * i and every palette value is within
    // 0..255 (the arithmetic searches and the pruned search need it).
    bool exact;
    // The kernel's vector search, or null for the table search.
    int16_t (*vectorSearch)(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
    // The pruned search over each region's candidates, filled in as regions
    // are first met; null for the search over all 256 entries. Only a
    // QUANTIZEDIB call's own record is searched so (see DitherImage).
    int16_t (*prunedSearch)(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
    SearchRegions *regions;
};
void PrepareNearestSearch(const QuantWork *work, const Kernels &kernels, NearestSearch *search);

// The vector searches, for the kernel tables: nearest_sse2.cpp and
// nearest_avx2.cpp, in builds with those levels.
int16_t SearchPaletteSse2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
int16_t SearchPaletteAvx2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
// The pruned searches, on an exact search whose regions are set (and reset by
// ResetSearchRegions, then filled only by these): the portable one (for the
// scalar and SSE2 levels) and, in AVX2 builds, the AVX2 one.
int16_t SearchPrunedScalar(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
int16_t SearchPrunedAvx2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);

// The nearest entry of the colour through a prepared search: its pruned
// search where it has one, else its vector search, else the table search.
inline int16_t SearchWith(int16_t red, int16_t green, int16_t blue, const QuantWork *work,
                          const NearestSearch &search)
{
    return search.prunedSearch   ? search.prunedSearch(red, green, blue, search)
           : search.vectorSearch ? search.vectorSearch(red, green, blue, search)
                                 : SearchPalette(red, green, blue, work);
}

// NearestIndex through a prepared search.
int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search);

#endif
