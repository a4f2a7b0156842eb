// What a QUANTIZEDIB call keeps to itself: its nodes come from a pool of a
// few blocks (every failed allocation still gives null and leaves nothing),
// and its nearest search looks at each region's candidates only, which must
// give the full search's answer for every colour, ties and far colours
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapping/nearest.h"
#include "simd/kernels.h"
#include "support.h"
#include "testing/test_hooks.h"
#include "work.h"

namespace {

using mt::Rgb;

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The whole output worked out by the model for each method.
std::vector<uint8_t> Expected(const mt::Image &image, int paletteMethod, int ditherMethod)
{
    const mt::Palette palette = paletteMethod == PAL_DEFAULT ? mt::ReferenceDefaultPalette()
                                                             : mt::ReferenceMedianCut(mt::CountsOf(image));
    return mt::ExpectedDib8(image.width, image.height, palette, mt::ReferenceMap(image, palette, ditherMethod));
}

// Fails each allocation of the call in turn: every failure gives null and
// leaves no block, and the call that runs through gives the model's output.
// Returns the number of allocations the whole call makes.
long FailEachAllocation(const mt::Image &image, int paletteMethod, int ditherMethod)
{
    const std::vector<uint8_t> dib = mt::MakeDib24(image);
    const std::vector<uint8_t> expected = Expected(image, paletteMethod, ditherMethod);
    for (long failAt = 1;; ++failAt) {
        TestHooksReset(failAt);
        void *out = QUANTIZEDIB(dib.data(), int16_t(paletteMethod), int16_t(ditherMethod), nullptr);
        if (!TestHooksFailed()) {
            EXPECT_EQ(mt::TakeDib(out, expected.size()), expected);
            EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
            EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
            TestHooksReset(0);  // disarmed, for the tests that share this process
            return failAt - 1;
        }
        EXPECT_EQ(out, nullptr) << "allocation " << failAt;
        mt::FreeDib(out);
        EXPECT_EQ(TestHooksLiveHeapBlocks(), 0) << "allocation " << failAt;
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0) << "allocation " << failAt;
        if (failAt > 200) {
            ADD_FAILURE() << "more than 200 allocations";
            TestHooksReset(0);
            return failAt;
        }
    }
}

TEST(QuantizeMemory, NodesComeFromAFewBlocksAndEveryFailureIsNull)
{
    // 48 x 40 noise touches about 1900 cells; the ordered dither and the
    // default palette (no counting pass) reach cells that no pixel was
    // counted into, which the mapping's cache alone keeps.
    const mt::Image noise = mt::NoiseImage(48, 40, 7);
    const mt::Image one = mt::MakeImage(1, 1, {{12, 200, 77}});
    struct Case {
        const mt::Image *image;
        int palette, dither;
    };
    for (const Case &c : {Case{&noise, PAL_MEDIANCUT, DITHER_NONE}, Case{&noise, PAL_MEDIANCUT, DITHER_ORDERED},
                          Case{&noise, PAL_MEDIANCUT, DITHER_JITTER}, Case{&noise, PAL_DEFAULT, DITHER_NONE},
                          Case{&one, PAL_MEDIANCUT, DITHER_NONE}, Case{&one, PAL_DEFAULT, DITHER_JITTER}}) {
        SCOPED_TRACE(testing::Message() << "palette " << c.palette << " dither " << c.dither << " width "
                                        << c.image->width);
        const long allocations = FailEachAllocation(*c.image, c.palette, c.dither);
        // A record, the counts, the median cut's lines, the output and the
        // mapping's scratch: a few, not one per cell.
        EXPECT_LT(allocations, 16);
    }
}

// Rows whose last sixteen pixels end the row or leave one pixel after them
// (the vector passes read those from a copy), and widths around them.
TEST(QuantizeRows, WidthsAroundGroupsOfSixteenMatchTheModel)
{
    TestHooksReset(0);  // no allocation fails (the suites may share one process)
    for (int width : {1, 15, 16, 17, 18, 31, 32, 33, 34, 48, 49, 50}) {
        // Few cells (two top bits of each component) but every low bit, so
        // that most pixels meet a cell searched already and the dithers move
        // colours across cells.
        mt::Image image = mt::NoiseImage(width, 24, uint32_t(width));
        for (Rgb &p : image.pixels)
            p = {p.r & 0xC7, p.g & 0xC7, p.b & 0xC7};
        const std::vector<uint8_t> dib = mt::MakeDib24(image);
        for (int palette : {PAL_MEDIANCUT, PAL_DEFAULT})
            for (int dither : {DITHER_NONE, DITHER_ORDERED, DITHER_JITTER}) {
                const std::vector<uint8_t> expected = Expected(image, palette, dither);
                void *out = QUANTIZEDIB(dib.data(), int16_t(palette), int16_t(dither), nullptr);
                EXPECT_EQ(mt::TakeDib(out, expected.size()), expected)
                    << "width " << width << " palette " << palette << " dither " << dither;
            }
    }
}

