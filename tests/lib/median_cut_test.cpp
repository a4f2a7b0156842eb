// The median cut (_M_BOX): palettes of small histograms traced by hand
// through the splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "histogram/histogram.h"
#include "testing/test_hooks.h"
#include "support.h"
#include "work.h"

namespace {

using mt::Rgb;

const Rgb kEmptyBox = {123, 123, 123};

using mt::CellCount;

struct MedianCase {
    const char *name;
    std::vector<CellCount> cells;
    std::map<int, Rgb> entries;  // every other entry from 8 up is an empty box
};

// All ten fields of a box: bounds, means, count.
std::vector<long> BoxFields(const ColorBox &b)
{
    return {b.rmin, b.rmax, b.gmin, b.gmax, b.bmin, b.bmax, long(b.rmean), long(b.gmean), long(b.bmean),
            long(b.count)};
}

void ExpectCorners(const mt::Palette &p)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p[i], mt::kCorners[i]) << "entry " << i;
}

void PrintTo(const MedianCase &c, std::ostream *os) { *os << c.name; }

class MedianCut : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianCut, Palette)
{
    const MedianCase &c = GetParam();
    TestHooksReset(0);
    QuantWork *work = AllocQuantWork();
    ASSERT_NE(work, nullptr);
    work->progress = nullptr;
    for (const CellCount &cell : c.cells)
        HistAdd(int16_t(cell.r5), int16_t(cell.g5), int16_t(cell.b5), cell.count, work);
    _M_BOX(work);
    const mt::Palette p = mt::PaletteOf(*work);
    ExpectCorners(p);
    // The worked-through rules give the same.
    std::vector<uint32_t> counts(32768, 0);
    for (const CellCount &cell : c.cells)
        counts[size_t(mt::Cell(cell.r5, cell.g5, cell.b5))] = uint32_t(std::min<int32_t>(cell.count, 65535));
    EXPECT_EQ(mt::ReferenceMedianCut(counts), p);
    for (int i = 8; i < 256; ++i) {
        const auto it = c.entries.find(i);
        EXPECT_EQ(p[i], it == c.entries.end() ? kEmptyBox : it->second) << c.name << " entry " << i;
    }
    // The corners lose their counts, every other node keeps its count and its
    // index.
    for (const Rgb &corner : mt::kCornerCells) {
        const ColorNode *node = work->histogram[mt::Cell(corner.r, corner.g, corner.b)];
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->count, 0);
        EXPECT_EQ(node->index, -1);
    }
    for (const CellCount &cell : c.cells) {
        const bool corner = (cell.r5 == 0 || cell.r5 == 31) && (cell.g5 == 0 || cell.g5 == 31) &&
                            (cell.b5 == 0 || cell.b5 == 31);
        if (!corner) {
            EXPECT_EQ(work->histogram[mt::Cell(cell.r5, cell.g5, cell.b5)]->count,
                      std::min<int32_t>(cell.count, 65535));
        }
    }
    FreeQuantWork(work);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
}

