// The pixels' indices: the entry of each pixel's cell, or error diffusion.
//
// The diffusion is a serpentine Floyd-Steinberg (rows alternately left to
// right and right to left) in sixteenths of a level, with three limits: the
// diffused colour stays within a tenth of the range beyond it; an error
// larger than the palette's typical one is damped before it is passed on;
// and a map of the picture lowers the share passed on where the picture
// has edges or noise, where diffusion adds noise and hides no banding; and
// three quarters of the error at most is passed on.
#include <cstring>

#include "refine.h"

namespace {

struct MapJob {
    const RefineImage *image;
    const RefineCells *cells;
    const uint8_t *cellIndex;
    int32_t transparentIndex;
    uint8_t *indices;
    ptrdiff_t indexStride;
    uint32_t pieces;
};

void MapPiece(void *context, uint32_t piece)
{
    const MapJob &job = *static_cast<MapJob *>(context);
    const uint32_t height = uint32_t(job.image->height), width = uint32_t(job.image->width);
    const uint32_t y0 = uint32_t(uint64_t(height) * piece / job.pieces);
    const uint32_t y1 = uint32_t(uint64_t(height) * (piece + 1) / job.pieces);
    for (uint32_t y = y0; y < y1; ++y) {
        const uint32_t *cell = job.cells->pixelCell + size_t(y) * width;
        uint8_t *out = job.indices + ptrdiff_t(y) * job.indexStride;
        for (uint32_t x = 0; x < width; ++x)
            out[x] = cell[x] == REFINE_TRANSPARENT ? uint8_t(job.transparentIndex) : job.cellIndex[cell[x]];
    }
}

// The lists of the entries that can be nearest to a colour of each box of
// the colour space (4 bits of red, green and blue, 3 of alpha, in
// sixteenths), each made when a colour first falls into its box.
struct BoxLists {
    int32_t c[4][256];
    uint32_t count;
    int32_t *start;     // per box: where its list starts in pool, -1 until made
    uint8_t *pool;
    size_t used, room;
};

constexpr uint32_t BOXES = 16 * 16 * 16 * 8;

// The box's list, made when missing. Null when memory runs out.
const uint8_t *ListOf(BoxLists &lists, uint32_t box, uint32_t *length)
{
    if (lists.start[box] < 0) {
        const int32_t lo[4] = {int32_t(box >> 11) * 256, int32_t((box >> 7) & 15) * 256,
                               int32_t((box >> 3) & 15) * 256, int32_t(box & 7) * 512};
        const int32_t hi[4] = {lo[0] + 255, lo[1] + 255, lo[2] + 255, lo[3] + 511};
        int32_t closest[256];
        uint32_t best = 0;
        for (uint32_t e = 0; e < lists.count; ++e) {
            int32_t d = 0;
            for (int k = 0; k < 4; ++k) {
                const int32_t v = lists.c[k][e];
                const int32_t t = v < lo[k] ? lo[k] - v : (v > hi[k] ? v - hi[k] : 0);
                d += t * t;
            }
            closest[e] = d;
            if (d < closest[best])
                best = e;
        }
        const int32_t bound = RefineFarCorner(lists.c, best, lo, hi);
        if (lists.used + 257 > lists.room) {
            const size_t room = lists.room * 2;
            uint8_t *pool = static_cast<uint8_t *>(RefineAlloc(room, 1));
            if (!pool)
                return nullptr;
            std::memcpy(pool, lists.pool, lists.used);
            RefineFree(lists.pool);
            lists.pool = pool;
            lists.room = room;
        }
        lists.start[box] = int32_t(lists.used);
        uint8_t *list = lists.pool + lists.used + 1;
        uint32_t n = 0;
        for (uint32_t e = 0; e < lists.count; ++e)
            if (closest[e] <= bound)
                list[n++] = uint8_t(e);
        lists.pool[lists.used] = uint8_t(n - 1);
        lists.used += n + 1;
    }
    const uint8_t *at = lists.pool + lists.start[box];
    *length = uint32_t(at[0]) + 1;
    return at + 1;
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The share of the error passed on at a pixel, in 256ths, from the largest
// difference of its luminance to its four neighbours': full up to 3
// levels, falling to a sixteenth at 12 and beyond. Measured on the photos
// of bench/quality.py: a softer map kept more noise in textures and cost
// up to 0.6 dB.
inline int32_t DitherShare(int32_t contrast)
{
    if (contrast <= 3)
        return 256;
    if (contrast >= 12)
        return 16;
    return 256 - (contrast - 3) * (256 - 16) / 9;
}

// The box lists of the palette rgba of count entries in sixteenths, every
// list still to be made. Its blocks are null when memory runs out; the
// caller frees them.
void RefineDiffuseOpenLists(const uint8_t *rgba, uint32_t count, BoxLists &lists)
{
    lists.count = count;
    RefineEntriesPremultiplied(rgba, count, lists.c);
    lists.used = 0;
    lists.room = 65536;
    lists.start = static_cast<int32_t *>(RefineAlloc(BOXES, sizeof(int32_t)));
    lists.pool = static_cast<uint8_t *>(RefineAlloc(lists.room, 1));
}

// The luminance of row y of the picture (premultiplied), in levels.
void RefineDiffuseLuma(const RefineImage &image, int32_t y, int32_t *out)
{
    const int32_t bytes = RefinePixelBytes(image.format);
    const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
    for (int32_t x = 0; x < image.width; ++x) {
        const RefineColor c = RefineReadPixel(row + x * bytes, image.format);
        out[x] = (c.c[0] * 77 + c.c[1] * 150 + c.c[2] * 29 + 128) >> 8;
    }
}

// The entry of list (length entries) nearest to probe, of equals the first.
inline uint32_t RefineDiffuseNearest(const BoxLists &lists, const uint8_t *list, uint32_t length, const int32_t *probe)
{
    uint32_t best = list[0];
    int32_t least = INT32_MAX;
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t e = list[j];
        int32_t d = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t v = probe[k] - lists.c[k][e];
            d += v * v;
        }
        if (d < least) {
            least = d;
            best = e;
        }
    }
    return best;
}

