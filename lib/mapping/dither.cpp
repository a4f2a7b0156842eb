// Maps every pixel of the input to a palette index, in memory order: rows in
// memory order, the pixels of a row in memory order. The order is part of the
// result, since the first colour looked up in a cell decides the index of the
// whole cell.
#include "dither.h"

#include "histogram/histogram.h"
#include "jitter.h"
#include "nearest.h"
#include "platform/platform.h"
#include "work.h"

const int16_t DitherMatrix[16] = {
    -7, 1, -5, 3,
    5, -3, 7, -1,
    -4, 4, -6, 2,
    8, 0, 6, -2,
};

namespace {

void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

int16_t ClampComponent(int32_t v) { return int16_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One row. The cache mirrors the nodes' indices so that a pixel of a
// searched cell costs one look-up in a small flat table; a cell whose cache
// entry is negative goes through the nodes (and is searched at most once).
// Returns false when a node cannot be allocated.
template <int Method>
bool MapRow(const uint8_t *p, uint8_t *q, int32_t width, uint32_t y, QuantWork *work,
            int16_t *cache)
{
    for (int32_t col = 0; col < width; ++col, p += 3) {
        int16_t blue = p[0], green = p[1], red = p[2];
        // The dithers see the first pixel of a row as x = width - 1.
        const uint32_t x = uint32_t(width - 1 - col);
        if (Method == DITHER_JITTER) {
            red = JitterComponent(red, x, y, 0);
            green = JitterComponent(green, x, y, 1);
            blue = JitterComponent(blue, x, y, 2);
        } else if (Method == DITHER_ORDERED) {
            const int32_t m = 2 * DitherMatrix[(x & 3) * 4 + (y & 3)];
            red = ClampComponent(red + m);
            green = ClampComponent(green + m);
            blue = ClampComponent(blue + m);
        }
        const int32_t cell = CellOfColor(red, green, blue);
        int32_t index = cache[cell];
        if (index < 0) {
            index = NearestIndex(red, green, blue, work);
            if (index == NEAREST_NO_MEMORY)
                return false;
            cache[cell] = int16_t(index);
        }
        q[col] = uint8_t(index);
    }
    return true;
}

}  // namespace

uint8_t *CreateOutputDib(const DibInput &input, const QuantWork *work)
{
    uint8_t *out = static_cast<uint8_t *>(
        GlobalLock(GlobalAlloc(GMEM_DDESHARE | GMEM_ZEROINIT | GMEM_MOVEABLE, input.outBlockBytes)));
    if (!out)
        return nullptr;
    PutU32(out + 0, OUTPUT_HEADER_BYTES);
    PutU32(out + 4, uint32_t(input.width));
    PutU32(out + 8, uint32_t(input.height));
    out[12] = 1;  // planes
    out[14] = 8;  // bits per pixel
    PutU32(out + 20, input.outImageBytes);
    PutU32(out + 32, 256);
    PutU32(out + 36, 256);
    uint8_t *table = out + OUTPUT_HEADER_BYTES;
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = uint8_t(work->blue[i]);
        table[4 * i + 1] = uint8_t(work->green[i]);
        table[4 * i + 2] = uint8_t(work->red[i]);
    }
    return out;
}

void *DitherImage(const DibInput &input, int16_t ditherMethod, QuantWork *work)
{
    uint8_t *out = CreateOutputDib(input, work);
    if (!out)
        return nullptr;
    int16_t *cache = static_cast<int16_t *>(HeapBlockAlloc(HIST_CELLS * sizeof(int16_t)));
    bool ok = cache != nullptr;
    if (ok) {
        ColorNode *const *table = work->histogram;
        for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
            cache[cell] = table[cell] ? table[cell]->index : int16_t(-1);
    }
    uint8_t *dst = DibPixelData(static_cast<void *>(out));
    char text[TEXT_BUFFER_SIZE];
    for (uint32_t y = 0; ok && y < input.rows; ++y) {
        const uint8_t *p = input.pixels + size_t(y) * size_t(input.inStride);
        uint8_t *q = dst + size_t(y) * size_t(input.outStride);
        if (work->progress) {
            const int16_t percent = int16_t(int32_t(double(y) / double(input.rows) * 100.0));
            wsprintf(text, "Building new Image, %d%%", percent);
            work->progress(text);
        }
        switch (ditherMethod) {
        case DITHER_ORDERED: ok = MapRow<DITHER_ORDERED>(p, q, input.width, y, work, cache); break;
        case DITHER_JITTER: ok = MapRow<DITHER_JITTER>(p, q, input.width, y, work, cache); break;
        default: ok = MapRow<DITHER_NONE>(p, q, input.width, y, work, cache); break;
        }
    }
    HeapBlockFree(cache);
    if (!ok) {
        GlobalUnlock(GlobalHandle(out));
        GlobalFree(GlobalHandle(out));
        return nullptr;
    }
    if (work->progress) {
        wsprintf(text, "Building new Image, 100%%");
        work->progress(text);
    }
    return out;
}

extern "C" void *_DITHER(const void *dib, int16_t ditherMethod, QuantWork *work)
{
    DibInput input;
    if (!DibCheckInput(dib, &input))
        return nullptr;
    return DitherImage(input, ditherMethod, work);
}
