// Maps every pixel of the input to a palette index, in memory order: rows in
// memory order, the pixels of a row in memory order. The order is part of the
// result, since the first colour looked up in a cell decides the index of the
// whole cell.
#include "dither.h"

#include "histogram/cells_avx2.h"
#include "histogram/histogram.h"
#include "jitter.h"
#include "nearest.h"
#include "platform/percent.h"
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

// Pixels colBegin .. colEnd - 1 of one row. The cache mirrors the nodes'
// indices so that a pixel of a searched cell costs one look-up in a small
// flat table; a cell whose cache entry is negative goes through the nodes
// (and is searched at most once). Returns false when a node cannot be
// allocated.
template <int Method>
bool MapRow(const uint8_t *row, uint8_t *q, int32_t width, uint32_t y, int32_t colBegin,
            int32_t colEnd, QuantWork *work, int16_t *cache, const NearestSearch &search)
{
    const uint8_t *p = row + size_t(colBegin) * 3;
    for (int32_t col = colBegin; col < colEnd; ++col, p += 3) {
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
            index = NearestIndexOf(red, green, blue, work, search);
            if (index == NEAREST_NO_MEMORY)
                return false;
            cache[cell] = int16_t(index);
        }
        q[col] = uint8_t(index);
    }
    return true;
}

#ifdef MORVELTA_X86_SIMD

// The jitter, sixteen pixels at a time in 16-bit lanes. The threshold of
// component k at column col is entry (qc[k][col mod 1024] + 4 y) mod 1024 of
// the threshold table and its noise is nc[k][col mod 256]: tc and nc are
// worked out once per row, for the columns the row has.
struct JitterTables {
    int32_t qc[3][1024];
    int32_t thresholds[1024];
    int16_t tc[3][1024];  // this row's thresholds by column mod 1024
    int16_t nc[3][256];   // this row's noise by column mod 256
};

void PrepareJitterImage(int32_t width, JitterTables *t)
{
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t m = 0; m < 1024; ++m) {
            const uint32_t x = uint32_t(width - 1 - m);
            t->qc[k][m] = int32_t((uint32_t(JitterOffsets.v[(x + uint32_t(k)) & 1023]) + x) & 1023);
        }
    for (int32_t i = 0; i < 1024; ++i)
        t->thresholds[i] = JitterThresholds[i];
}

__attribute__((target("avx2"))) void PrepareJitterRow(int32_t width, uint32_t y, JitterTables *t)
{
    const int32_t columns = width < 1024 ? (width + 15) & ~15 : 1024;
    const __m256i y4 = _mm256_set1_epi32(int32_t(4 * (y & 255)));
    const __m256i wrap = _mm256_set1_epi32(1023);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = uint32_t(JitterOffsets.v[(y + k) & 1023]) + y;
        for (int32_t m = 0; m < 256 && m < columns; ++m)
            t->nc[k][m] = JitterNoise[(a + 4 * uint32_t(width - 1 - m)) & 1023];
        for (int32_t m = 0; m < columns; m += 16) {
            const __m256i at0 = _mm256_and_si256(
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t->qc[k][m])), y4), wrap);
            const __m256i at1 = _mm256_and_si256(
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t->qc[k][m + 8])), y4), wrap);
            const __m256i both = _mm256_packs_epi32(_mm256_i32gather_epi32(t->thresholds, at0, 4),
                                                    _mm256_i32gather_epi32(t->thresholds, at1, 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(&t->tc[k][m]),
                                _mm256_permute4x64_epi64(both, 0xD8));
        }
    }
}

// One component of sixteen pixels, as JitterComponent does it.
__attribute__((target("avx2"))) inline __m256i Jitter16(__m256i c, __m256i threshold, __m256i noise)
{
    const __m256i low = _mm256_and_si256(c, _mm256_set1_epi16(7));
    __m256i v = _mm256_add_epi16(
        c, _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_add_epi16(threshold, _mm256_set1_epi16(1)), low),
                            _mm256_set1_epi16(8)));
    const __m256i w = _mm256_add_epi16(v, noise);
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi16(w, _mm256_set1_epi16(-1)),
                                            _mm256_cmpgt_epi16(_mm256_set1_epi16(256), w));
    v = _mm256_and_si256(_mm256_blendv_epi8(v, w, inside), _mm256_set1_epi16(0xF8));
    return _mm256_blendv_epi8(v, c, _mm256_cmpgt_epi16(c, _mm256_set1_epi16(247)));
}

