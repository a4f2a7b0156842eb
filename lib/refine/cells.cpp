// Counting the picture: the exact colours of a picture of few colours, and
// otherwise the cells of 7 bits (premultiplied, alpha the fourth channel)
// with the 6-bit cells and 5-bit counts derived from them.
//
// Each band of rows is counted on its own thread into a table of its own;
// the bands' cells are then sorted by key and merged. Counts and sums are
// integers, so the merged cells do not depend on how the rows were cut.
#include <cstring>

#include "refine.h"
#include "work.h"

namespace {

// A band's cell: its key, its pixels and, per channel, how many of them
// have the low bit set (the cell's sum is 2 * coordinate * count + that).
struct BandCell {
    uint32_t key, count;
    uint32_t odd[4];
};

// Each band on a cache line of its own: the threads write their bands all
// the time.
struct alignas(64) Band {
    uint32_t y0, y1;
    BandCell *cells;
    uint32_t used, capacity;
    uint64_t *table;   // key << 32 | (cell number + 1), 0 when free
    uint32_t bits;     // the table has 2^bits slots
    uint64_t transparent;
    bool failed;
};

inline uint32_t Slot(uint32_t key, uint32_t bits) { return (key * 0x9E3779B1u) >> (32 - bits); }

// Doubles the band's table (and its cells' room when full). False when
// memory runs out.
bool GrowBand(Band &band)
{
    if (band.used == band.capacity) {
        const uint32_t capacity = band.capacity * 2;
        BandCell *cells = static_cast<BandCell *>(RefineAlloc(capacity, sizeof(BandCell)));
        if (!cells)
            return false;
        std::memcpy(cells, band.cells, size_t(band.used) * sizeof(BandCell));
        RefineFree(band.cells);
        band.cells = cells;
        band.capacity = capacity;
    }
    if ((band.used + 1) * 2 > (1u << band.bits)) {
        const uint32_t bits = band.bits + 1;
        uint64_t *table = static_cast<uint64_t *>(RefineAlloc(size_t(1) << bits, sizeof(uint64_t)));
        if (!table)
            return false;
        std::memset(table, 0, (size_t(1) << bits) * sizeof(uint64_t));
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t i = 0; i < band.used; ++i) {
            uint32_t s = Slot(band.cells[i].key, bits);
            while (table[s])
                s = (s + 1) & mask;
            table[s] = uint64_t(band.cells[i].key) << 32 | (i + 1);
        }
        RefineFree(band.table);
        band.table = table;
        band.bits = bits;
    }
    return true;
}

struct CountJob {
    const RefineImage *image;
    Band *bands;
    uint32_t *pixelCell;
};

void CountBand(void *context, uint32_t piece)
{
    const CountJob &job = *static_cast<CountJob *>(context);
    const RefineImage &image = *job.image;
    Band &band = job.bands[piece];
    const int32_t bytes = RefinePixelBytes(image.format);
    // The key's part of each component value, per channel.
    uint32_t spread[4][256];
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v) {
            RefineColor one = {{0, 0, 0, 0}};
            one.c[k] = v;
            spread[k][v] = RefineKey(one);
        }
    uint32_t lastKey = REFINE_TRANSPARENT, lastCell = 0;
    for (uint32_t y = band.y0; y < band.y1; ++y) {
        const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
        uint32_t *out = job.pixelCell + size_t(y) * uint32_t(image.width);
        for (int32_t x = 0; x < image.width; ++x) {
            const RefineColor color = RefineReadPixel(row + x * bytes, image.format);
            if (color.c[3] == 0) {
                ++band.transparent;
                out[x] = REFINE_TRANSPARENT;
                continue;
            }
            const uint32_t key = spread[0][color.c[0]] | spread[1][color.c[1]] | spread[2][color.c[2]] |
                                 spread[3][color.c[3]];
            if (key != lastKey) {
                const uint32_t mask = (1u << band.bits) - 1;
                uint32_t s = Slot(key, band.bits);
                for (;;) {
                    const uint64_t held = band.table[s];
                    if (!held) {
                        if ((band.used == band.capacity || (band.used + 1) * 2 > (1u << band.bits)) && !GrowBand(band)) {
                            band.failed = true;
                            return;
                        }
                        const uint32_t m = (1u << band.bits) - 1;
                        s = Slot(key, band.bits);
                        while (band.table[s])
                            s = (s + 1) & m;
                        band.table[s] = uint64_t(key) << 32 | (band.used + 1);
                        band.cells[band.used] = {key, 0, {0, 0, 0, 0}};
                        lastCell = band.used++;
                        break;
                    }
                    if (uint32_t(held >> 32) == key) {
                        lastCell = uint32_t(held) - 1;
                        break;
                    }
                    s = (s + 1) & mask;
                }
                lastKey = key;
            }
            BandCell &cell = band.cells[lastCell];
            ++cell.count;
            for (int k = 0; k < 4; ++k)
                cell.odd[k] += uint32_t(color.c[k]) & 1;
            out[x] = lastCell;
        }
    }
}

