// The kernels of the two passes over the pixels, of the median cut's summary
// of its counts and of the palette search, one table per CPU level (two at
// AVX2: on a processor whose gathers are slow, the mapping reads its cache by
// plain loads). Each stage keeps its kernels in sibling files by level
// (histogram_sse2.cpp, median_cut_sse2.cpp, nearest_sse2.cpp,
// dither_avx2.cpp); the tables are assembled in kernels.cpp and nowhere
// else. A call chooses its table once, before its first pass, and hands it
// down: nothing is chosen per row or per pixel. Every table gives the same
// results.
#ifndef MORVELTA_KERNELS_H
#define MORVELTA_KERNELS_H

#include <cstdint>

#include "simd/cpu.h"

struct JitterTables;
struct MedianCutLines;
struct NearestSearch;
struct RowMapping;

struct Kernels {
    // The level the table's kernels need.
    CpuLevel level;
    // HistCountRow's contract: adds every pixel of a 24-bit row to flat counts.
    void (*countRow)(const uint8_t *row, int32_t width, uint32_t *counts);
    // HistSaturateCounts's contract: the flat counts saturated at 65535.
    void (*saturateCounts)(uint32_t *counts);
    // MedianCutMarkLines's and MedianCutSumLines's contracts: one plane of
    // flat counts summarised for the median cut.
    uint32_t (*markLines)(const uint32_t *plane, uint32_t *occupied);
    void (*sumLines)(const uint32_t *plane, int32_t r5, MedianCutLines *lines);
    // The palette search on a prepared search whose palette the vector
    // arithmetic serves (see NearestSearch); null: the table search.
    int16_t (*searchPalette)(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
    // One row of the mapping pass, by dither method: DITHER_NONE,
    // DITHER_ORDERED, DITHER_JITTER. Returns false when a node cannot be
    // allocated.
    bool (*mapRow[3])(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &mapping);
    // Fills the jitter's tables for an image of the given width before its
    // first row; null when mapRow[DITHER_JITTER] needs none.
    void (*prepareJitter)(int32_t width, JitterTables *tables);
    // The search over the candidates of a colour's region (see
    // SearchRegions), on an exact search; null: this level searches all 256.
    int16_t (*searchPruned)(int16_t red, int16_t green, int16_t blue, const NearestSearch &search);
};

// The table for the best level that both this processor and this build
// offer (in the library's test build, no higher than the test's cap).
const Kernels &ChooseKernels();

#endif