// The share of the error q (squared size size) passed on from pixel x, in
// 256ths: the picture's map at x (the luminance rows above, here and below),
// the base level, then the damping of a large error.
inline int32_t RefineDiffuseShareAt(const int32_t *above, const int32_t *here, const int32_t *below, int32_t x,
                                    int32_t width, int64_t size, int64_t limit)
{
    int32_t contrast = Abs(here[x] - above[x]);
    contrast = Max(contrast, Abs(here[x] - below[x]));
    if (x > 0)
        contrast = Max(contrast, Abs(here[x] - here[x - 1]));
    if (x + 1 < width)
        contrast = Max(contrast, Abs(here[x] - here[x + 1]));
    int32_t share = DitherShare(contrast);
    // The base level: three quarters of the error is passed on
    // (fifteen sixteenths cost 0.3 dB of median PSNR and 0.008 of
    // mean SSIM on eight of the photos of bench/quality.py).
    share = share * 12 / 16;
    if (size > 4 * limit)
        share /= 2;
    else if (size > limit)
        share = share * 3 / 4;
    return share;
}

// What every row of the diffusion shares.
struct DiffuseRows {
    const RefineImage *image;
    BoxLists *lists;
    int32_t *errors;   // two rows of 4 channels of span entries
    size_t span;
    int64_t limit;
    int32_t transparentIndex;
};

