// The refining engine (morvelta_refine.h): its refusals, exact results for
// pictures of few colours, alpha, the DIB entry point, memory failures, and
// the same bytes for every thread count, CPU level and platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "morvelta_refine.h"
#include "refine_cases.h"
#include "simd/cpu.h"
#include "support.h"
#include "testing/test_hooks.h"

namespace {

using namespace mrt;

// The premultiplied colour of an RGBA quadruple, in levels.
std::vector<double> Premultiplied(const uint8_t *c)
{
    // With alpha 0 all four results are 0, so two transparent pixels compare equal whatever colour
    // hides in them. Alpha itself stays on the 0 to 255 scale and weighs as much as a colour
    // channel.
    const double a = c[3] / 255.0;
    return {c[0] * a, c[1] * a, c[2] * a, double(c[3])};
}

// PSNR of the reduction over premultiplied colour (alpha 255 for RGB).
double Psnr(const Picture &p, const Reduced &r)
{
    double sum = 0;
    for (size_t i = 0; i < r.indices.size(); ++i) {
        // The preset 255 remains for three-byte pixels, since the copy below overwrites only as
        // many bytes as the pixel has.
        uint8_t src[4] = {0, 0, 0, 255};
        std::memcpy(src, &p.pixels[i * p.Bytes()], size_t(p.Bytes()));
        const std::vector<double> a = Premultiplied(src), b = Premultiplied(&r.palette[4 * r.indices[i]]);
        for (int k = 0; k < 4; ++k)
            sum += (a[k] - b[k]) * (a[k] - b[k]);
    }
    // Without alpha in the picture the fourth difference is 0 as long as the entries are opaque,
    // so the mean is taken over three channels instead of four. A mean square error of 65.025
    // gives 65025 / 65.025 = 1000, that is 30 dB; a perfect match gives infinity.
    const double mse = sum / (double(r.indices.size()) * (p.format == MORVELTA_REFINE_RGBA ? 4 : 3));
    return 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(RefineErrors, EachRefusalSaysWhy)
{
    uint8_t pixels[3 * 4] = {};
    uint8_t indices[4], palette[1024];
    // A valid 2 x 2 RGB picture with rows of 6 bytes, 12 in total. Each case below starts from it,
    // so the status it gets comes from its own change.
    const morvelta_refine_image good = {pixels, 2, 2, 6, MORVELTA_REFINE_RGB};
    morvelta_refine_options defaults;
    morvelta_refine_default_options(&defaults);
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // their auto parameters take the types named here.
        void (*change)(morvelta_refine_image &, morvelta_refine_options &, morvelta_refine_result &);
        int status;
    };
    // The oversized picture also gets a matching stride, so only its size can be refused, and it
    // must be refused before pixels are read, as the buffer holds just four. Stride 5 is short of
    // 2 x 3 bytes. The RGBA case keeps stride 6 while its rows need 2 x 4 = 8.
    const Case cases[] = {
        {"null pixels", [](auto &i, auto &, auto &) { i.pixels = nullptr; }, MORVELTA_REFINE_ERROR_NULL},
        {"null indices", [](auto &, auto &, auto &r) { r.indices = nullptr; }, MORVELTA_REFINE_ERROR_NULL},
        {"null palette", [](auto &, auto &, auto &r) { r.palette = nullptr; }, MORVELTA_REFINE_ERROR_NULL},
        {"options size 0", [](auto &, auto &o, auto &) { o.size = 0; }, MORVELTA_REFINE_ERROR_OPTIONS_SIZE},
        {"options size 12", [](auto &, auto &o, auto &) { o.size = 12; }, MORVELTA_REFINE_ERROR_OPTIONS_SIZE},
        {"1 colour", [](auto &, auto &o, auto &) { o.colors = 1; }, MORVELTA_REFINE_ERROR_COLORS},
        {"257 colours", [](auto &, auto &o, auto &) { o.colors = 257; }, MORVELTA_REFINE_ERROR_COLORS},
        {"dither 2", [](auto &, auto &o, auto &) { o.dither = 2; }, MORVELTA_REFINE_ERROR_DITHER},
        {"65 threads", [](auto &, auto &o, auto &) { o.threads = 65; }, MORVELTA_REFINE_ERROR_THREADS},
        {"format 0", [](auto &i, auto &, auto &) { i.format = 0; }, MORVELTA_REFINE_ERROR_FORMAT},
        {"format 4", [](auto &i, auto &, auto &) { i.format = 4; }, MORVELTA_REFINE_ERROR_FORMAT},
        {"width 0", [](auto &i, auto &, auto &) { i.width = 0; }, MORVELTA_REFINE_ERROR_SIZE},
        {"height -1", [](auto &i, auto &, auto &) { i.height = -1; }, MORVELTA_REFINE_ERROR_SIZE},
        {"2^28 + 1 pixels", [](auto &i, auto &, auto &) { i.width = 16385; i.height = 16384; i.stride = 3 * 16385; },
         MORVELTA_REFINE_ERROR_SIZE},
        {"stride 5", [](auto &i, auto &, auto &) { i.stride = 5; }, MORVELTA_REFINE_ERROR_STRIDE},
        {"RGBA stride 6", [](auto &i, auto &, auto &) { i.format = MORVELTA_REFINE_RGBA; }, MORVELTA_REFINE_ERROR_STRIDE},
        {"index stride 1", [](auto &, auto &, auto &r) { r.index_stride = 1; }, MORVELTA_REFINE_ERROR_STRIDE},
    };
    for (const Case &c : cases) {
        morvelta_refine_image image = good;
        morvelta_refine_options options = defaults;
        // 77 and the 0xEE fill are markers: a refusal must leave both the count and the indices as
        // they were. The fill is repeated for each case so that one case cannot hide behind
        // another.
        morvelta_refine_result result = {indices, 2, palette, 77};
        std::memset(indices, 0xEE, sizeof indices);
        c.change(image, options, result);
        // The records are passed after the change, by address, so a null inside a record is tested
        // here and a null record separately after the loop.
        EXPECT_EQ(morvelta_refine_quantize(&image, &options, &result), c.status) << c.what;
        EXPECT_EQ(result.count, 77u) << c.what << ": nothing written";
        EXPECT_EQ(indices[0], 0xEE) << c.what;
        // Each refusal needs a text of its own kind, not the fallback that an unlisted status such
        // as 99 gets below.
        EXPECT_STRNE(morvelta_refine_status_text(c.status), "unknown status");
    }
    morvelta_refine_result result = {indices, 2, palette, 0};
    EXPECT_EQ(morvelta_refine_quantize(nullptr, &defaults, &result), MORVELTA_REFINE_ERROR_NULL);
    EXPECT_EQ(morvelta_refine_quantize(&good, nullptr, &result), MORVELTA_REFINE_ERROR_NULL);
    EXPECT_EQ(morvelta_refine_quantize(&good, &defaults, nullptr), MORVELTA_REFINE_ERROR_NULL);
    EXPECT_EQ(morvelta_refine_quantize_dib(nullptr, &defaults, &result), MORVELTA_REFINE_ERROR_NULL);
    std::vector<uint8_t> dib = mt::MakeDib24(mt::MakeImage(2, 2, std::vector<mt::Rgb>(4, {1, 2, 3})));
    dib[14] = 8;  // 8 bits per pixel: not a DIB QUANTIZEDIB takes
    EXPECT_EQ(morvelta_refine_quantize_dib(dib.data(), &defaults, &result), MORVELTA_REFINE_ERROR_DIB);
    EXPECT_STREQ(morvelta_refine_status_text(99), "unknown status");
    // A later, larger options record is taken (its first fields read).
    struct Larger {
        morvelta_refine_options base;
        uint32_t extra;
    } larger = {defaults, 5};
    // The size covers the whole enlarged record, while the pointer passed is to its first member.
    // Together with the refused sizes 0 and 12 this pins the rule that too small is an error and
    // larger is accepted.
    larger.base.size = sizeof larger;
    EXPECT_EQ(morvelta_refine_quantize(&good, &larger.base, &result), MORVELTA_REFINE_OK);
}

// Pictures of at most `colors` distinct colours come back exact, each
// colour one entry, translucent entries first by rising alpha, then by value.
TEST(RefineExact, FewColoursComeBackExact)
{
    struct Case {
        int distinct;
        uint32_t colors;
        bool alpha;
    };
    // The first four cases include palettes with exactly as many entries as colours, up to 256 of
    // 256. The alpha cases leave room for one more entry, the transparent one.
    for (const Case &c : {Case{1, 2, false}, Case{2, 2, false}, Case{17, 17, false}, Case{256, 256, false},
                          Case{40, 64, true}, Case{255, 256, true}}) {
        Picture p{23, 19, c.alpha ? uint32_t(MORVELTA_REFINE_RGBA) : uint32_t(MORVELTA_REFINE_RGB), {}};
        std::vector<std::vector<uint8_t>> colours;
        // The second channel, 255 - i, differs for each i below 256, so no two of these colours
        // coincide even where the other channels wrap. Alpha steps through 255, 195, 135, 75 and
        // 15 and never reaches 0.
        for (int i = 0; i < c.distinct; ++i)
            colours.push_back({uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 5), uint8_t(c.alpha ? 255 - (i % 5) * 60 : 255)});
        // The 437 pixels step through the colours by 7, which shares no factor with any of the
        // distinct counts, so without alpha each colour is reached.
        for (int i = 0; i < p.width * p.height; ++i) {
            std::vector<uint8_t> colour = colours[size_t((i * 7) % c.distinct)];
            // Every third pixel becomes transparent with a varying hidden colour. In the case of
            // 255 colours this removes those whose index is a multiple of 3: 170 remain, and with
            // the transparent one 171 entries are due. In the case of 40 it is 40 + 1 = 41.
            if (c.alpha && i % 3 == 0)
                colour = {uint8_t(i), uint8_t(i * 3), 9, 0};  // transparent, of any colour
            for (int k = 0; k < p.Bytes(); ++k)
                p.pixels.push_back(colour[size_t(k)]);
        }
        const Reduced r = Reduce(p, c.colors);
        ASSERT_EQ(r.status, MORVELTA_REFINE_OK);
        // The colours present (every transparent pixel one colour).
        std::vector<std::vector<uint8_t>> present;
        // The expected count is taken from the pixels themselves, since the transparent ones may
        // have displaced some of the colours built above.
        for (size_t i = 0; i < p.pixels.size(); i += size_t(p.Bytes())) {
            std::vector<uint8_t> colour(p.pixels.begin() + long(i), p.pixels.begin() + long(i) + p.Bytes());
            if (c.alpha && colour[3] == 0)
                colour = {0, 0, 0, 0};
            if (std::find(present.begin(), present.end(), colour) == present.end())
                present.push_back(colour);
        }
        // A precondition of the test: exact results are expected only while the colours fit the
        // palette.
        ASSERT_LE(present.size(), c.colors);
        EXPECT_EQ(r.count, present.size()) << c.distinct;
        for (size_t i = 0; i < r.indices.size(); ++i) {
            ASSERT_LT(r.indices[i], r.count);
            const uint8_t *entry = &r.palette[4 * r.indices[i]];
            const uint8_t *src = &p.pixels[i * p.Bytes()];
            // The hidden colour of a transparent pixel is not kept: its entry must be four zeros,
            // so the comparison with the source is skipped.
            if (c.alpha && src[3] == 0) {
                EXPECT_EQ(std::vector<uint8_t>(entry, entry + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
                continue;
            }
            for (int k = 0; k < p.Bytes(); ++k)
                ASSERT_EQ(entry[k], src[k]) << c.distinct << " colours, pixel " << i;
            if (!c.alpha) {
                ASSERT_EQ(entry[3], 255);
            }
        }
        for (uint32_t e = 1; e < r.count; ++e) {
            const uint8_t *a = &r.palette[4 * (e - 1)], *b = &r.palette[4 * e];
            // The value has red in the low byte and blue on top, so (255, 0, 0) gives 255 and
            // sorts before (0, 1, 0), which gives 256.
            const uint32_t va = uint32_t(a[0]) | a[1] << 8 | a[2] << 16, vb = uint32_t(b[0]) | b[1] << 8 | b[2] << 16;
            // The strict comparison also rules out duplicates: two equal neighbours would fail it,
            // and in a sorted palette equal entries are neighbours.
            EXPECT_TRUE(a[3] < b[3] || (a[3] == b[3] && va < vb)) << "entry " << e;
        }
    }
}

// More colours than entries: the palette is full and every index valid.
TEST(RefineExact, MoreColoursThanEntriesFillThePalette)
{
    const Picture p = Photo(64, 48, false);
    // 2 is the smallest number of colours accepted and 256 the largest; 3 and 100 are included as
    // sizes that are no power of two.
    for (uint32_t colors : {2u, 3u, 16u, 100u, 256u}) {
        const Reduced r = Reduce(p, colors);
        ASSERT_EQ(r.status, MORVELTA_REFINE_OK);
        EXPECT_EQ(r.count, colors);
        for (uint8_t i : r.indices)
            ASSERT_LT(i, r.count);
        for (uint32_t e = 0; e < r.count; ++e)
            EXPECT_EQ(r.palette[4 * e + 3], 255);
    }
    // More entries give a closer picture.
    EXPECT_LT(Psnr(p, Reduce(p, 16)), Psnr(p, Reduce(p, 64)));
    EXPECT_GT(Psnr(p, Reduce(p, 256)), 30.0);
}

TEST(RefineRgba, AlphaIsKeptAndTransparencySharesOneEntry)
{
    // At 120 x 90 the picture has an opaque middle, a ramp and transparent corners: a corner lies
    // 60 + 45 = 105 from the centre, beyond the limit of 60.
    const Picture p = Photo(120, 90, true);
    for (uint32_t dither : {0u, 1u}) {
        const Reduced r = Reduce(p, 256, dither);
        ASSERT_EQ(r.status, MORVELTA_REFINE_OK);
        int transparent = -1;
        bool seenOpaque = false;
        for (uint32_t e = 0; e < r.count; ++e) {
            const uint8_t a = r.palette[4 * e + 3];
            if (a == 0) {
                // Here transparent still holds -1 unless an earlier entry had alpha 0 as well, so
                // a second such entry fails.
                EXPECT_EQ(transparent, -1) << "one transparent entry";
                transparent = int(e);
                EXPECT_EQ(r.palette[4 * e] | r.palette[4 * e + 1] | r.palette[4 * e + 2], 0);
            }
            // Once an opaque entry has been seen, any entry with lower alpha breaks the order.
            if (a == 255)
                seenOpaque = true;
            else
                EXPECT_FALSE(seenOpaque) << "translucent entries come first";
        }
        ASSERT_GE(transparent, 0);
        for (size_t i = 0; i < r.indices.size(); ++i)
            if (p.pixels[4 * i + 3] == 0) {
                // This must hold with dithering too: error carried over from neighbours may not
                // move a transparent pixel to another entry.
                ASSERT_EQ(r.indices[i], transparent) << i;
            }
        // Dithering spreads the error over neighbouring pixels and so costs accuracy per pixel,
        // hence the lower limit.
        EXPECT_GT(Psnr(p, r), dither ? 30.0 : 34.0);
    }
}

// The DIB's rows in memory order (bottom-up here) against the same picture
// as BGR rows.
TEST(RefineDib, SameResultAsTheBgrRows)
{
    const mt::Image image = mt::NoiseImage(37, 21, 5);
    const std::vector<uint8_t> dib = mt::MakeDib24(image, 3);
    Picture bgr{37, 21, MORVELTA_REFINE_BGR, {}};
    // The pixels are appended in the image's own row order, blue first, so index row 0 of one
    // result corresponds to index row 0 of the other.
    for (const mt::Rgb &c : image.pixels)
        bgr.pixels.insert(bgr.pixels.end(), {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)});
    for (uint32_t colors : {8u, 256u}) {
        const Reduced expected = Reduce(bgr, colors);
        ASSERT_EQ(expected.status, MORVELTA_REFINE_OK);
        // 37 rounded up to a multiple of 4. It differs from the stride of 37 that Reduce uses, so
        // rows are compared one at a time below.
        const int32_t stride = 40;  // the 8-bit DIB's padded stride
        std::vector<uint8_t> indices(size_t(stride) * 21, 0xEE), palette(1024);
        morvelta_refine_options options;
        morvelta_refine_default_options(&options);
        options.colors = colors;
        morvelta_refine_result result = {indices.data(), stride, palette.data(), 0};
        ASSERT_EQ(morvelta_refine_quantize_dib(dib.data(), &options, &result), MORVELTA_REFINE_OK);
        EXPECT_EQ(result.count, expected.count);
        // Only the used entries are compared: beyond them this palette holds zeros and the one
        // from Reduce holds 0xEE.
        EXPECT_EQ(std::vector<uint8_t>(palette.begin(), palette.begin() + 4 * result.count),
                  std::vector<uint8_t>(expected.palette.begin(), expected.palette.begin() + 4 * expected.count));
        for (int y = 0; y < 21; ++y) {
            EXPECT_EQ(std::vector<uint8_t>(&indices[size_t(y) * stride], &indices[size_t(y) * stride + 37]),
                      std::vector<uint8_t>(&expected.indices[size_t(y) * 37], &expected.indices[size_t(y) * 37 + 37]));
            EXPECT_EQ(indices[size_t(y) * stride + 37], 0xEE) << "the padding is not written";
        }
    }
}

TEST(RefineMemory, EveryFailedAllocationIsReportedAndNothingLeaks)
{
    for (bool alpha : {false, true})
        for (uint32_t dither : {0u, 1u}) {
            const Picture p = Photo(40, 30, alpha);
            TestHooksReset(0);
            ASSERT_EQ(Reduce(p, 256, dither).status, MORVELTA_REFINE_OK);
            // The undisturbed run counts the allocations, and the loop then fails each of them in
            // turn, from the first to the last. Reduce runs on one thread by default, which keeps
            // their order the same in each run.
            const long attempts = TestHooksAttempts();
            // Guards against an empty loop: if the hooks counted nothing, the checks below would
            // pass without testing anything.
            ASSERT_GT(attempts, 5);
            for (long failAt = 1; failAt <= attempts; ++failAt) {
                TestHooksReset(failAt);
                EXPECT_EQ(Reduce(p, 256, dither).status, MORVELTA_REFINE_ERROR_MEMORY) << failAt;
                // Blocks obtained before the failing one must have been given back, however far
                // the reduction had come.
                EXPECT_EQ(TestHooksLiveHeapBlocks(), 0) << failAt;
            }
            // Switches the planned failure off, so that later reductions get their memory.
            TestHooksReset(0);
        }
}

// The same bytes whatever the thread count and CPU level.
TEST(RefineDeterminism, SameBytesForEveryThreadCountAndLevel)
{
    const CpuLevel best = DetectCpuLevel();
    for (bool alpha : {false, true})
        for (uint32_t dither : {0u, 1u}) {
            // 301 is odd, so rows do not divide evenly into vectors of 2, 4 or 8 pixels, and 203
            // rows do not split evenly among 2, 3 or 8 threads. Leftover pixels and uneven shares
            // are thus covered.
            const Picture p = Photo(301, 203, alpha, 7);
            TestHooksSetCpuLevelCap(CPU_SCALAR);
            // One thread at the scalar level is the yardstick. The loop repeats this very
            // combination first, which also checks that two equal runs agree.
            const Reduced reference = Reduce(p, 256, dither, 1);
            ASSERT_EQ(reference.status, MORVELTA_REFINE_OK);
            for (int level = CPU_SCALAR; level <= best; ++level) {
                TestHooksSetCpuLevelCap(CpuLevel(level));
                for (uint32_t threads : {1u, 2u, 3u, 8u}) {
                    const Reduced r = Reduce(p, 256, dither, threads);
                    EXPECT_EQ(r.count, reference.count);
                    // The whole buffers are compared, so bytes left at 0xEE must match too.
                    EXPECT_TRUE(r.palette == reference.palette && r.indices == reference.indices)
                        << "alpha " << alpha << " dither " << dither << " level " << level << " threads " << threads;
                }
            }
            // The cap outlives this test, so it is raised again here; otherwise what runs next
            // would stay at the last level tried.
            TestHooksSetCpuLevelCap(CPU_AVX2);
        }
}

// The same bytes on every platform: digests of the results, which every
// build (x86-64, x86, aarch64, s390x, Windows, WebAssembly) must reproduce.
TEST(RefineDeterminism, SameBytesOnEveryPlatform)
{
    for (const PlatformCase &c : kPlatformCases) {
        const uint64_t digest = PlatformDigest(c);
        // The digest comes last in the message because std::hex stays in force and would turn
        // numbers after it into hexadecimal.
        EXPECT_EQ(digest, c.digest) << "alpha " << c.alpha << " colours " << c.colors << " dither " << c.dither
                                    << ": 0x" << std::hex << digest;
    }
}

}  // namespace
