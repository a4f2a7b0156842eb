/*
 * morvelta.h - reduce a true-colour image to 256 colours.
 *
 * Morvelta takes a packed 24-bit DIB (a BITMAPINFOHEADER, an optional colour
 * table and the pixel rows, in one block) and returns a new packed 8-bit DIB:
 * a 40-byte header, a 256-entry colour table and one palette index per pixel.
 *
 *     #include <morvelta.h>
 *     #include <stdio.h>
 *
 *     static void MORVELTA_CALL show(const char *text) { fprintf(stderr, "%s\n", text); }
 *
 *     // dib: a packed 24-bit DIB in memory, as large as its header says.
 *     void *out = QUANTIZEDIB(dib, PAL_MEDIANCUT, DITHER_ORDERED, show);
 *     if (out) {
 *         // ... use the 8-bit DIB at out ...
 *         GlobalUnlock(GlobalHandle(out));
 *         GlobalFree(GlobalHandle(out));
 *     }
 *
 * What a host builds and what it gets back (offsets in bytes, every field
 * little-endian, rows padded with zeros to a multiple of 4 bytes):
 *   - Input: a 40-byte BITMAPINFOHEADER (biSize 40, biWidth, biHeight,
 *     biPlanes 1, biBitCount 24, the rest 0), no colour table, then
 *     |biHeight| rows of ((biWidth * 24 + 31) / 32) * 4 bytes. Each pixel
 *     is 3 bytes in the order blue, green, red, and the rows are taken in
 *     memory order: with a positive biHeight the first row in memory is the
 *     picture's bottom row, as BMP files store it; a negative biHeight says
 *     the first row is the top one. The library reads no other field.
 *   - Result: a 40-byte header (biWidth and biHeight as the input's,
 *     biBitCount 8, biSizeImage |biHeight| * stride, biClrUsed and
 *     biClrImportant 256), at offset 40 the colour table of 256 entries of
 *     4 bytes in the order blue, green, red, 0, and at offset 1064 the rows
 *     of one palette index a pixel, in the input's row order, each of
 *     stride = (biWidth + 3) / 4 * 4 bytes. The whole block is
 *     1064 + |biHeight| * stride bytes.
 *   - Freeing: the result is a global block (below): release it with
 *     GlobalUnlock(GlobalHandle(p)) then GlobalFree(GlobalHandle(p)), never
 *     with free(). The input stays the host's.
 * <morvelta_dib.h> has static inline helpers for these: a DIB from RGB
 * rows, a result's size and its release.
 *
 * The pipeline: a 32x32x32 histogram of the colours (top five bits of each
 * component), a 256-entry palette by median cut, popularity or a built-in
 * default palette, then every pixel mapped to its nearest palette entry
 * (plainly, after a 4x4 ordered dither, or after a table-driven jitter). The
 * nearest entry is searched once per histogram cell: the first colour looked
 * up in a cell decides the index of every later colour of that cell, so the
 * result depends on the order in which pixels are visited (rows in memory
 * order, pixels of a row in memory order).
 *
 * Limits, and what the library checks:
 *   - A packed DIB carries no length. The library trusts the header: the
 *     caller must pass a block that holds the header, the colour table the
 *     header implies and |biHeight| rows of ((biWidth * 24 + 31) / 32) * 4
 *     bytes. The library never reads more than that, nor the row padding.
 *     The colour table is biClrUsed entries of 4 bytes after a 40-byte
 *     header (none when 0, for 24 bits). After a header of any other size it
 *     follows the 12-byte core header's rules: entries of 3 bytes, as many as
 *     the 16-bit bit count at offset 10 implies (2 for 1, 16 for 4, 256 for
 *     8, else none); for such headers offset 10 is the high half of
 *     biHeight, so hosts are best served by 40-byte headers.
 *   - Three header values are taken to their low 16 bits; only the first
 *     row's offset depends on them:
 *       biClrUsed: a value whose low 16 bits are 0 (such as 65536) means no
 *         colour table, not the bit count's default;
 *       the colour table's size: entries times 4 (or 3) bytes, modulo
 *         65536 (16384 entries of 4 bytes take no room at all);
 *       biSize: the table starts at biSize modulo 65536, while the checks
 *         (below 40 refused, exactly 40 for the 4-byte entries and
 *         biClrUsed) see the full 32-bit value.
 *     The first row thus starts at (biSize mod 65536) + (table bytes mod
 *     65536), never further than 131070 bytes into the block; a host that
 *     lays out larger headers or tables must expect the rows to be read
 *     from there.
 *   - Refused with a null result, before anything is allocated and before any
 *     progress text: a null dib, a bit count other than 24, biSize below 40,
 *     a negative width, and sizes whose row stride does not fit 32 bits or
 *     whose output pixel block (|height| * 8-bit stride) does not fit the
 *     32-bit biSizeImage field.
 *   - A negative height (a top-down DIB) is handled: its |height| rows are
 *     processed in memory order and the output keeps the negative biHeight.
 *   - No state is kept between calls; calls on different data may run on
 *     different threads at once, and a call may be made from inside another
 *     call's progress callback.
 *
 * Everything is plain C: the functions never throw and report failure only
 * by a null result. The header is usable from C and C++.
 */