// The cells of sixteen jittered pixels at column col (a multiple of 16), in
// two vectors of eight 32-bit lanes. Reads 52 bytes, like LoadPixels8 twice.
__attribute__((target("avx2"))) inline void JitteredCells16(const uint8_t *p, int32_t col,
                                                             const JitterTables &t, __m256i *a,
                                                             __m256i *b)
{
    // Each 128-bit half holds four pixels; red and green of those four go to
    // 16-bit lanes 0..3 and 4..7 of that half, blue to lanes 0..3.
    const __m256i redGreen = _mm256_setr_epi8(
        2, -1, 5, -1, 8, -1, 11, -1, 1, -1, 4, -1, 7, -1, 10, -1,
        2, -1, 5, -1, 8, -1, 11, -1, 1, -1, 4, -1, 7, -1, 10, -1);
    const __m256i blueOnly = _mm256_setr_epi8(
        0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        0, -1, 3, -1, 6, -1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ra = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12)), 1);
    const __m256i rb = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 24))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 36)), 1);
    const __m256i rgA = _mm256_shuffle_epi8(ra, redGreen), rgB = _mm256_shuffle_epi8(rb, redGreen);
    const __m256i bA = _mm256_shuffle_epi8(ra, blueOnly), bB = _mm256_shuffle_epi8(rb, blueOnly);
    // Pixels 0..3, 8..11 | 4..7, 12..15, then into column order.
    __m256i comp[3] = {
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(rgA, rgB), 0xD8),
        _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(rgA, rgB), 0xD8),
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(bA, bB), 0xD8),
    };
    for (int k = 0; k < 3; ++k) {
        const __m256i threshold = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.tc[k][col & 1023]));
        const __m256i noise = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&t.nc[k][col & 255]));
        comp[k] = Jitter16(comp[k], threshold, noise);
    }
    const __m256i r = _mm256_slli_epi16(_mm256_srli_epi16(comp[0], 3), 10);
    const __m256i g = _mm256_slli_epi16(_mm256_srli_epi16(comp[1], 3), 5);
    const __m256i cells = _mm256_or_si256(_mm256_or_si256(r, g), _mm256_srli_epi16(comp[2], 3));
    *a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(cells));
    *b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(cells, 1));
}
#endif

#ifdef MORVELTA_X86_SIMD
// Sixteen pixels at a time: their cells (after the ordered dither, which is
// a saturating addition or subtraction per component) looked up in the
// cache together. When one of them is not cached yet, the sixteen go through
// MapRow one by one, in order, so the first colour of a cell still decides.
// The cache holds two spare entries after its last cell for the gathers.
template <int Method>
__attribute__((target("avx2"))) bool MapRowAvx2(const uint8_t *row, uint8_t *q, int32_t width,
                                                 uint32_t y, QuantWork *work, int16_t *cache,
                                                 const NearestSearch &search, const JitterTables *jitter)
{
    __m256i plus = _mm256_setzero_si256(), minus = _mm256_setzero_si256();
    if (Method == DITHER_ORDERED) {
        // Pixel j of each four: x = width - 1 - col - j with col a multiple of 4.
        alignas(16) uint8_t up[16] = {}, down[16] = {};
        for (int j = 0; j < 4; ++j) {
            const uint32_t x = uint32_t(width - 1 - j);
            const int32_t m = 2 * DitherMatrix[(x & 3) * 4 + (y & 3)];
            for (int k = 0; k < 3; ++k) {
                up[4 * j + k] = uint8_t(m > 0 ? m : 0);
                down[4 * j + k] = uint8_t(m < 0 ? -m : 0);
            }
        }
        plus = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(up)));
        minus = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(down)));
    }
    const int *table = reinterpret_cast<const int *>(cache);
    int32_t col = 0;
    // 16 pixels read 52 bytes: two more pixels of the row must follow.
    for (; col + 18 <= width; col += 16) {
        const uint8_t *p = row + size_t(col) * 3;
        __m256i a, b;
        if (Method == DITHER_JITTER) {
            JitteredCells16(p, col, *jitter, &a, &b);
        } else {
            __m256i pa = LoadPixels8(p), pb = LoadPixels8(p + 24);
            if (Method == DITHER_ORDERED) {
                pa = _mm256_subs_epu8(_mm256_adds_epu8(pa, plus), minus);
                pb = _mm256_subs_epu8(_mm256_adds_epu8(pb, plus), minus);
            }
            a = CellsOfPixels8(pa);
            b = CellsOfPixels8(pb);
        }
        if (SameCell16(a, b)) {
            const int16_t index = cache[_mm256_cvtsi256_si32(a)];
            if (index >= 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + col), _mm_set1_epi8(char(index)));
                continue;
            }
        } else {
            // Each gather reads a cell's entry and the next one; keep the first.
            __m256i ia = _mm256_i32gather_epi32(table, a, 2);
            __m256i ib = _mm256_i32gather_epi32(table, b, 2);
            ia = _mm256_srai_epi32(_mm256_slli_epi32(ia, 16), 16);
            ib = _mm256_srai_epi32(_mm256_slli_epi32(ib, 16), 16);
            const __m256i both = _mm256_permute4x64_epi64(_mm256_packs_epi32(ia, ib), 0xD8);
            if ((uint32_t(_mm256_movemask_epi8(both)) & 0xAAAAAAAAu) == 0) {  // no sign bit
                const __m256i low = _mm256_and_si256(both, _mm256_set1_epi16(0xFF));
                const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(low),
                                                       _mm256_extracti128_si256(low, 1));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + col), bytes);
                continue;
            }
        }
        // Pixel by pixel, in order; only those of cells not cached yet go the
        // long way.
        alignas(32) int32_t cells[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells), a);
        _mm256_store_si256(reinterpret_cast<__m256i *>(cells + 8), b);
        for (int32_t k = 0; k < 16; ++k) {
            const int16_t index = cache[cells[k]];
            if (index >= 0)
                q[col + k] = uint8_t(index);
            else if (!MapRow<Method>(row, q, width, y, col + k, col + k + 1, work, cache, search))
                return false;
        }
    }
    return MapRow<Method>(row, q, width, y, col, width, work, cache, search);
}
#endif

