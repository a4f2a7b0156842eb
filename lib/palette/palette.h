// Palette construction: median cut (_M_BOX, exported), popularity and the
// built-in default palette (_LOADDEFAULTPAL, exported).
#ifndef MORVELTA_PALETTE_H
#define MORVELTA_PALETTE_H

#include <cstdint>

#include "morvelta.h"

struct Kernels;

// The eight cube corners in 5-bit coordinates, in palette order: black, red,
// green, blue, yellow, cyan, magenta, white. Entries 0..7 of the median-cut
// and popularity palettes.
extern const int16_t CornerCells[8][3];

// A 5-bit cell coordinate on the 8-bit scale, truncated: 0, 8, 16 .. 246, 255.
inline int16_t Scale5To8(int16_t v) { return int16_t(v * 255 / 31); }

// Replaces every one of the 768 palette values v by Scale5To8(v).
void ScalePaletteTo8Bits(QuantWork *work);

// Entries 0..7 the corners, then the 248 cells of the largest counts, most
// frequent first; among equal counts the lower cell index first and kept.
// Entries the image leaves unfilled hold (0,0,0), a copy of entry 0, which the
// nearest-colour search never chooses. Adds a count of 0 to each corner cell
// first (a node where there was none, no count changed). No progress texts.
void BuildPopularityPalette(QuantWork *work);

// The median cut's summary of flat counts, by line of 32 cells along blue
// (line r5 * 32 + g5): which cells hold a count, and running sums along blue
// of the counts and of the counts times blue, laid out by blue first, so
// that a box reads the lines of a plane it spans as two runs of adjacent
// words per sum (and a vector step takes four lines) instead of one cell at
// a time.
struct MedianCutLines {
    uint32_t occupied[1024];   // bit b: cell b of the line has a count
    uint32_t planes[32];       // bit g of plane r: line r * 32 + g has a count
    // counts[b][line]: the counts of the line's cells before b; blues[b][line]
    // the same, each count times its cell's blue. Written only for the lines
    // of planes that hold a count (no box reads the others).
    // A row holds 16 words more than its lines, so that rows do not lie a
    // multiple of 4 KiB apart (stores to such rows contend for the same
    // cache sets).
    uint32_t counts[33][1040];
    uint32_t blues[33][1040];
};

// _M_BOX measured on flat counts rather than through nodes: HIST_CELLS
// counts equal to the nodes' (0 where a cell has no node). The corners'
// counts are set to 0 in flat, and in the nodes too when the record has a
// table. The lines of the counts are summarised into lines first (a block
// the caller provides; its contents are not read) by the kernels' markLines
// and sumLines, and the boxes measured on that summary. The palette is the
// same as _M_BOX's on the same counts.
void BuildMedianCutPalette(QuantWork *work, uint32_t *flat, MedianCutLines *lines, const Kernels &kernels);

// The kernels of the summary, on one plane of flat counts (its 32 lines of 32
// counts, line g from plane + 32 g; counts of at most 65535). A line's counts
// and its blue-weighted sum fit 32 bits.
//
// markLines: occupied[g] gets bit b set where cell b of line g holds a count.
// Returns the plane's bits: bit g set where line g holds a count.
uint32_t MedianCutMarkLines(const uint32_t *plane, uint32_t *occupied);
uint32_t MedianCutMarkLinesSse2(const uint32_t *plane, uint32_t *occupied);
// sumLines: the running sums of the lines of plane r5 into lines->counts and
// lines->blues.
void MedianCutSumLines(const uint32_t *plane, int32_t r5, MedianCutLines *lines);
void MedianCutSumLinesSse2(const uint32_t *plane, int32_t r5, MedianCutLines *lines);

// The built-in palette, 256 entries of red, green, blue in 0..255.
struct PaletteTable {
    int16_t v[256][3];
};
extern const PaletteTable DefaultPalette;

#endif
