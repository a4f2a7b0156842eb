#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "../common/host_heap.h"
#include "mapping/jitter.h"
#include "platform/test_hooks.h"

namespace mt {

const Rgb kCorners[8] = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255},
};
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

Palette PaletteOf(const QuantWork &work)
{
    Palette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {work.red[i], work.green[i], work.blue[i]};
    return p;
}

void SetPalette(QuantWork &work, const Palette &palette)
{
    for (int i = 0; i < 256; ++i) {
        work.red[i] = int16_t(palette[i].r);
        work.green[i] = int16_t(palette[i].g);
        work.blue[i] = int16_t(palette[i].b);
    }
}

Image MakeImage(int32_t width, int32_t height, std::vector<Rgb> pixels)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::vector<uint8_t> MakeDib24(const Image &image, uint32_t clrUsed, uint8_t padByte,
                               uint32_t headerBytes)
{
    const size_t rows = size_t(image.height < 0 ? -int64_t(image.height) : image.height);
    const size_t stride = (size_t(image.width) * 3 + 3) / 4 * 4;
    const size_t pixelStart = headerBytes + size_t(clrUsed) * 4;
    std::vector<uint8_t> dib(pixelStart + rows * stride, padByte);
    std::memset(dib.data(), 0, headerBytes);
    Put32(&dib[0], headerBytes);
    Put32(&dib[4], uint32_t(image.width));
    Put32(&dib[8], uint32_t(image.height));
    Put16(&dib[12], 1);
    Put16(&dib[14], 24);
    Put32(&dib[20], uint32_t(rows * stride));
    Put32(&dib[32], clrUsed);
    // A colour table that no pixel should be mistaken for.
    for (size_t i = headerBytes; i < pixelStart; ++i)
        dib[i] = uint8_t(0x5A + i);
    for (size_t y = 0; y < rows; ++y) {
        uint8_t *p = &dib[pixelStart + y * stride];
        for (int32_t x = 0; x < image.width; ++x) {
            const Rgb &c = image.pixels[y * size_t(image.width) + size_t(x)];
            p[3 * x + 0] = uint8_t(c.b);
            p[3 * x + 1] = uint8_t(c.g);
            p[3 * x + 2] = uint8_t(c.r);
        }
    }
    return dib;
}

std::vector<std::string> &Texts()
{
    static std::vector<std::string> texts;
    return texts;
}

void MORVELTA_CALL RecordText(const char *text) { Texts().emplace_back(text); }

std::vector<std::string> SplittingTexts()
{
    std::vector<std::string> texts;
    for (int n = 9; n <= 255; ++n)
        texts.push_back("splitting box " + std::to_string(n));
    return texts;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void FreeDib(void *dib)
{
    if (!dib)
        return;
    GlobalUnlock(GlobalHandle(dib));
    GlobalFree(GlobalHandle(dib));
}

std::vector<uint8_t> TakeDib(void *dib, size_t bytes)
{
    if (!dib)
        return {};
    const uint8_t *p = static_cast<const uint8_t *>(dib);
    std::vector<uint8_t> copy(p, p + bytes);
    FreeDib(dib);
    return copy;
}

std::vector<uint8_t> RunQuantize(const std::vector<uint8_t> &dib, int paletteMethod,
                                 int ditherMethod, bool withCallback)
{
    ClearTexts();
    TestHooksReset(0);
    const std::vector<uint8_t> before = dib;
    void *out = QUANTIZEDIB(dib.data(), int16_t(paletteMethod), int16_t(ditherMethod),
                            withCallback ? RecordText : nullptr);
    EXPECT_EQ(dib, before) << "the input is only read";
    const std::vector<uint8_t> bytes =
        TakeDib(out, OutputBytes(int32_t(Get32(&dib[4])), int32_t(Get32(&dib[8]))));
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    return bytes;
}

std::vector<uint8_t> ExpectedDib8(int32_t width, int32_t height, const Palette &palette,
                                  const std::vector<uint8_t> &indices)
{
    const size_t rows = size_t(height < 0 ? -int64_t(height) : height);
    const size_t stride = OutputStride(width);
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
    for (size_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[1064 + y * stride + size_t(x)] = indices.at(y * size_t(width) + size_t(x));
    return out;
}

int ReferenceNearest(const Palette &palette, Rgb c)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        const long dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
        const long d = dr * dr + dg * dg + db * db;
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
        if (v[k] >= 248)
            continue;
        const int t = JitterThresholds[uint16_t(offsets[(x16 + k) % 1024] + 4 * y16 + x16) % 1024];
        if (t >= (v[k] & 7))
            v[k] += 8;
        const int n = JitterNoise[uint16_t(offsets[(y16 + k) % 1024] + 4 * x16 + y16) % 1024];
        if (v[k] + n >= 0 && v[k] + n <= 255)
            v[k] += n;
        v[k] &= 0xF8;
    }
    return {v[0], v[1], v[2]};
}