#ifndef MORVELTA_H
#define MORVELTA_H

/* On Windows the global-memory calls and HeapFree are the system's own, and
 * the header brings in <windows.h> with WIN32_LEAN_AND_MEAN. A host that
 * needs the parts this leaves out includes <windows.h> before this header. */
#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#    define MORVELTA_DEFINED_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  ifdef MORVELTA_DEFINED_LEAN_AND_MEAN
#    undef WIN32_LEAN_AND_MEAN
#    undef MORVELTA_DEFINED_LEAN_AND_MEAN
#  endif
#endif

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MORVELTA.DLL exports its functions through lib/morvelta.def, by name and by
 * ordinal, so nothing here is declared dllexport or dllimport: a host links
 * the import library, or finds the functions with GetProcAddress. Elsewhere
 * the shared library exports only the interface. */
#if defined(_WIN32)
#  define MORVELTA_API
#elif defined(__GNUC__)
#  define MORVELTA_API __attribute__((visibility("default")))
#else
#  define MORVELTA_API
#endif

/* The calling convention of the exports and of the progress callback: the
 * system's (__stdcall, the callee pops its arguments) on 32-bit x86 Windows,
 * the platform's only one elsewhere. A callback passed to the library must be
 * declared with it. */
#if defined(_WIN32)
#  define MORVELTA_CALL WINAPI
#else
#  define MORVELTA_CALL
#endif

#define MORVELTA_VERSION "1.0.0"

/* Palette methods (paletteMethod of QUANTIZEDIB). Any value other than 1 and
 * 2 selects the median cut. */
#define PAL_MEDIANCUT 0
#define PAL_POPULARITY 1
#define PAL_DEFAULT 2

/* Dither methods (ditherMethod of QUANTIZEDIB and _DITHER). Any value other
 * than 1 and 2 maps without dithering. */
#define DITHER_NONE 0
#define DITHER_ORDERED 1
#define DITHER_JITTER 2

/* The progress callback. It receives a zero-terminated text that is valid
 * only during the call; it must neither change the text nor keep the
 * pointer. It is called on the caller's thread, from inside the exported
 * call. The texts of one QUANTIZEDIB call, in order:
 *   "Finding all colors, N%"   once per row, before the row is counted
 *                              (not for PAL_DEFAULT)
 *   "Building new palette..."  once
 *   "splitting box N"          median cut only, for N = 9 .. 255
 *   "Building new Image, N%"   once per row of the output
 *   "Building new Image, 100%" once at the end */
typedef void (MORVELTA_CALL *ProgressProc)(const char *text);

/* One cell of the 32x32x32 histogram. */
typedef struct ColorNode {
    int16_t index;  /* palette entry chosen for the cell; -1 until searched */
    int32_t count;  /* pixels counted into the cell, saturating at 65535 */
} ColorNode;

/* One median-cut box: inclusive bounds in 5-bit cell coordinates, the
 * count-weighted mean of its cells and its weight. */
typedef struct ColorBox {
    int16_t rmin, rmax;
    int16_t gmin, gmax;
    int16_t bmin, bmax;
    uint32_t rmean, gmean, bmean;
    uint32_t count;
} ColorBox;

/* The work record that every stage reads or writes. Its field order and
 * widths are part of the interface: a host that calls _M_BOX,
 * _LOADDEFAULTPAL or _DITHER itself lays one out:
 *   - squares[i] = i * i for i = 0 .. 255;
 *   - histogram points to a zero-filled table of 32768 ColorNode pointers,
 *     indexed by cell (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); each
 *     non-null entry points to a ColorNode allocated as below;
 *   - red, green and blue hold 0 .. 255 in all 256 entries before _DITHER.
 * The stages add nodes to the table, so the host releases every non-null
 * entry when it is done with the record, and allocates its own nodes the same
 * way so that all of them are released alike:
 *   - on Windows from the process heap: HeapAlloc(GetProcessHeap(), 0,
 *     sizeof(ColorNode)), released with HeapFree(GetProcessHeap(), 0, node).
 *     The process heap, not the C runtime's malloc(), because the host may
 *     be built with another C runtime than the library, and one runtime
 *     cannot free() the blocks of another;
 *   - elsewhere with malloc(), released with free(). */
