// QUANTIZEDIB as a whole: the progress texts of complete calls and refused
// inputs. Running out of memory at every allocation and calls made from
// inside a callback are tested in tests/robustness.
#include <gtest/gtest.h>

#include <climits>

#include "testing/test_hooks.h"
#include "support.h"

namespace {

using mt::Concat;
using Texts = std::vector<std::string>;

// A 24-bit test image whose pixels vary in red and blue, so the histogram has several cells to
// work on. A negative height is passed on as it stands and only its size counts the pixels.
std::vector<uint8_t> GreyDib(int32_t width, int32_t height)
{
    // The negation holds for any height but INT32_MIN, so callers must not pass that one here.
    const int32_t rows = height < 0 ? -height : height;
    std::vector<mt::Rgb> pixels;
    // Pixel i gets red 40 + (9 * i mod 200) and blue 90 + (5 * i mod 150), so both stay within a
    // byte: pixel 23 has red 40 + 7 = 47. With width 0 or height 0 the list stays empty.
    for (int32_t i = 0; i < width * rows; ++i)
        pixels.push_back({40 + 9 * i % 200, 60, 90 + 5 * i % 150});
    return mt::MakeDib24(mt::MakeImage(width, height, pixels));
}

// One text per row, in row order. The percentage is the rows already done, truncated: three rows
// give 0, 33 and 66, so no row reaches 100.
Texts Finding(std::initializer_list<int> percents)
{
    Texts t;
    for (int p : percents)
        t.push_back("Finding all colors, " + std::to_string(p) + "%");
    return t;
}

// Unlike the first pass, this one ends with a 100% text of its own. An empty list therefore still
// yields one text, which is what an image without rows sends.
Texts Image(std::initializer_list<int> percents)
{
    Texts t;
    for (int p : percents)
        t.push_back("Building new Image, " + std::to_string(p) + "%");
    t.push_back("Building new Image, 100%");
    return t;
}

// A list of one text, so that it can be joined with the other lists by Concat.
const Texts kPalette = {"Building new palette..."};

struct TextCase {
    const char *name;
    int paletteMethod;
    int32_t width, height;
    Texts texts;
};

// The order of the texts depends on the palette method and the row count, and must be the same for
// all three dither values. Methods 3 and -1 are expected to behave like 0; method 1 has no
// splitting texts, and method 2 has neither those nor the first pass over the rows.
TEST(QuantizeTexts, WholeCalls)
{
    const Texts split = mt::SplittingTexts();
    // The corners take boxes 0 to 7 and box 8 starts with the rest, so the splits fill 9 to 255,
    // which is 247 texts. They are sent even when nothing is left to split, as the cases without
    // pixels show.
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
        // The model that the fuzz and robustness tests expect texts from.
        EXPECT_EQ(mt::PlannedTexts(mt::QuantizeTextPlan(c.paletteMethod, c.height < 0 ? -c.height : c.height)),
                  c.texts)
            << c.name;
    }
}

TEST(QuantizeTexts, HundredRowsInDoublePrecision)
{
    // (row / 100) * 100.0 truncated: rows 29, 57 and 58 fall just short.
    Texts finding, image;
    for (int row = 0; row < 100; ++row) {
        // Row 29 gives 28.999999999999996 and so 28%: that text comes twice and 29% never.
        // Computing row * 100 / 100 in integers would give 29 and fail here.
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
        EXPECT_EQ(mt::PlannedTexts(mt::QuantizeTextPlan(method, 100)), expected) << method;
    }
    EXPECT_EQ(finding[29], "Finding all colors, 28%");
}

// The callback may only report: the output bytes must be the same with and without it.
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

