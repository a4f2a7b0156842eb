// The built-in default palette (_LOADDEFAULTPAL) and mapping to it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>

#include "support.h"

namespace {

using mt::Rgb;

// The loaded table is checked three ways: against the reference palette entry by entry, against
// literal values that do not depend on the reference, and by its count of distinct colours.
TEST(DefaultPalette, TableFollowsItsRule)
{
    const mt::Palette reference = mt::ReferenceDefaultPalette();
    // An entry of -1, -1, -1 is one the reference never filled, so the test stops here before
    // comparing anything with it.
    for (int i = 0; i < 256; ++i)
        ASSERT_NE(reference[i], (Rgb{-1, -1, -1})) << "the rule leaves entry " << i << " open";
    auto host = mt::NewHostRecord();
    _LOADDEFAULTPAL(host->work);
    const mt::Palette p = mt::PaletteOf(*host->work);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(p[i], reference[i]) << "entry " << i;
    const struct { int entry; Rgb colour; } listed[] = {
        {0, {0, 0, 0}}, {1, {191, 0, 0}}, {7, {192, 192, 192}}, {8, {192, 220, 192}},
        {9, {166, 202, 240}}, {15, {0, 128, 128}}, {16, {0, 81, 0}}, {17, {81, 81, 0}},
        {21, {255, 81, 0}}, {22, {0, 133, 0}}, {45, {255, 255, 0}}, {46, {0, 0, 81}},
        {82, {0, 0, 133}}, {118, {0, 0, 177}}, {154, {0, 0, 217}}, {190, {0, 0, 255}},
        {224, {217, 255, 255}}, {225, {196, 196, 196}}, {244, {253, 253, 253}},
        {245, {155, 207, 207}}, {248, {128, 128, 128}}, {255, {255, 255, 255}},
        // The six colours that occur twice.
        {40, {0, 255, 0}}, {250, {0, 255, 0}}, {251, {255, 255, 0}}, {182, {217, 217, 217}},
        {232, {217, 217, 217}}, {252, {0, 0, 255}}, {195, {255, 0, 255}}, {253, {255, 0, 255}},
        {220, {0, 255, 255}}, {254, {0, 255, 255}},
    };
    for (const auto &l : listed)
        EXPECT_EQ(p[l.entry], l.colour) << "entry " << l.entry;
    // Each colour becomes one integer key, eight bits a component. 256 entries less the six second
    // copies leave 250 keys, so an unlisted duplicate or a lost one changes the count.
    std::set<int> distinct;
    for (const Rgb &c : p)
        distinct.insert(c.r << 16 | c.g << 8 | c.b);
    EXPECT_EQ(distinct.size(), 250u);
}

TEST(DefaultPalette, TouchesNothingButThePalette)
{
    auto host = mt::NewHostRecord();
    QuantWork &work = *host->work;
    ColorNode **table = work.histogram;
    std::memset(&work, 0xA5, sizeof work);
    // The fill overwrote this pointer too, so the real table goes back before the record is used.
    // The callback set next would record any progress text the load sent.
    work.histogram = table;
    work.progress = mt::RecordText;
    QuantWork before;
    std::memcpy(&before, &work, sizeof work);
    mt::ClearTexts();
    _LOADDEFAULTPAL(&work);
    EXPECT_TRUE(mt::Texts().empty());
    EXPECT_EQ(host->NodeCount(), 0);
    EXPECT_EQ(mt::PaletteOf(work), mt::ReferenceDefaultPalette());
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&before);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&work);
    // The skipped range runs from the start of red to the end of blue and so takes in green, which
    // relies on the three arrays lying back to back in that order.
    const size_t paletteStart = offsetof(QuantWork, red);
    const size_t paletteEnd = offsetof(QuantWork, blue) + sizeof work.blue;
    EXPECT_EQ(std::memcmp(a, b, paletteStart), 0);
    EXPECT_EQ(std::memcmp(a + paletteEnd, b + paletteEnd, sizeof work - paletteEnd), 0);
    // Over another palette: the same table.
    for (int i = 0; i < 256; ++i)
        work.red[i] = work.green[i] = work.blue[i] = int16_t(255 - i);
    _LOADDEFAULTPAL(&work);
    EXPECT_EQ(mt::PaletteOf(work), mt::ReferenceDefaultPalette());
}

TEST(DefaultPalette, SecondCopiesAreNeverChosen)
{
    // One pixel in every cell, at three positions inside the cell.
    for (int offset : {0, 4, 7}) {
        std::vector<Rgb> pixels;
        // A cell number holds five bits each of red, green and blue. Cell 1057 is 1024 + 32 + 1,
        // so it gives (8, 8, 8) plus the offset.
        for (int cell = 0; cell < 32768; ++cell)
            pixels.push_back({(cell >> 10) * 8 + offset, (cell >> 5 & 31) * 8 + offset, (cell & 31) * 8 + offset});
        const std::vector<uint8_t> dib = mt::MakeDib24(mt::MakeImage(256, 128, pixels));
        for (int dither : {0, 1, 2}) {
            const std::vector<uint8_t> out = mt::RunQuantize(dib, PAL_DEFAULT, dither, false);
            // 1064 is the 40-byte header plus 256 entries of 4 bytes. A width of 256 needs no row
            // padding, so every byte after that is a palette index and no padding zero gets into
            // the set.
            ASSERT_EQ(out.size(), 1064u + 256u * 128u);
            std::set<int> used(out.begin() + 1064, out.end());
            for (int never : {232, 250, 251, 252, 253, 254})
                EXPECT_EQ(used.count(never), 0u) << never << " offset " << offset << " dither " << dither;
        }
    }
    // The repeated colours themselves map to their first copies.
    const std::vector<uint8_t> dib = mt::MakeDib24(mt::MakeImage(
        6, 1, {{0, 255, 0}, {255, 255, 0}, {217, 217, 217}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}}));
    const std::vector<uint8_t> out = mt::RunQuantize(dib, PAL_DEFAULT, 0, false);
    // Each pixel is at distance 0 from two entries and the lower index must win, such as 40 and
    // not 250 for green.
    EXPECT_EQ(out, mt::ExpectedDib8(6, 1, mt::ReferenceDefaultPalette(), {40, 45, 182, 190, 195, 220}));
}

}  // namespace