// Diffuses row y into out: left to right on even rows, right to left on
// odd ones, its errors carried into the next row's. above, here and below
// are the luminance rows around it. Returns false when memory runs out.
bool RefineDiffuseRow(const DiffuseRows &rows, int32_t y, const int32_t *above, const int32_t *here,
                      const int32_t *below, uint8_t *out)
{
    const RefineImage &image = *rows.image;
    BoxLists &lists = *rows.lists;
    const int32_t width = image.width, bytes = RefinePixelBytes(image.format);
    const size_t span = rows.span;
    int32_t *now = rows.errors + (y & 1) * 4 * span;
    int32_t *next = rows.errors + ((y + 1) & 1) * 4 * span;
    std::memset(next, 0, 4 * span * sizeof(int32_t));
    const bool forward = (y & 1) == 0;
    const int32_t step = forward ? 1 : -1;
    const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
    for (int32_t i = 0; i < width; ++i) {
        const int32_t x = forward ? i : width - 1 - i;
        const RefineColor color = RefineReadPixel(row + x * bytes, image.format);
        const size_t at = size_t(x) + 1;
        if (color.c[3] == 0 && rows.transparentIndex >= 0) {
            out[x] = uint8_t(rows.transparentIndex);
            continue;
        }
        int32_t t[4];
        for (int k = 0; k < 4; ++k)
            t[k] = Clamp(color.c[k] * 16 + now[k * span + at], -408, 4488);
        int32_t probe[4];
        for (int k = 0; k < 4; ++k)
            probe[k] = Clamp(t[k], 0, 4080);
        const uint32_t box = uint32_t(probe[0] >> 8) << 11 | uint32_t(probe[1] >> 8) << 7 |
                             uint32_t(probe[2] >> 8) << 3 | uint32_t(probe[3] >> 9);
        uint32_t length = 0;
        const uint8_t *list = ListOf(lists, box, &length);
        if (!list)
            return false;
        const uint32_t best = RefineDiffuseNearest(lists, list, length, probe);
        out[x] = uint8_t(best);
        int32_t q[4];
        int64_t size = 0;
        for (int k = 0; k < 4; ++k) {
            q[k] = t[k] - lists.c[k][best];
            size += int64_t(q[k]) * q[k];
        }
        const int32_t share = RefineDiffuseShareAt(above, here, below, x, width, size, rows.limit);
        for (int k = 0; k < 4; ++k) {
            const int32_t e = q[k] * share / 256;
            now[k * span + at + step] += e * 7 / 16;
            next[k * span + at - step] += e * 3 / 16;
            next[k * span + at] += e * 5 / 16;
            next[k * span + at + step] += e * 1 / 16;
        }
    }
    return true;
}

}  // namespace

void RefineMapPixels(const RefineImage &image, const RefineCells &cells, const uint8_t *cellIndex,
                     int32_t transparentIndex, uint32_t threads, uint8_t *indices, ptrdiff_t indexStride)
{
    const uint32_t pieces = threads <= 1 ? 1 : threads * 2;
    MapJob job = {&image, &cells, cellIndex, transparentIndex, indices, indexStride, pieces};
    RefineParallel(threads, pieces, MapPiece, &job);
}

bool RefineDiffuse(const RefineImage &image, const uint8_t *rgba, uint32_t count, int32_t transparentIndex,
                   int64_t meanError, uint8_t *indices, ptrdiff_t indexStride)
{
    const int32_t width = image.width, height = image.height;
    BoxLists lists;
    RefineDiffuseOpenLists(rgba, count, lists);
    // Errors of this row and the next, per channel, with a pixel of margin
    // on each side; the luminance of the rows above, at and below.
    const size_t span = size_t(width) + 2;
    int32_t *errors = static_cast<int32_t *>(RefineAlloc(span, 8 * sizeof(int32_t)));
    int32_t *luma = static_cast<int32_t *>(RefineAlloc(size_t(width), 3 * sizeof(int32_t)));
    bool ok = lists.start && lists.pool && errors && luma;
    if (ok) {
        for (uint32_t b = 0; b < BOXES; ++b)
            lists.start[b] = -1;
        std::memset(errors, 0, span * 8 * sizeof(int32_t));
    }
    // The carried error's limit: a squared error (in sixteenths) above twice
    // the palette's mean one is damped to three quarters, and one of four
    // times that to half.
    const int64_t limit = meanError * 2 + 16 * 16 * 4;
    const DiffuseRows rows = {&image, &lists, errors, span, limit, transparentIndex};
    int32_t *above = luma, *here = luma + width, *below = luma + 2 * width;
    if (ok && height > 0) {
        RefineDiffuseLuma(image, 0, here);
        std::memcpy(above, here, size_t(width) * sizeof(int32_t));
    }
    for (int32_t y = 0; y < height && ok; ++y) {
        if (y + 1 < height)
            RefineDiffuseLuma(image, y + 1, below);
        else
            std::memcpy(below, here, size_t(width) * sizeof(int32_t));
        ok = RefineDiffuseRow(rows, y, above, here, below, indices + ptrdiff_t(y) * indexStride);
        int32_t *t = above;
        above = here;
        here = below;
        below = t;
    }
    RefineFree(lists.start);
    RefineFree(lists.pool);
    RefineFree(errors);
    RefineFree(luma);
    return ok;
}
