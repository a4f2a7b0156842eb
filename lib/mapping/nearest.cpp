#include "nearest.h"

#include "histogram/histogram.h"

int16_t SearchPalette(int16_t red, int16_t green, int16_t blue, const QuantWork *work)
{
    const int32_t *sq = work->squares;
    auto distance = [&](int i) {
        const int dr = work->red[i] - red, dg = work->green[i] - green, db = work->blue[i] - blue;
        return sq[dr < 0 ? -dr : dr] + sq[dg < 0 ? -dg : dg] + sq[db < 0 ? -db : db];
    };
    int16_t best = 0;
    int32_t bestDistance = distance(0);
    for (int i = 1; i < 256; ++i) {
        const int32_t d = distance(i);
        if (d < bestDistance) {
            bestDistance = d;
            best = int16_t(i);
        }
    }
    return best;
}

int32_t NearestIndex(int16_t red, int16_t green, int16_t blue, QuantWork *work)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work);
    if (!node)
        return NEAREST_NO_MEMORY;
    if (node->index == -1)
        node->index = SearchPalette(red, green, blue, work);
    return node->index;
}

void PrepareNearestSearch(const QuantWork *work, const Kernels &kernels, NearestSearch *search)
{
    bool exact = true;
    for (int i = 0; i < 256; ++i) {
        exact = exact && work->squares[i] == i * i;
        exact = exact && work->red[i] >= 0 && work->red[i] <= 255;
        exact = exact && work->green[i] >= 0 && work->green[i] <= 255;
        exact = exact && work->blue[i] >= 0 && work->blue[i] <= 255;
        search->redGreen[2 * i] = work->red[i];
        search->redGreen[2 * i + 1] = work->green[i];
        search->blueZero[2 * i] = work->blue[i];
        search->blueZero[2 * i + 1] = 0;
        search->red[i] = work->red[i];
        search->green[i] = work->green[i];
        search->blue[i] = work->blue[i];
    }
    search->vectorSearch = exact ? kernels.searchPalette : nullptr;
    search->prunedSearch = nullptr;
    search->regions = nullptr;
}

int32_t NearestIndexOf(int16_t red, int16_t green, int16_t blue, QuantWork *work,
                       const NearestSearch &search, NodePool *pool)
{
    ColorNode *node = HistNodeOf(CellOfColor(red, green, blue), work, pool);
    if (!node)
        return NEAREST_NO_MEMORY;
    if (node->index == -1)
        node->index = search.prunedSearch   ? search.prunedSearch(red, green, blue, search)
                      : search.vectorSearch ? search.vectorSearch(red, green, blue, search)
                                            : SearchPalette(red, green, blue, work);
    return node->index;
}
