// QUANTIZEDIB as a whole: the progress texts of complete calls, refused
// inputs, and running out of memory at every allocation.
#include <gtest/gtest.h>

#include <climits>

#include "platform/test_hooks.h"
#include "support.h"

namespace {

using mt::Concat;
using Texts = std::vector<std::string>;

std::vector<uint8_t> GreyDib(int32_t width, int32_t height)
{
    const int32_t rows = height < 0 ? -height : height;
    std::vector<mt::Rgb> pixels;
    for (int32_t i = 0; i < width * rows; ++i)
        pixels.push_back({40 + 9 * i % 200, 60, 90 + 5 * i % 150});
    return mt::MakeDib24(mt::MakeImage(width, height, pixels));
}

Texts Finding(std::initializer_list<int> percents)
{
    Texts t;
    for (int p : percents)
        t.push_back("Finding all colors, " + std::to_string(p) + "%");
    return t;
}

Texts Image(std::initializer_list<int> percents)
{
    Texts t;
    for (int p : percents)
        t.push_back("Building new Image, " + std::to_string(p) + "%");
    t.push_back("Building new Image, 100%");
    return t;
}

const Texts kPalette = {"Building new palette..."};

struct TextCase {
    const char *name;
    int paletteMethod;
    int32_t width, height;
    Texts texts;
};

TEST(QuantizeTexts, WholeCalls)
{
    const Texts split = mt::SplittingTexts();
    ASSERT_EQ(split.size(), 247u);
    EXPECT_EQ(split.front(), "splitting box 9");
    EXPECT_EQ(split.back(), "splitting box 255");
    const TextCase cases[] = {
        {"height1", 0, 2, 1, Concat({Finding({0}), kPalette, split, Image({0})})},
        {"height3", 0, 2, 3, Concat({Finding({0, 33, 66}), kPalette, split, Image({0, 33, 66})})},
        {"height4", 0, 1, 4,
         Concat({Finding({0, 25, 50, 75}), kPalette, split, Image({0, 25, 50, 75})})},
        {"width0", 0, 0, 3, Concat({Finding({0, 33, 66}), kPalette, split, Image({0, 33, 66})})},
        {"height0", 0, 5, 0, Concat({kPalette, split, Image({})})},
        {"width0height0", 0, 0, 0, Concat({kPalette, split, Image({})})},
        {"topDown3", 0, 2, -3, Concat({Finding({0, 33, 66}), kPalette, split, Image({0, 33, 66})})},
        {"method3", 3, 2, 3, Concat({Finding({0, 33, 66}), kPalette, split, Image({0, 33, 66})})},
        {"methodMinus1", -1, 2, 3,
         Concat({Finding({0, 33, 66}), kPalette, split, Image({0, 33, 66})})},
        {"popularity", 1, 2, 3, Concat({Finding({0, 33, 66}), kPalette, Image({0, 33, 66})})},
        {"popularityHeight0", 1, 2, 0, Concat({kPalette, Image({})})},
        {"default", 2, 2, 3, Concat({kPalette, Image({0, 33, 66})})},
        {"defaultWidth0", 2, 0, 4, Concat({kPalette, Image({0, 25, 50, 75})})},
    };
    for (const TextCase &c : cases) {
        for (int dither : {0, 1, 2}) {
            const std::vector<uint8_t> out =
                mt::RunQuantize(GreyDib(c.width, c.height), c.paletteMethod, dither, true);
            EXPECT_FALSE(out.empty()) << c.name;
            EXPECT_EQ(mt::Texts(), c.texts) << c.name << " dither " << dither;
        }
    }
}

TEST(QuantizeTexts, HundredRowsInDoublePrecision)
{
    // (row / 100) * 100.0 truncated: rows 29, 57 and 58 fall just short.
    Texts finding, image;
    for (int row = 0; row < 100; ++row) {
        const int percent = (row == 29 || row == 57 || row == 58) ? row - 1 : row;
        finding.push_back("Finding all colors, " + std::to_string(percent) + "%");
        image.push_back("Building new Image, " + std::to_string(percent) + "%");
    }
    image.push_back("Building new Image, 100%");
    for (int method : {0, 1, 2}) {
        mt::RunQuantize(GreyDib(3, 100), method, 0, true);
        const Texts expected = method == 2 ? Concat({kPalette, image})
                               : method == 1 ? Concat({finding, kPalette, image})
                                             : Concat({finding, kPalette, mt::SplittingTexts(), image});
        EXPECT_EQ(mt::Texts(), expected) << method;
    }
    EXPECT_EQ(finding[29], "Finding all colors, 28%");
}

TEST(QuantizeTexts, NoCallbackNoTexts)
{
    for (int method : {0, 1, 2}) {
        const std::vector<uint8_t> dib = GreyDib(3, 4);
        const std::vector<uint8_t> with = mt::RunQuantize(dib, method, 1, true);
        EXPECT_FALSE(mt::Texts().empty());
        const std::vector<uint8_t> without = mt::RunQuantize(dib, method, 1, false);
        EXPECT_TRUE(mt::Texts().empty());
        EXPECT_EQ(with, without) << method;
    }
}

// A call made from inside another call's callback is independent of it.
std::vector<uint8_t> g_nestedDib;
std::vector<uint8_t> g_nestedOut;
int g_nestedCalls = 0;

void MORVELTA_CALL CallAgainFromInside(const char *text)
{
    mt::RecordText(text);
    if (std::string(text) != "splitting box 100")
        return;
    ++g_nestedCalls;
    void *out = QUANTIZEDIB(g_nestedDib.data(), PAL_POPULARITY, DITHER_JITTER, nullptr);
    g_nestedOut = mt::TakeDib(out, mt::OutputBytes(3, 4));
}

TEST(QuantizeTexts, CallFromInsideACallback)
{
    const std::vector<uint8_t> outer = GreyDib(5, 3);
    g_nestedDib = GreyDib(3, 4);
    const std::vector<uint8_t> outerAlone = mt::RunQuantize(outer, PAL_MEDIANCUT, DITHER_ORDERED, false);
    const std::vector<uint8_t> nestedAlone = mt::RunQuantize(g_nestedDib, PAL_POPULARITY, DITHER_JITTER, false);
    mt::ClearTexts();
    TestHooksReset(0);
    void *out = QUANTIZEDIB(outer.data(), PAL_MEDIANCUT, DITHER_ORDERED, CallAgainFromInside);
    EXPECT_EQ(mt::TakeDib(out, outerAlone.size()), outerAlone);
    EXPECT_EQ(g_nestedCalls, 1);
    EXPECT_EQ(g_nestedOut, nestedAlone);
    EXPECT_EQ(mt::Texts(), Concat({Finding({0, 33, 66}), kPalette, mt::SplittingTexts(), Image({0, 33, 66})}));
    EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
    EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
}

struct RefusedCase {
    const char *name;
    uint32_t biSize;
    int32_t width, height;
    uint16_t bitCount;
};

// Refused before anything is allocated and before any text.
TEST(QuantizeRefuses, BadHeaders)
{
    const RefusedCase cases[] = {
        {"bits8", 40, 2, 2, 8},
        {"bits16", 40, 2, 2, 16},
        {"bits32", 40, 2, 2, 32},
        {"bits0", 40, 2, 2, 0},
        {"coreHeader", 12, 2, 2, 24},
        {"size39", 39, 2, 2, 24},
        {"size0", 0, 2, 2, 24},
        {"negativeWidth", 40, -1, 2, 24},
        {"negativeWidthHeight0", 40, -1, 0, 24},
        {"minWidth", 40, INT32_MIN, 1, 24},
        // width * 24 + 31 just past 2^31 - 1.
        {"stride24TooWide", 40, 89478485, 0, 24},
        // 2^30 rows of 4 bytes: 2^32 bytes of output pixels.
        {"outputTooTall", 40, 4, 1073741824, 24},
        {"outputTooTallTopDown", 40, 4, -1073741824, 24},
        {"minHeight", 40, 1, INT32_MIN, 24},
        {"wideAndTall", 40, 89478484, 49, 24},
    };
    for (const RefusedCase &c : cases) {
        std::vector<uint8_t> dib(64, 0);
        mt::Put32(&dib[0], c.biSize);
        mt::Put32(&dib[4], uint32_t(c.width));
        mt::Put32(&dib[8], uint32_t(c.height));
        mt::Put16(&dib[12], 1);
        mt::Put16(&dib[14], c.bitCount);
        for (int method : {0, 1, 2, 3}) {
            mt::ClearTexts();
            TestHooksReset(0);
            EXPECT_EQ(QUANTIZEDIB(dib.data(), int16_t(method), 0, mt::RecordText), nullptr) << c.name;
            EXPECT_EQ(TestHooksAttempts(), 0) << c.name;
            EXPECT_TRUE(mt::Texts().empty()) << c.name;
        }
        auto host = mt::NewHostRecord();
        host->work.progress = mt::RecordText;
        for (int dither : {0, 1, 2}) {
            mt::ClearTexts();
            TestHooksReset(0);
            EXPECT_EQ(_DITHER(dib.data(), int16_t(dither), &host->work), nullptr) << c.name;
            EXPECT_EQ(TestHooksAttempts(), 0) << c.name;
            EXPECT_TRUE(mt::Texts().empty()) << c.name;
        }
        EXPECT_EQ(host->NodeCount(), 0);
    }
    mt::ClearTexts();
    TestHooksReset(0);
    EXPECT_EQ(QUANTIZEDIB(nullptr, 0, 0, mt::RecordText), nullptr);
    auto host = mt::NewHostRecord();
    host->work.progress = mt::RecordText;
    EXPECT_EQ(_DITHER(nullptr, 0, &host->work), nullptr);
    EXPECT_EQ(TestHooksAttempts(), 0);
    EXPECT_TRUE(mt::Texts().empty());
}

TEST(QuantizeRefuses, WidestAcceptedRowHasNoRows)
{
    // width * 24 + 31 is exactly 2^31 - 1: accepted; with no rows nothing
    // is read past the header.
    std::vector<uint8_t> dib(40, 0);
    mt::Put32(&dib[0], 40);
    mt::Put32(&dib[4], 89478484);
    mt::Put16(&dib[12], 1);
    mt::Put16(&dib[14], 24);
    const std::vector<uint8_t> out = mt::RunQuantize(dib, 2, 0, true);
    ASSERT_EQ(out.size(), 1064u);
    EXPECT_EQ(mt::Get32(&out[4]), 89478484u);
    EXPECT_EQ(mt::Get32(&out[8]), 0u);
    EXPECT_EQ(mt::Get32(&out[20]), 0u);
    EXPECT_EQ(mt::Texts(), Concat({kPalette, Image({})}));
}

// Every allocation of a call made to fail in turn: null, nothing left over,
// and no text at all when the record itself could not be had.
TEST(QuantizeMemory, EveryAllocationFailing)
{
    const std::vector<uint8_t> dib = mt::MakeDib24(mt::MakeImage(
        3, 2, {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {255, 255, 255}, {12, 22, 33}, {99, 99, 99}}));
    for (int method : {0, 1, 2}) {
        for (int dither : {0, 1, 2}) {
            const std::vector<uint8_t> expected = mt::RunQuantize(dib, method, dither, false);
            ASSERT_FALSE(expected.empty());
            long failAt = 1;
            for (;; ++failAt) {
                mt::ClearTexts();
                TestHooksReset(failAt);
                void *out = QUANTIZEDIB(dib.data(), int16_t(method), int16_t(dither), mt::RecordText);
                if (!TestHooksFailed()) {
                    EXPECT_EQ(mt::TakeDib(out, expected.size()), expected);
                    break;
                }
                EXPECT_EQ(out, nullptr) << method << "/" << dither << " at " << failAt;
                mt::FreeDib(out);
                EXPECT_EQ(TestHooksLiveHeapBlocks(), 0) << failAt;
                EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0) << failAt;
                if (failAt == 1) {
                    EXPECT_TRUE(mt::Texts().empty());
                }
            }
            // The record, its table, the output, and at least one node.
            EXPECT_GT(failAt, 4) << method << "/" << dither;
        }
    }
}

}  // namespace