// The pruned search against the model's full search, on one palette, for a
// set of colours: random ones, every region's corners, and each palette entry
// itself and its neighbours (where ties are).
// Returns the store blocks the regions took.
int32_t ExpectSameAsFullSearch(const mt::Palette &palette, const Kernels &kernels, uint32_t seed)
{
    auto host = mt::NewHostRecord();
    mt::SetPalette(*host->work, palette);
    NearestSearch search;
    PrepareNearestSearch(host->work, kernels, &search);
    EXPECT_TRUE(search.exact);
    auto regions = std::make_unique<SearchRegions>();
    ResetSearchRegions(host->work, regions.get());
    search.regions = regions.get();
    std::vector<Rgb> colours;
    for (uint32_t i = 0; i < 6000; ++i) {
        const uint32_t h = Mix(seed * 100003u + i);
        colours.push_back({int(h & 255), int((h >> 8) & 255), int((h >> 16) & 255)});
    }
    // The corners of every smallest region (32 colours a side), where the
    // largest distances that bound the candidates are measured.
    std::vector<int> edges;
    for (int k = 0; k < 256; k += 32)
        edges.insert(edges.end(), {k, k + 31});
    for (int r : edges)
        for (int g : edges)
            for (int b : edges)
                colours.push_back({r, g, b});
    for (const Rgb &p : palette)
        for (int d : {-1, 0, 1})
            colours.push_back({std::min(255, std::max(0, p.r + d)), p.g, std::min(255, std::max(0, p.b - d))});
    for (const Rgb &c : colours) {
        const int expected = mt::ReferenceNearest(palette, c);
        const int got = kernels.searchPruned(int16_t(c.r), int16_t(c.g), int16_t(c.b), search);
        EXPECT_EQ(got, expected) << "colour " << c.r << "," << c.g << "," << c.b << " seed " << seed;
        if (got != expected)
            break;
    }
    return regions->used;
}

TEST(PrunedSearch, SameAnswerAsTheFullSearch)
{
    const Kernels &kernels = ChooseKernels();
    ASSERT_NE(kernels.searchPruned, nullptr);
    std::vector<mt::Palette> palettes;
    for (uint32_t seed = 1; seed <= 32; ++seed) {
        mt::Palette p;
        const uint32_t kind = seed % 8;
        for (int i = 0; i < 256; ++i) {
            const uint32_t h = Mix(seed * 7919u + uint32_t(i));
            int r = int(h & 255), g = int((h >> 8) & 255), b = int((h >> 16) & 255);
            switch (kind) {
            case 0: break;  // spread over the cube
            case 1: r = 100 + r % 24; g = 90 + g % 24; b = 140 + b % 24; break;  // one cluster
            case 2: r = (r / 64) * 64; g = (g / 64) * 64; b = (b / 64) * 64; break;  // a coarse grid: ties
            case 3: if (i % 3) { const int j = int(h % uint32_t(i ? i : 1)); r = -1; g = j; } break;
            case 4: r = r % 8; g = g % 8; b = b % 8; break;  // all in one corner: far colours saturate
            case 5: r = g = b = (i / 32) * 36; break;  // eight greys, each 32 times
            // Lattices on the regions' faces and at their centres: ties at
            // the corners, entries just inside or outside a region.
            case 6: r = (i >> 5) * 32 + (h >> 24) % 2; g = ((i >> 2) & 7) * 32; b = (i & 3) * 64 + 31; break;
            default: r = (i >> 5) * 32 + 16; g = ((i >> 2) & 7) * 32 + 16; b = (i & 3) * 64 + 16 + (h >> 24) % 3; break;
            }
            p[size_t(i)] = {r, g, b};
        }
        if (kind == 3)  // entries that repeat an earlier entry
            for (int i = 0; i < 256; ++i)
                if (p[size_t(i)].r == -1)
                    p[size_t(i)] = p[size_t(p[size_t(i)].g)];
        palettes.push_back(p);
    }
    palettes.push_back(mt::ReferenceDefaultPalette());
    mt::Palette ends;  // two far entries and nothing between
    ends.fill({0, 0, 0});
    ends[255] = {255, 255, 255};
    palettes.push_back(ends);
    uint32_t seed = 0;
    for (const mt::Palette &p : palettes)
        ExpectSameAsFullSearch(p, kernels, ++seed);
    // Every entry ties everywhere, so every region keeps all 256: the store
    // runs out, and the regions met after that search their parent's.
    mt::Palette equal;
    equal.fill({128, 64, 200});
    EXPECT_GT(ExpectSameAsFullSearch(equal, kernels, ++seed), SEARCH_BLOCKS - 16);
}

}  // namespace