// The 7-bit coordinates of a key, red, green, blue, alpha.
void KeyCoordinates(uint32_t key, int32_t c[4])
{
    for (int k = 0; k < 4; ++k) {
        const uint32_t shift = 3 - uint32_t(k);
        c[k] = int32_t(((key >> (16 + 3 * shift)) & 7) << 4 | ((key >> (12 + shift)) & 1) << 3 |
                       ((key >> (4 + 2 * shift)) & 3) << 1 | ((key >> shift) & 1));
    }
}

// Sorts values by their bits 32 .. 59 (two passes of 14 bits), through
// scratch of the same size.
bool SortByKey(uint64_t *values, uint64_t *scratch, size_t n)
{
    uint32_t *counts = static_cast<uint32_t *>(RefineAlloc(16384, sizeof(uint32_t)));
    if (!counts)
        return false;
    uint64_t *from = values, *to = scratch;
    for (int shift = 32; shift < 60; shift += 14) {
        std::memset(counts, 0, 16384 * sizeof(uint32_t));
        for (size_t i = 0; i < n; ++i)
            ++counts[(from[i] >> shift) & 16383];
        uint32_t total = 0;
        for (uint32_t b = 0; b < 16384; ++b) {
            const uint32_t c = counts[b];
            counts[b] = total;
            total += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[counts[(from[i] >> shift) & 16383]++] = from[i];
        uint64_t *t = from;
        from = to;
        to = t;
    }
    RefineFree(counts);
    // Two passes: the sorted values are back in values.
    return true;
}

// Cuts items 0 .. count - 1 into runs of equal keyOf(item) and gives each
// run its first item (start, count + 1 entries, the last one count) and the
// box around its items' boxes lo(item) .. hi(item). Returns false when
// memory runs out.
template <typename KeyOf, typename Lo, typename Hi>
bool MakeRuns(uint32_t count, KeyOf keyOf, Lo lo, Hi hi, uint32_t *runs, uint32_t **start, int32_t (**runLo)[4],
              int32_t (**runHi)[4])
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (i == 0 || keyOf(i) != keyOf(i - 1))
            ++n;
    *runs = n;
    *start = static_cast<uint32_t *>(RefineAlloc(size_t(n) + 1, sizeof(uint32_t)));
    *runLo = static_cast<int32_t(*)[4]>(RefineAlloc(n, sizeof(int32_t[4])));
    *runHi = static_cast<int32_t(*)[4]>(RefineAlloc(n, sizeof(int32_t[4])));
    if (!*start || !*runLo || !*runHi)
        return false;
    uint32_t r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t *l = lo(i), *h = hi(i);
        if (i == 0 || keyOf(i) != keyOf(i - 1)) {
            (*start)[r] = i;
            for (int k = 0; k < 4; ++k) {
                (*runLo)[r][k] = l[k];
                (*runHi)[r][k] = h[k];
            }
            ++r;
        }
        for (int k = 0; k < 4; ++k) {
            (*runLo)[r - 1][k] = l[k] < (*runLo)[r - 1][k] ? l[k] : (*runLo)[r - 1][k];
            (*runHi)[r - 1][k] = h[k] > (*runHi)[r - 1][k] ? h[k] : (*runHi)[r - 1][k];
        }
    }
    (*start)[n] = count;
    return true;
}

