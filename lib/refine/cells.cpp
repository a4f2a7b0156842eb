// Counting the picture: the exact colours of a picture of few colours, and
// otherwise the cells of 7 bits (premultiplied, alpha the fourth channel)
// with the 6-bit cells and 5-bit counts derived from them.
//
// The counting's passes are cut into pieces that threads share (see below);
// counts and sums are integers and the cells come out in key order, so the
// result does not depend on how the work was cut.
#include <cstring>

#include "refine.h"
#include "work.h"

namespace {

// The counting runs in four passes, each cut into pieces that threads share:
//  1. per band of rows, each pixel's key with the low bits of its colour
//     (0 for a fully transparent pixel) into pixelCell, and how many
//     pixels of the band fall into each bucket (the top 16 bits of the key);
//  2. per band, each pixel's number into order, bucket by bucket (buckets
//     in key order, bands in row order within a bucket);
//  3. per range of buckets, the cells of each bucket counted in a table of
//     4096 entries (the key's low 12 bits), small enough for the first
//     caches, and each pixel given its cell's rank in the bucket;
//  4. per band, each pixel's rank turned into its cell's number.
// The cells thus come out in key order without a sort, and every count is
// an integer, so the result does not depend on how the work was cut.
constexpr uint32_t BUCKET_SHIFT = 12;  // key >> 12: the bucket
constexpr uint32_t BUCKETS = 1u << 16;
constexpr uint32_t BUCKET_CELLS = 1u << 12;  // the key's low 12 bits
constexpr uint32_t COUNTED = 0x80000000u;    // pass 3's mark on a pixel

// A cell: its key, its pixels and, per channel, how many of them have the
// low bit set (the cell's sum is 2 * coordinate * count + that).
struct BucketCell {
    uint32_t key, count;
    uint32_t odd[4];
};

// The pixel's value of pass 1: the key above four bits, one per channel,
// holding the low bit of each component. Never 0 for a pixel that is not
// fully transparent: its alpha's part is not 0.
inline uint32_t PixelValue(const RefineColor &color, const uint32_t (*spread)[256])
{
    const uint32_t key = spread[0][color.c[0]] | spread[1][color.c[1]] | spread[2][color.c[2]] | spread[3][color.c[3]];
    return key << 4 | uint32_t(color.c[0] & 1) << 3 | uint32_t(color.c[1] & 1) << 2 | uint32_t(color.c[2] & 1) << 1 |
           uint32_t(color.c[3] & 1);
}

// The cells pass 3 finds in one range of buckets.
struct RangeCells {
    BucketCell *cells;
    uint32_t used, room;
    bool failed;
};

// Pass 3's table for one bucket, its entries in use marked in a bitmap.
struct BucketTable {
    BucketCell cell[BUCKET_CELLS];
    uint16_t rank[BUCKET_CELLS];
    uint64_t used[BUCKET_CELLS / 64];
};

struct CountJob {
    const RefineImage *image;
    uint32_t bands;
    uint32_t *pixelCell;
    uint32_t *order;
    uint32_t *bucketCount;   // per band, BUCKETS counts; then per band the next place
    uint64_t *transparent;   // per band
    uint32_t spread[4][256];
    // Pass 3.
    uint32_t ranges;
    const uint32_t *bucketStart;   // BUCKETS + 1: first pixel of each bucket in order
    uint32_t *bucketCells;         // per bucket: its distinct cells
    struct RangeCells *found;      // per range: its buckets' cells in key order
    // Pass 4.
    const uint32_t *firstCell;     // per bucket: number of its first cell
};

void BandRows(const CountJob &job, uint32_t band, uint32_t *y0, uint32_t *y1)
{
    const uint32_t height = uint32_t(job.image->height);
    *y0 = uint32_t(uint64_t(height) * band / job.bands);
    *y1 = uint32_t(uint64_t(height) * (band + 1) / job.bands);
}

void KeyPass(void *context, uint32_t band)
{
    CountJob &job = *static_cast<CountJob *>(context);
    const RefineImage &image = *job.image;
    const int32_t bytes = RefinePixelBytes(image.format);
    uint32_t *counts = job.bucketCount + size_t(band) * BUCKETS;
    uint32_t y0, y1;
    BandRows(job, band, &y0, &y1);
    uint64_t transparent = 0;
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *row = image.pixels + ptrdiff_t(y) * image.stride;
        uint32_t *out = job.pixelCell + size_t(y) * uint32_t(image.width);
        for (int32_t x = 0; x < image.width; ++x) {
            const RefineColor color = RefineReadPixel(row + x * bytes, image.format);
            const uint32_t value = color.c[3] == 0 ? 0 : PixelValue(color, job.spread);
            out[x] = value;
            if (value == 0)
                ++transparent;
            else
                ++counts[value >> (BUCKET_SHIFT + 4)];
        }
    }
    job.transparent[band] = transparent;
}

