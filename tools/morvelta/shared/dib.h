// dib.h - the packed 24-bit DIB that the library takes, and the steps that
// turn rows in a buffer into its rows.
#ifndef MORVELTA_SHARED_DIB_H
#define MORVELTA_SHARED_DIB_H

#include "shared/buffer.h"

#include <cstddef>
#include <cstdint>

namespace morvelta {

// The packed 24-bit DIB that the library takes: a 40-byte header, no colour
// table, rows bottom-up in memory (positive biHeight: the last row of the
// picture first), each padded to 4 bytes, pixels blue, green, red. The
// library visits the pixels in memory order, and the first colour looked up
// in a histogram cell decides the index of the whole cell, so this order is
// part of the result: it is the order of the same picture's BMP file.
// Whether a picture of these dimensions fits it and the library's 8-bit
// result (32-bit sizes and strides).
bool DibFits(uint64_t width, uint64_t height);
size_t DibStride(uint32_t width);
// Sets dib up for a picture of width x height (which DibFits): the header
// written, the rows not (a large buffer is not even touched, unless threads
// is not 1: up to ahead bytes of it are then faulted in on that many, see
// FaultIn), its buffer room for at least room bytes. Throws std::bad_alloc
// when there is no memory for it.
void MakeDib(uint32_t width, uint32_t height, ByteBuffer &dib, unsigned threads = 1, uint64_t ahead = UINT64_MAX,
             size_t room = 0);
// Where row y of the picture (0 at the top) is in a DIB of MakeDib.
inline size_t DibRowOffset(uint32_t width, uint32_t height, uint32_t y)
{
    return 40 + size_t(height - 1 - y) * DibStride(width);
}
// Writes MakeDib's 40-byte header for a picture of width x height at dib.
void PutDibHeader(uint8_t *dib, uint32_t width, uint32_t height);

// Turns the rows of a picture in a DIB's buffer that are top to bottom and
// red first (row y of the picture at 40 + y * DibStride(width), 3 * width
// bytes of it) into the DIB's rows: bottom to top, blue first, the padding
// zero. The rows trade places in pairs, shared out over up to shares
// threads, each share through a row of room (FlipRoom bytes in all). The
// header is not written.
size_t FlipRoom(uint32_t width, uint32_t height, size_t shares);
void FlipDibRows(uint8_t *dib, uint32_t width, uint32_t height, size_t shares, uint8_t *room);
// The same for unpadded rows of 8-bit RGB, top to bottom from offset at in
// buffer: they move to their places first, unpadded ones as one block on up
// to shares threads. room is ArrangeRoom's bytes.
size_t ArrangeRoom(size_t at, uint32_t width, uint32_t height, size_t shares);
void ArrangeDib(uint8_t *buffer, size_t at, uint32_t width, uint32_t height, size_t shares, uint8_t *room);

}  // namespace morvelta

#endif
