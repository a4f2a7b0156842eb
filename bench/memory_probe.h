// Counts the heap bytes in use while a probe is open: the benchmark binary
// replaces malloc and its relatives with thin wrappers around the C
// library's own, which add and subtract each block's usable size while a
// probe runs.
#ifndef MORVELTA_BENCH_MEMORY_PROBE_H
#define MORVELTA_BENCH_MEMORY_PROBE_H

#include <cstddef>

struct MemoryFigures {
    size_t peakBytes;    // highest bytes in use above the start, blocks' usable sizes
    size_t smallBlocks;  // blocks of at most 16 bytes allocated (the histogram nodes)
    size_t smallBytes;   // their usable bytes
};

void MemoryProbeStart();
MemoryFigures MemoryProbeStop();

#endif
