// The refining engine's internal records and stages (the public interface is
// include/morvelta_refine.h). Every stage works in integers: colours are
// premultiplied and held in sixteenths of a level (0 .. 4080 per channel,
// alpha the fourth channel), so that sums do not depend on their order and
// the results are the same on every platform and for every thread count.
#ifndef MORVELTA_REFINE_REFINE_H
#define MORVELTA_REFINE_REFINE_H

#include <cstddef>
#include <cstdint>

#include "morvelta_refine.h"

// The pixels as the checks left them.
struct RefineImage {
    const uint8_t *pixels;
    int32_t width, height;
    ptrdiff_t stride;
    uint32_t format;
};

// One premultiplied colour in levels (0 .. 255 per channel).
struct RefineColor {
    int32_t c[4];
};

// Reads the pixel at p: premultiplied (each colour times alpha / 255,
// rounded), alpha 255 for RGB and BGR.
inline RefineColor RefineReadPixel(const uint8_t *p, uint32_t format)
{
    if (format == MORVELTA_REFINE_RGB)
        return {{p[0], p[1], p[2], 255}};
    if (format == MORVELTA_REFINE_BGR)
        return {{p[2], p[1], p[0], 255}};
    const int32_t a = p[3];
    return {{(p[0] * a + 127) / 255, (p[1] * a + 127) / 255, (p[2] * a + 127) / 255, a}};
}

inline int32_t RefinePixelBytes(uint32_t format) { return format == MORVELTA_REFINE_RGBA ? 4 : 3; }

// The key of the 7-bit cell of a premultiplied colour whose alpha is not 0.
// The bits of the four 7-bit coordinates are laid out from the top down,
// the channels interleaved: the top three bits of each (bits 16..27), then
// the fourth (12..15), the fifth and sixth (4..11) and the last (0..3). So
// sorting the keys puts together the cells of one group of 2 bits per
// channel, within it those of a group of 3 bits, then of 4 bits, and
// within that those of one 6-bit cell. The passes over the 6-bit cells share
// candidates per group of 3 bits (found among those of its group of 2), the
// passes over the 7-bit cells per group of 4 (among those of its group of 3).
inline uint32_t RefineKey(const RefineColor &color)
{
    uint32_t key = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t v = uint32_t(color.c[k]) >> 1, shift = 3 - uint32_t(k);
        key |= (v >> 4) << (16 + 3 * shift) | ((v >> 3) & 1) << (12 + shift) | ((v >> 1) & 3) << (4 + 2 * shift) |
               (v & 1) << shift;
    }
    return key;
}
constexpr uint32_t REFINE_GROUP2_SHIFT = 20;  // key >> 20: the group of 2 bits
constexpr uint32_t REFINE_GROUP3_SHIFT = 16;  // key >> 16: the group of 3 bits
constexpr uint32_t REFINE_GROUP4_SHIFT = 12;  // key >> 12: the group of 4 bits
constexpr uint32_t REFINE_MID_SHIFT = 4;      // key >> 4: the 6-bit cell

// Per pixel: the cell of its band, or this for a fully transparent pixel.
constexpr uint32_t REFINE_TRANSPARENT = 0xFFFFFFFFu;

// One point of the k-means: a cell's mean colour in sixteenths and its pixel
// count.
struct RefinePoint {
    int32_t m[4];
    uint32_t weight;
};

// The cells of one level, sorted by key, their groups and the groups' own
// groups (supers): group g holds points groupStart[g] .. groupStart[g + 1]
// - 1, inside the box lo..hi (per channel, the least and greatest mean of
// its points); super s holds groups superStart[s] .. superStart[s + 1] - 1,
// inside the box superLo..superHi.
struct RefineLevel {
    uint32_t count;
    RefinePoint *points;
    uint32_t groups;
    uint32_t *groupStart;   // groups + 1 entries
    int32_t (*lo)[4];
    int32_t (*hi)[4];
    uint32_t supers;
    uint32_t *superStart;   // supers + 1 entries
    int32_t (*superLo)[4];
    int32_t (*superHi)[4];
};

// The palette while it is fitted: entry i in sixteenths, channel by channel
// (a layout the vector units read eight entries at a time), count entries.
struct RefinePalette {
    uint32_t count;
    alignas(32) int32_t c[4][256];
};

// What one piece of an assignment pass adds up: per entry the weight, the
// weighted sums of its points and their weighted squared error, and the
// whole error.
struct RefineSums {
    int64_t weight[256];
    int64_t sum[256][4];
    int64_t errorOf[256];
    int64_t error;
};

