// The sparse colour histogram: cells, saturating counts, node creation and
// release.
#include <gtest/gtest.h>

#include "histogram/histogram.h"
#include "testing/test_hooks.h"
#include "support.h"
#include "work.h"

namespace {

// Every test gets a fresh record and must leave nothing behind. The hooks count live blocks: the
// record and each node are heap blocks, the table is a global block.
class Histogram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counters restart before the allocation. Otherwise the record would be missing from
        // them and the teardown's checks would end below zero.
        TestHooksReset(0);
        work = AllocQuantWork();
        ASSERT_NE(work, nullptr);
    }
    void TearDown() override
    {
        // The tests leave their nodes in the table, so the zero below also requires this call to
        // free them.
        FreeQuantWork(work);
        EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    }
    // Reads the table directly, so an untouched cell gives null; HistNodeOf would create the node.
    ColorNode *Node(int r5, int g5, int b5) const { return work->histogram[mt::Cell(r5, g5, b5)]; }
    QuantWork *work = nullptr;
};

TEST(HistogramCells, IndexOfColours)
{
    // A component loses its low three bits and red takes the highest place: (0xF8, 0x20, 0x10)
    // becomes (31, 4, 2), cell 31874.
    struct Case { int r, g, b, cell; };
    const Case cases[] = {
        {0, 0, 0, 0}, {7, 7, 7, 0}, {255, 255, 255, 32767}, {248, 248, 248, 32767},
        {8, 0, 0, 1024}, {0, 8, 0, 32}, {0, 0, 8, 1}, {0xF8, 0x20, 0x10, 31 * 1024 + 4 * 32 + 2},
        {255, 7, 7, 31 * 1024}, {248, 0, 0, 31 * 1024},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CellOfColor(c.r, c.g, c.b), c.cell) << mt::Rgb{c.r, c.g, c.b};
    EXPECT_EQ(CellIndex(31, 4, 2), 31 * 1024 + 4 * 32 + 2);
    // Three different components show a swapped order: 1024 + 7 * 32 + 23 = 1271.
    EXPECT_EQ(CellIndex(1, 7, 23), 1271);
}

// Counts as added to a cell: untouched first, then each further addition.
TEST_F(Histogram, AddSaturatesAndCreatesNodes)
{
    struct Case { const char *name; std::vector<int32_t> adds; int32_t count; };
    const Case cases[] = {
        {"zeroOnUntouched", {0}, 0},
        {"one", {1}, 1},
        {"65535", {65535}, 65535},
        {"65536", {65536}, 65535},
        {"100000", {100000}, 65535},
        {"allBitsSet", {-1}, 65535},       // the count is unsigned
        {"highBitsOnly", {0x10000}, 65535},
        {"zeroOnTouched", {10, 0}, 10},
        {"sum", {30000, 30000}, 60000},
        {"sumOver", {40000, 30000}, 65535},
        {"exactSum", {65534, 1}, 65535},
        {"afterSaturation", {65535, 1}, 65535},
        {"afterSaturationBig", {70000, 0x7FFFFFFF}, 65535},
    };
    // Each case has its own red value, so its first addition meets an untouched cell.
    int16_t r5 = 1;
    for (const Case &c : cases) {
        for (int32_t count : c.adds)
            ASSERT_TRUE(HistAdd(r5, 2, 3, count, work));
        // Adding 0 to an untouched cell still has to create the node.
        ColorNode *node = Node(r5, 2, 3);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->count, c.count) << c.name;
        EXPECT_EQ(node->index, -1) << c.name;
        ++r5;
    }
}

TEST_F(Histogram, SeventyThousandPixelsSaturate)
{
    // A 16-bit count that wrapped would end at 70000 - 65536 = 4464.
    for (int i = 0; i < 70000; ++i)
        HistAdd(4, 5, 6, 1, work);
    EXPECT_EQ(Node(4, 5, 6)->count, 65535);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 2);  // the record and one node
}

TEST_F(Histogram, SetStoresSaturatedCount)
{
    // A before of -1 leaves the cell without a node until HistSet creates it; otherwise the set
    // value replaces the old count, so 500 then 3 gives 3.
    struct Case { const char *name; int32_t before; int32_t set; int32_t count; };
    const Case cases[] = {
        {"zeroOnCounted", 12, 0, 0},
        {"100000", 12, 100000, 65535},
        {"65536", -1, 65536, 65535},
        {"onUntouched", -1, 7, 7},
        {"zeroOnUntouched", -1, 0, 0},
        {"lower", 500, 3, 3},
    };
    int16_t g5 = 0;
    for (const Case &c : cases) {
        if (c.before >= 0)
            HistAdd(9, g5, 9, c.before, work);
        ASSERT_TRUE(HistSet(9, g5, 9, c.set, work));
        ColorNode *node = Node(9, g5, 9);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->count, c.count) << c.name;
        EXPECT_EQ(node->index, -1) << c.name;
        ++g5;
    }
}

