// The jitter: its three tables, hand-worked results at positions whose
// table indices are known, and the rules every result follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "mapping/jitter.h"
#include "support.h"

namespace {

using mt::Rgb;

Rgb Jitter(int32_t x, int32_t y, Rgb c)
{
    int16_t r = int16_t(c.r), g = int16_t(c.g), b = int16_t(c.b);
    _JITTER(x, y, &r, &g, &b);
    return {r, g, b};
}

TEST(JitterTables, OffsetsFollowTheGenerator)
{
    const std::array<int, 1024> reference = mt::ReferenceJitterOffsets();
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(JitterOffsets.v[i], reference[i]) << i;
    const int first[16] = {41, 35, 190, 900, 737, 364, 214, 686, 338, 912, 585, 497, 753, 443, 745, 491};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(JitterOffsets.v[i], first[i]) << i;
    const std::set<int> distinct(std::begin(JitterOffsets.v), std::end(JitterOffsets.v));
    EXPECT_EQ(distinct.size(), 633u);
    EXPECT_EQ(*distinct.begin(), 2);
    EXPECT_LE(*distinct.rbegin(), 1023);
}

TEST(JitterTables, ThresholdsAndNoise)
{
    const int thresholds[16] = {6, 3, 8, 0, 6, 7, 6, 8, 0, 4, 1, 6, 8, 8, 5, 0};
    const int noise[16] = {8, 8, 0, 8, -16, 0, 16, 8, -8, -16, 0, 0, 0, 0, -8, -16};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(JitterThresholds[i], thresholds[i]) << i;
        EXPECT_EQ(JitterNoise[i], noise[i]) << i;
    }
    std::map<int, int> thresholdCounts, noiseCounts;
    for (int i = 0; i < 1024; ++i) {
        ++thresholdCounts[JitterThresholds[i]];
        ++noiseCounts[JitterNoise[i]];
    }
    EXPECT_EQ(thresholdCounts, (std::map<int, int>{{0, 119}, {1, 107}, {2, 120}, {3, 121}, {4, 118},
                                                   {5, 117}, {6, 103}, {7, 113}, {8, 106}}));
    EXPECT_EQ(noiseCounts, (std::map<int, int>{{-16, 122}, {-8, 271}, {0, 252}, {8, 257}, {16, 122}}));
}

