// The nearest palette entry of a colour, cached per histogram cell.
#ifndef MORVELTA_NEAREST_H
#define MORVELTA_NEAREST_H

#include <cstdint>

#include "morvelta.h"
#include "simd/kernels.h"

struct NodePool;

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

// The candidates of one region of 64 x 64 x 64 colours (4 x 4 x 4 regions
// cover the cube; region (red >> 6) * 16 + (green >> 6) * 4 + (blue >> 6)):
// every palette entry whose smallest squared distance to a colour of the
// region is at most the smallest, over all entries, of the largest squared
// distance to a colour of the region. The nearest entry of any colour of the
// region is among them, and so is every entry at the same distance: for the
// nearest entry a and any entry j, dmin(a) <= D(a) <= D(j) <= dmax(j). The
// search over the candidates, in increasing index order, so gives exactly the
// full search's answer, ties included. Candidates are padded to a multiple of
// 16 with copies of the last one, which lose every tie to it. (The mapping
// scratch block that holds them is a heap block: no alignment beyond 16.)
struct RegionCandidates {
    int16_t red[256];
    int16_t green[256];
    int16_t blue[256];
    uint8_t index[256];
    int32_t count;  // candidates; -1 until the region is first searched
};
struct SearchRegions {
    RegionCandidates region[64];
};
inline int32_t RegionOfColor(int16_t red, int16_t green, int16_t blue)
{
    return (red >> 6) << 4 | (green >> 6) << 2 | (blue >> 6);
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
// The pruned search (AVX2 builds only): search.regions must be set, every
// region's count -1 or its candidates filled by this function.
int16_t SearchPrunedAvx2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);

// NearestIndex through a prepared search, a new node taken from pool when
// one is given.
int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search, NodePool *pool = nullptr);

#endif