// Groups of a level: runs of points of equal key >> shift, each with its box
// of means; and supers, runs of groups of equal key >> superShift. keys
// holds the points' keys.
bool MakeGroups(RefineLevel &level, const uint32_t *keys, uint32_t shift, uint32_t superShift)
{
    const RefinePoint *points = level.points;
    auto pointKey = [keys, shift](uint32_t p) { return keys[p] >> shift; };
    auto pointBox = [points](uint32_t p) { return points[p].m; };
    if (!MakeRuns(level.count, pointKey, pointBox, pointBox, &level.groups, &level.groupStart, &level.lo, &level.hi))
        return false;
    const RefineLevel &groups = level;
    auto groupKey = [keys, superShift, &groups](uint32_t g) { return keys[groups.groupStart[g]] >> superShift; };
    auto groupLo = [&groups](uint32_t g) { return groups.lo[g]; };
    auto groupHi = [&groups](uint32_t g) { return groups.hi[g]; };
    return MakeRuns(level.groups, groupKey, groupLo, groupHi, &level.supers, &level.superStart, &level.superLo,
                    &level.superHi);
}

struct RenumberJob {
    const RefineImage *image;
    const Band *bands;
    const uint32_t *firstOfBand;
    const uint32_t *globalOf;
    uint32_t *pixelCell;
};

void RenumberBand(void *context, uint32_t piece)
{
    const RenumberJob &job = *static_cast<RenumberJob *>(context);
    const Band &band = job.bands[piece];
    const uint32_t *map = job.globalOf + job.firstOfBand[piece];
    uint32_t *cell = job.pixelCell + size_t(band.y0) * uint32_t(job.image->width);
    const size_t n = size_t(band.y1 - band.y0) * uint32_t(job.image->width);
    for (size_t i = 0; i < n; ++i)
        if (cell[i] != REFINE_TRANSPARENT)
            cell[i] = map[cell[i]];
}

void FreeLevel(RefineLevel &level)
{
    RefineFree(level.points);
    RefineFree(level.groupStart);
    RefineFree(level.lo);
    RefineFree(level.hi);
    RefineFree(level.superStart);
    RefineFree(level.superLo);
    RefineFree(level.superHi);
    level = RefineLevel{};
}

}  // namespace

void RefineFreeCells(RefineCells *cells)
{
    FreeLevel(cells->fine);
    FreeLevel(cells->mid);
    RefineFree(cells->pixelCell);
    RefineFree(cells->seedCounts);
    *cells = RefineCells{};
}

