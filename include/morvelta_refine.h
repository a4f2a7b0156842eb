/*
 * morvelta_refine.h - the refining engine: a palette of 2 to 256 colours
 * fitted to the picture, with or without error diffusion, for RGB and RGBA.
 *
 *     #include <morvelta_refine.h>
 *     #include <stdio.h>
 *
 *     // pixels: width * height RGB triplets, rows of stride bytes.
 *     uint8_t palette[256 * 4];   // R, G, B, A per entry
 *     uint8_t *indices = malloc((size_t)width * height);
 *     morvelta_refine_image image = {pixels, width, height, stride, MORVELTA_REFINE_RGB};
 *     morvelta_refine_options options;
 *     morvelta_refine_default_options(&options);
 *     options.colors = 64;
 *     options.dither = MORVELTA_REFINE_DITHER_DIFFUSE;
 *     morvelta_refine_result result = {indices, width, palette, 0};
 *     int status = morvelta_refine_quantize(&image, &options, &result);
 *     if (status != MORVELTA_REFINE_OK)
 *         fprintf(stderr, "%s\n", morvelta_refine_status_text(status));
 *     // else: result.count entries in palette, one index per pixel.
 *
 * What it does: the colours are counted in cells of 7 bits per component
 * (on premultiplied colour for RGBA); the first palette is the median cut of
 * QUANTIZEDIB over the 5-bit counts; weighted k-means over the cells' mean
 * colours then moves it, first over cells of 6 bits and then of 7, until
 * the error stops falling; after each pass the entries that serve no colour
 * move to the colours served worst, and a few entries that serve least
 * (their merge into a neighbour costs least) are merged and move into the
 * entries that serve worst. Each cell takes its exact nearest entry. With
 * MORVELTA_REFINE_DITHER_DIFFUSE the pixels are diffused instead
 * (serpentine Floyd-Steinberg), less on edges and in noisy areas, where
 * diffusion adds noise and no gradient.
 *
 * Results and limits:
 *   - The same bytes for the same input and options on every run, every
 *     thread count, every processor and every platform: the engine counts
 *     in integers, and its few floating-point steps are fixed in order.
 *   - A picture of at most `colors` distinct colours comes back exact, with
 *     one entry per colour. Otherwise the palette has `colors` entries
 *     unless the picture has fewer distinct cells.
 *   - RGBA keeps its alpha: entries carry alpha, distances are taken on
 *     premultiplied colour, and every fully transparent pixel takes the one
 *     entry (0, 0, 0, 0). The palette's translucent entries come first, in
 *     rising alpha, then the opaque ones (a PNG's tRNS can be cut after the
 *     last translucent entry). RGB pixels give entries of alpha 255.
 *   - Width and height from 1 to 2^28 - 1 and at most 2^28 pixels; the
 *     engine then needs about 8 bytes of memory per pixel beside the cells.
 *   - Threads: the work of the passes is cut into pieces fixed by the image
 *     alone and merged in a fixed order, so the thread count changes only
 *     the time. The diffusion runs on one thread. In a WebAssembly build
 *     without threads the passes run on the caller's thread. A thread the
 *     system refuses to start is one helper fewer: the call still succeeds,
 *     with the same bytes.
 *   - Nothing is kept between calls; calls on different data may run at
 *     once. The pixels are only read; the caller owns every buffer.
 *   - Plain C, usable from C and C++. A failure returns a status other than
 *     MORVELTA_REFINE_OK and leaves the index and palette buffers in an
 *     unspecified state; nothing stays allocated.
 *
 * On Windows the engine is not part of MORVELTA.DLL: it is linked from the
 * static library.
 */
#ifndef MORVELTA_REFINE_H
#define MORVELTA_REFINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#  define MORVELTA_REFINE_API __attribute__((visibility("default")))
#else
#  define MORVELTA_REFINE_API
#endif

/* Pixel formats: bytes per pixel in this order. RGBA's colour is not
 * premultiplied. */
#define MORVELTA_REFINE_RGB 1
#define MORVELTA_REFINE_BGR 2
#define MORVELTA_REFINE_RGBA 3

/* Dither methods. */
#define MORVELTA_REFINE_DITHER_NONE 0
#define MORVELTA_REFINE_DITHER_DIFFUSE 1

