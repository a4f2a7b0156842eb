// Whole QUANTIZEDIB outputs, byte for byte: header, the 256-entry colour
// table and the padded pixel rows, against palettes worked out by hand and
// the reference of the mapping rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support.h"

namespace {

using mt::Rgb;

const Rgb kGrey123 = {123, 123, 123};

// Two non-corner cells, (10,20,5) with two pixels and (15,15,15) with one,
// and three corner pixels. Width 3: the input rows carry 3 padding bytes.
const mt::Image kImageA = mt::MakeImage(
    3, 2, {{82, 164, 41}, {255, 0, 0}, {0, 0, 0}, {85, 167, 44}, {123, 123, 123}, {250, 250, 250}});

// Median cut: one split on blue (range 10) at the mean 8 leaves (10,20,5)
// in box 8, which ends in entry 254; (15,15,15) ends in 255.
mt::Palette MedianA()
{
    mt::Palette p = mt::CornerPalette(kGrey123);
    p[254] = {82, 164, 41};
    p[255] = {123, 123, 123};
    return p;
}

// Popularity: (10,20,5) with 2 pixels first, then the cells of one pixel in
// cell order: 0, (15,15,15), (31,0,0), (31,31,31).
mt::Palette PopularityA()
{
    mt::Palette p = mt::CornerPalette({0, 0, 0});
    p[8] = {82, 164, 41};
    p[9] = {0, 0, 0};
    p[10] = {123, 123, 123};
    p[11] = {255, 0, 0};
    p[12] = {255, 255, 255};
    return p;
}

// Width 5 (input stride 16, output stride 8), the same two non-corner cells
// with 4 and 3 pixels, and five corner cells.
const mt::Image kImageB = mt::MakeImage(
    5, 3,
    {{80, 160, 40}, {0, 0, 0}, {120, 120, 120}, {255, 255, 255}, {87, 167, 47},
     {7, 7, 7}, {127, 127, 127}, {82, 164, 41}, {248, 0, 248}, {3, 250, 0},
     {120, 127, 121}, {86, 166, 46}, {255, 255, 255}, {0, 0, 0}, {250, 5, 5}});

// Popularity: (10,20,5) 4, cell 0 3, (15,15,15) 3, white 2, then green,
// red, magenta with 1 each, in cell order.
mt::Palette PopularityB()
{
    mt::Palette p = mt::CornerPalette({0, 0, 0});
    const Rgb entries[] = {{82, 164, 41}, {0, 0, 0}, {123, 123, 123}, {255, 255, 255},
                           {0, 255, 0}, {255, 0, 0}, {255, 0, 255}};
    for (int k = 0; k < 7; ++k)
        p[8 + k] = entries[k];
    return p;
}

mt::Palette PaletteFor(int method, const mt::Palette &median, const mt::Palette &popularity)
{
    if (method == PAL_POPULARITY)
        return popularity;
    if (method == PAL_DEFAULT)
        return mt::ReferenceDefaultPalette();
    return median;
}

const int kPaletteMethods[] = {0, 1, 2, 3, -1};
const int kDitherMethods[] = {0, 1, 2, 3, -1};

TEST(EndToEnd, HandWorkedIndicesWithoutDither)
{
    struct Case {
        const char *name;
        const mt::Image &image;
        int method;
        mt::Palette palette;
        std::vector<uint8_t> indices;
    };
    const Case cases[] = {
        {"medianA", kImageA, 0, MedianA(), {254, 1, 0, 254, 8, 7}},
        {"popularityA", kImageA, 1, PopularityA(), {8, 1, 0, 8, 10, 7}},
        {"medianB", kImageB, 0, MedianA(), {254, 0, 8, 7, 254, 0, 8, 254, 6, 2, 8, 254, 7, 0, 1}},
        {"popularityB", kImageB, 1, PopularityB(), {8, 0, 10, 7, 8, 0, 10, 8, 6, 2, 10, 8, 7, 0, 1}},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> expected = mt::ExpectedDib8(c.image.width, c.image.height, c.palette, c.indices);
        EXPECT_EQ(mt::RunQuantize(mt::MakeDib24(c.image), c.method, DITHER_NONE, true), expected) << c.name;
        // The reference agrees with the hand-worked indices.
        EXPECT_EQ(mt::ReferenceMap(c.image, c.palette, DITHER_NONE), c.indices) << c.name;
    }
}

TEST(EndToEnd, EveryPaletteAndDitherMethod)
{
    struct Case { const char *name; const mt::Image &image; mt::Palette median, popularity; };
    const Case cases[] = {
        {"A", kImageA, MedianA(), PopularityA()},
        {"B", kImageB, MedianA(), PopularityB()},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> dib = mt::MakeDib24(c.image);
        for (int method : kPaletteMethods) {
            const mt::Palette palette = PaletteFor(method, c.median, c.popularity);
            for (int dither : kDitherMethods) {
                const std::vector<uint8_t> expected = mt::ExpectedDib8(
                    c.image.width, c.image.height, palette, mt::ReferenceMap(c.image, palette, dither));
                EXPECT_EQ(mt::RunQuantize(dib, method, dither, true), expected)
                    << c.name << " palette " << method << " dither " << dither;
                EXPECT_EQ(mt::RunQuantize(dib, method, dither, false), expected)
                    << c.name << " palette " << method << " dither " << dither << " no callback";
            }
        }
    }
}

TEST(EndToEnd, InputLayouts)
{
    // The same pixels behind other headers, tables and row orders.
    struct Case { const char *name; uint32_t clrUsed; uint32_t headerBytes; bool topDown; };
    const Case cases[] = {
        {"plain", 0, 40, false},
        {"colourTable256", 256, 40, false},
        {"colourTable3", 3, 40, false},
        {"header108", 0, 108, false},
        {"topDown", 0, 40, true},
        {"topDownWithTable", 256, 40, true},
    };
    for (const Case &c : cases) {
        mt::Image image = kImageB;
        if (c.topDown)
            image.height = -image.height;
        const std::vector<uint8_t> dib = mt::MakeDib24(image, c.clrUsed, 0xCC, c.headerBytes);
        for (int method : {0, 1, 2}) {
            const mt::Palette palette = PaletteFor(method, MedianA(), PopularityB());
            for (int dither : {0, 1, 2}) {
                // Rows are taken in memory order whatever the orientation; the
                // output keeps the height's sign.
                const std::vector<uint8_t> expected = mt::ExpectedDib8(
                    image.width, image.height, palette, mt::ReferenceMap(image, palette, dither));
                EXPECT_EQ(mt::RunQuantize(dib, method, dither, false), expected)
                    << c.name << " palette " << method << " dither " << dither;
            }
        }
    }
}

TEST(EndToEnd, NoPixels)
{
    // Width 0 or height 0: header and colour table only, the palette of an
    // empty histogram.
    struct Case { int32_t width, height; };
    for (const Case &c : {Case{0, 2}, Case{3, 0}, Case{0, 0}, Case{0, -3}}) {
        const mt::Image image = mt::MakeImage(c.width, c.height, {});
        for (int method : {0, 1, 2}) {
            const mt::Palette palette =
                PaletteFor(method, mt::CornerPalette(kGrey123), mt::CornerPalette({0, 0, 0}));
            for (int dither : {0, 1, 2}) {
                const std::vector<uint8_t> out = mt::RunQuantize(mt::MakeDib24(image), method, dither, true);
                ASSERT_EQ(out.size(), 1064u);
                EXPECT_EQ(out, mt::ExpectedDib8(c.width, c.height, palette, {}))
                    << c.width << "x" << c.height << " palette " << method;
            }
        }
    }
}

TEST(EndToEnd, PixelCountedInItsCell)
{
    // Bytes 0x10, 0x20, 0xF8 (blue, green, red): cell (31,4,2), on the 8-bit
    // scale (255,32,16).
    const mt::Image image = mt::MakeImage(1, 1, {{0xF8, 0x20, 0x10}});
    mt::Palette median = mt::CornerPalette(kGrey123);
    median[255] = {255, 32, 16};
    mt::Palette popularity = mt::CornerPalette({0, 0, 0});
    popularity[8] = {255, 32, 16};
    EXPECT_EQ(mt::RunQuantize(mt::MakeDib24(image), 0, 0, false), mt::ExpectedDib8(1, 1, median, {255}));
    EXPECT_EQ(mt::RunQuantize(mt::MakeDib24(image), 1, 0, false), mt::ExpectedDib8(1, 1, popularity, {8}));
}

TEST(EndToEnd, ColourTableBytes)
{
    // Palette entry i holds (red, green, blue); the table stores blue,
    // green, red, 0 at 40 + 4i. The cell (1,4,7) is the only non-corner cell.
    const mt::Image image = mt::MakeImage(1, 1, {{12, 34, 56}});
    const std::vector<uint8_t> out = mt::RunQuantize(mt::MakeDib24(image), 1, 0, false);
    ASSERT_EQ(out.size(), 1068u);
    const uint8_t entry8[4] = {out[40 + 32], out[41 + 32], out[42 + 32], out[43 + 32]};
    EXPECT_EQ(entry8[0], 57);  // 7 * 255 / 31
    EXPECT_EQ(entry8[1], 32);  // 4 * 255 / 31
    EXPECT_EQ(entry8[2], 8);   // 1 * 255 / 31
    EXPECT_EQ(entry8[3], 0);
    const std::vector<uint8_t> header = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                                         4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 40), header);
    EXPECT_EQ(out[1064], 8);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1065, out.end()), std::vector<uint8_t>(3, 0));
}