bool RefineCountCells(const RefineImage &image, uint32_t threads, RefineCells *cells)
{
    *cells = RefineCells{};
    const uint32_t width = uint32_t(image.width), height = uint32_t(image.height);
    uint32_t bandCount = threads < 1 ? 1 : threads;
    if (bandCount > height)
        bandCount = height;
    Band bands[MORVELTA_REFINE_MAX_THREADS] = {};
    bool ok = true;
    cells->pixelCell = static_cast<uint32_t *>(RefineAlloc(size_t(width) * height, sizeof(uint32_t)));
    ok = cells->pixelCell != nullptr;
    for (uint32_t b = 0; b < bandCount && ok; ++b) {
        Band &band = bands[b];
        band.y0 = uint32_t(uint64_t(height) * b / bandCount);
        band.y1 = uint32_t(uint64_t(height) * (b + 1) / bandCount);
        band.capacity = 4096;
        band.bits = 13;
        band.cells = static_cast<BandCell *>(RefineAlloc(band.capacity, sizeof(BandCell)));
        band.table = static_cast<uint64_t *>(RefineAlloc(size_t(1) << band.bits, sizeof(uint64_t)));
        ok = band.cells && band.table;
        if (ok)
            std::memset(band.table, 0, (size_t(1) << band.bits) * sizeof(uint64_t));
    }
    if (ok) {
        CountJob job = {&image, bands, cells->pixelCell};
        RefineParallel(threads, bandCount, CountBand, &job);
        for (uint32_t b = 0; b < bandCount; ++b)
            ok = ok && !bands[b].failed;
    }

    // Every band's cells by key: key << 32 | running number.
    uint32_t firstOfBand[MORVELTA_REFINE_MAX_THREADS + 1] = {};
    for (uint32_t b = 0; b < bandCount; ++b)
        firstOfBand[b + 1] = firstOfBand[b] + bands[b].used;
    const uint32_t total = firstOfBand[bandCount];
    uint64_t *order = ok ? static_cast<uint64_t *>(RefineAlloc(total, 2 * sizeof(uint64_t))) : nullptr;
    uint32_t *globalOf = ok ? static_cast<uint32_t *>(RefineAlloc(total, sizeof(uint32_t))) : nullptr;
    uint32_t *keys = ok ? static_cast<uint32_t *>(RefineAlloc(total, sizeof(uint32_t))) : nullptr;
    ok = ok && order && globalOf && keys;
    if (ok) {
        for (uint32_t b = 0; b < bandCount; ++b)
            for (uint32_t i = 0; i < bands[b].used; ++i)
                order[firstOfBand[b] + i] = uint64_t(bands[b].cells[i].key) << 32 | (firstOfBand[b] + i);
        ok = SortByKey(order, order + total, total);
    }
    uint32_t distinct = 0;
    if (ok) {
        for (uint32_t i = 0; i < total; ++i)
            if (i == 0 || order[i] >> 32 != order[i - 1] >> 32)
                ++distinct;
        cells->fine.points = static_cast<RefinePoint *>(RefineAlloc(distinct, sizeof(RefinePoint)));
        cells->seedCounts = static_cast<uint32_t *>(RefineAlloc(HIST_CELLS, sizeof(uint32_t)));
        ok = cells->fine.points && cells->seedCounts;
    }
    if (ok) {
        // The merged cells' counts and odd counts, then their means.
        cells->fine.count = distinct;
        uint64_t odd[4] = {0, 0, 0, 0}, count = 0;
        uint32_t cell = 0;
        std::memset(cells->seedCounts, 0, HIST_CELLS * sizeof(uint32_t));
        for (uint32_t i = 0; i <= total; ++i) {
            if (i > 0 && (i == total || order[i] >> 32 != order[i - 1] >> 32)) {
                const uint32_t key = uint32_t(order[i - 1] >> 32);
                int32_t c[4];
                KeyCoordinates(key, c);
                RefinePoint &point = cells->fine.points[cell];
                for (int k = 0; k < 4; ++k)
                    point.m[k] = c[k] * 32 + int32_t((odd[k] * 32 + count) / (2 * count));
                point.weight = uint32_t(count);
                keys[cell] = key;
                uint32_t &seed = cells->seedCounts[(c[0] >> 2) << 10 | (c[1] >> 2) << 5 | (c[2] >> 2)];
                seed = seed + uint32_t(count) < seed ? UINT32_MAX : seed + uint32_t(count);
                ++cell;
                count = 0;
                odd[0] = odd[1] = odd[2] = odd[3] = 0;
            }
            if (i == total)
                break;
            const uint32_t from = uint32_t(order[i]);
            uint32_t b = 0;
            while (from >= firstOfBand[b + 1])
                ++b;
            const BandCell &source = bands[b].cells[from - firstOfBand[b]];
            count += source.count;
            for (int k = 0; k < 4; ++k)
                odd[k] += source.odd[k];
            globalOf[from] = cell;
        }
        for (uint32_t s = 0; s < HIST_CELLS; ++s)
            if (cells->seedCounts[s] > 65535)
                cells->seedCounts[s] = 65535;
        for (uint32_t b = 0; b < bandCount; ++b)
            cells->transparent += bands[b].transparent;
        RenumberJob job = {&image, bands, firstOfBand, globalOf, cells->pixelCell};
        RefineParallel(threads, bandCount, RenumberBand, &job);
        ok = MakeGroups(cells->fine, keys, REFINE_GROUP4_SHIFT, REFINE_GROUP3_SHIFT);
    }
    for (uint32_t b = 0; b < bandCount; ++b) {
        RefineFree(bands[b].cells);
        RefineFree(bands[b].table);
    }
    RefineFree(order);
    RefineFree(globalOf);

    // The 6-bit cells: runs of equal key >> REFINE_MID_SHIFT among the
    // sorted fine cells, each the weighted mean of its cells.
    if (ok) {
        const RefineLevel &fine = cells->fine;
        uint32_t n = 0;
        for (uint32_t p = 0; p < fine.count; ++p)
            if (p == 0 || keys[p] >> REFINE_MID_SHIFT != keys[p - 1] >> REFINE_MID_SHIFT)
                ++n;
        cells->mid.points = static_cast<RefinePoint *>(RefineAlloc(n, sizeof(RefinePoint)));
        uint32_t *midKeys = static_cast<uint32_t *>(RefineAlloc(n, sizeof(uint32_t)));
        ok = cells->mid.points && midKeys;
        if (ok) {
            cells->mid.count = n;
            uint32_t q = 0;
            for (uint32_t p = 0; p < fine.count;) {
                uint32_t end = p + 1;
                while (end < fine.count && keys[end] >> REFINE_MID_SHIFT == keys[p] >> REFINE_MID_SHIFT)
                    ++end;
                int64_t sum[4] = {0, 0, 0, 0}, weight = 0;
                for (uint32_t i = p; i < end; ++i) {
                    weight += fine.points[i].weight;
                    for (int k = 0; k < 4; ++k)
                        sum[k] += int64_t(fine.points[i].weight) * fine.points[i].m[k];
                }
                RefinePoint &point = cells->mid.points[q];
                for (int k = 0; k < 4; ++k)
                    point.m[k] = int32_t((2 * sum[k] + weight) / (2 * weight));
                point.weight = uint32_t(weight);
                midKeys[q++] = keys[p];
                p = end;
            }
            ok = MakeGroups(cells->mid, midKeys, REFINE_GROUP3_SHIFT, REFINE_GROUP2_SHIFT);
        }
        RefineFree(midKeys);
    }
    RefineFree(keys);
    if (!ok)
        RefineFreeCells(cells);
    return ok;
}

