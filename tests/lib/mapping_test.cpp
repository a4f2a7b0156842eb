// The nearest-colour search with its per-cell cache, and _DITHER on records
// laid out by the host: ordered dither offsets, clamping, texts, the cache
// across calls, running out of memory.
#include <gtest/gtest.h>

#include "histogram/histogram.h"
#include "mapping/nearest.h"
#include "testing/test_hooks.h"
#include "support.h"
#include "work.h"

namespace {

using mt::Rgb;

// Entry i is grey i, so an index found in this palette can be read directly as the grey value that
// was searched for.
mt::Palette GreyPalette()
{
    mt::Palette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {i, i, i};
    return p;
}

// Tests may replace the record halfway to start with an empty cache; the teardown frees whichever
// one is current.
class Nearest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHooksReset(0);
        work = AllocQuantWork();
        ASSERT_NE(work, nullptr);
    }
    void TearDown() override { FreeQuantWork(work); }
    int Look(int r, int g, int b) { return NearestIndex(int16_t(r), int16_t(g), int16_t(b), work); }
    QuantWork *work = nullptr;
};

// The two colours share cell 0 but have different nearest entries. Whichever is looked up first
// fixes the index for both, so the result depends on the order of the calls.
TEST_F(Nearest, FirstColourOfACellDecides)
{
    mt::Palette p;
    p.fill({255, 255, 255});
    p[0] = {0, 0, 0};
    p[1] = {8, 8, 8};
    mt::SetPalette(*work, p);
    EXPECT_EQ(Look(7, 7, 7), 1);  // 3 against 147
    EXPECT_EQ(Look(0, 0, 0), 1);  // cell 0 is decided
    const ColorNode *node = work->histogram[0];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->index, 1);
    // A lookup creates the node but counts no pixel.
    EXPECT_EQ(node->count, 0);

    // The decision is kept in the record's node, so the opposite order needs a new record.
    FreeQuantWork(work);
    work = AllocQuantWork();
    mt::SetPalette(*work, p);
    EXPECT_EQ(Look(0, 0, 0), 0);
    EXPECT_EQ(Look(7, 7, 7), 0);
}

TEST_F(Nearest, SearchCases)
{
    // The palette is fill everywhere except at the listed entries, so an index outside the list
    // can only be the lowest entry holding fill.
    struct Case {
        const char *name;
        std::vector<std::pair<int, Rgb>> entries;  // over a palette of fill
        Rgb fill;
        Rgb colour;
        int index;
    };
    // Ties have equal squared distances: in tieGoesToLowest entries 5 and 9 are both 1 away, and
    // the lower index wins. In distanceNotCell both entries lie in the cell of the colour, and the
    // exact match beats the distance 49. In whiteAgainstBlack the distance is 3 * 255 * 255 =
    // 195075, more than 16 bits hold.
    const Case cases[] = {
        {"allEqual", {}, {77, 66, 55}, {200, 10, 99}, 0},
        {"whiteAgainstBlack", {}, {0, 0, 0}, {255, 255, 255}, 0},
        {"tieGoesToLowest", {{5, {101, 100, 100}}, {9, {100, 99, 100}}}, {0, 0, 0}, {100, 100, 100}, 5},
        {"tieNotToLater", {{9, {100, 99, 100}}, {200, {100, 100, 101}}}, {0, 0, 0}, {100, 100, 100}, 9},
        {"exactLast", {{255, {17, 18, 19}}}, {16, 16, 16}, {17, 18, 19}, 255},
        {"duplicateLater", {{3, {50, 60, 70}}, {250, {50, 60, 70}}}, {0, 0, 0}, {52, 61, 70}, 3},
        {"distanceNotCell", {{1, {15, 0, 0}}, {2, {8, 0, 0}}}, {255, 255, 255}, {15, 0, 0}, 1},
        {"fullRange", {{4, {0, 255, 0}}}, {128, 128, 128}, {0, 255, 0}, 4},
    };
    for (const Case &c : cases) {
        // A fresh record per case, or a cell decided by an earlier case could answer for this
        // palette.
        FreeQuantWork(work);
        work = AllocQuantWork();
        mt::Palette p;
        p.fill(c.fill);
        for (const auto &e : c.entries)
            p[e.first] = e.second;
        mt::SetPalette(*work, p);
        // The first lookup in a cell has to agree with the direct search below.
        EXPECT_EQ(Look(c.colour.r, c.colour.g, c.colour.b), c.index) << c.name;
        EXPECT_EQ(SearchPalette(int16_t(c.colour.r), int16_t(c.colour.g), int16_t(c.colour.b), work),
                  c.index)
            << c.name;
    }
}