typedef struct QuantWork {
    ProgressProc progress;
    int16_t red[256];
    int16_t green[256];
    int16_t blue[256];
    ColorBox boxes[256];
    int32_t squares[256];
    ColorNode **histogram;
} QuantWork;

/* Converts the packed 24-bit DIB at dib and returns a new packed 8-bit DIB
 * with a 256-entry colour table, or null. progress may be null. The input is
 * only read. Returns null, with nothing left allocated, when dib is refused
 * (see Limits above) and when memory runs out. The result is a locked global
 * block owned by the caller (on Windows a moveable block of KERNEL32's, which
 * any module of the process can release; elsewhere one of the library's
 * calls below), released with
 *   GlobalUnlock(GlobalHandle(p)); GlobalFree(GlobalHandle(p)); */
MORVELTA_API void *MORVELTA_CALL QUANTIZEDIB(const void *dib, int16_t paletteMethod,
                               int16_t ditherMethod, ProgressProc progress);

/* Unload hook; always returns 1 and releases nothing. */
MORVELTA_API int16_t MORVELTA_CALL WEP(int16_t reason);

/* Creates the 8-bit output DIB for dib with the palette held in work and
 * maps every pixel, sending "Building new Image, N%" texts through
 * work->progress. Caches each cell's palette index in its node (creating
 * nodes where missing, allocated as the work record's comment says), so a
 * second call on the same record reuses the answers. Returns null for the
 * inputs QUANTIZEDIB refuses (before anything is allocated or reported) and
 * when memory runs out (the output is then released; nodes created so far
 * stay in the table). */
MORVELTA_API void *MORVELTA_CALL _DITHER(const void *dib, int16_t ditherMethod,
                           QuantWork *work);

/* Jitters one pixel's components in place for position (x, y); components of
 * 248 or more are left alone, the others come back as multiples of 8. */
MORVELTA_API void MORVELTA_CALL _JITTER(int32_t x, int32_t y, int16_t *red, int16_t *green,
                          int16_t *blue);

/* Always returns 0. */
MORVELTA_API int16_t MORVELTA_CALL ___EXPORTEDSTUB(void);

/* Builds the median-cut palette from work->histogram into red, green, blue
 * and boxes, sending "splitting box N" texts through work->progress. Sets the
 * counts of the eight corner cells to 0, creating their nodes where missing. */
MORVELTA_API void MORVELTA_CALL _M_BOX(QuantWork *work);

/* Loads the built-in default palette into red, green and blue; nothing else
 * of the record is read or written. */
MORVELTA_API void MORVELTA_CALL _LOADDEFAULTPAL(QuantWork *work);

/* Global memory blocks, in which results are returned. On Windows they are
 * the system's own (KERNEL32's GlobalAlloc, GlobalLock, GlobalHandle,
 * GlobalUnlock and GlobalFree, declared by <windows.h>). Elsewhere the library
 * provides these five: a block keeps its address while it exists, and its
 * handle is found again from that address. */
#if !defined(_WIN32)
typedef void *HGLOBAL;

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000

/* Allocates a block of size bytes (zero-filled with GMEM_ZEROINIT); returns
 * 0 when memory runs out. */
MORVELTA_API HGLOBAL GlobalAlloc(unsigned flags, size_t size);
/* Returns the block's address and counts one lock, or null for a handle
 * that is not a live block (null, freed before, or never a block). */
MORVELTA_API void *GlobalLock(HGLOBAL handle);
/* Returns the handle of the block at address, an address that GlobalLock
 * returned (such as a result of QUANTIZEDIB), or 0 for any other address. */
MORVELTA_API HGLOBAL GlobalHandle(const void *address);
/* Counts one unlock; returns non-zero while the block stays locked, and 0 for
 * a handle that is not a live block. */
MORVELTA_API int GlobalUnlock(HGLOBAL handle);
/* Releases the block; returns 0 on success, the handle when it was not a
 * live block (freed before, or never a block), touching no memory then. A
 * null handle is ignored. Every one of these five calls is safe from any
 * thread, and none of them reads memory for a value that is not a live block
 * of the library's. */
MORVELTA_API HGLOBAL GlobalFree(HGLOBAL handle);
#elif defined(MORVELTA_TEST_HOOKS)
/* Only the library's own test build defines MORVELTA_TEST_HOOKS. There the
 * library and its tests allocate and release global blocks through counting
 * wrappers around the system's calls, so that the tests see every block. */
HGLOBAL MorveltaCountedGlobalAlloc(UINT flags, SIZE_T size);
HGLOBAL MorveltaCountedGlobalFree(HGLOBAL handle);
#define GlobalAlloc MorveltaCountedGlobalAlloc
#define GlobalFree MorveltaCountedGlobalFree
#endif

#ifdef __cplusplus
}
#endif

#endif /* MORVELTA_H */