// The mapping pass's scratch block: the index cache, with two spare entries
// for the gathers, and the jitter's tables.
struct MapScratch {
    int16_t cache[HIST_CELLS + 2];
#ifdef MORVELTA_X86_SIMD
    JitterTables jitter;
#endif
};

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
    MapScratch *scratch = static_cast<MapScratch *>(HeapBlockAlloc(sizeof(MapScratch)));
    int16_t *cache = scratch ? scratch->cache : nullptr;
    bool ok = cache != nullptr;
    if (ok) {
        ColorNode *const *table = work->histogram;
        for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
            cache[cell] = table[cell] ? table[cell]->index : int16_t(-1);
        cache[HIST_CELLS] = cache[HIST_CELLS + 1] = -1;
    }
    NearestSearch search;
    PrepareNearestSearch(work, &search);
#ifdef MORVELTA_X86_SIMD
    const bool avx2 = DetectCpuLevel() >= CPU_AVX2;
    if (ok && avx2 && ditherMethod == DITHER_JITTER)
        PrepareJitterImage(input.width, &scratch->jitter);
#endif
    uint8_t *dst = DibPixelData(static_cast<void *>(out));
    char text[TEXT_BUFFER_SIZE];
    for (uint32_t y = 0; ok && y < input.rows; ++y) {
        const uint8_t *p = input.pixels + size_t(y) * size_t(input.inStride);
        uint8_t *q = dst + size_t(y) * size_t(input.outStride);
        if (work->progress) {
            const int16_t percent = RowPercent(y, input.rows);
            wsprintf(text, "Building new Image, %d%%", percent);
            work->progress(text);
        }
        const int32_t w = input.width;
#ifdef MORVELTA_X86_SIMD
        if (avx2) {
            switch (ditherMethod) {
            case DITHER_ORDERED:
                ok = MapRowAvx2<DITHER_ORDERED>(p, q, w, y, work, cache, search, nullptr);
                break;
            case DITHER_JITTER:
                if (w >= 18)  // narrower rows take the one-by-one path
                    PrepareJitterRow(w, y, &scratch->jitter);
                ok = MapRowAvx2<DITHER_JITTER>(p, q, w, y, work, cache, search, &scratch->jitter);
                break;
            default: ok = MapRowAvx2<DITHER_NONE>(p, q, w, y, work, cache, search, nullptr); break;
            }
            continue;
        }
#endif
        switch (ditherMethod) {
        case DITHER_ORDERED: ok = MapRow<DITHER_ORDERED>(p, q, w, y, 0, w, work, cache, search); break;
        case DITHER_JITTER: ok = MapRow<DITHER_JITTER>(p, q, w, y, 0, w, work, cache, search); break;
        default: ok = MapRow<DITHER_NONE>(p, q, w, y, 0, w, work, cache, search); break;
        }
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
    return DitherImage(input, ditherMethod, work);
}
