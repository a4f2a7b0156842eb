/*
 * Works out expected results for the 8-bit reduction, from header to finished DIB. ShapeOf turns
 * header bytes into a DibShape, and ImageOfDib uses that shape to read the pixels. A palette comes
 * from ReferenceDefaultPalette, or from CountsOf followed by ReferenceMedianCut; ReferenceMap then
 * dithers each pixel and picks its index, and ExpectedDib8 packs palette and indices into bytes.
 * TextPlan stands apart from the pixels: it describes the progress texts by counts alone, so any
 * one text can be computed without building the list.
 */
#include "model.h"

#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "mapping/jitter.h"

namespace mt {

const Rgb kCorners[8] = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255},
};
// Must keep the order of kCorners. Scale turns 31 into 255, so boxes 0 to 7 of the median cut come
// out as exactly the first eight entries of CornerPalette.
const Rgb kCornerCells[8] = {
    {0, 0, 0}, {31, 0, 0}, {0, 31, 0}, {0, 0, 31},
    {31, 31, 0}, {0, 31, 31}, {31, 0, 31}, {31, 31, 31},
};

Palette CornerPalette(Rgb fill)
{
    Palette p;
    p.fill(fill);
    for (int i = 0; i < 8; ++i)
        p[i] = kCorners[i];
    return p;
}

size_t PixelOffsetOf(const uint8_t *h)
{
    const uint32_t biSize = Get32(h);
    const bool info = biSize == 40;
    uint32_t entries = 0;
    if (info && Get32(h + 32) != 0) {
        // The cut comes before the multiplication: 65536 entries become 0 and add no table at all.
        entries = uint16_t(Get32(h + 32));
    } else {
        switch (info ? Get16(h + 14) : Get16(h + 10)) {
        case 1: entries = 2; break;
        case 4: entries = 16; break;
        case 8: entries = 256; break;
        default: break;
        }
    }
    // The byte count wraps on its own as well: 16384 entries of 4 bytes are 65536, which becomes
    // 0.
    const uint16_t tableBytes = uint16_t(entries * (info ? 4 : 3));
    return size_t(uint16_t(biSize)) + tableBytes;
}

DibShape ShapeOf(const uint8_t *h)
{
    DibShape s;
    // Widened to 64 bits so that negating a height of -2^31 and the products below cannot
    // overflow.
    const int64_t width = int32_t(Get32(h + 4));
    const int64_t height = int32_t(Get32(h + 8));
    const int64_t rows = height < 0 ? -height : height;
    // The widest row that passes is 89478484 pixels, where width * 24 + 31 is exactly 2^31 - 1. A
    // rejected header returns the default shape, with accepted false and all sizes 0.
    if (Get16(h + 14) != 24 || Get32(h) < 40 || width < 0 || width * 24 + 31 > INT32_MAX)
        return s;
    const int64_t outStride = ((width * 8 + 31) / 32) * 4;
    if (uint64_t(rows) * uint64_t(outStride) > UINT32_MAX)
        return s;
    s.accepted = true;
    s.width = int32_t(width);
    s.height = int32_t(height);
    s.rows = rows;
    // Both strides round up to 4 bytes: a width of 13 gives 40 bytes in and 16 out.
    s.inStride = ((width * 24 + 31) / 32) * 4;
    s.outStride = outStride;
    s.pixelOffset = PixelOffsetOf(h);
    s.dibBytes = s.pixelOffset + size_t(s.rows * s.inStride);
    return s;
}

Image ImageOfDib(const uint8_t *dib, const DibShape &s)
{
    // Rows stay in memory order and the height keeps its sign, so nothing is flipped here. Each
    // row starts again from inStride, which skips the padding, and blue, green, red become red,
    // green, blue.
    Image image = MakeImage(s.width, s.height, std::vector<Rgb>(size_t(s.rows) * size_t(s.width)));
    Rgb *to = image.pixels.data();
    for (int64_t y = 0; y < s.rows; ++y) {
        const uint8_t *p = dib + s.pixelOffset + size_t(y * s.inStride);
        for (int32_t x = 0; x < s.width; ++x, p += 3)
            *to++ = {p[2], p[1], p[0]};
    }
    return image;
}

