/*
 * Builds and frees a host's work record: the constructor prepares the record with an empty table,
 * MakeNode and SetCount add nodes on demand, and the destructor releases whatever nodes the table
 * holds by then.
 */
#include "host_record.h"

#include "host_heap.h"

#include <cstdlib>
#include <cstring>

namespace mt {

namespace {

QuantWork *NewRecord(uint8_t fill)
{
    QuantWork *work = static_cast<QuantWork *>(std::malloc(sizeof(QuantWork)));
    if (!work)
        std::abort();
    // The fill comes first, since the assignments below must overwrite it.
    std::memset(work, fill, sizeof(QuantWork));
    work->progress = nullptr;
    for (int i = 0; i < 256; ++i)
        work->squares[i] = i * i;
    work->histogram = static_cast<ColorNode **>(std::calloc(HostRecord::kCells, sizeof(ColorNode *)));
    if (!work->histogram)
        std::abort();
    return work;
}

}  // namespace

HostRecord::HostRecord(uint8_t fill) : work(NewRecord(fill)) {}

HostRecord::~HostRecord()
{
    for (int cell = 0; cell < kCells; ++cell)
        HostNodeFree(work->histogram[cell]);
    std::free(work->histogram);
    std::free(work);
}

ColorNode *HostRecord::MakeNode(int cell)
{
    // A reference to the table's slot, so that a new node is stored there at once.
    ColorNode *&node = work->histogram[cell];
    if (!node) {
        node = HostNodeAlloc();
        if (!node)
            std::abort();
        node->index = -1;
        node->count = 0;
    }
    return node;
}

void HostRecord::SetCount(int r5, int g5, int b5, int32_t count)
{
    // Each argument must lie in 0 to 31 to stay within its five bits: (1, 2, 3) gives 1024 + 64 +
    // 3 = cell 1091.
    MakeNode(r5 << 10 | g5 << 5 | b5)->count = count;
}

long HostRecord::NodeCount() const
{
    long n = 0;
    for (int cell = 0; cell < kCells; ++cell)
        n += work->histogram[cell] != nullptr;
    return n;
}

}  // namespace mt