// Positions where one component's threshold and noise indices both fall
// among the first sixteen entries:
//   (429, 8) red:   threshold (566 + 32 + 429) % 1024 = 3 -> 0,
//                   noise (338 + 1716 + 8) % 1024 = 14 -> -8
//   (16, 16) red:   threshold (947 + 64 + 16) % 1024 = 3 -> 0, noise 3 -> 8
//   (108, 9) green: threshold (882 + 36 + 108) % 1024 = 2 -> 8,
//                   noise (585 + 432 + 9) % 1024 = 2 -> 0
//   (682, 6) blue:  threshold (323 + 24 + 682) % 1024 = 5 -> 7,
//                   noise (338 + 2728 + 6) % 1024 = 0 -> 8
//   (212, 23) red:  threshold (724 + 92 + 212) % 1024 = 4 -> 6,
//                   noise (153 + 848 + 23) % 1024 = 0 -> 8
//   (323, 12) red:  threshold (661 + 48 + 323) % 1024 = 8 -> 0,
//                   noise (753 + 1292 + 12) % 1024 = 9 -> -16
// The other two components are 248 or more and come back unchanged.
TEST(Jitter, HandWorkedResults)
{
    struct Case { int32_t x, y; Rgb in, out; };
    const Case cases[] = {
        {429, 8, {100, 255, 250}, {88, 255, 250}},   // no +8 (0 < 4), -8, mask
        {429, 8, {96, 255, 250}, {96, 255, 250}},    // +8, -8
        {429, 8, {5, 255, 250}, {0, 255, 250}},      // 5 - 8 out of range: kept, masked
        {429, 8, {247, 255, 250}, {232, 255, 250}},
        {16, 16, {200, 248, 249}, {216, 248, 249}},  // +8, +8
        {16, 16, {201, 248, 249}, {208, 248, 249}},
        {16, 16, {247, 248, 249}, {248, 248, 249}},  // 247 + 8 = 255 stays in range
        {16, 16, {0, 248, 249}, {16, 248, 249}},
        {108, 9, {255, 7, 251}, {255, 8, 251}},      // 8 >= 7: +8
        {108, 9, {255, 0, 251}, {255, 8, 251}},
        {108, 9, {255, 247, 251}, {255, 248, 251}},
        {108, 9, {255, -1, 251}, {255, 0, 251}},     // -1 + 8 = 7, masked
        {682, 6, {249, 252, 250}, {249, 252, 250}},
        {682, 6, {249, 252, 247}, {249, 252, 248}},  // +8, then 263 out of range
        {682, 6, {249, 252, 240}, {249, 252, 248}},
        {682, 6, {249, 252, 14}, {249, 252, 24}},    // 7 >= 6: 22, +8: 30
        {212, 23, {0, 255, 255}, {16, 255, 255}},
        {212, 23, {7, 255, 255}, {8, 255, 255}},     // 6 < 7: 7, +8: 15
        {323, 12, {8, 255, 255}, {0, 255, 255}},     // +8 then -16
        {323, 12, {9, 255, 255}, {8, 255, 255}},     // 9 - 16 out of range
        {323, 12, {-1, 255, 255}, {248, 255, 255}},  // -1 - 16 out of range, -1 & 0xF8
        {323, 12, {300, 255, 255}, {300, 255, 255}}, // above 255: left alone
    };
    for (const Case &c : cases) {
        // Only the low ten bits of each coordinate matter, and only the low
        // 16 bits enter at all.
        const std::pair<int32_t, int32_t> positions[] = {
            {c.x, c.y}, {c.x + 1024, c.y}, {c.x, c.y + 1024}, {c.x - 1024, c.y - 2048},
            {c.x + 65536 * 3, c.y - 65536 * 7}, {c.x + 31744, c.y + 64512},
        };
        for (const auto &pos : positions)
            EXPECT_EQ(Jitter(pos.first, pos.second, c.in), c.out)
                << c.in << " at (" << pos.first << "," << pos.second << ")";
    }
}

TEST(Jitter, RulesAtEveryPosition)
{
    const std::set<int> fromZero = {0, 8, 16, 24};
    const std::set<int> from247 = {224, 232, 240, 248};
    for (int32_t y = 0; y < 1024; y += 7) {
        for (int32_t x = 0; x < 1024; ++x) {
            for (int c : {0, 1, 7, 8, 100, 133, 246, 247, 248, 250, 255}) {
                const Rgb in = {c, c, c};
                const Rgb out = Jitter(x, y, in);
                ASSERT_EQ(out, mt::ReferenceJitter(x, y, in)) << "(" << x << "," << y << ") " << c;
                for (int v : {out.r, out.g, out.b}) {
                    if (c >= 248) {
                        ASSERT_EQ(v, c);
                        continue;
                    }
                    ASSERT_EQ(v % 8, 0);
                    ASSERT_GE(v, 0);
                    ASSERT_LE(v, 248);
                    if (c == 0) {
                        ASSERT_TRUE(fromZero.count(v)) << v;
                    }
                    if (c == 247) {
                        ASSERT_TRUE(from247.count(v)) << v;
                    }
                }
            }
            // Negative coordinates index like their low bits.
            ASSERT_EQ(Jitter(x - 1024, -y, {77, 140, 201}), Jitter(x, 1024 - y, {77, 140, 201}));
        }
    }
}

TEST(Jitter, ComponentsAreIndependent)
{
    // A component of 248 or more leaves the others as they would be.
    int differentGreys = 0;
    for (int32_t x = 0; x < 64; ++x) {
        const Rgb grey = Jitter(x, 5, {90, 90, 90});
        EXPECT_EQ(Jitter(x, 5, {90, 250, 90}).r, grey.r);
        EXPECT_EQ(Jitter(x, 5, {255, 90, 255}).g, grey.g);
        EXPECT_EQ(Jitter(x, 5, {249, 249, 90}).b, grey.b);
        differentGreys += grey.r != grey.g || grey.g != grey.b;
    }
    EXPECT_GT(differentGreys, 0);
}

}  // namespace