// Popularity from its definition: cells by count, highest first, equal
// counts in cell order, the first 248 kept.
mt::Palette PopularityFromCounts(const mt::Image &image)
{
    std::map<int, int> counts;
    for (const Rgb &c : image.pixels)
        ++counts[mt::Cell(c.r >> 3, c.g >> 3, c.b >> 3)];
    std::vector<std::pair<int, int>> ranked;  // (-count, cell)
    for (const auto &kv : counts)
        ranked.push_back({-std::min(kv.second, 65535), kv.first});
    std::sort(ranked.begin(), ranked.end());
    mt::Palette p = mt::CornerPalette({0, 0, 0});
    for (size_t k = 0; k < ranked.size() && k < 248; ++k) {
        const int cell = ranked[k].second;
        p[8 + k] = mt::ScaleCell(cell >> 10, cell >> 5 & 31, cell & 31);
    }
    return p;
}

TEST(EndToEnd, ManyCells)
{
    // 40 x 24 pixels over some 500 cells, with repeated colours so that
    // counts differ and more than 248 cells compete.
    std::vector<Rgb> pixels;
    uint32_t s = 12345;
    for (int i = 0; i < 40 * 24; ++i) {
        s = s * 1664525u + 1013904223u;
        const int k = int(s >> 24) % 3;
        if (k == 0)
            pixels.push_back({int(s >> 8 & 255), int(s >> 16 & 255), int(s & 255)});
        else
            pixels.push_back({(i * 37) % 256, (i * 11) % 64 + 100, k * 80});
    }
    const mt::Image image = mt::MakeImage(40, 24, pixels);
    const std::vector<uint8_t> dib = mt::MakeDib24(image, 0, 0x33);
    for (int method : {0, 1, 2}) {
        const mt::Palette palette = method == 0   ? mt::ReferenceMedianCut(mt::CountsOf(image))
                                    : method == 1 ? PopularityFromCounts(image)
                                                  : mt::ReferenceDefaultPalette();
        for (int dither : {0, 1, 2}) {
            EXPECT_EQ(mt::RunQuantize(dib, method, dither, false),
                      mt::ExpectedDib8(40, 24, palette, mt::ReferenceMap(image, palette, dither)))
                << "palette " << method << " dither " << dither;
        }
    }
}

