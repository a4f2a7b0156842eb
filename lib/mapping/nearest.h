// The nearest palette entry of a colour, cached per histogram cell.
#ifndef MORVELTA_NEAREST_H
#define MORVELTA_NEAREST_H

#include <cstdint>

#include "morvelta.h"

// The palette entry at the smallest squared distance from the colour
// (0..255 each), measured through work->squares; the lowest index wins a tie.
int16_t SearchPalette(int16_t red, int16_t green, int16_t blue, const QuantWork *work);

// The palette index of the colour's cell. The first colour looked up in a
// cell decides the index of the whole cell: its answer is stored in the
// cell's node (created with count 0 where missing) and returned for every
// later colour of the cell. Returns NEAREST_NO_MEMORY, which no index
// equals, only when the node cannot be allocated.
enum { NEAREST_NO_MEMORY = -0x10000 };
int32_t NearestIndex(int16_t red, int16_t green, int16_t blue, QuantWork *work);

#endif
