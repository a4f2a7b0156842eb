// A QuantWork laid out the way a host of _M_BOX, _LOADDEFAULTPAL and _DITHER
// lays one out: squares[i] = i * i, a zero-filled table of 32768 node
// pointers from calloc(), and nodes from the heap the public header names
// (malloc() here, the process heap on Windows: host_heap.h). Every node in
// the table, the host's and those the library added, is released the same
// way.
#ifndef MORVELTA_TESTS_COMMON_HOST_RECORD_H
#define MORVELTA_TESTS_COMMON_HOST_RECORD_H

#include <morvelta.h>

#include <cstdint>

namespace mt {

struct HostRecord {
    static constexpr int kCells = 32768;
    // The record itself comes from malloc(), so that a read past it is
    // caught by the address sanitizer.
    QuantWork *const work;

    // The fields a host need not set (palette, boxes) hold the fill byte;
    // progress is null. Aborts when memory runs out: a test's own record is
    // never what fails.
    explicit HostRecord(uint8_t fill = 0);
    ~HostRecord();
    HostRecord(const HostRecord &) = delete;
    HostRecord &operator=(const HostRecord &) = delete;

    // The cell's node, or null when it has none.
    ColorNode *Node(int cell) const { return work->histogram[cell]; }
    // The cell's node, made with index -1 and count 0 where there is none
    // (aborts when memory runs out).
    ColorNode *MakeNode(int cell);
    // Gives the cell a node of the given count (index -1 when new).
    void SetCount(int r5, int g5, int b5, int32_t count);
    // How many cells have a node.
    long NodeCount() const;
};

}  // namespace mt

#endif
