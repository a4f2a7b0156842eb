// Maps every pixel of the input to a palette index, in memory order: rows in
// memory order, the pixels of a row in memory order. The order is part of the
// result, since the first colour looked up in a cell decides the index of the
// whole cell.
#include "dither.h"

#include <algorithm>

#include "histogram/histogram.h"
#include "map_row.h"
#include "nearest.h"
#include "platform/percent.h"
#include "platform/platform.h"
#include "simd/kernels.h"
#include "testing/test_hooks.h"
#include "work.h"

const int16_t DitherMatrix[16] = {
    -7, 1, -5, 3,
    5, -3, 7, -1,
    -4, 4, -6, 2,
    8, 0, 6, -2,
};

namespace {

// The mapping pass's scratch block: the index cache, with two spare entries
// for the gathers, and, in builds with the AVX2 kernels, the jitter's tables.
struct MapScratch {
    int16_t cache[HIST_CELLS + 2];
#ifdef MORVELTA_KERNELS_AVX2
    JitterTables jitter;
#endif
};

// QUANTIZEDIB's own record has the pruned search's regions in the same block.
struct MapScratchWithRegions {
    MapScratch scratch;
    SearchRegions regions;
};

JitterTables *JitterTablesOf(MapScratch *scratch)
{
#ifdef MORVELTA_KERNELS_AVX2
    return &scratch->jitter;
#else
    (void)scratch;
    return nullptr;
#endif
}

// The kernel of a dither method; any other value maps without dithering.
int DitherKernelIndex(int16_t ditherMethod)
{
    return ditherMethod == DITHER_ORDERED || ditherMethod == DITHER_JITTER ? ditherMethod : DITHER_NONE;
}

}  // namespace

uint8_t *CreateOutputDib(const DibInput &input, const QuantWork *work)
{
    uint8_t *out = static_cast<uint8_t *>(
        GlobalLock(GlobalAlloc(GMEM_DDESHARE | GMEM_ZEROINIT | GMEM_MOVEABLE, input.outBlockBytes)));
    if (!out)
        return nullptr;
    DibWriteOutputHeader(out, input);
    uint8_t *table = out + OUTPUT_HEADER_BYTES;
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = uint8_t(work->blue[i]);
        table[4 * i + 1] = uint8_t(work->green[i]);
        table[4 * i + 2] = uint8_t(work->red[i]);
    }
    return out;
}

void *DitherImage(const DibInput &input, int16_t ditherMethod, QuantWork *work,
                  const Kernels &kernels, bool ownRecord)
{
    uint8_t *out = CreateOutputDib(input, work);
    if (!out)
        return nullptr;
    MapScratch *scratch = static_cast<MapScratch *>(
        HeapBlockAlloc(ownRecord ? sizeof(MapScratchWithRegions) : sizeof(MapScratch)));
    int16_t *cache = scratch ? scratch->cache : nullptr;
    bool ok = cache != nullptr;
    if (ok && ownRecord) {
        // Nothing has searched a cell of QUANTIZEDIB's own record yet.
        std::fill(cache, cache + HIST_CELLS + 2, int16_t(-1));
    } else if (ok) {
        ColorNode *const *table = work->histogram;
        for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
            cache[cell] = table[cell] ? table[cell]->index : int16_t(-1);
        cache[HIST_CELLS] = cache[HIST_CELLS + 1] = -1;
    }
    NearestSearch search;
    PrepareNearestSearch(work, kernels, &search);
    // A host's record keeps the search over all 256 entries: what a host
    // passes may be anything. On QUANTIZEDIB's own record the search looks
    // at the candidates of the colour's region only, which gives the same
    // index (see SearchRegions).
    if (ok && ownRecord && search.exact && kernels.searchPruned) {
        search.regions = &reinterpret_cast<MapScratchWithRegions *>(scratch)->regions;
        ResetSearchRegions(work, search.regions);
        search.prunedSearch = kernels.searchPruned;
    }
    const int method = DitherKernelIndex(ditherMethod);
    const RowMapping mapping = {input.width, work, cache, &search,
                                ok && kernels.prepareJitter ? JitterTablesOf(scratch) : nullptr, ownRecord};
    if (mapping.jitter && method == DITHER_JITTER)
        kernels.prepareJitter(input.width, mapping.jitter);
    uint8_t *dst = DibPixelData(static_cast<void *>(out));
    char text[TEXT_BUFFER_SIZE];
    const uint32_t rows = ok ? DibRowsToWalk(input, work->progress) : 0;
    for (uint32_t y = 0; ok && y < rows; ++y) {
        TestHookRowWalked();
        if (work->progress) {
            const int16_t percent = RowPercent(y, input.rows);
            wsprintf(text, "Building new Image, %d%%", percent);
            work->progress(text);
        }
        ok = kernels.mapRow[method](input.pixels + size_t(y) * size_t(input.inStride),
                                    dst + size_t(y) * size_t(input.outStride), y, mapping);
    }
    HeapBlockFree(scratch);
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

extern "C" void *MORVELTA_CALL _DITHER(const void *dib, int16_t ditherMethod, QuantWork *work)
{
    DibInput input;
    if (!DibCheckInput(dib, &input))
        return nullptr;
    return DitherImage(input, ditherMethod, work, ChooseKernels());
}
