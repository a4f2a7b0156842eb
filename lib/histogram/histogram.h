// The sparse colour histogram: 32768 cells of the top five bits of each
// component, one ColorNode per touched cell, reached through the work
// record's table. The nodes count pixels while the palette is built and
// cache each cell's palette index while the image is mapped.
#ifndef MORVELTA_HISTOGRAM_H
#define MORVELTA_HISTOGRAM_H

#include <cstdint>

#include "morvelta.h"
#include "simd/kernels.h"

struct DibInput;
struct NodePool;

// Counts saturate here.
constexpr uint32_t HIST_COUNT_MAX = 65535;

// Cell of 5-bit coordinates; red is the most significant part.
inline int32_t CellIndex(int32_t r5, int32_t g5, int32_t b5) { return (r5 << 10) | (g5 << 5) | b5; }

// Cell of an 8-bit colour.
inline int32_t CellOfColor(int32_t red, int32_t green, int32_t blue)
{
    return CellIndex(red >> 3, green >> 3, blue >> 3);
}

// Every function here that creates a node takes it from pool when one is
// given (only QUANTIZEDIB's own record has one) and makes it a heap block of
// its own otherwise, which a host may free.

// Adds count (taken as unsigned, saturating at 65535) to the cell, creating
// its node with index -1 if it has none. The index of an existing node is
// never touched. Returns false only when a needed node cannot be allocated;
// the table is then unchanged.
bool HistAdd(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work,
             NodePool *pool = nullptr);

// Sets the cell's count (saturating at 65535), creating its node with index
// -1 if it has none. Returns false only when a needed node cannot be
// allocated; the table is then unchanged.
bool HistSet(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work);

// The node of the cell with the given index, created with count 0 and index
// -1 if the cell has none. Returns null only when it cannot be allocated.
ColorNode *HistNodeOf(int32_t cell, QuantWork *work, NodePool *pool = nullptr);

// Flat counting for the histogram pass: adds every pixel of one 24-bit row
// (blue, green, red) to a plain array of HIST_CELLS counts. The counts do not
// saturate; an image whose output fits a 32-bit biSizeImage has fewer than
// 2^32 pixels.
void HistCountRow(const uint8_t *row, int32_t width, uint32_t *counts);
// The same, sixteen pixels at a time (histogram_avx2.cpp; AVX2 builds only).
void HistCountRowAvx2(const uint8_t *row, int32_t width, uint32_t *counts);

// Every one of the HIST_CELLS flat counts above HIST_COUNT_MAX made
// HIST_COUNT_MAX, without a jump on the counts (which cells are empty follows
// no pattern).
void HistSaturateCounts(uint32_t *counts);
// The same, four counts at a time (histogram_sse2.cpp).
void HistSaturateCountsSse2(uint32_t *counts);

// Moves flat counts into the nodes, in cell order: HistAdd for every cell
// with a count. The same counts as one HistAdd of 1 per pixel, since both
// saturate at 65535. With a pool, room for every new node and the eight
// corners is made at once first. Returns false when a node cannot be
// allocated.
bool HistAddCounts(const uint32_t *counts, QuantWork *work, NodePool *pool = nullptr);

// The counting of the histogram pass: every row of the input counted into
// flat counts by kernels.countRow (rows in memory order, "Finding all
// colors, N%" through progress before each row), each count then saturated
// at 65535 like a node's by kernels.saturateCounts. Returns the HIST_CELLS
// counts (a HeapBlockAlloc block for the caller to free), or null when they
// cannot be allocated.
uint32_t *HistCountFlat(const DibInput &input, ProgressProc progress, const Kernels &kernels);

// The histogram pass of QUANTIZEDIB: HistCountFlat, then the counts moved
// into the nodes in cell order. Returns false when memory runs out (nothing
// is kept then). With keptCounts, a successful pass hands over its flat
// counts (saturated like the nodes', a HeapBlockAlloc block for the caller
// to free); otherwise they are freed here. A caller that runs no other pass
// may leave the kernels to be chosen here.
bool HistCountImage(const DibInput &input, QuantWork *work, uint32_t **keptCounts,
                    const Kernels &kernels = ChooseKernels(), NodePool *pool = nullptr);

#endif