TEST_F(Nearest, CachedCellIsNotSearchedAgain)
{
    mt::SetPalette(*work, GreyPalette());
    // The node exists before the lookup with the index -1, so the search must fill it in and leave
    // its count of 40 alone.
    HistAdd(31, 0, 0, 40, work);
    EXPECT_EQ(Look(255, 7, 7), 90);  // (255 + 7 + 7) / 3 rounded to the nearest grey
    // (248,0,0) shares the cell, and the palette change is not seen.
    mt::Palette other;
    // Every entry now matches (248,0,0) exactly, so a new search would return 0 instead of 90.
    other.fill({248, 0, 0});
    mt::SetPalette(*work, other);
    EXPECT_EQ(Look(248, 0, 0), 90);
    const ColorNode *node = work->histogram[mt::Cell(31, 0, 0)];
    EXPECT_EQ(node->index, 90);
    EXPECT_EQ(node->count, 40);
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 2);
}

// Width and height are read from offsets 4 and 8 of the input's header to work out how many output
// bytes to take. The null check is an EXPECT because gtest's ASSERT macros need a function
// returning void.
std::vector<uint8_t> RunDither(const std::vector<uint8_t> &dib, int dither, QuantWork *work)
{
    void *out = _DITHER(dib.data(), int16_t(dither), work);
    EXPECT_NE(out, nullptr);
    return mt::TakeDib(out, mt::OutputBytes(int32_t(mt::Get32(&dib[4])), int32_t(mt::Get32(&dib[8]))));
}

TEST(Dither, OrderedOffsetsOnAWidthFourRow)
{
    // Grey pixels against a grey palette: each index is the dithered value.
    // x = 3 - column; offsets 2 * matrix[x % 4][y % 4].
    const mt::Image image = mt::MakeImage(4, 2, {{100, 100, 100}, {140, 140, 140}, {180, 180, 180}, {220, 220, 220},
                                                 {100, 100, 100}, {140, 140, 140}, {180, 180, 180}, {220, 220, 220}});
    auto host = mt::NewHostRecord();
    mt::SetPalette(*host->work, GreyPalette());
    const std::vector<uint8_t> out = RunDither(mt::MakeDib24(image), DITHER_ORDERED, host->work);
    // Row 0: +16, -8, +10, -14. Row 1: 0, +8, -6, +2.
    EXPECT_EQ(out, mt::ExpectedDib8(4, 2, GreyPalette(), {116, 132, 190, 206, 100, 148, 174, 222}));
    // The eight dithered values fall in eight cells. The undithered greys would fill only four, so
    // the search uses the colour after the offset.
    EXPECT_EQ(host->NodeCount(), 8);
}

TEST(Dither, OrderedClampsEachComponent)
{
    auto host = mt::NewHostRecord();
    mt::SetPalette(*host->work, GreyPalette());
    // Row 0 of width 4: the first pixel gets +16, the last -14.
    const mt::Image grey = mt::MakeImage(4, 1, {{250, 250, 250}, {60, 60, 60}, {90, 90, 90}, {5, 5, 5}});
    // 250 + 16 is cut to 255 and 5 - 14 to 0; the middle pixels become 60 - 8 = 52 and 90 + 10 =
    // 100.
    EXPECT_EQ(RunDither(mt::MakeDib24(grey), DITHER_ORDERED, host->work),
              mt::ExpectedDib8(4, 1, GreyPalette(), {255, 52, 100, 0}));
    // Mixed components, clamped one by one: (255,21,144) is nearest to grey
    // 140, (0,236,114) to grey 117 (unclamped they would give 144 and 114).
    auto host2 = mt::NewHostRecord();
    mt::SetPalette(*host2->work, GreyPalette());
    // The nearest grey is the mean of the components: (255 + 21 + 144) / 3 = 140, and (0 + 236 +
    // 114) / 3 rounds to 117.
    const mt::Image mixed = mt::MakeImage(4, 1, {{250, 5, 128}, {60, 60, 60}, {90, 90, 90}, {5, 250, 128}});
    EXPECT_EQ(RunDither(mt::MakeDib24(mixed), DITHER_ORDERED, host2->work),
              mt::ExpectedDib8(4, 1, GreyPalette(), {140, 52, 100, 117}));
}

// Each pixel is a grey that the palette holds exactly, so any offset added would change its index.
TEST(Dither, OtherMethodCodesDoNotDither)
{
    const mt::Image image = mt::MakeImage(3, 2, {{1, 1, 1}, {100, 100, 100}, {254, 254, 254},
                                                 {17, 17, 17}, {43, 43, 43}, {200, 200, 200}});
    for (int dither : {0, 3, -1, 255, -32768}) {
        // A new record for each code, so indices cached under the previous code cannot hide a
        // difference.
        auto host = mt::NewHostRecord();
        mt::SetPalette(*host->work, GreyPalette());
        EXPECT_EQ(RunDither(mt::MakeDib24(image), dither, host->work),
                  mt::ExpectedDib8(3, 2, GreyPalette(), {1, 100, 254, 17, 43, 200}))
            << dither;
    }
}

