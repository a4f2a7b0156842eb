// An independent model of the library's rules: which headers are accepted
// and where their pixels are, the packed 8-bit output, the progress texts,
// the dithers, the nearest-entry search with its answer per cell, the median
// cut, and the built-in default palette. Expected outputs are worked out here
// from the rules as written, never by calling the library's own code; the
// jitter's two fixed tables of thresholds and noise are the one piece of the
// library's data it reads.
#ifndef MORVELTA_TESTS_COMMON_MODEL_H
#define MORVELTA_TESTS_COMMON_MODEL_H

#include <morvelta.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace mt {

using Palette = std::array<Rgb, 256>;

// A 5-bit cell coordinate on the 8-bit scale: v * 255 / 31, truncated.
inline int Scale(int v) { return v * 255 / 31; }
inline Rgb ScaleCell(int r5, int g5, int b5) { return {Scale(r5), Scale(g5), Scale(b5)}; }
inline int Cell(int r5, int g5, int b5) { return r5 << 10 | g5 << 5 | b5; }
inline int CellOf(Rgb c) { return Cell(c.r >> 3, c.g >> 3, c.b >> 3); }

// The eight cube corners in palette order, on the 8-bit scale.
extern const Rgb kCorners[8];
// The same in 5-bit cell coordinates.
extern const Rgb kCornerCells[8];
// Entries 0..7 the corners, every other entry fill.
Palette CornerPalette(Rgb fill);

// What the rules make of a packed 24-bit DIB's header (its first 40 bytes).
struct DibShape {
    bool accepted = false;
    int32_t width = 0, height = 0;
    int64_t rows = 0;
    int64_t inStride = 0, outStride = 0;
    size_t pixelOffset = 0;  // where the first row starts
    size_t dibBytes = 0;     // the whole packed DIB, as the header makes it
};
// Accepted: biBitCount 24, biSize at least 40, a width from 0 whose 24-bit
// row size fits in 31 bits, and an 8-bit output of at most 2^32 - 1 pixel
// bytes. The colour table is biClrUsed entries (cut to 16 bits) after a
// 40-byte header when that is not 0, else as the bit count says (read at
// offset 14 after a 40-byte header, at offset 10 after any other); 4 bytes an
// entry after a 40-byte header, 3 after any other; its byte count and biSize
// cut to 16 bits.
DibShape ShapeOf(const uint8_t *header);
// Where the pixels start after the header and colour table, by the rule
// above, whether or not the header is accepted.
size_t PixelOffsetOf(const uint8_t *header);
// The pixels of an accepted DIB of that shape.
Image ImageOfDib(const uint8_t *dib, const DibShape &shape);

inline size_t OutputStride(int32_t width) { return size_t(width + 3) / 4 * 4; }
inline size_t OutputBytes(int32_t width, int32_t height)
{
    return 1064 + OutputStride(width) * size_t(height < 0 ? -int64_t(height) : height);
}
// The whole 8-bit output for the given geometry, palette and pixel indices
// (|height| rows of width indices).
std::vector<uint8_t> ExpectedDib8(int32_t width, int32_t height, const Palette &palette,
                                  const std::vector<uint8_t> &indices);

// The progress texts of one call, in order: histogramRows texts
// "Finding all colors, N%", then "Building new palette...", then
// "splitting box 9" .. "splitting box 255", then imageRows texts
// "Building new Image, N%" and "Building new Image, 100%"; each part only
// when the call has it. N is row / rows * 100 in double precision, truncated.
struct TextPlan {
    int64_t histogramRows = 0;
    bool palette = false;
    bool splits = false;
    int64_t imageRows = -1;  // -1: no image texts
    int64_t Count() const;
};
// QUANTIZEDIB's texts for an accepted image of that many rows.
TextPlan QuantizeTextPlan(int paletteMethod, int64_t rows);
// Text k of the plan; empty past its end.
std::string PlannedText(const TextPlan &plan, int64_t k);
// All the texts of the plan.
std::vector<std::string> PlannedTexts(const TextPlan &plan);

// Nearest entry by squared distance, the lowest index on a tie.
int ReferenceNearest(const Palette &palette, Rgb c);
// Offsets of the jitter: the generator's outputs modulo 1024.
std::array<int, 1024> ReferenceJitterOffsets();
// The jitter of one pixel at (x, y), from the tables.
Rgb ReferenceJitter(int32_t x, int32_t y, Rgb c);
// The working colour of the pixel at column col of row y after the dither
// the method says (x counts from the row's right end).
Rgb ReferenceDither(int ditherMethod, int32_t width, int32_t col, int32_t y, Rgb c);
// The mapping: each pixel in memory order, dithered, then the palette entry
// nearest to the first working colour met in its cell decides the index of
// the whole cell. cellIndex, when given, holds 32768 answers known before
// (-1 for none; an answer is used as its low byte) and receives the new ones.
// Returns the indices.
std::vector<uint8_t> ReferenceMap(const Image &image, const Palette &palette, int ditherMethod,
                                  std::vector<int> *cellIndex = nullptr);

// Pixel counts per cell of an image, saturated at 65535.
std::vector<uint32_t> CountsOf(const Image &image);
// The median cut worked through from its rules on the given cell counts
// (32768 of them; the corner cells' counts are ignored). boxes, when given,
// receives the 256 final boxes (the corner boxes' means left 0).
Palette ReferenceMedianCut(std::vector<uint32_t> counts, std::vector<ColorBox> *boxes = nullptr);
// The built-in default palette, from its rule.
Palette ReferenceDefaultPalette();

}  // namespace mt

#endif