std::vector<uint8_t> ReferenceMap(const Image &image, const Palette &palette, int ditherMethod)
{
    // x mod 4 selects the row, y mod 4 the column.
    static const int kMatrix[4][4] = {{-7, 1, -5, 3}, {5, -3, 7, -1}, {-4, 4, -6, 2}, {8, 0, 6, -2}};
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    std::map<int, int> cellIndex;
    std::vector<uint8_t> indices;
    const int32_t rows = image.height < 0 ? -image.height : image.height;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t col = 0; col < image.width; ++col) {
            Rgb c = image.pixels[size_t(y) * size_t(image.width) + size_t(col)];
            const int32_t x = image.width - 1 - col;
            if (ditherMethod == DITHER_JITTER) {
                c = ReferenceJitter(x, y, c);
            } else if (ditherMethod == DITHER_ORDERED) {
                const int m = 2 * kMatrix[x % 4][y % 4];
                c = {clamp(c.r + m), clamp(c.g + m), clamp(c.b + m)};
            }
            const int cell = Cell(c.r >> 3, c.g >> 3, c.b >> 3);
            auto it = cellIndex.find(cell);
            if (it == cellIndex.end())
                it = cellIndex.emplace(cell, ReferenceNearest(palette, c)).first;
            indices.push_back(uint8_t(it->second));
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
    if (tight.lo[0] == tight.hi[0] && tight.lo[1] == tight.hi[1] && tight.lo[2] == tight.hi[2])
        tight.count = 1;
    box = tight;
}

}  // namespace

Palette ReferenceMedianCut(std::vector<uint32_t> counts, std::vector<ColorBox> *boxes)
{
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
        int c = 8;
        for (int i = 9; i < n; ++i)
            if (box[i].count > box[c].count)
                c = i;
        int range[3];
        for (int a = 0; a < 3; ++a)
            range[a] = box[c].hi[a] - box[c].lo[a];
        const int axis = range[0] >= range[1] && range[0] >= range[2] ? 0 : range[1] >= range[2] ? 1 : 2;
        const int m = int(box[c].mean[axis]);
        const int cut = m == box[c].hi[axis] ? m - 1 : m;
        box[n] = box[c];
        box[c].hi[axis] = cut;
        box[n].lo[axis] = cut + 1;
        RefShrink(box[n], counts);
        RefShrink(box[c], counts);
    }
    Palette p;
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

HostRecord::HostRecord()
{
    std::memset(&work, 0, sizeof work);
    for (int i = 0; i < 256; ++i)
        work.squares[i] = i * i;
    work.histogram = static_cast<ColorNode **>(std::calloc(32768, sizeof(ColorNode *)));
}

HostRecord::~HostRecord()
{
    for (int cell = 0; cell < 32768; ++cell)
        HostNodeFree(work.histogram[cell]);
    std::free(work.histogram);
}

void HostRecord::SetCount(int r5, int g5, int b5, int32_t count)
{
    ColorNode *&node = work.histogram[Cell(r5, g5, b5)];
    if (!node) {
        node = HostNodeAlloc();
        node->index = -1;
    }
    node->count = count;
}

int HostRecord::NodeCount() const
{
    int n = 0;
    for (int cell = 0; cell < 32768; ++cell)
        n += work.histogram[cell] != nullptr;
    return n;
}

std::unique_ptr<HostRecord> NewHostRecord() { return std::make_unique<HostRecord>(); }

}  // namespace mt
