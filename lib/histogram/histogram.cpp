/*
 * Counts an image's pixels per 5-bit colour cell and stores the totals as nodes in the work
 * record's table. HistCountImage drives the pass: HistCountFlat has a row kernel tally pixels into
 * a plain array, then HistAddCounts turns each non-zero tally into a node through HistAdd.
 * Counting flat first means the table is touched once per occupied cell instead of once per pixel.
 * HistAdd, HistSet and HistNodeOf also work on single cells and create a missing node on demand.
 */
#include "histogram.h"

#include <cstdint>

#include "dib.h"
#include "node_pool.h"
#include "platform/percent.h"
#include "platform/platform.h"
#include "simd/kernels.h"
#include "testing/test_hooks.h"
#include "work.h"

namespace {

// The cast makes a negative count a huge unsigned one, so -1 becomes 4294967295 and is cut to
// 65535.
int32_t Saturate(int32_t count)
{
    uint32_t c = uint32_t(count);
    return c > HIST_COUNT_MAX ? HIST_COUNT_MAX : int32_t(c);
}

// Memory from either source is not relied on to be initialised, so index and count are both set
// here; -1 stands for no palette index yet.
ColorNode *NewNode(int32_t count, NodePool *pool)
{
    ColorNode *node = pool ? NodePoolTake(pool) : static_cast<ColorNode *>(HeapBlockAlloc(sizeof(ColorNode)));
    if (node) {
        node->index = -1;
        node->count = count;
    }
    return node;
}

}  // namespace

bool HistAdd(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work, NodePool *pool)
{
    const int32_t c = Saturate(count);
    ColorNode **entry = &work->histogram[CellIndex(r5, g5, b5)];
    if (!*entry) {
        *entry = NewNode(c, pool);
        return *entry != nullptr;
    }
    // Both terms are added as unsigned before the cut: 65000 + 1000 gives 66000, which is stored
    // as 65535.
    const uint32_t sum = uint32_t((*entry)->count) + uint32_t(c);
    (*entry)->count = sum > HIST_COUNT_MAX ? HIST_COUNT_MAX : int32_t(sum);
    return true;
}

bool HistSet(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work)
{
    const int32_t c = Saturate(count);
    ColorNode **entry = &work->histogram[CellIndex(r5, g5, b5)];
    if (!*entry) {
        *entry = NewNode(0, nullptr);
        if (!*entry)
            return false;
    }
    (*entry)->count = c;
    return true;
}

ColorNode *HistNodeOf(int32_t cell, QuantWork *work, NodePool *pool)
{
    ColorNode **entry = &work->histogram[cell];
    if (!*entry)
        *entry = NewNode(0, pool);
    return *entry;
}

void HistCountRow(const uint8_t *row, int32_t width, uint32_t *counts)
{
    // Bytes 16, 8, 255 (blue, green, red) give 5-bit parts 2, 1, 31 and so cell 31 * 1024 + 1 * 32
    // + 2 = 31778.
    for (int32_t i = 0; i < width; ++i, row += 3)
        ++counts[CellOfColor(row[2], row[1], row[0])];
}

void HistSaturateCounts(uint32_t *counts)
{
    for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
        counts[cell] = counts[cell] > HIST_COUNT_MAX ? HIST_COUNT_MAX : counts[cell];
}

namespace {

// Whether any of the eight counts from cell on is not 0: most runs of eight
// cells of a picture are empty, and are passed over at once.
inline bool AnyOf8(const uint32_t *counts)
{
    return (counts[0] | counts[1] | counts[2] | counts[3] | counts[4] | counts[5] | counts[6] | counts[7]) != 0;
}

}  // namespace

bool HistAddCounts(const uint32_t *counts, QuantWork *work, NodePool *pool)
{
    if (pool) {
        int32_t cells = 8;  // the corners, which the palette builders add
        for (int32_t at = 0; at < HIST_CELLS; at += 8)
            if (AnyOf8(counts + at))
                for (int32_t cell = at; cell < at + 8; ++cell)
                    cells += counts[cell] != 0;
        // The reservation is an upper bound, since a counted cell may already have a node and a
        // corner may itself be counted.
        if (!NodePoolReserve(pool, cells))
            return false;
    }
    for (int32_t at = 0; at < HIST_CELLS; at += 8) {
        if (!AnyOf8(counts + at))
            continue;
        for (int32_t cell = at; cell < at + 8; ++cell) {
            if (counts[cell] == 0)
                continue;
            const uint32_t c = counts[cell] > HIST_COUNT_MAX ? HIST_COUNT_MAX : counts[cell];
            // Undoes CellIndex: cell 1057 splits into red 1, green 1, blue 1.
            if (!HistAdd(int16_t(cell >> 10), int16_t((cell >> 5) & 31), int16_t(cell & 31), int32_t(c), work,
                         pool))
                return false;
        }
    }
    return true;
}

uint32_t *HistCountFlat(const DibInput &input, ProgressProc progress, const Kernels &kernels)
{
    uint32_t *counts = static_cast<uint32_t *>(HeapBlockAlloc(HIST_CELLS * sizeof(uint32_t)));
    if (!counts)
        return nullptr;
    // The row kernels only increment, so the array has to start at zero.
    for (int32_t i = 0; i < HIST_CELLS; ++i)
        counts[i] = 0;
    char text[TEXT_BUFFER_SIZE];
    for (uint32_t row = 0, rows = DibRowsToWalk(input, progress); row < rows; ++row) {
        TestHookRowWalked();
        if (progress) {
            const int16_t percent = RowPercent(row, input.rows);
            wsprintf(text, "Finding all colors, %d%%", percent);
            progress(text);
        }
        // The offset is multiplied as size_t because row times stride can exceed 32 bits in a
        // large image.
        kernels.countRow(input.pixels + size_t(row) * size_t(input.inStride), input.width, counts);
    }
    // No count of a picture of at most 65535 pixels needs saturating.
    if (uint64_t(uint32_t(input.width)) * input.rows > HIST_COUNT_MAX)
        kernels.saturateCounts(counts);
    return counts;
}

bool HistCountImage(const DibInput &input, QuantWork *work, uint32_t **keptCounts,
                    const Kernels &kernels, NodePool *pool)
{
    uint32_t *counts = HistCountFlat(input, work->progress, kernels);
    if (!counts)
        return false;
    const bool ok = HistAddCounts(counts, work, pool);
    // Exactly one owner remains: the caller after a success with keptCounts, otherwise this
    // function, which frees the array. On failure *keptCounts is not written.
    if (ok && keptCounts)
        *keptCounts = counts;
    else
        HeapBlockFree(counts);
    return ok;
}
