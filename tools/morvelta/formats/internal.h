// internal.h - small helpers shared by the readers and writers.
#ifndef MORVELTA_FORMATS_INTERNAL_H
#define MORVELTA_FORMATS_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace morvelta {

inline uint32_t Le16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline void PutBe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

inline void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Runs body and turns anything thrown (in practice std::bad_alloc) into a
// refusal, so that no exception leaves a reader or writer.
template <class Body>
bool Guarded(std::string &error, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        error = "out of memory";
    } catch (...) {
        error = "unexpected failure";
    }
    return false;
}

// Copies pixels 3-byte pixels from from to to with the first and third byte
// of each swapped: RGB to BGR and back. from and to may be the same, else
// they do not overlap.
void SwapRedBlue(const uint8_t *from, uint8_t *to, size_t pixels);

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

// The IDAT chunks of an 8-bit indexed picture (rows of width indices, top
// to bottom, the first at first and each next one stride bytes on, each
// filtered with None), appended to chunks, each one whole, in the order of
// the file: compressed on up to threads threads (0: one per processor this
// process may use), in pieces of a size that depends only on the picture's
// dimensions, so that the bytes are the same for any number of threads.
// False, with the reason in error, when memory runs out; chunks may then
// hold some of them.
bool IndexedIdat(const uint8_t *first, ptrdiff_t stride, uint32_t width, uint32_t height, unsigned threads,
                 std::vector<std::vector<uint8_t>> &chunks, std::string &error);

}  // namespace morvelta

#endif
