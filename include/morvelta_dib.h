/*
 * morvelta_dib.h - optional helpers for a host of morvelta.h: a packed 24-bit
 * DIB built from RGB rows, the size of a result, and its release.
 *
 *     #include <morvelta_dib.h>     // includes <morvelta.h>
 *     #include <stdio.h>
 *     #include <stdlib.h>
 *
 *     int main(void)
 *     {
 *         // Two rows of two pixels, top row first, R, G, B.
 *         static const unsigned char rgb[] = {255, 0, 0,  0, 255, 0,
 *                                             0, 0, 255,  255, 255, 255};
 *         void *dib = MorveltaDibFromRgb(rgb, 2, 2, 6);
 *         void *out = dib ? QUANTIZEDIB(dib, PAL_MEDIANCUT, DITHER_NONE, NULL) : NULL;
 *         free(dib);
 *         if (!out)
 *             return 1;
 *         const unsigned char *table = MorveltaResultColors(out);   // B, G, R, 0
 *         const unsigned char *rows = MorveltaResultRows(out);      // bottom row first
 *         printf("%zu bytes; the top left pixel is entry %d (R %d)\n",
 *                MorveltaResultSize(out), rows[MorveltaResultStride(out)],
 *                table[4 * rows[MorveltaResultStride(out)] + 2]);
 *         MorveltaFreeResult(out);
 *         return 0;
 *     }
 *
 * Everything here is static inline and calls only the C library and the
 * global-memory calls that morvelta.h declares, so it adds no export to the
 * library and links with any build of it; nothing here is needed to use
 * the library.
 *
 * Limits:
 *   - MorveltaDibFromRgb builds the DIB that the morvelta program, the
 *     Python package and the npm package build for the same pixels: a
 *     40-byte header, no colour table, blue, green, red, the rows bottom-up
 *     (a positive biHeight, the picture's last row first in memory). The
 *     library's results depend on the order of the rows, so use it where
 *     the results must equal theirs.
 *   - It refuses (null) sizes below 1 and sizes whose DIB or result would
 *     not fit the library's 32-bit sizes (each block under 2 GiB), as the
 *     program does; it does not check that rgb holds height rows of
 *     rowBytes bytes. The DIB is the host's, from malloc(): free() it.
 *   - The result helpers read the result's own header: pass them only a
 *     non-null result of QUANTIZEDIB or _DITHER.
 */
#ifndef MORVELTA_DIB_H
#define MORVELTA_DIB_H

#include <morvelta.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The little-endian 32-bit value at p. */
static inline uint32_t MorveltaDibGet32(const void *p)
{
    const unsigned char *b = (const unsigned char *)p;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static inline void MorveltaDibPut32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* A new packed 24-bit DIB of width x height pixels from rgb: height rows,
 * top row first, each of width pixels of 3 bytes (red, green, blue) and
 * rowBytes apart (at least width * 3). Returns null when a size is below 1,
 * when the DIB or the library's result for it would reach 2 GiB, or when
 * malloc() fails. The caller releases the DIB with free(). */
static inline void *MorveltaDibFromRgb(const unsigned char *rgb, int32_t width, int32_t height,
                                       size_t rowBytes)
{
    if (!rgb || width < 1 || height < 1 || rowBytes / 3 < (size_t)width)
        return NULL;
    /* The 24-bit and the 8-bit row strides, and both blocks' sizes, in 64
     * bits: each block must stay under 2 GiB, the library's limit. */
    const uint64_t stride = ((uint64_t)width * 3 + 3) / 4 * 4;
    const uint64_t outStride = ((uint64_t)width + 3) / 4 * 4;
    const uint64_t size = 40 + stride * (uint64_t)height;
    if (size > 0x7FFFFFFF || 1064 + outStride * (uint64_t)height > 0x7FFFFFFF)
        return NULL;
    unsigned char *dib = (unsigned char *)malloc((size_t)size);
    if (!dib)
        return NULL;
    memset(dib, 0, 40);
    MorveltaDibPut32(dib, 40);
    MorveltaDibPut32(dib + 4, (uint32_t)width);
    MorveltaDibPut32(dib + 8, (uint32_t)height);
    dib[12] = 1;  /* biPlanes */
    dib[14] = 24; /* biBitCount */
    MorveltaDibPut32(dib + 20, (uint32_t)(stride * (uint64_t)height));
    for (int32_t y = 0; y < height; y++) {
        /* The picture's bottom row first. */
        const unsigned char *s = rgb + (size_t)(height - 1 - y) * rowBytes;
        unsigned char *d = dib + 40 + (size_t)y * (size_t)stride;
        for (int32_t x = 0; x < width; x++, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
        for (size_t pad = (size_t)width * 3; pad < (size_t)stride; pad++)
            *d++ = 0;
    }
    return dib;
}

/* Bytes from one result row to the next: (biWidth + 3) / 4 * 4. */
static inline size_t MorveltaResultStride(const void *result)
{
    return ((size_t)MorveltaDibGet32((const unsigned char *)result + 4) + 3) / 4 * 4;
}

/* The whole result block: 1064 + |biHeight| * stride bytes. */
static inline size_t MorveltaResultSize(const void *result)
{
    const int32_t height = (int32_t)MorveltaDibGet32((const unsigned char *)result + 8);
    const uint32_t rows = height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
    return 1064 + (size_t)rows * MorveltaResultStride(result);
}

/* The 256 colour-table entries of 4 bytes: blue, green, red, 0. */
static inline const unsigned char *MorveltaResultColors(const void *result)
{
    return (const unsigned char *)result + 40;
}

/* The rows of palette indices, in the input's row order. */
static inline const unsigned char *MorveltaResultRows(const void *result)
{
    return (const unsigned char *)result + 1064;
}

/* Releases a result of QUANTIZEDIB or _DITHER; null is ignored. */
static inline void MorveltaFreeResult(void *result)
{
    if (!result)
        return;
    GlobalUnlock(GlobalHandle(result));
    GlobalFree(GlobalHandle(result));
}

#ifdef __cplusplus
}
#endif

#endif /* MORVELTA_DIB_H */