TEST_F(Histogram, IndexIsNeverChanged)
{
    HistAdd(3, 3, 3, 5, work);
    ColorNode *node = Node(3, 3, 3);
    // Any value other than the -1 of a new node would do; it shows whether later counting resets
    // the index.
    node->index = 17;
    HistAdd(3, 3, 3, 0, work);
    HistAdd(3, 3, 3, 100000, work);
    EXPECT_EQ(node->index, 17);
    HistSet(3, 3, 3, 0, work);
    EXPECT_EQ(node->index, 17);
    EXPECT_EQ(node->count, 0);
    // The node stays in its cell.
    EXPECT_EQ(Node(3, 3, 3), node);
}

TEST_F(Histogram, LookupCreatesEmptyNodeOnce)
{
    ColorNode *node = HistNodeOf(CellOfColor(200, 100, 50), work);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 0);
    EXPECT_EQ(node->index, -1);
    // Both colours reduce to (25, 12, 6), so the second lookup must return the first node and
    // allocate nothing.
    EXPECT_EQ(HistNodeOf(CellOfColor(207, 103, 55), work), node);
    EXPECT_EQ(Node(25, 12, 6), node);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 2);
}

TEST(HistogramFailure, FailedNodeLeavesTableUnchanged)
{
    TestHooksReset(0);
    QuantWork *work = AllocQuantWork();
    ASSERT_NE(work, nullptr);
    // Each reset makes the next allocation attempt fail (and restarts the
    // counters, so the record and its table are outside them from here).
    TestHooksReset(1);
    EXPECT_FALSE(HistAdd(1, 1, 1, 5, work));
    TestHooksReset(1);
    EXPECT_FALSE(HistSet(2, 2, 2, 5, work));
    TestHooksReset(1);
    EXPECT_EQ(HistNodeOf(mt::Cell(3, 3, 3), work), nullptr);
    TestHooksReset(0);
    for (int cell = 0; cell < 32768; ++cell)
        ASSERT_EQ(work->histogram[cell], nullptr) << cell;
    // An existing node needs no allocation.
    ASSERT_TRUE(HistAdd(4, 4, 4, 2, work));
    // The failure is armed again, so success together with TestHooksFailed() being false proves
    // that no allocation was attempted.
    TestHooksReset(1);
    EXPECT_TRUE(HistAdd(4, 4, 4, 3, work));
    EXPECT_TRUE(HistSet(4, 4, 4, 9, work));
    EXPECT_EQ(work->histogram[mt::Cell(4, 4, 4)]->count, 9);
    EXPECT_FALSE(TestHooksFailed());
    // Disarms the failure and restarts the counters once more, so the blocks released below take
    // them under zero.
    TestHooksReset(0);
    FreeQuantWork(work);
    // The record, its table and the one node.
    EXPECT_EQ(TestHooksLiveHeapBlocks(), -2);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), -1);
}

TEST_F(Histogram, ReleaseFreesEveryNodeAndClearsEntries)
{
    const int cells[] = {0, 1, 1024, 5000, 32767};
    // The cell number is split back into its components: 5000 gives (4, 28, 8).
    for (int cell : cells)
        HistAdd(int16_t(cell >> 10), int16_t(cell >> 5 & 31), int16_t(cell & 31), 3, work);
    // A node that was only looked up has the count 0 and must be released like the counted ones.
    HistNodeOf(777, work);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 1 + 6);
    // The entries must become null as well, because the teardown releases the same record again.
    FreeWorkNodes(work);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 1);
    for (int cell = 0; cell < 32768; ++cell)
        ASSERT_EQ(work->histogram[cell], nullptr) << cell;
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 1);
}

TEST(WorkRecordRelease, NullTableFreesOnlyTheRecord)
{
    TestHooksReset(0);
    QuantWork *work = AllocQuantWork();
    ASSERT_NE(work, nullptr);
    // GlobalHandle finds the handle from the pointer, so the field is cleared only after both
    // calls. The table holds no nodes yet, so none are lost with it.
    GlobalUnlock(GlobalHandle(work->histogram));
    GlobalFree(GlobalHandle(work->histogram));
    work->histogram = nullptr;
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    FreeQuantWork(work);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
}

}  // namespace