TEST(QuantizeTexts, RowsWithoutPixels)
{
    // Width 0: the rows hold no pixels. Without a callback the passes have
    // nothing to do in them; with one, every row still sends its text.
    const int32_t rows = 70000;
    // The walked count covers both passes over the image, so five rows with pixels count 10.
    struct Case { int32_t width, height; bool callback; long walked; };
    const Case cases[] = {
        {0, rows, false, 0},
        {0, -rows, false, 0},
        {0, rows, true, 2L * rows},
        {1, 5, false, 10},  // rows with pixels are walked whatever the callback
    };
    for (const Case &c : cases) {
        // Method 2 is left out because it skips the first pass, and the counts below expect two.
        for (int method : {0, 1}) {
            const std::vector<uint8_t> out = mt::RunQuantize(GreyDib(c.width, c.height), method, 2, c.callback);
            EXPECT_EQ(out.size(), mt::OutputBytes(c.width, c.height));
            EXPECT_EQ(TestHooksRowsWalked(), c.walked) << c.width << "x" << c.height;
            if (!c.callback)
                continue;
            const Texts &texts = mt::Texts();
            long finding = 0, image = 0;
            for (const std::string &t : texts) {
                // rfind with position 0 can match only at the start of the text, so this adds 1
                // for each text with that prefix.
                finding += t.rfind("Finding all colors, ", 0) == 0;
                image += t.rfind("Building new Image, ", 0) == 0;
            }
            EXPECT_EQ(finding, rows) << method;
            EXPECT_EQ(image, rows + 1) << method;
            // Rows texts, the palette text, rows texts and the closing one make 2 * rows + 2, the
            // least that either method sends. Stopping here keeps the indexing below within the
            // list.
            ASSERT_GE(texts.size(), size_t(2 * rows + 2));
            EXPECT_EQ(texts.front(), "Finding all colors, 0%");
            // The last row is 69999 of 70000, or 99.998%, truncated to 99.
            EXPECT_EQ(texts[rows - 1], "Finding all colors, 99%");
            EXPECT_EQ(texts[rows], "Building new palette...");
            EXPECT_EQ(texts[texts.size() - 2], "Building new Image, 99%");
            EXPECT_EQ(texts.back(), "Building new Image, 100%");
        }
    }
}

// The header fields that decide a refusal, written into the image exactly as given.
struct RefusedCase {
    const char *name;
    uint32_t biSize;
    int32_t width, height;
    uint16_t bitCount;
};

// Refused before anything is allocated and before any text.
TEST(QuantizeRefuses, BadHeaders)
{
    // Each row breaks a limit on its own or by its product: 89478485 * 24 + 31 is 2147483671,
    // above 2147483647, and 89478484 * 49 output bytes are 4384445716, above 2^32.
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
        // Only 24 bytes follow the header, far fewer than the large sizes claim, so the refusal
        // has to come from the header fields alone.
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
        // _DITHER can be called directly with a caller's record, so it must refuse the same
        // headers itself and add no nodes to that record.
        auto host = mt::NewHostRecord();
        host->work->progress = mt::RecordText;
        for (int dither : {0, 1, 2}) {
            mt::ClearTexts();
            TestHooksReset(0);
            EXPECT_EQ(_DITHER(dib.data(), int16_t(dither), host->work), nullptr) << c.name;
            EXPECT_EQ(TestHooksAttempts(), 0) << c.name;
            EXPECT_TRUE(mt::Texts().empty()) << c.name;
        }
        EXPECT_EQ(host->NodeCount(), 0);
    }
    mt::ClearTexts();
    // One reset covers both null calls, so the zero attempts checked at the end hold for the two
    // together.
    TestHooksReset(0);
    EXPECT_EQ(QUANTIZEDIB(nullptr, 0, 0, mt::RecordText), nullptr);
    auto host = mt::NewHostRecord();
    host->work->progress = mt::RecordText;
    EXPECT_EQ(_DITHER(nullptr, 0, host->work), nullptr);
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
    // 40 bytes of header and 256 palette entries of 4 bytes, with no pixel bytes after them.
    ASSERT_EQ(out.size(), 1064u);
    EXPECT_EQ(mt::Get32(&out[4]), 89478484u);
    EXPECT_EQ(mt::Get32(&out[8]), 0u);
    // Offset 20 is the image size field: a row of 89478484 bytes times no rows.
    EXPECT_EQ(mt::Get32(&out[20]), 0u);
    EXPECT_EQ(mt::Texts(), Concat({kPalette, Image({})}));
}

}  // namespace
