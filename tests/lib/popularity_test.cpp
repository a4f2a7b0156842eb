// The popularity palette: the corners, then the most frequent cells.
#include <gtest/gtest.h>

#include <algorithm>

#include "histogram/histogram.h"
#include "palette/palette.h"
#include "testing/test_hooks.h"
#include "support.h"
#include "work.h"

namespace {

using mt::Rgb;

using mt::CellCount;

struct PopularityCase {
    const char *name;
    std::vector<CellCount> cells;
    std::vector<Rgb> entries;  // cells of entries 8, 9, ...; the rest (0,0,0)
};

class Popularity : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHooksReset(0);
        work = AllocQuantWork();
        ASSERT_NE(work, nullptr);
        work->progress = mt::RecordText;
        mt::ClearTexts();
    }
    void TearDown() override
    {
        // RecordText is installed as the progress callback, so an empty list here shows that
        // building this palette reported no progress.
        EXPECT_TRUE(mt::Texts().empty());
        FreeQuantWork(work);
    }
    void Add(int r5, int g5, int b5, int32_t count)
    {
        HistAdd(int16_t(r5), int16_t(g5), int16_t(b5), count, work);
    }
    // A cell number holds r5, g5 and b5 in five bits each, red on top, and the shifts bind tighter
    // than &. Cell 5000 splits into (4, 28, 8).
    void AddCell(int cell, int32_t count) { Add(cell >> 10, cell >> 5 & 31, cell & 31, count); }
    // Entries 8.. the given cells, the rest (0,0,0).
    void ExpectEntries(const std::vector<int> &cells, const char *name)
    {
        mt::Palette expected = mt::CornerPalette({0, 0, 0});
        for (size_t k = 0; k < cells.size(); ++k)
            expected[8 + k] = mt::ScaleCell(cells[k] >> 10, cells[k] >> 5 & 31, cells[k] & 31);
        const mt::Palette p = mt::PaletteOf(*work);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(p[i], expected[i]) << name << " entry " << i;
    }
    QuantWork *work = nullptr;
};

TEST_F(Popularity, SelectionCases)
{
    // equalCountsByCellIndex adds cells 5121, 297 and 2048 in that order and expects 297, 2048,
    // 5121, so insertion order plays no part. In saturatedTie cell 5 has the lowest number, but
    // its 65534 still puts it behind cells 1091 and 9513, both held at 65535.
    const PopularityCase cases[] = {
        {"empty", {}, {}},
        // 20 visited first, 10 behind it, 30 in front of both.
        {"ordering", {{1, 1, 1, 20}, {2, 2, 2, 10}, {3, 3, 3, 30}}, {{3, 3, 3}, {1, 1, 1}, {2, 2, 2}}},
        {"equalCountsByCellIndex", {{5, 0, 1, 7}, {0, 9, 9, 7}, {2, 0, 0, 7}},
         {{0, 9, 9}, {2, 0, 0}, {5, 0, 1}}},
        // 70000 pixels saturate at 65535 and tie with 65535: cell order.
        {"saturatedTie", {{9, 9, 9, 70000}, {1, 2, 3, 65535}, {0, 0, 5, 65534}},
         {{1, 2, 3}, {9, 9, 9}, {0, 0, 5}}},
        {"zeroCountNeverTaken", {{4, 4, 4, 0}, {5, 5, 5, 1}, {6, 6, 6, 0}}, {{5, 5, 5}}},
        // Corner cells take part like any other, their counts untouched.
        {"cornersCompete", {{31, 31, 31, 5}, {0, 0, 0, 2}, {10, 10, 10, 3}},
         {{31, 31, 31}, {10, 10, 10}, {0, 0, 0}}},
    };
    for (const PopularityCase &c : cases) {
        // Counts add up in a histogram, so each case needs a fresh work record. The one from SetUp
        // is freed here first, and TearDown frees the last.
        FreeQuantWork(work);
        work = AllocQuantWork();
        work->progress = mt::RecordText;
        // Scrambled palette: unfilled entries must still end (0,0,0).
        for (int i = 0; i < 256; ++i)
            work->red[i] = work->green[i] = work->blue[i] = int16_t(1000 + i);
        for (const CellCount &cell : c.cells)
            Add(cell.r5, cell.g5, cell.b5, cell.count);
        BuildPopularityPalette(work);
        std::vector<int> cells;
        for (const Rgb &e : c.entries)
            cells.push_back(mt::Cell(e.r, e.g, e.b));
        ExpectEntries(cells, c.name);
        // Every node keeps its count and index; every corner has a node.
        for (const CellCount &cell : c.cells) {
            // A cell added with count 0 must have a node too. Index -1 shows that choosing the
            // palette assigns no entries to the nodes.
            const ColorNode *node = work->histogram[mt::Cell(cell.r5, cell.g5, cell.b5)];
            EXPECT_EQ(node->count, std::min<int32_t>(cell.count, 65535)) << c.name;
            EXPECT_EQ(node->index, -1);
        }
        for (const Rgb &corner : mt::kCornerCells)
            EXPECT_NE(work->histogram[mt::Cell(corner.r, corner.g, corner.b)], nullptr) << c.name;
    }
}

