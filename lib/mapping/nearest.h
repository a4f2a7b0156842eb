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
};
void PrepareNearestSearch(const QuantWork *work, const Kernels &kernels, NearestSearch *search);

// The vector searches, for the kernel tables: nearest_sse2.cpp and
// nearest_avx2.cpp, in builds with those levels.
int16_t SearchPaletteSse2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
int16_t SearchPaletteAvx2(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);

// NearestIndex through a prepared search, a new node taken from pool when
// one is given.
int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search, NodePool *pool = nullptr);

#endif