const MedianCase kMedianCases[] = {
    {"emptyHistogram", {}, {}},
    {"cornersOnly",
     {{0, 0, 0, 5}, {31, 0, 0, 9}, {0, 31, 0, 1}, {0, 0, 31, 70000},
      {31, 31, 0, 2}, {0, 31, 31, 3}, {31, 0, 31, 4}, {31, 31, 31, 100}},
     {}},
    {"oneCell", {{10, 20, 5, 3}}, {{255, {82, 164, 41}}}},
    {"oneCellWithCorners", {{0, 0, 0, 50}, {10, 20, 5, 1}, {31, 31, 31, 50}}, {{255, {82, 164, 41}}}},
    // Split on blue (range 20) at the mean 15: (10,20,5) stays in box 8 and
    // ends in 254.
    {"twoCells", {{10, 20, 5, 1}, {20, 10, 25, 1}}, {{254, {82, 164, 41}}, {255, {164, 82, 205}}}},
    // Mean red 10: box 8 keeps red 10, box 9 receives red 11.
    {"twoCellsRed10And11", {{10, 5, 5, 7}, {11, 5, 5, 7}}, {{254, {82, 41, 41}}, {255, {90, 41, 41}}}},
    {"twoCellsUnevenCounts", {{11, 5, 5, 1}, {10, 5, 5, 1000}}, {{254, {82, 41, 41}}, {255, {90, 41, 41}}}},
    // (5,5,5) with 60000 pixels is alone in box 8 after the first split and
    // counts 1: the two-cell box 9 is split first. Then the single cells take
    // turns from the lowest box: 8 (5,5,5), 9 (20,5,5), 10 (21,5,5).
    {"singleCellWaitsForPairs",
     {{5, 5, 5, 60000}, {20, 5, 5, 1}, {21, 5, 5, 1}},
     {{253, {172, 41, 41}}, {254, {41, 41, 41}}, {255, {164, 41, 41}}}},
    // Boxes 8 (80000 pixels) and 9 (131070) both count 65535: box 8 is split
    // first. The single cells then stand 8 (2,2,2), 9 (28,2,2), 10 (3,2,2),
    // 11 (29,2,2) and take turns in that order.
    {"saturatedCountsTie",
     {{2, 2, 2, 40000}, {3, 2, 2, 40000}, {28, 2, 2, 65535}, {29, 2, 2, 65535}},
     {{252, {16, 16, 16}}, {253, {230, 16, 16}}, {254, {24, 16, 16}}, {255, {238, 16, 16}}}},
    // All ranges 2: red first (box 8 keeps (10,12,11) and (11,11,12)); then
    // all ranges 1: red again.
    {"equalRangesSplitRed",
     {{10, 12, 11, 1}, {12, 10, 10, 1}, {11, 11, 12, 1}},
     {{253, {90, 90, 98}}, {254, {82, 98, 90}}, {255, {98, 82, 82}}}},
    // Red range 1, green and blue 2: green; then green and blue 1: green.
    {"greenBeforeBlue",
     {{10, 10, 12, 1}, {11, 12, 10, 1}, {10, 11, 11, 1}},
     {{253, {82, 90, 90}}, {254, {82, 82, 98}}, {255, {90, 98, 82}}}},
    // A cell with the count 0 counts for no box.
    {"zeroCountIgnored", {{10, 20, 5, 1}, {20, 10, 25, 0}}, {{255, {82, 164, 41}}}},
};