std::vector<uint8_t> ExpectedDib8(int32_t width, int32_t height, const Palette &palette,
                                  const std::vector<uint8_t> &indices)
{
    const size_t rows = size_t(height < 0 ? -int64_t(height) : height);
    const size_t stride = OutputStride(width);
    // 1064 is the 40-byte header plus 256 entries of 4 bytes. The zero fill supplies what is not
    // written below: the remaining header fields, the fourth byte of each entry and the row
    // padding.
    std::vector<uint8_t> out(1064 + rows * stride, 0);
    Put32(&out[0], 40);
    Put32(&out[4], uint32_t(width));
    Put32(&out[8], uint32_t(height));
    Put16(&out[12], 1);
    Put16(&out[14], 8);
    Put32(&out[20], uint32_t(rows * stride));
    Put32(&out[32], 256);
    Put32(&out[36], 256);
    for (int i = 0; i < 256; ++i) {
        out[40 + 4 * i + 0] = uint8_t(palette[i].b);
        out[40 + 4 * i + 1] = uint8_t(palette[i].g);
        out[40 + 4 * i + 2] = uint8_t(palette[i].r);
    }
    // at() throws if indices holds fewer than rows * width values, so a short list cannot pass
    // unnoticed.
    for (size_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[1064 + y * stride + size_t(x)] = indices.at(y * size_t(width) + size_t(x));
    return out;
}

int64_t TextPlan::Count() const
{
    // 247 is the number of boxes from 9 to 255. Ten rows with splits give 10 + 1 + 247 + 11 = 269
    // texts. The extra image text is the closing 100%, present even for 0 rows.
    return histogramRows + (palette ? 1 : 0) + (splits ? 247 : 0) + (imageRows >= 0 ? imageRows + 1 : 0);
}

TextPlan QuantizeTextPlan(int paletteMethod, int64_t rows)
{
    TextPlan plan;
    plan.histogramRows = paletteMethod == PAL_DEFAULT ? 0 : rows;
    plan.palette = true;
    plan.splits = paletteMethod != PAL_DEFAULT && paletteMethod != PAL_POPULARITY;
    plan.imageRows = rows;
    return plan;
}

std::string PlannedText(const TextPlan &plan, int64_t k)
{
    auto percent = [](const char *prefix, int64_t row, int64_t rows) {
        const int16_t p = int16_t(int32_t(double(row) / double(rows) * 100.0));
        return prefix + std::to_string(p) + "%";
    };
    if (k < plan.histogramRows)
        return percent("Finding all colors, ", k, plan.histogramRows);
    k -= plan.histogramRows;
    // k-- also takes the palette text off k when it is not the one asked for, so k counts from the
    // first split text afterwards.
    if (plan.palette && k-- == 0)
        return "Building new palette...";
    if (plan.splits) {
        if (k < 247)
            return "splitting box " + std::to_string(k + 9);
        k -= 247;
    }
    if (plan.imageRows >= 0) {
        if (k < plan.imageRows)
            return percent("Building new Image, ", k, plan.imageRows);
        if (k == plan.imageRows)
            return "Building new Image, 100%";
    }
    return "";
}

std::vector<std::string> PlannedTexts(const TextPlan &plan)
{
    std::vector<std::string> texts;
    for (int64_t k = 0; k < plan.Count(); ++k)
        texts.push_back(PlannedText(plan, k));
    return texts;
}

int ReferenceNearest(const Palette &palette, Rgb c)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const long dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
        const long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index on a tie; -1 marks that no distance has
        // been measured yet.
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::array<int, 1024> ReferenceJitterOffsets()
{
    std::array<int, 1024> offsets{};
    uint64_t state = 1;
    for (int i = 0; i < 1024; ++i) {
        // From state 1 the first step gives 2745024, whose bits from 16 up are 41, so offsets[0]
        // is 41.
        state = (state * 214013 + 2531011) % 4294967296ull;
        offsets[i] = int((state >> 16) & 0x7FFF) % 1024;
    }
    return offsets;
}

Rgb ReferenceJitter(int32_t x, int32_t y, Rgb c)
{
    static const std::array<int, 1024> offsets = ReferenceJitterOffsets();
    // Only the low 16 bits of a coordinate count; indices are sums kept to
    // their low ten bits.
    const uint16_t x16 = uint16_t(x), y16 = uint16_t(y);
    int v[3] = {int16_t(c.r), int16_t(c.g), int16_t(c.b)};
    for (int k = 0; k < 3; ++k) {
        // Channels from 248 up are left whole, low bits included. This also keeps the + 8 below
        // from passing 255.
        if (v[k] >= 248)
            continue;
        const int t = JitterThresholds[uint16_t(offsets[(x16 + k) % 1024] + 4 * y16 + x16) % 1024];
        // Rounds up or down to a multiple of 8 by threshold. For 100 the low bits are 4: with t =
        // 4 and n = 3 it becomes 108, 111, then 104; with t = 3 it becomes 103, then 96. Noise
        // that would leave 0..255 is dropped, not clamped.
        if (t >= (v[k] & 7))
            v[k] += 8;
        const int n = JitterNoise[uint16_t(offsets[(y16 + k) % 1024] + 4 * x16 + y16) % 1024];
        if (v[k] + n >= 0 && v[k] + n <= 255)
            v[k] += n;
        v[k] &= 0xF8;
    }
    return {v[0], v[1], v[2]};
}

Rgb ReferenceDither(int ditherMethod, int32_t width, int32_t col, int32_t y, Rgb c)
{
    // x mod 4 selects the row, y mod 4 the column.
    static const int kMatrix[4][4] = {{-7, 1, -5, 3}, {5, -3, 7, -1}, {-4, 4, -6, 2}, {8, 0, 6, -2}};
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int32_t x = width - 1 - col;
    if (ditherMethod == DITHER_JITTER)
        return ReferenceJitter(x, y, c);
    if (ditherMethod == DITHER_ORDERED) {
        // With width 5, column 0 and y 1, x is 4, so the entry is kMatrix[0][1] = 1 and 2 is added
        // to each channel. Clamping keeps the result inside the 32 cells per axis that
        // ReferenceMap indexes.
        const int m = 2 * kMatrix[x % 4][y % 4];
        return {clamp(c.r + m), clamp(c.g + m), clamp(c.b + m)};
    }
    return c;
}

std::vector<uint8_t> ReferenceMap(const Image &image, const Palette &palette, int ditherMethod,
                                  std::vector<int> *cellIndex)
{
    std::vector<int> own;
    if (!cellIndex) {
        own.assign(32768, -1);
        cellIndex = &own;
    }
    std::vector<uint8_t> indices;
    indices.reserve(image.pixels.size());
    const int32_t rows = image.height < 0 ? -image.height : image.height;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t col = 0; col < image.width; ++col) {
            const Rgb c = ReferenceDither(ditherMethod, image.width, col, y,
                                          image.pixels[size_t(y) * size_t(image.width) + size_t(col)]);
            // Held by reference so that the first search fills the table. Later colours of the
            // cell reuse the answer even if another entry is nearer to them, so the visiting order
            // affects the result: 96 and 103 share a cell coordinate, and whichever comes first
            // decides.
            int &answer = (*cellIndex)[size_t(CellOf(c))];
            if (answer == -1)
                answer = ReferenceNearest(palette, c);
            indices.push_back(uint8_t(answer));
        }
    }
    return indices;
}