void OrderPass(void *context, uint32_t band)
{
    CountJob &job = *static_cast<CountJob *>(context);
    uint32_t *next = job.bucketCount + size_t(band) * BUCKETS;
    uint32_t y0, y1;
    BandRows(job, band, &y0, &y1);
    const size_t from = size_t(y0) * uint32_t(job.image->width), to = size_t(y1) * uint32_t(job.image->width);
    for (size_t i = from; i < to; ++i)
        if (job.pixelCell[i] != 0)
            job.order[next[job.pixelCell[i] >> (BUCKET_SHIFT + 4)]++] = uint32_t(i);
}

void CellPass(void *context, uint32_t range)
{
    CountJob &job = *static_cast<CountJob *>(context);
    const uint32_t b0 = uint32_t(uint64_t(BUCKETS) * range / job.ranges);
    const uint32_t b1 = uint32_t(uint64_t(BUCKETS) * (range + 1) / job.ranges);
    RangeCells &out = job.found[range];
    BucketTable *t = static_cast<BucketTable *>(RefineAlloc(1, sizeof(BucketTable)));
    if (!t) {
        out.failed = true;
        return;
    }
    std::memset(t, 0, sizeof(BucketTable));
    for (uint32_t bucket = b0; bucket < b1; ++bucket) {
        const uint32_t first = job.bucketStart[bucket], last = job.bucketStart[bucket + 1];
        job.bucketCells[bucket] = 0;
        if (first == last)
            continue;
        for (uint32_t j = first; j < last; ++j) {
            const uint32_t value = job.pixelCell[job.order[j]];
            const uint32_t low = (value >> 4) & (BUCKET_CELLS - 1);
            BucketCell &cell = t->cell[low];
            ++cell.count;
            cell.odd[0] += (value >> 3) & 1;
            cell.odd[1] += (value >> 2) & 1;
            cell.odd[2] += (value >> 1) & 1;
            cell.odd[3] += value & 1;
            t->used[low >> 6] |= uint64_t(1) << (low & 63);
        }
        // The bucket's cells in key order, the table cleared behind them.
        uint32_t n = 0;
        for (uint32_t w = 0; w < BUCKET_CELLS / 64; ++w) {
            for (uint64_t bits = t->used[w]; bits; bits &= bits - 1) {
                uint32_t bit = 0;
                while (!((bits >> bit) & 1))
                    ++bit;
                const uint32_t low = w * 64 + bit;
                if (out.used == out.room) {
                    const uint32_t room = out.room ? out.room * 2 : 4096;
                    BucketCell *cells = static_cast<BucketCell *>(RefineAlloc(room, sizeof(BucketCell)));
                    if (!cells) {
                        out.failed = true;
                        RefineFree(t);
                        return;
                    }
                    if (out.used)
                        std::memcpy(cells, out.cells, size_t(out.used) * sizeof(BucketCell));
                    RefineFree(out.cells);
                    out.cells = cells;
                    out.room = room;
                }
                BucketCell &cell = out.cells[out.used++];
                cell = t->cell[low];
                cell.key = bucket << 12 | low;
                t->rank[low] = uint16_t(n++);
                t->cell[low] = BucketCell{0, 0, {0, 0, 0, 0}};
            }
            t->used[w] = 0;
        }
        job.bucketCells[bucket] = n;
        for (uint32_t j = first; j < last; ++j) {
            uint32_t &value = job.pixelCell[job.order[j]];
            value = COUNTED | bucket << 12 | t->rank[(value >> 4) & (BUCKET_CELLS - 1)];
        }
    }
    RefineFree(t);
}