int32_t RefineExactColors(const RefineImage &image, uint32_t colors, uint8_t *indices, ptrdiff_t indexStride,
                          uint8_t *rgba)
{
    // At most colors + 1 colours are held: 1024 slots keep the table at most
    // a quarter full. A slot holds the colour (R, G, B, A from the low byte
    // up; 0 for every fully transparent pixel) plus 2^32, 0 when free.
    uint64_t *table = static_cast<uint64_t *>(RefineAlloc(1024, sizeof(uint64_t)));
    if (!table)
        return -1;
    std::memset(table, 0, 1024 * sizeof(uint64_t));
    const int32_t bytes = RefinePixelBytes(image.format);
    auto packed = [&image](const uint8_t *p) -> uint32_t {
        if (image.format == MORVELTA_REFINE_RGB)
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
        if (image.format == MORVELTA_REFINE_BGR)
            return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | 0xFF000000u;
        return p[3] == 0 ? 0u : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    auto find = [table](uint32_t color) -> uint32_t {
        uint32_t s = (color * 0x9E3779B1u) >> 22;
        while (table[s] && uint32_t(table[s]) != color)
            s = (s + 1) & 1023;
        return s;
    };
    uint32_t distinct = 0;
    uint32_t last = 0;
    bool haveLast = false;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t color = packed(row + x * bytes);
            if (haveLast && color == last)
                continue;
            last = color;
            haveLast = true;
            const uint32_t s = find(color);
            if (table[s])
                continue;
            if (++distinct > colors) {
                RefineFree(table);
                return 0;
            }
            table[s] = color | uint64_t(1) << 32;
        }
    }
    // The colours in order: by alpha, then by value.
    uint32_t list[256];
    uint32_t n = 0;
    for (uint32_t s = 0; s < 1024; ++s)
        if (table[s])
            list[n++] = uint32_t(table[s]);
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t v = list[i];
        const uint64_t order = uint64_t(v >> 24) << 32 | (v & 0xFFFFFFu);
        uint32_t j = i;
        for (; j > 0 && (uint64_t(list[j - 1] >> 24) << 32 | (list[j - 1] & 0xFFFFFFu)) > order; --j)
            list[j] = list[j - 1];
        list[j] = v;
    }
    for (uint32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k)
            rgba[i * 4 + k] = uint8_t(list[i] >> (8 * k));
        table[find(list[i])] = uint64_t(i) << 40 | list[i] | uint64_t(1) << 32;
    }
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
        uint8_t *out = indices + ptrdiff_t(y) * indexStride;
        for (int32_t x = 0; x < image.width; ++x)
            out[x] = uint8_t(table[find(packed(row + x * bytes))] >> 40);
    }
    RefineFree(table);
    return int32_t(n);
}