TEST(EndToEnd, WideRows)
{
    // Rows long enough for any blockwise treatment, with every kind of
    // remainder; colours spread inside two non-corner cells and five corner
    // cells, so that the median cut gives the palette of image A.
    const Rgb bases[] = {{80, 160, 40}, {120, 120, 120}, {0, 0, 0}, {248, 248, 248},
                         {248, 0, 248}, {0, 248, 0}, {248, 0, 0}};
    for (int32_t width : {15, 16, 17, 18, 19, 20, 31, 33, 34, 35, 47, 64, 67}) {
        std::vector<Rgb> pixels;
        for (int32_t i = 0; i < width * 3; ++i) {
            const Rgb &base = bases[(i * 5 + i / 7) % 7];
            pixels.push_back({base.r + i % 8, base.g + (i / 2) % 8, base.b + (i / 3) % 8});
        }
        const mt::Image image = mt::MakeImage(width, 3, pixels);
        const std::vector<uint8_t> dib = mt::MakeDib24(image);
        for (int method : {0, 1, 2}) {
            const mt::Palette palette = PaletteFor(method, MedianA(), PopularityFromCounts(image));
            for (int dither : {0, 1, 2}) {
                EXPECT_EQ(mt::RunQuantize(dib, method, dither, false),
                          mt::ExpectedDib8(width, 3, palette, mt::ReferenceMap(image, palette, dither)))
                    << "width " << width << " palette " << method << " dither " << dither;
            }
        }
    }
}