std::vector<uint32_t> CountsOf(const Image &image)
{
    std::vector<uint32_t> counts(32768, 0);
    for (const Rgb &c : image.pixels) {
        uint32_t &n = counts[size_t(Cell(c.r >> 3, c.g >> 3, c.b >> 3))];
        n = n < 65535 ? n + 1 : n;
    }
    return counts;
}

namespace {

// One box: inclusive bounds per axis (0 red, 1 green, 2 blue), means, weight.
struct RefBox {
    int lo[3], hi[3];
    uint64_t mean[3];
    uint32_t count;
};

// Tightens the box to the cells with a count inside its bounds.
void RefShrink(RefBox &box, const std::vector<uint32_t> &counts)
{
    // Starts inverted so that min and max can tighten it. A box without pixels stays that way,
    // with low 31, high 0 and count 0, and later loops over it do not run.
    RefBox tight = {{31, 31, 31}, {0, 0, 0}, {0, 0, 0}, 0};
    uint64_t sum[3] = {0, 0, 0}, total = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                const uint64_t n = counts[size_t(Cell(r, g, b))];
                if (n == 0)
                    continue;
                const int at[3] = {r, g, b};
                for (int a = 0; a < 3; ++a) {
                    tight.lo[a] = std::min(tight.lo[a], at[a]);
                    tight.hi[a] = std::max(tight.hi[a], at[a]);
                    sum[a] += n * uint64_t(at[a]);
                }
                total += n;
            }
    for (int a = 0; a < 3; ++a)
        tight.mean[a] = total ? sum[a] / total : 0;
    tight.count = uint32_t(std::min<uint64_t>(total, 65535));
    // A single cell cannot be divided, so its weight drops to 1 and any heavier box is split
    // before it.
    if (tight.lo[0] == tight.hi[0] && tight.lo[1] == tight.hi[1] && tight.lo[2] == tight.hi[2])
        tight.count = 1;
    box = tight;
}

}  // namespace