/* Statuses: why a call failed. */
#define MORVELTA_REFINE_OK 0
#define MORVELTA_REFINE_ERROR_NULL 1          /* a required pointer is null */
#define MORVELTA_REFINE_ERROR_OPTIONS_SIZE 2  /* options->size is not one this library knows */
#define MORVELTA_REFINE_ERROR_COLORS 3        /* colors is not 2 .. 256 */
#define MORVELTA_REFINE_ERROR_DITHER 4        /* not a dither method */
#define MORVELTA_REFINE_ERROR_THREADS 5       /* threads above MORVELTA_REFINE_MAX_THREADS */
#define MORVELTA_REFINE_ERROR_FORMAT 6        /* not a pixel format */
#define MORVELTA_REFINE_ERROR_SIZE 7          /* width or height out of range, too many pixels */
#define MORVELTA_REFINE_ERROR_STRIDE 8        /* a stride shorter than its row */
#define MORVELTA_REFINE_ERROR_DIB 9           /* the DIB is not one QUANTIZEDIB accepts */
#define MORVELTA_REFINE_ERROR_MEMORY 10       /* memory ran out */

#define MORVELTA_REFINE_MAX_THREADS 64

/* The options. A caller sets size to sizeof(morvelta_refine_options) of the
 * header it was built with (morvelta_refine_default_options does), so that
 * fields added at the end later leave older callers' records valid. */
typedef struct morvelta_refine_options {
    uint32_t size;
    uint32_t colors;   /* palette entries at most, 2 .. 256; default 256 */
    uint32_t dither;   /* MORVELTA_REFINE_DITHER_*; default none */
    uint32_t threads;  /* 0 or 1: the caller's thread; up to 64; default 1 */
} morvelta_refine_options;

/* The pixels: height rows of width pixels, row y at pixels + y * stride
 * (stride in bytes, at least width times the pixel's bytes; a negative
 * stride is refused with MORVELTA_REFINE_ERROR_STRIDE, so bottom-up rows are
 * given through morvelta_refine_quantize_dib or copied top down). */
typedef struct morvelta_refine_image {
    const uint8_t *pixels;
    int32_t width;
    int32_t height;
    ptrdiff_t stride;
    uint32_t format;   /* MORVELTA_REFINE_RGB, _BGR or _RGBA */
} morvelta_refine_image;

/* The results, in the caller's buffers: indices holds height rows of
 * index_stride bytes (at least width); palette holds 256 entries of R, G,
 * B, A (1024 bytes), of which the first count are set. */
typedef struct morvelta_refine_result {
    uint8_t *indices;
    ptrdiff_t index_stride;
    uint8_t *palette;
    uint32_t count;    /* out: entries set, 1 .. colors */
} morvelta_refine_result;

/* Fills options with the defaults: 256 colours, no dither, one thread. */
MORVELTA_REFINE_API void morvelta_refine_default_options(morvelta_refine_options *options);

/* Reduces image into result. Returns MORVELTA_REFINE_OK, or the first
 * failed check in this order: null pointers, options (size, colours, dither,
 * threads), format, size, strides, then memory. Nothing is written to the
 * result's buffers before the checks have passed. */
MORVELTA_REFINE_API int morvelta_refine_quantize(const morvelta_refine_image *image,
                                                 const morvelta_refine_options *options,
                                                 morvelta_refine_result *result);

/* The same for a packed 24-bit DIB as QUANTIZEDIB takes (and refuses
 * alike, with MORVELTA_REFINE_ERROR_DIB). The index rows follow the DIB's
 * rows in memory order, so that an 8-bit DIB of the same biHeight takes
 * them as they are; index_stride may be the 8-bit DIB's padded stride.
 * The pixels are taken in memory order too: for a standard bottom-up DIB
 * the error diffusion starts at the picture's bottom row, so its indices
 * differ from those of the same picture given top down to
 * morvelta_refine_quantize (without diffusion they are the same). */
MORVELTA_REFINE_API int morvelta_refine_quantize_dib(const void *dib, const morvelta_refine_options *options,
                                                     morvelta_refine_result *result);

/* A short English text for a status ("colors must be 2 to 256"); never
 * null. */
MORVELTA_REFINE_API const char *morvelta_refine_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif /* MORVELTA_REFINE_H */