// The assignment kernel: for the supers g0 .. g1 - 1 of level, each point's
// exact nearest entry (the lowest index among equals) into nearest (indexed
// by point), and, when sums is not null, the point added to its entry there.
// Candidates for a group are the entries that can be nearest anywhere in its
// box, taken from those of its super. The portable and the AVX2 kernel give the same answers.
typedef void (*RefineAssignFn)(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                               uint8_t *nearest, RefineSums *sums);
void RefineAssignPortable(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                          uint8_t *nearest, RefineSums *sums);
void RefineAssignAvx2(const RefineLevel &level, const RefinePalette &palette, uint32_t g0, uint32_t g1,
                      uint8_t *nearest, RefineSums *sums);
// The best kernel for this processor and build, chosen once per call.
RefineAssignFn RefineChooseAssign();

// Runs fn(context, piece) for piece = 0 .. pieces - 1 on up to threads
// threads (the caller's among them). The pieces must not share what they
// write; the caller merges their results in piece order.
void RefineParallel(uint32_t threads, uint32_t pieces, void (*fn)(void *context, uint32_t piece), void *context);

// The counted picture: the cells of 7 and 6 bits, the 5-bit counts for the
// seed, the per-pixel cells, and the number of fully transparent pixels.
struct RefineCells {
    RefineLevel fine;
    RefineLevel mid;
    uint32_t *pixelCell;      // per pixel, row by row: its fine cell, or REFINE_TRANSPARENT
    uint64_t transparent;     // fully transparent pixels
    uint32_t *seedCounts;     // 32768 counts of the 5-bit cells, saturated at 65535
};

// Counts the picture on up to threads threads. Returns false when memory
// runs out (nothing stays allocated then).
bool RefineCountCells(const RefineImage &image, uint32_t threads, RefineCells *cells);
void RefineFreeCells(RefineCells *cells);

// When the picture has at most colors distinct colours (every fully
// transparent pixel counted as one), writes them to rgba (translucent first
// by rising alpha, then by value), their indices to the result and returns
// their number; returns 0 when it has more, -1 when memory runs out.
int32_t RefineExactColors(const RefineImage &image, uint32_t colors, uint8_t *indices, ptrdiff_t indexStride,
                          uint8_t *rgba);

// Fits a palette of at most colors entries (one of them (0,0,0,0) when the
// picture has fully transparent pixels) to the cells; the entries come back
// as 8-bit RGBA in rgba, translucent first, and their number is returned.
// pixelIndex receives the entry of each fine cell (the exact nearest).
// Returns -1 when memory runs out.
int32_t RefineFitPalette(const RefineCells &cells, uint32_t colors, uint32_t threads, RefineAssignFn assign,
                         uint8_t *rgba, uint8_t *cellIndex, int32_t *transparentIndex, int64_t *meanError);

// Writes every pixel's index: the entry of its cell, or transparentIndex.
void RefineMapPixels(const RefineImage &image, const RefineCells &cells, const uint8_t *cellIndex,
                     int32_t transparentIndex, uint32_t threads, uint8_t *indices, ptrdiff_t indexStride);

// Writes every pixel's index by error diffusion against the palette rgba of
// count entries. meanError is the fitted palette's mean squared error per
// point, in sixteenths squared, from which the carried error's limit is
// taken. Returns false when memory runs out.
bool RefineDiffuse(const RefineImage &image, const uint8_t *rgba, uint32_t count, int32_t transparentIndex,
                   int64_t meanError, uint8_t *indices, ptrdiff_t indexStride);

// The premultiplied colour of an 8-bit RGBA entry, in sixteenths.
inline void RefineEntryPremultiplied(const uint8_t *rgba, int32_t out[4])
{
    const int32_t a = rgba[3];
    for (int k = 0; k < 3; ++k)
        out[k] = (rgba[k] * a * 32 + 255) / 510;
    out[3] = a * 16;
}

// The count 8-bit RGBA entries of rgba, premultiplied in sixteenths, into
// the columns c (entry e's channel k at c[k][e]).
inline void RefineEntriesPremultiplied(const uint8_t *rgba, uint32_t count, int32_t (*c)[256])
{
    for (uint32_t e = 0; e < count; ++e) {
        int32_t one[4];
        RefineEntryPremultiplied(rgba + 4 * e, one);
        for (int k = 0; k < 4; ++k)
            c[k][e] = one[k];
    }
}

// The squared distance from entry e of the columns c to the farthest corner
// of the box lo..hi: no point of the box lies farther from that entry.
// Static: the AVX2 kernel's file keeps a build of its own.
static inline int32_t RefineFarCorner(const int32_t (*c)[256], uint32_t e, const int32_t *lo, const int32_t *hi)
{
    int32_t d = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t v = c[k][e];
        const int32_t t = v - lo[k] > hi[k] - v ? v - lo[k] : hi[k] - v;
        d += t * t;
    }
    return d;
}

// Blocks of the library's heap for counted, checked sizes: null when count *
// size overflows or memory runs out.
void *RefineAlloc(size_t count, size_t size);
void RefineFree(void *block);

#endif