INSTANTIATE_TEST_SUITE_P(Histograms, MedianCut, ::testing::ValuesIn(kMedianCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Distinct non-corner cells from a fixed sequence.
std::vector<CellCount> SomeCells(int n, uint32_t seed)
{
    std::set<int> used;
    std::vector<CellCount> cells;
    uint32_t s = seed;
    while (int(cells.size()) < n) {
        s = s * 1103515245u + 12345u;
        const int cell = int(s >> 8) & 32767;
        const int r5 = cell >> 10, g5 = cell >> 5 & 31, b5 = cell & 31;
        const bool corner = (r5 % 31 == 0) && (g5 % 31 == 0) && (b5 % 31 == 0);
        if (corner || !used.insert(cell).second)
            continue;
        cells.push_back({r5, g5, b5, int32_t(1 + (s >> 20) % 3000)});
    }
    return cells;
}

TEST(MedianCutCells, AtMost248CellsEachEndAlone)
{
    for (int n : {3, 100, 248}) {
        TestHooksReset(0);
        QuantWork *work = AllocQuantWork();
        work->progress = nullptr;
        const std::vector<CellCount> cells = SomeCells(n, uint32_t(n));
        std::vector<int> expected;  // colours packed as 0xRRGGBB
        for (const CellCount &c : cells) {
            HistAdd(int16_t(c.r5), int16_t(c.g5), int16_t(c.b5), c.count, work);
            const Rgb s = mt::ScaleCell(c.r5, c.g5, c.b5);
            expected.push_back(s.r << 16 | s.g << 8 | s.b);
        }
        _M_BOX(work);
        const mt::Palette p = mt::PaletteOf(*work);
        ExpectCorners(p);
        std::vector<int> found;
        int empty = 0;
        for (int i = 8; i < 256; ++i) {
            const ColorBox &box = work->boxes[i];
            if (p[i] == kEmptyBox && box.count == 0) {
                ++empty;
                EXPECT_EQ(box.rmin, 31);
                EXPECT_EQ(box.rmax, 0);
                EXPECT_EQ(box.bmean, 0u);
                continue;
            }
            EXPECT_EQ(box.count, 1u) << i;
            EXPECT_EQ(box.rmin, box.rmax);
            EXPECT_EQ(box.gmin, box.gmax);
            EXPECT_EQ(box.bmin, box.bmax);
            found.push_back(p[i].r << 16 | p[i].g << 8 | p[i].b);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << n;
        EXPECT_EQ(empty, 248 - n);
        FreeQuantWork(work);
    }
}

TEST(MedianCutCells, TwiceOnOneRecordSamePalette)
{
    TestHooksReset(0);
    QuantWork *work = AllocQuantWork();
    work->progress = mt::RecordText;
    for (const CellCount &c : SomeCells(1500, 7))
        HistAdd(int16_t(c.r5), int16_t(c.g5), int16_t(c.b5), c.count, work);
    HistAdd(31, 31, 31, 900, work);
    mt::ClearTexts();
    _M_BOX(work);
    EXPECT_EQ(mt::Texts(), mt::SplittingTexts());
    const mt::Palette first = mt::PaletteOf(*work);
    const long nodes = TestHooksLiveHeapBlocks();
    // Scramble what a second call must not depend on.
    for (ColorBox &box : work->boxes)
        box = ColorBox{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    for (int i = 0; i < 256; ++i)
        work->red[i] = work->green[i] = work->blue[i] = int16_t(i);
    mt::ClearTexts();
    _M_BOX(work);
    EXPECT_EQ(mt::Texts(), mt::SplittingTexts());
    EXPECT_EQ(mt::PaletteOf(*work), first);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), nodes);
    for (const Rgb &c : first) {
        EXPECT_GE(std::min({c.r, c.g, c.b}), 0);
        EXPECT_LE(std::max({c.r, c.g, c.b}), 255);
    }
    FreeQuantWork(work);
}

TEST(MedianCutCells, HostLaidOutRecord)
{
    auto host = mt::NewHostRecord();
    host->work->progress = mt::RecordText;
    host->SetCount(10, 5, 5, 3);
    host->SetCount(11, 5, 5, 4);
    host->SetCount(31, 0, 0, 12);  // a corner with pixels
    mt::ClearTexts();
    _M_BOX(host->work);
    EXPECT_EQ(mt::Texts(), mt::SplittingTexts());
    mt::Palette expected = mt::CornerPalette(kEmptyBox);
    expected[254] = {82, 41, 41};
    expected[255] = {90, 41, 41};
    EXPECT_EQ(mt::PaletteOf(*host->work), expected);
    // Seven corner nodes added (from the host's heap, freed by the record's owner).
    EXPECT_EQ(host->NodeCount(), 3 + 7);
    for (const Rgb &corner : mt::kCornerCells) {
        const ColorNode *node = host->Node(mt::Cell(corner.r, corner.g, corner.b));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->count, 0);
    }
    EXPECT_EQ(host->Node(mt::Cell(10, 5, 5))->count, 3);
    // Box 8 is empty at the end, box 255 the single cell (11,5,5).
    EXPECT_EQ(BoxFields(host->work->boxes[8]), (std::vector<long>{31, 0, 31, 0, 31, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BoxFields(host->work->boxes[255]), (std::vector<long>{11, 11, 5, 5, 5, 5, 11, 5, 5, 1}));
    // The corner boxes are single points of count 1; their means are not set.
    for (int i = 0; i < 8; ++i) {
        const Rgb &c = mt::kCornerCells[i];
        std::vector<long> fields = BoxFields(host->work->boxes[i]);
        fields.erase(fields.begin() + 6, fields.begin() + 9);
        EXPECT_EQ(fields, (std::vector<long>{c.r, c.r, c.g, c.g, c.b, c.b, 1})) << i;
    }
}

TEST(MedianCutCells, SaturatedWholeCube)
{
    // Non-corner counts over 65535 in total: box 8 counts 65535 after the
    // first shrink; with two heavy cells it is split as usual.
    auto host = mt::NewHostRecord();
    host->SetCount(4, 4, 4, 65535);
    host->SetCount(4, 4, 6, 65535);
    _M_BOX(host->work);
    mt::Palette expected = mt::CornerPalette(kEmptyBox);
    // Blue range 2, mean 5: box 8 keeps blue 4.
    expected[254] = {32, 32, 32};
    expected[255] = {32, 32, 49};
    EXPECT_EQ(mt::PaletteOf(*host->work), expected);
}

// Palette and final boxes against the rules worked through, on histograms
// of many cells (more than 248, so that boxes hold several cells) with
// saturated counts among them.
TEST(MedianCutCells, ManyCellsFollowTheRules)
{
    for (int n : {249, 600, 3000, 20000}) {
        TestHooksReset(0);
        QuantWork *work = AllocQuantWork();
        work->progress = nullptr;
        std::vector<uint32_t> counts(32768, 0);
        uint32_t s = uint32_t(n) * 2654435761u;
        for (const CellCount &c : SomeCells(n, uint32_t(n) + 1)) {
            s = s * 1103515245u + 12345u;
            const int32_t count = (s >> 28) == 0 ? 70000 : int32_t(1 + (s >> 16) % 5000);
            HistAdd(int16_t(c.r5), int16_t(c.g5), int16_t(c.b5), count, work);
            counts[size_t(mt::Cell(c.r5, c.g5, c.b5))] = uint32_t(std::min(count, 65535));
        }
        std::vector<ColorBox> boxes;
        const mt::Palette expected = mt::ReferenceMedianCut(counts, &boxes);
        _M_BOX(work);
        EXPECT_EQ(mt::PaletteOf(*work), expected) << n;
        for (int i = 8; i < 256; ++i)
            EXPECT_EQ(BoxFields(work->boxes[i]), BoxFields(boxes[size_t(i)])) << n << " box " << i;
        FreeQuantWork(work);
    }
}

TEST(MedianCutCells, WeightedSumsBeyond32Bits)
{
    // 8192 cells of 65535 pixels (red and green 0..31, blue 0..7): the red
    // sum 65535 * 256 * 496 is above 2^32. Its mean is 15, so the first
    // split leaves red 0..15 in box 8 and red 16..31 in box 9.
    auto host = mt::NewHostRecord();
    std::vector<uint32_t> counts(32768, 0);
    for (int r = 0; r < 32; ++r)
        for (int g = 0; g < 32; ++g)
            for (int b = 0; b < 8; ++b) {
                host->SetCount(r, g, b, 65535);
                counts[size_t(mt::Cell(r, g, b))] = 65535;
            }
    std::vector<ColorBox> boxes;
    const mt::Palette expected = mt::ReferenceMedianCut(counts, &boxes);
    _M_BOX(host->work);
    EXPECT_EQ(mt::PaletteOf(*host->work), expected);
    for (int i = 8; i < 256; ++i)
        EXPECT_EQ(BoxFields(host->work->boxes[i]), BoxFields(boxes[size_t(i)])) << "box " << i;
    // Every box from 8 up holds cells: none is empty.
    for (int i = 8; i < 256; ++i)
        EXPECT_LE(host->work->boxes[i].rmin, host->work->boxes[i].rmax) << i;
}

}  // namespace
