/*
 * Builds and releases the record one conversion works on. The record is a heap block and its cell
 * table a separate global block, locked until release, so each has its own release call. The two
 * release functions differ in who owns the nodes: the record or the caller's pool.
 */
#include "work.h"

#include "platform/platform.h"

QuantWork *AllocQuantWork(bool withTable)
{
    QuantWork *work = static_cast<QuantWork *>(HeapBlockAlloc(sizeof(QuantWork)));
    if (!work)
        return nullptr;
    for (int i = 0; i < 256; ++i)
        work->squares[i] = i * i;
    // Set before the early return, because the release functions read it to tell whether there is
    // a table.
    work->histogram = nullptr;
    if (!withTable)
        return work;
    // The zero fill makes every entry null, which FreeWorkNodes relies on: it frees whatever is
    // not null.
    work->histogram = static_cast<ColorNode **>(
        GlobalLock(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, HIST_CELLS * sizeof(ColorNode *))));
    // A record without its table must not reach the histogram or the search,
    // which use the table unchecked: fail the whole allocation instead.
    if (!work->histogram) {
        HeapBlockFree(work);
        return nullptr;
    }
    return work;
}

void FreeWorkNodes(QuantWork *work)
{
    // Used unchecked, so the caller must rule out a null table first, as FreeQuantWork does.
    ColorNode **table = work->histogram;
    for (int32_t cell = 0; cell < HIST_CELLS; ++cell) {
        if (table[cell]) {
            HeapBlockFree(table[cell]);
            table[cell] = nullptr;
        }
    }
}

void FreeQuantWorkWithoutNodes(QuantWork *work)
{
    if (work->histogram) {
        GlobalUnlock(GlobalHandle(work->histogram));
        GlobalFree(GlobalHandle(work->histogram));
    }
    HeapBlockFree(work);
}

void FreeQuantWork(QuantWork *work)
{
    if (work->histogram) {
        FreeWorkNodes(work);
        // The record keeps the locked pointer, not the handle, so the handle is looked up from it.
        GlobalUnlock(GlobalHandle(work->histogram));
        GlobalFree(GlobalHandle(work->histogram));
    }
    HeapBlockFree(work);
}

#include <cstddef>

// The record's layout is part of the interface: hosts lay it out themselves.
#if defined(__x86_64__) || defined(_M_X64)
static_assert(offsetof(QuantWork, progress) == 0, "QuantWork layout");
static_assert(offsetof(QuantWork, red) == 8, "QuantWork layout");
static_assert(offsetof(QuantWork, green) == 520, "QuantWork layout");
static_assert(offsetof(QuantWork, blue) == 1032, "QuantWork layout");
static_assert(offsetof(QuantWork, boxes) == 1544, "QuantWork layout");
// 8712 - 1544 = 7168 = 256 * 28, room for 256 boxes.
static_assert(offsetof(QuantWork, squares) == 8712, "QuantWork layout");
static_assert(offsetof(QuantWork, histogram) == 9736, "QuantWork layout");
static_assert(sizeof(QuantWork) == 9744, "QuantWork layout");
#endif
static_assert(sizeof(ColorBox) == 28, "ColorBox has no gaps");
static_assert(offsetof(ColorBox, rmean) == 12 && offsetof(ColorBox, count) == 24, "ColorBox layout");
static_assert(offsetof(ColorNode, index) == 0 && offsetof(ColorNode, count) == 4, "ColorNode layout");
