// The output image and the mapping loop.
#ifndef MORVELTA_DITHER_H
#define MORVELTA_DITHER_H

#include <cstdint>

#include "dib.h"
#include "morvelta.h"
#include "simd/kernels.h"

// The 4x4 ordered dither: the Bayer index matrix minus 7, row x mod 4,
// column y mod 4.
extern const int16_t DitherMatrix[16];

// Allocates the locked output block for an accepted input and writes its
// header and the palette of work as its colour table; the pixel bytes are 0.
// Returns null when the block cannot be allocated.
uint8_t *CreateOutputDib(const DibInput &input, const QuantWork *work);

// _DITHER on an input that DibCheckInput accepted, every row mapped by the
// kernels' row kernel for the dither method. On a host's record every cell
// searched gets its index in its node (a new node is a heap block of its
// own). On QUANTIZEDIB's own record (ownRecord), which no host sees and
// whose nodes no one reads after the palette is built, the pass's cache
// alone keeps each cell's index: no node is looked up or made, and the
// search looks at the candidates of the colour's region only.
void *DitherImage(const DibInput &input, int16_t ditherMethod, QuantWork *work,
                  const Kernels &kernels, bool ownRecord = false);

#endif
