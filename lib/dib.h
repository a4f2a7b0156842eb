// Packed DIB layout rules: where the colour table and the pixel rows of a
// packed DIB start, the row strides, and the one checked helper that decides
// whether a 24-bit input can be converted at all.
#ifndef MORVELTA_DIB_H
#define MORVELTA_DIB_H

#include <cstddef>
#include <cstdint>

#include "morvelta.h"

// Size of the output's header and colour table: 40 + 256 * 4 bytes.
enum { OUTPUT_HEADER_BYTES = 40, OUTPUT_TABLE_BYTES = 1024,
       OUTPUT_PIXEL_OFFSET = OUTPUT_HEADER_BYTES + OUTPUT_TABLE_BYTES };

// Byte offsets of the header fields the library reads or writes: those of
// the 40-byte header, and the bit count of the 12-byte core header, by which
// the colour table after a header of any other size is found.
enum DibField {
    DIB_SIZE = 0,             // biSize, 32 bits
    DIB_WIDTH = 4,            // biWidth, 32 bits, signed
    DIB_HEIGHT = 8,           // biHeight, 32 bits, signed
    DIB_CORE_BIT_COUNT = 10,  // bcBitCount of a core header, 16 bits
    DIB_PLANES = 12,          // biPlanes, 16 bits
    DIB_BIT_COUNT = 14,       // biBitCount, 16 bits
    DIB_SIZE_IMAGE = 20,      // biSizeImage, 32 bits
    DIB_CLR_USED = 32,        // biClrUsed, 32 bits
    DIB_CLR_IMPORTANT = 36,   // biClrImportant, 32 bits
};

// Little-endian header fields, read byte by byte (a host's block need not be
// aligned).
inline uint32_t DibReadU32(const void *dib, size_t offset)
{
    const uint8_t *p = static_cast<const uint8_t *>(dib) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t DibReadU16(const void *dib, size_t offset)
{
    const uint8_t *p = static_cast<const uint8_t *>(dib) + offset;
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t DibHeaderSize(const void *dib) { return DibReadU32(dib, DIB_SIZE); }
inline int32_t DibWidth(const void *dib) { return int32_t(DibReadU32(dib, DIB_WIDTH)); }
inline int32_t DibHeight(const void *dib) { return int32_t(DibReadU32(dib, DIB_HEIGHT)); }
inline uint16_t DibBitCount(const void *dib) { return DibReadU16(dib, DIB_BIT_COUNT); }

// Number of colour-table entries. A 40-byte header gives biClrUsed (cut to
// 16 bits) when it is not 0; otherwise the bit count decides: 2 entries for 1
// bit, 16 for 4, 256 for 8 and none for any other. Any header size other than
// 40 is read as a 12-byte core header, whose bit count stands at offset 10.
uint16_t DibColorCount(const void *dib);

// Bytes of the colour table: 4 per entry after a 40-byte header, 3 after any
// other, cut to 16 bits.
uint16_t DibColorTableBytes(const void *dib);

// First byte of row 0: the header (the low 16 bits of biSize), then the
// colour table.
const uint8_t *DibPixelData(const void *dib);
uint8_t *DibPixelData(void *dib);

// Row strides in bytes, padded to a multiple of 4. Valid for the widths that
// DibCheckInput accepts.
inline int32_t DibStride24(int32_t width) { return ((width * 24 + 31) / 32) * 4; }
inline int32_t DibStride8(int32_t width) { return ((width * 8 + 31) / 32) * 4; }

// What a converter needs to know of an accepted 24-bit input.
struct DibInput {
    int32_t width;            // biWidth, 0 or more
    int32_t height;           // biHeight as stored; negative for top-down rows
    uint32_t rows;            // |biHeight|
    int32_t inStride;         // bytes per 24-bit input row
    int32_t outStride;        // bytes per 8-bit output row
    uint32_t outImageBytes;   // rows * outStride, the output's biSizeImage
    size_t outBlockBytes;     // header, colour table and pixel rows
    const uint8_t *pixels;    // row 0 of the input
};

// The rows a pass over the pixels visits: all of them, except that rows
// without pixels (width 0) need no visit when no progress text is to be
// sent for them.
inline uint32_t DibRowsToWalk(const DibInput &input, ProgressProc progress)
{
    return input.width > 0 || progress ? input.rows : 0;
}

// Writes the fields of the 8-bit output's 40-byte header for an accepted
// input into the zero-filled block at out: biSize, the input's width and
// height, 1 plane, 8 bits, biSizeImage, 256 colours used and important. The
// other fields stay 0.
void DibWriteOutputHeader(uint8_t *out, const DibInput &input);

// Checks a 24-bit input and works out its geometry, all in 64-bit arithmetic.
// Returns false, touching nothing, when dib is null, its bit count is not 24,
// biSize is below 40, the width is negative, the 24-bit stride does not fit
// 32 bits, or the output's pixel block does not fit the 32-bit biSizeImage
// field (or the address space).
bool DibCheckInput(const void *dib, DibInput *input);

#endif