TEST_F(Popularity, CornerNodesGetCountZeroOnlyWhenNew)
{
    Add(31, 0, 0, 4);
    // A marker value: finding it again below shows that the existing corner node was kept and not
    // reset.
    work->histogram[mt::Cell(31, 0, 0)]->index = 9;
    BuildPopularityPalette(work);
    EXPECT_EQ(work->histogram[mt::Cell(31, 0, 0)]->count, 4);
    EXPECT_EQ(work->histogram[mt::Cell(31, 0, 0)]->index, 9);
    EXPECT_EQ(work->histogram[mt::Cell(0, 31, 31)]->count, 0);
    EXPECT_EQ(work->histogram[mt::Cell(0, 31, 31)]->index, -1);
    // One block for the work record and eight for the corner nodes. The node for (31, 0, 0) was
    // there already, so seven are added.
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 1 + 8);
    ExpectEntries({mt::Cell(31, 0, 0)}, "corner");
}

TEST_F(Popularity, ThousandTwentyFourCellsOfRedOne)
{
    for (int cell = 1024; cell < 2048; ++cell)
        AddCell(cell, 1);
    BuildPopularityPalette(work);
    std::vector<int> cells;
    // All 1024 cells tie at count 1 and 256 - 8 = 248 entries are free, so the lowest cells, 1024
    // to 1271, win. Cell 1271 is (1, 7, 23), checked below as entry 255.
    for (int cell = 1024; cell < 1272; ++cell)
        cells.push_back(cell);
    ExpectEntries(cells, "r5=1");
    EXPECT_EQ(mt::PaletteOf(*work)[255], (Rgb{8, 57, 189}));
    EXPECT_EQ(mt::PaletteOf(*work)[8], (Rgb{8, 0, 0}));
}

TEST_F(Popularity, EqualCountDoesNotEvict)
{
    for (int cell = 2000; cell < 2248; ++cell)
        AddCell(cell, 5);
    // The 248 cells above already fill entries 8 to 255. Cell 5000 ties with them and, being last
    // in cell order, stays out.
    AddCell(5000, 5);
    BuildPopularityPalette(work);
    std::vector<int> cells;
    for (int cell = 2000; cell < 2248; ++cell)
        cells.push_back(cell);
    ExpectEntries(cells, "equal");
}

TEST_F(Popularity, HigherCountGoesFirstAndLastDropsOut)
{
    for (int cell = 2000; cell < 2248; ++cell)
        AddCell(cell, 5);
    AddCell(5000, 5);
    AddCell(6000, 6);
    BuildPopularityPalette(work);
    std::vector<int> cells = {6000};
    // Cell 6000 takes entry 8 and moves the others down by one, which leaves room for 247 of them:
    // 2247 falls out and 5000 still does not get in.
    for (int cell = 2000; cell < 2247; ++cell)
        cells.push_back(cell);
    ExpectEntries(cells, "higher");
}

}  // namespace
