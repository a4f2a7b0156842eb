// A QuantWork laid out the way a host of _M_BOX, _LOADDEFAULTPAL and _DITHER
// lays one out: squares[i] = i * i, a zero-filled table of 32768 node
// pointers, and nodes from the heap the public header names (malloc() here,
// the process heap on Windows). Every node in the table, the host's and those
// the library added, is released the same way.
#ifndef MORVELTA_FUZZ_HOST_RECORD_H
#define MORVELTA_FUZZ_HOST_RECORD_H

#include <morvelta.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/common/host_heap.h"

// The table scans are kept out of the fuzzer's coverage: their comparisons
// tell it nothing and would cost most of its time.
#if defined(__clang__)
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NO_COVERAGE
#endif

struct HostRecord {
    static constexpr int CELLS = 32768;
    QuantWork *work;

    // The fields a host need not set (palette, boxes) hold the fill byte.
    explicit HostRecord(uint8_t fill = 0)
    {
        work = static_cast<QuantWork *>(std::malloc(sizeof(QuantWork)));
        std::memset(work, fill, sizeof(QuantWork));
        work->progress = nullptr;
        for (int i = 0; i < 256; ++i)
            work->squares[i] = i * i;
        work->histogram = static_cast<ColorNode **>(std::calloc(CELLS, sizeof(ColorNode *)));
    }
    NO_COVERAGE ~HostRecord()
    {
        for (int i = 0; i < CELLS; ++i)
            HostNodeFree(work->histogram[i]);
        std::free(work->histogram);
        std::free(work);
    }
    HostRecord(const HostRecord &) = delete;
    HostRecord &operator=(const HostRecord &) = delete;

    // The cell's node, made with index -1 and count 0 where there is none.
    ColorNode *Node(int cell)
    {
        ColorNode *&node = work->histogram[cell];
        if (!node) {
            node = HostNodeAlloc();
            node->index = -1;
            node->count = 0;
        }
        return node;
    }

    NO_COVERAGE long Nodes() const
    {
        long n = 0;
        for (int i = 0; i < CELLS; ++i)
            n += work->histogram[i] != nullptr;
        return n;
    }
};

#endif