TEST(EndToEnd, MedianCutOfCountsOverTheLimit)
{
    // Three cells on one red line, with 200000, 60465 and 65535 pixels:
    // counted as 65535 at most, the first box is split at red 12 (the three
    // colours' mean); counted in full it would be split at red 8.
    const Rgb a = {4 * 8 + 3, 100, 100}, c = {12 * 8 + 3, 100, 100}, b = {20 * 8 + 3, 100, 100};
    // 200000 of a, then b and c in turn, then b until b has 65535.
    std::vector<Rgb> pixels(200000, a);
    for (int k = 0; k < 126000; ++k)
        pixels.push_back(k % 2 == 0 || k >= 120930 ? b : c);
    const mt::Image image = mt::MakeImage(1000, 326, pixels);
    const std::vector<uint32_t> counts = mt::CountsOf(image);
    ASSERT_EQ(counts[size_t(mt::Cell(4, 12, 12))], 65535u);
    ASSERT_EQ(counts[size_t(mt::Cell(12, 12, 12))], 60465u);
    ASSERT_EQ(counts[size_t(mt::Cell(20, 12, 12))], 65535u);
    const mt::Palette palette = mt::ReferenceMedianCut(counts);
    EXPECT_EQ(mt::RunQuantize(mt::MakeDib24(image), PAL_MEDIANCUT, DITHER_NONE, false),
              mt::ExpectedDib8(1000, 326, palette, mt::ReferenceMap(image, palette, DITHER_NONE)));
}

TEST(EndToEnd, FirstColourOfACellDecidesAlongLongRows)
{
    // Rows of 4133 pixels (more than two stretches of 2048, then two groups
    // of sixteen and five pixels) of random colours in 64 neighbouring
    // cells, with now and then sixteen pixels of one cell: a cell is first
    // met anywhere in a row, and met again in the same sixteen, later in the
    // same stretch or in a later one. The cells straddle entries of the
    // default palette, so which colour of a cell comes first matters.
    const int32_t width = 4133, height = 3;
    std::vector<Rgb> pixels;
    uint32_t s = 2024;
    auto next = [&s](uint32_t range) {
        s = s * 1664525u + 1013904223u;
        return int((s >> 8) % range);
    };
    auto inCell = [&next](int cell) {
        return Rgb{(12 + (cell >> 4)) * 8 + next(8), (12 + (cell >> 2 & 3)) * 8 + next(8),
                   (12 + (cell & 3)) * 8 + next(8)};
    };
    while (pixels.size() < size_t(width) * height) {
        if (next(10) == 0) {
            const int cell = next(64);
            for (int k = 0; k < 16; ++k)
                pixels.push_back(inCell(cell));
        } else {
            pixels.push_back(inCell(next(64)));
        }
    }
    pixels.resize(size_t(width) * height);
    const mt::Image image = mt::MakeImage(width, height, pixels);
    // The fixture is only worth its name if cells hold colours with
    // different nearest entries.
    const mt::Palette fixed = mt::ReferenceDefaultPalette();
    std::map<int, std::set<int>> answers;
    for (const Rgb &c : pixels)
        answers[mt::Cell(c.r >> 3, c.g >> 3, c.b >> 3)].insert(mt::ReferenceNearest(fixed, c));
    int mixed = 0;
    for (const auto &kv : answers)
        mixed += kv.second.size() > 1;
    ASSERT_GE(mixed, 20);
    const std::vector<uint8_t> dib = mt::MakeDib24(image);
    for (int method : {0, 2}) {
        const mt::Palette palette = method == 0 ? mt::ReferenceMedianCut(mt::CountsOf(image)) : fixed;
        for (int dither : {0, 1, 2}) {
            EXPECT_EQ(mt::RunQuantize(dib, method, dither, false),
                      mt::ExpectedDib8(width, height, palette, mt::ReferenceMap(image, palette, dither)))
                << "palette " << method << " dither " << dither;
        }
    }
}

}  // namespace