void NumberPass(void *context, uint32_t band)
{
    CountJob &job = *static_cast<CountJob *>(context);
    uint32_t y0, y1;
    BandRows(job, band, &y0, &y1);
    const size_t from = size_t(y0) * uint32_t(job.image->width), to = size_t(y1) * uint32_t(job.image->width);
    // Pass 3 marked every pixel but the fully transparent ones (still 0).
    for (size_t i = from; i < to; ++i) {
        const uint32_t v = job.pixelCell[i];
        job.pixelCell[i] = v & COUNTED ? job.firstCell[(v >> 12) & (BUCKETS - 1)] + (v & 4095) : REFINE_TRANSPARENT;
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

// The key's part of each value of each channel, so that a pixel's key is
// four lookups or'ed together (PixelValue).
void RefineCountSpread(CountJob &job)
{
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v) {
            RefineColor one = {{0, 0, 0, 0}};
            one.c[k] = v;
            job.spread[k][v] = RefineKey(one);
        }
}

// Turns pass 1's counts into each band's place in each bucket (buckets in
// key order, bands in row order within a bucket), and bucketStart into the
// first place of each bucket (BUCKETS + 1 entries).
void RefineCountPlaces(uint32_t *bucketCount, uint32_t bands, uint32_t *bucketStart)
{
    uint32_t place = 0;
    for (uint32_t bucket = 0; bucket < BUCKETS; ++bucket) {
        bucketStart[bucket] = place;
        for (uint32_t b = 0; b < bands; ++b) {
            const uint32_t n = bucketCount[size_t(b) * BUCKETS + bucket];
            bucketCount[size_t(b) * BUCKETS + bucket] = place;
            place += n;
        }
    }
    bucketStart[BUCKETS] = place;
}

// Runs the four passes (above) for the job, whose fields are all set
// (bucketStart, bucketCells and firstCell are filled here). Returns the
// number of distinct cells in *distinct, and false when a range of pass 3
// ran out of memory; every pass runs even then.
bool RefineCountPasses(CountJob &job, uint32_t threads, uint32_t *bucketStart, uint32_t *firstCell,
                       uint32_t *distinct)
{
    std::memset(job.bucketCount, 0, size_t(job.bands) * BUCKETS * sizeof(uint32_t));
    RefineParallel(threads, job.bands, KeyPass, &job);
    RefineCountPlaces(job.bucketCount, job.bands, bucketStart);
    RefineParallel(threads, job.bands, OrderPass, &job);
    RefineParallel(threads, job.ranges, CellPass, &job);
    bool ok = true;
    for (uint32_t r = 0; r < job.ranges; ++r)
        ok = ok && !job.found[r].failed;
    uint32_t n = 0;
    for (uint32_t bucket = 0; bucket < BUCKETS; ++bucket) {
        firstCell[bucket] = n;
        n += job.bucketCells[bucket];
    }
    *distinct = n;
    RefineParallel(threads, job.bands, NumberPass, &job);
    return ok;
}

// The fine cells from the ranges' cells (in key order, the ranges in
// order): each one's mean in sixteenths, rounded, and its weight, its key
// into keys, and its pixels added to the 5-bit counts of the seed. The
// points, counts and keys are allocated, cells->fine.count of them.
void RefineCountFinePoints(const RangeCells *found, uint32_t ranges, RefineCells *cells, uint32_t *keys)
{
    std::memset(cells->seedCounts, 0, HIST_CELLS * sizeof(uint32_t));
    uint32_t cell = 0;
    for (uint32_t r = 0; r < ranges; ++r)
        for (uint32_t i = 0; i < found[r].used; ++i) {
            const BucketCell &source = found[r].cells[i];
            int32_t c[4];
            KeyCoordinates(source.key, c);
            RefinePoint &point = cells->fine.points[cell];
            const uint64_t count = source.count;
            for (int k = 0; k < 4; ++k)
                point.m[k] = c[k] * 32 + int32_t((uint64_t(source.odd[k]) * 32 + count) / (2 * count));
            point.weight = source.count;
            keys[cell++] = source.key;
            uint32_t &seed = cells->seedCounts[(c[0] >> 2) << 10 | (c[1] >> 2) << 5 | (c[2] >> 2)];
            const uint64_t sum = uint64_t(seed) + source.count;
            seed = sum > 65535 ? 65535 : uint32_t(sum);
        }
}

// The 6-bit cells: runs of equal key >> REFINE_MID_SHIFT among the sorted
// fine cells (keys, their keys), each the weighted mean of its cells, and
// their groups. Returns false when memory runs out.
bool RefineCountMidLevel(RefineCells *cells, const uint32_t *keys)
{
    const RefineLevel &fine = cells->fine;
    uint32_t n = 0;
    for (uint32_t p = 0; p < fine.count; ++p)
        if (p == 0 || keys[p] >> REFINE_MID_SHIFT != keys[p - 1] >> REFINE_MID_SHIFT)
            ++n;
    cells->mid.points = static_cast<RefinePoint *>(RefineAlloc(n, sizeof(RefinePoint)));
    uint32_t *midKeys = static_cast<uint32_t *>(RefineAlloc(n, sizeof(uint32_t)));
    bool ok = cells->mid.points && midKeys;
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
    return ok;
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
    const size_t pixels = size_t(width) * height;
    CountJob *job = static_cast<CountJob *>(RefineAlloc(1, sizeof(CountJob)));
    uint32_t bands = threads < 1 ? 1 : threads;
    if (bands > height)
        bands = height;
    cells->pixelCell = static_cast<uint32_t *>(RefineAlloc(pixels, sizeof(uint32_t)));
    uint32_t *order = static_cast<uint32_t *>(RefineAlloc(pixels, sizeof(uint32_t)));
    const uint32_t ranges = threads <= 1 ? 1 : threads;
    RangeCells *found = static_cast<RangeCells *>(RefineAlloc(ranges, sizeof(RangeCells)));
    if (found)
        std::memset(found, 0, ranges * sizeof(RangeCells));
    uint32_t *bucketCount = static_cast<uint32_t *>(RefineAlloc(size_t(bands) * BUCKETS, sizeof(uint32_t)));
    uint32_t *bucketStart = static_cast<uint32_t *>(RefineAlloc(BUCKETS + 1, sizeof(uint32_t)));
    uint32_t *bucketCells = static_cast<uint32_t *>(RefineAlloc(BUCKETS, sizeof(uint32_t)));
    uint32_t *firstCell = static_cast<uint32_t *>(RefineAlloc(BUCKETS, sizeof(uint32_t)));
    uint64_t transparent[MORVELTA_REFINE_MAX_THREADS] = {};
    uint32_t *keys = nullptr;
    bool ok = job && cells->pixelCell && order && found && bucketCount && bucketStart && bucketCells && firstCell;
    if (ok) {
        job->image = &image;
        job->bands = bands;
        job->pixelCell = cells->pixelCell;
        job->order = order;
        job->bucketCount = bucketCount;
        job->transparent = transparent;
        job->ranges = ranges;
        job->bucketStart = bucketStart;
        job->bucketCells = bucketCells;
        job->found = found;
        job->firstCell = firstCell;
        RefineCountSpread(*job);
        uint32_t distinct = 0;
        ok = RefineCountPasses(*job, threads, bucketStart, firstCell, &distinct);
        for (uint32_t b = 0; b < bands; ++b)
            cells->transparent += transparent[b];
        // The cells' means and the 5-bit counts of the seed.
        if (ok) {
            cells->fine.points = static_cast<RefinePoint *>(RefineAlloc(distinct, sizeof(RefinePoint)));
            cells->seedCounts = static_cast<uint32_t *>(RefineAlloc(HIST_CELLS, sizeof(uint32_t)));
            keys = static_cast<uint32_t *>(RefineAlloc(distinct, sizeof(uint32_t)));
            ok = cells->fine.points && cells->seedCounts && keys;
        }
        if (ok) {
            cells->fine.count = distinct;
            RefineCountFinePoints(found, ranges, cells, keys);
            ok = MakeGroups(cells->fine, keys, REFINE_GROUP4_SHIFT, REFINE_GROUP3_SHIFT);
        }
    }
    RefineFree(job);
    RefineFree(order);
    for (uint32_t r = 0; found && r < ranges; ++r)
        RefineFree(found[r].cells);
    RefineFree(found);
    RefineFree(bucketCount);
    RefineFree(bucketStart);
    RefineFree(bucketCells);
    RefineFree(firstCell);
    if (ok)
        ok = RefineCountMidLevel(cells, keys);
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
