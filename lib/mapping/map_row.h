// One row of the mapping pass: what every row of a pass shares, the
// portable row loop and the vector kernels built on it (dither_avx2.cpp).
// Every kernel maps the pixels of a row in memory order, since the first
// colour looked up in a cell decides the index of the whole cell.
#ifndef MORVELTA_MAP_ROW_H
#define MORVELTA_MAP_ROW_H

#include <cstddef>
#include <cstdint>

#include "dither.h"
#include "histogram/histogram.h"
#include "jitter.h"
#include "morvelta.h"
#include "nearest.h"

// The AVX2 jitter's tables. The threshold of component k at column col is
// entry (qc[k][col mod 1024] + 4 y) mod 1024 of the threshold table and its
// noise is nc[k][col mod 256]: qc and thresholds are worked out once per
// image, tc and nc once per row, for the columns the row has.
struct JitterTables {
    int32_t qc[3][1024];
    int32_t thresholds[1024];
    int16_t tc[3][1024];  // this row's thresholds by column mod 1024
    int16_t nc[3][256];   // this row's noise by column mod 256
};

// What the rows of one mapping pass share. The cache mirrors the nodes'
// indices so that a pixel of a searched cell costs one look-up in a small
// flat table; a cell whose cache entry is negative goes through the nodes
// (and is searched at most once). It holds HIST_CELLS + 2 entries: two
// spare ones (-1) after the last cell for the vector gathers.
struct RowMapping {
    int32_t width;
    QuantWork *work;
    int16_t *cache;
    const NearestSearch *search;
    JitterTables *jitter;  // filled by the kernels' prepareJitter; null without one
    bool ownRecord;        // QUANTIZEDIB's own record: the cache alone keeps the indices
};

inline int16_t ClampComponent(int32_t v) { return int16_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour that the pixel at p, column col of row y, is looked up as:
// after the method's dither, which sees the first pixel of a row as
// x = width - 1.
template <int Method>
inline void LookedUpColour(const uint8_t *p, int32_t width, int32_t col, uint32_t y, int16_t *red,
                           int16_t *green, int16_t *blue)
{
    int16_t b = p[0], g = p[1], r = p[2];
    const uint32_t x = uint32_t(width - 1 - col);
    if (Method == DITHER_JITTER) {
        r = JitterComponent(r, x, y, 0);
        g = JitterComponent(g, x, y, 1);
        b = JitterComponent(b, x, y, 2);
    } else if (Method == DITHER_ORDERED) {
        const int32_t d = 2 * DitherMatrix[(x & 3) * 4 + (y & 3)];
        r = ClampComponent(r + d);
        g = ClampComponent(g + d);
        b = ClampComponent(b + d);
    }
    *red = r;
    *green = g;
    *blue = b;
}

// Pixels colBegin .. colEnd - 1 of row y, one by one. Returns false when a
// node cannot be allocated.
template <int Method>
bool MapPixels(const uint8_t *row, uint8_t *q, uint32_t y, int32_t colBegin, int32_t colEnd,
               const RowMapping &m)
{
    // Copies: the byte stores to q could otherwise alias every field of m.
    const int32_t width = m.width;
    int16_t *const cache = m.cache;
    QuantWork *const work = m.work;
    const NearestSearch &search = *m.search;
    const uint8_t *p = row + size_t(colBegin) * 3;
    for (int32_t col = colBegin; col < colEnd; ++col, p += 3) {
        int16_t red, green, blue;
        LookedUpColour<Method>(p, width, col, y, &red, &green, &blue);
        const int32_t cell = CellOfColor(red, green, blue);
        int32_t index = cache[cell];
        if (index < 0) {
            if (m.ownRecord) {
                index = SearchWith(red, green, blue, work, search);
            } else {
                index = NearestIndexOf(red, green, blue, work, search);
                if (index == NEAREST_NO_MEMORY)
                    return false;
            }
            cache[cell] = int16_t(index);
        }
        q[col] = uint8_t(index);
    }
    return true;
}

// The portable kernel: the whole row one by one.
template <int Method>
bool MapRowScalar(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m)
{
    return MapPixels<Method>(row, q, y, 0, m.width, m);
}

// The AVX2 kernels (dither_avx2.cpp; AVX2 builds only).
bool MapRowAvx2None(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
bool MapRowAvx2Ordered(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
bool MapRowAvx2Jitter(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
// The same, reading the cache by plain loads instead of gathers.
bool MapRowAvx2NoneLoads(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
bool MapRowAvx2OrderedLoads(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
bool MapRowAvx2JitterLoads(const uint8_t *row, uint8_t *q, uint32_t y, const RowMapping &m);
void PrepareJitterAvx2(int32_t width, JitterTables *t);

#endif
