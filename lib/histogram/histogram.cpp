#include "histogram.h"

#include "dib.h"
#include "cells_avx2.h"
#include "platform/percent.h"
#include "platform/platform.h"
#include "work.h"

namespace {

int32_t Saturate(int32_t count)
{
    uint32_t c = uint32_t(count);
    return c > HIST_COUNT_MAX ? HIST_COUNT_MAX : int32_t(c);
}

ColorNode *NewNode(int32_t count)
{
    ColorNode *node = static_cast<ColorNode *>(HeapBlockAlloc(sizeof(ColorNode)));
    if (node) {
        node->index = -1;
        node->count = count;
    }
    return node;
}

}  // namespace

bool HistAdd(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work)
{
    const int32_t c = Saturate(count);
    ColorNode **entry = &work->histogram[CellIndex(r5, g5, b5)];
    if (!*entry) {
        *entry = NewNode(c);
        return *entry != nullptr;
    }
    const uint32_t sum = uint32_t((*entry)->count) + uint32_t(c);
    (*entry)->count = sum > HIST_COUNT_MAX ? HIST_COUNT_MAX : int32_t(sum);
    return true;
}

bool HistSet(int16_t r5, int16_t g5, int16_t b5, int32_t count, QuantWork *work)
{
    const int32_t c = Saturate(count);
    ColorNode **entry = &work->histogram[CellIndex(r5, g5, b5)];
    if (!*entry) {
        *entry = NewNode(0);
        if (!*entry)
            return false;
    }
    (*entry)->count = c;
    return true;
}

ColorNode *HistNodeOf(int32_t cell, QuantWork *work)
{
    ColorNode **entry = &work->histogram[cell];
    if (!*entry)
        *entry = NewNode(0);
    return *entry;
}

void HistReleaseNodes(QuantWork *work)
{
    ColorNode **table = work->histogram;
    for (int32_t cell = 0; cell < HIST_CELLS; ++cell) {
        if (table[cell]) {
            HeapBlockFree(table[cell]);
            table[cell] = nullptr;
        }
    }
}

void HistCountRow(const uint8_t *row, int32_t width, uint32_t *counts)
{
    for (int32_t i = 0; i < width; ++i, row += 3)
        ++counts[CellOfColor(row[2], row[1], row[0])];
}

bool HistAddCounts(const uint32_t *counts, QuantWork *work)
{
    for (int32_t cell = 0; cell < HIST_CELLS; ++cell) {
        if (counts[cell] == 0)
            continue;
        const uint32_t c = counts[cell] > HIST_COUNT_MAX ? HIST_COUNT_MAX : counts[cell];
        if (!HistAdd(int16_t(cell >> 10), int16_t((cell >> 5) & 31), int16_t(cell & 31),
                     int32_t(c), work))
            return false;
    }
    return true;
}

namespace {

#ifdef MORVELTA_X86_SIMD
// Sixteen cells at a time; a run of sixteen pixels of one cell, common in
// flat pictures, is one addition.
__attribute__((target("avx2"))) void CountRowAvx2(const uint8_t *row, int32_t width,
                                                   uint32_t *counts)
{
    int32_t i = 0;
    alignas(32) int32_t cells[16];
    // 16 pixels read 52 bytes: two more pixels of the row must follow.
    for (; i + 18 <= width; i += 16, row += 48) {
        const __m256i a = CellsOfPixels8(LoadPixels8(row));
        const __m256i b = CellsOfPixels8(LoadPixels8(row + 24));
        if (SameCell16(a, b)) {
            counts[_mm256_cvtsi256_si32(a)] += 16;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells), a);
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells + 8), b);
        for (int k = 0; k < 16; ++k)
            ++counts[cells[k]];
    }
    HistCountRow(row, width - i, counts);
}
#endif

}  // namespace

bool HistCountImage(const DibInput &input, QuantWork *work, uint32_t **keptCounts)
{
    uint32_t *counts = static_cast<uint32_t *>(HeapBlockAlloc(HIST_CELLS * sizeof(uint32_t)));
    if (!counts)
        return false;
    for (int32_t i = 0; i < HIST_CELLS; ++i)
        counts[i] = 0;
#ifdef MORVELTA_X86_SIMD
    const bool avx2 = DetectCpuLevel() >= CPU_AVX2;
#endif
    char text[TEXT_BUFFER_SIZE];
    for (uint32_t row = 0; row < input.rows; ++row) {
        if (work->progress) {
            const int16_t percent = RowPercent(row, input.rows);
            wsprintf(text, "Finding all colors, %d%%", percent);
            work->progress(text);
        }
        const uint8_t *p = input.pixels + size_t(row) * size_t(input.inStride);
#ifdef MORVELTA_X86_SIMD
        if (avx2) {
            CountRowAvx2(p, input.width, counts);
            continue;
        }
#endif
        HistCountRow(p, input.width, counts);
    }
    const bool ok = HistAddCounts(counts, work);
    if (ok && keptCounts) {
        // What the nodes now hold: saturated counts.
        for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
            if (counts[cell] > HIST_COUNT_MAX)
                counts[cell] = HIST_COUNT_MAX;
        *keptCounts = counts;
    } else {
        HeapBlockFree(counts);
    }
    return ok;
}
