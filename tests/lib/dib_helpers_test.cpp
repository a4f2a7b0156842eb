// The static inline helpers of <morvelta_dib.h>: the DIB they build from RGB
// rows, byte for byte, the sizes they refuse, and the size, tables and
// release of a result.
#include <morvelta_dib.h>

#include "image.h"
#include "testing/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct DibDeleter {
    void operator()(void *p) const { std::free(p); }
};

TEST(DibHelpers, DibFromRgbIsTheBottomUpDibThePackagesBuild)
{
    // 3 x 2 pixels, rows 10 bytes apart (one byte beyond the pixels), top
    // row first: the DIB holds the bottom row first, B, G, R, each row
    // padded with zeros to 12 bytes.
    const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 99,
                                 11, 12, 13, 14, 15, 16, 17, 18, 19, 99};
    std::unique_ptr<void, DibDeleter> dib(MorveltaDibFromRgb(rgb, 3, 2, 10));
    ASSERT_NE(dib, nullptr);
    const std::vector<uint8_t> expected = {
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 24, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0,
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
    const auto *bytes = static_cast<const uint8_t *>(dib.get());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);
}

TEST(DibHelpers, DibFromRgbRefusesWhatTheLibraryCannotTake)
{
    const unsigned char rgb[12] = {};
    struct Case {
        const unsigned char *rgb;
        int32_t width, height;
        size_t rowBytes;
    };
    const Case cases[] = {
        {nullptr, 1, 1, 3},
        {rgb, 0, 1, 3},
        {rgb, 1, 0, 3},
        {rgb, -1, 1, 3},
        {rgb, 1, -1, 3},
        {rgb, 2, 1, 5},             // rows shorter than the pixels
        {rgb, 30000, 30000, 90000}, // a DIB of 2.7 GB
        {rgb, 0x7FFFFFFF, 1, SIZE_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MorveltaDibFromRgb(c.rgb, c.width, c.height, c.rowBytes), nullptr)
            << c.width << " x " << c.height << ", rows " << c.rowBytes << " bytes apart";
}

TEST(DibHelpers, ResultSizeTablesAndRelease)
{
    // Widths that pad the 8-bit rows or not, bottom-up and top-down.
    struct Case {
        int32_t width, height;
        size_t size;
    };
    for (const Case c : {Case{1, 1, 1068}, Case{4, 3, 1076}, Case{5, 3, 1088}, Case{5, -3, 1088},
                         Case{13, 6, 1160}}) {
        const mt::Image image = mt::NoiseImage(c.width, c.height, 7);
        const std::vector<uint8_t> dib = mt::MakeDib24(image);
        void *out = QUANTIZEDIB(dib.data(), PAL_MEDIANCUT, DITHER_NONE, nullptr);
        ASSERT_NE(out, nullptr);
        const auto *bytes = static_cast<const uint8_t *>(out);
        EXPECT_EQ(MorveltaResultSize(out), c.size) << c.width << " x " << c.height;
        EXPECT_EQ(MorveltaResultStride(out), size_t(c.width + 3) / 4 * 4);
        EXPECT_EQ(MorveltaResultColors(out), bytes + 40);
        EXPECT_EQ(MorveltaResultRows(out), bytes + 1064);
        // Every pixel's entry is close to its colour: the tables are where
        // the helpers say (B, G, R, 0 entries; rows in the input's order).
        const int32_t rows = c.height < 0 ? -c.height : c.height;
        for (int32_t y = 0; y < rows; y++)
            for (int32_t x = 0; x < c.width; x++) {
                const mt::Rgb pixel = image.pixels[size_t(y) * size_t(c.width) + size_t(x)];
                const uint8_t *entry = MorveltaResultColors(out) + 4 * MorveltaResultRows(out)[size_t(y) * MorveltaResultStride(out) + size_t(x)];
                EXPECT_LE(std::abs(entry[2] - pixel.r) + std::abs(entry[1] - pixel.g) + std::abs(entry[0] - pixel.b), 24 * 3)
                    << "pixel " << x << ", " << y;
                EXPECT_EQ(entry[3], 0);
            }
        MorveltaFreeResult(out);
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    }
    MorveltaFreeResult(nullptr);
}

}  // namespace
