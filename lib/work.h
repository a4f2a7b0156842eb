// The work record of one conversion: allocation and release.
#ifndef MORVELTA_WORK_H
#define MORVELTA_WORK_H

#include "morvelta.h"

// Number of histogram cells: 32 x 32 x 32.
constexpr int32_t HIST_CELLS = 32768;

// A new record with squares[i] = i * i and an empty histogram table (every
// entry null); the palette and the boxes are not cleared, and progress is
// left for the caller to set. Without withTable the record's histogram is
// null (for a QUANTIZEDIB call that makes no nodes). Returns null when the
// record or its table cannot be allocated; nothing stays allocated then.
QuantWork *AllocQuantWork(bool withTable = true);

// Frees every node in the table, in cell order, and sets each entry to null.
// The nodes belong to the record: the histogram stage creates them
// (HeapBlockAlloc blocks, which a host frees with free()), the record
// releases them, so that the record needs nothing from the stages above it.
void FreeWorkNodes(QuantWork *work);

// Releases every node of the table (FreeWorkNodes), then the table and the
// record. A record whose table is null only has the record freed.
void FreeQuantWork(QuantWork *work);

// Releases the table and the record but none of the nodes: for the record of
// a QUANTIZEDIB call, whose nodes belong to the call's pool (released there).
void FreeQuantWorkWithoutNodes(QuantWork *work);

#endif