Palette ReferenceMedianCut(std::vector<uint32_t> counts, std::vector<ColorBox> *boxes)
{
    // counts is a by-value copy, so the caller's counts survive this. The corners already own
    // boxes 0 to 7 and must not pull on the splits.
    for (const Rgb &c : kCornerCells)
        counts[size_t(Cell(c.r, c.g, c.b))] = 0;
    std::vector<RefBox> box(256);
    for (int i = 0; i < 8; ++i) {
        const Rgb &c = kCornerCells[i];
        box[i] = {{c.r, c.g, c.b}, {c.r, c.g, c.b}, {0, 0, 0}, 1};
    }
    box[8] = {{0, 0, 0}, {31, 31, 31}, {0, 0, 0}, 0};
    RefShrink(box[8], counts);
    for (int n = 9; n < 256; ++n) {
        // Corner boxes are never candidates, and equal counts go to the lowest index.
        int c = 8;
        for (int i = 9; i < n; ++i)
            if (box[i].count > box[c].count)
                c = i;
        int range[3];
        for (int a = 0; a < 3; ++a)
            range[a] = box[c].hi[a] - box[c].lo[a];
        const int axis = range[0] >= range[1] && range[0] >= range[2] ? 0 : range[1] >= range[2] ? 1 : 2;
        const int m = int(box[c].mean[axis]);
        // The mean reaches the high bound only when the axis is flat; cutting one lower then moves
        // the lone cell to box n and leaves box c empty. Otherwise both halves hold pixels: counts
        // of 3 at 4 and 1 at 9 have mean 21 / 4 = 5, giving 4..5 and 6..9.
        const int cut = m == box[c].hi[axis] ? m - 1 : m;
        box[n] = box[c];
        box[c].hi[axis] = cut;
        box[n].lo[axis] = cut + 1;
        RefShrink(box[n], counts);
        RefShrink(box[c], counts);
    }
    Palette p;
    // An empty box averages (31 + 0) / 2 = 15 per axis, so unused entries become the grey 123,
    // 123, 123.
    for (int i = 0; i < 256; ++i)
        p[i] = {Scale((box[i].lo[0] + box[i].hi[0]) / 2), Scale((box[i].lo[1] + box[i].hi[1]) / 2),
                Scale((box[i].lo[2] + box[i].hi[2]) / 2)};
    if (boxes) {
        boxes->clear();
        for (const RefBox &b : box)
            boxes->push_back(ColorBox{int16_t(b.lo[0]), int16_t(b.hi[0]), int16_t(b.lo[1]), int16_t(b.hi[1]),
                                      int16_t(b.lo[2]), int16_t(b.hi[2]), uint32_t(b.mean[0]),
                                      uint32_t(b.mean[1]), uint32_t(b.mean[2]), b.count});
    }
    return p;
}

Palette ReferenceDefaultPalette()
{
    static const int kLevels[6] = {0, 81, 133, 177, 217, 255};
    Palette p;
    // No -1 remains at the end: the parts below fill 0..15, 16..45, 46..224, 225..244 and
    // 245..255.
    p.fill({-1, -1, -1});
    const Rgb first[16] = {
        {0, 0, 0}, {191, 0, 0}, {0, 191, 0}, {191, 191, 0},
        {0, 0, 191}, {191, 0, 191}, {0, 191, 191}, {192, 192, 192},
        {192, 220, 192}, {166, 202, 240}, {128, 0, 0}, {0, 128, 0},
        {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128},
    };
    for (int i = 0; i < 16; ++i)
        p[i] = first[i];
    // The cube by its placement rule.
    for (int ri = 0; ri < 6; ++ri)
        for (int gi = 0; gi < 6; ++gi)
            for (int bi = 0; bi < 6; ++bi) {
                const Rgb c = {kLevels[ri], kLevels[gi], kLevels[bi]};
                // Colours with neither green nor blue get no cube entry. White is left out too, as
                // its place would be 46 + 144 + 30 + 5 = 225, the first grey of the ramp.
                if (bi == 0 && gi >= 1)
                    p[16 + (gi - 1) * 6 + ri] = c;
                else if (bi >= 1 && !(ri == 5 && gi == 5 && bi == 5))
                    p[46 + (bi - 1) * 36 + gi * 6 + ri] = c;
            }
    for (int k = 0; k < 20; ++k)
        p[225 + k] = {196 + 3 * k, 196 + 3 * k, 196 + 3 * k};
    const Rgb last[11] = {
        {155, 207, 207}, {255, 251, 240}, {160, 160, 164}, {128, 128, 128},
        {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255},
        {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    for (int k = 0; k < 11; ++k)
        p[245 + k] = last[k];
    return p;
}

}  // namespace mt