TEST(Dither, TextsOfOneCall)
{
    // A text comes before each row with the share done so far, rounded down, and a last one
    // reports 100%. Three rows give 0, 33, 66, 100; no rows give only the last; a width of 0 still
    // reports its rows.
    struct Case { int32_t width, height; std::vector<std::string> texts; };
    const Case cases[] = {
        {5, 0, {"Building new Image, 100%"}},
        {0, 3, {"Building new Image, 0%", "Building new Image, 33%", "Building new Image, 66%",
                "Building new Image, 100%"}},
        {2, 4, {"Building new Image, 0%", "Building new Image, 25%", "Building new Image, 50%",
                "Building new Image, 75%", "Building new Image, 100%"}},
        {1, -2, {"Building new Image, 0%", "Building new Image, 50%", "Building new Image, 100%"}},
    };
    for (const Case &c : cases) {
        // A negative height counts rows by its magnitude, so -2 needs two rows of pixels.
        const int32_t rows = c.height < 0 ? -c.height : c.height;
        const mt::Image image = mt::MakeImage(c.width, c.height, std::vector<Rgb>(size_t(c.width * rows), {9, 9, 9}));
        auto host = mt::NewHostRecord();
        mt::SetPalette(*host->work, GreyPalette());
        host->work->progress = mt::RecordText;
        // The recorded texts are shared between runs and have to be emptied before each call.
        mt::ClearTexts();
        const std::vector<uint8_t> out = RunDither(mt::MakeDib24(image), 1, host->work);
        EXPECT_EQ(mt::Texts(), c.texts) << c.width << "x" << c.height;
        EXPECT_EQ(out.size(), mt::OutputBytes(c.width, c.height));
    }
}

TEST(Dither, SecondCallOnOneRecordKeepsTheCache)
{
    auto host = mt::NewHostRecord();
    host->SetCount(12, 12, 12, 5);  // a node from the host's histogram
    mt::SetPalette(*host->work, GreyPalette());
    // Both pixels fall in cell (12,12,12), which already has a node, so the call adds none and the
    // count of 5 stays.
    const mt::Image first = mt::MakeImage(2, 1, {{100, 100, 100}, {101, 97, 102}});
    EXPECT_EQ(RunDither(mt::MakeDib24(first), DITHER_NONE, host->work),
              mt::ExpectedDib8(2, 1, GreyPalette(), {100, 100}));
    EXPECT_EQ(host->Node(mt::Cell(12, 12, 12))->index, 100);
    EXPECT_EQ(host->Node(mt::Cell(12, 12, 12))->count, 5);
    EXPECT_EQ(host->NodeCount(), 1);

    // Reversed palette: the cached cell keeps 100, a new cell is searched in
    // the new palette, and the colour table shows the new palette.
    mt::Palette reversed;
    // Grey v now stands at 255 - v: a new search for 40 gives 215, and one for 100 would give 155.
    for (int i = 0; i < 256; ++i)
        reversed[i] = {255 - i, 255 - i, 255 - i};
    mt::SetPalette(*host->work, reversed);
    // 103 and 100 share the cached cell and keep 100; only 40 needs a new node.
    const mt::Image second = mt::MakeImage(3, 1, {{103, 103, 103}, {40, 40, 40}, {100, 100, 100}});
    EXPECT_EQ(RunDither(mt::MakeDib24(second), DITHER_NONE, host->work),
              mt::ExpectedDib8(3, 1, reversed, {100, 215, 100}));
    EXPECT_EQ(host->NodeCount(), 2);
    const ColorNode *added = host->Node(mt::Cell(5, 5, 5));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->count, 0);
    EXPECT_EQ(added->index, 215);
}

TEST(Dither, OutputAndNodesWhenMemoryRunsOut)
{
    // (10,10,10) and (10,12,14) share cell (1,1,1), so the six pixels need five nodes.
    const mt::Image image = mt::MakeImage(3, 2, {{10, 10, 10}, {100, 0, 0}, {0, 200, 0},
                                                 {10, 12, 14}, {250, 250, 250}, {0, 0, 90}});
    const std::vector<uint8_t> dib = mt::MakeDib24(image);
    mt::Palette palette = mt::CornerPalette({128, 128, 128});
    const std::vector<uint8_t> expected =
        mt::ExpectedDib8(3, 2, palette, mt::ReferenceMap(image, palette, DITHER_NONE));
    // Each round makes a later allocation fail, until a call finishes without reaching the failing
    // one. That visits every allocation point without knowing their number.
    for (long failAt = 1;; ++failAt) {
        auto host = mt::NewHostRecord();
        mt::SetPalette(*host->work, palette);
        host->work->progress = mt::RecordText;
        mt::ClearTexts();
        // Armed after the setup, so the count covers only what the call itself allocates.
        TestHooksReset(failAt);
        void *out = _DITHER(dib.data(), DITHER_NONE, host->work);
        if (!TestHooksFailed()) {
            EXPECT_EQ(mt::TakeDib(out, expected.size()), expected);
            EXPECT_GT(failAt, 5);  // the output and one node per cell at least
            break;
        }
        EXPECT_EQ(out, nullptr) << failAt;
        mt::FreeDib(out);
        // A call that fails partway must release its own output block before returning null.
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0) << failAt;
        // If the very first allocation fails, the call has to end before reporting any progress.
        if (failAt == 1) {
            EXPECT_TRUE(mt::Texts().empty());
        }
        // The nodes made so far stay in the host's table, which frees them.
        ASSERT_LT(failAt, 100);
    }
}

}  // namespace
