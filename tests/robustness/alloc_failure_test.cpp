// Allocation failure: the n-th allocation attempt fails, for n = 1, 2, ...
// until a call runs through without reaching the failing attempt. Every run
// must give either null or exactly the bytes of the normal run, leave nothing
// allocated but its result, and send only a beginning of the normal run's
// progress texts (none at all when the record itself could not be had).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "testing/test_hooks.h"
#include "support.h"

using namespace robustness;

namespace {

std::vector<std::string> texts;
void MORVELTA_CALL Collect(const char *text) { texts.emplace_back(text); }

bool IsPrefix(const std::vector<std::string> &part, const std::vector<std::string> &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Safety net for the loops below: no call here makes nearly this many.
constexpr long MAX_ATTEMPTS = 100000;

class QuantizeUnderFailure : public ::testing::TestWithParam<std::tuple<int16_t, int16_t>> {};

TEST_P(QuantizeUnderFailure, GivesNullOrTheNormalBytesAndLeavesNothing)
{
    const int16_t palette = std::get<0>(GetParam()), dither = std::get<1>(GetParam());
    // Odd width (row padding), many colours, a colour table to skip.
    const std::vector<uint8_t> dib = MakeDib(13, 9, 5, 3);

    TestHooksReset(0);
    texts.clear();
    const std::vector<uint8_t> normal = Take(QUANTIZEDIB(dib.data(), palette, dither, Collect));
    ASSERT_FALSE(normal.empty());
    const std::vector<std::string> normalTexts = texts;
    EXPECT_EQ(normalTexts, mt::PlannedTexts(mt::QuantizeTextPlan(palette, 9)));

    long nulls = 0, n = 1;
    for (;; ++n) {
        ASSERT_LT(n, MAX_ATTEMPTS);
        TestHooksReset(n);
        texts.clear();
        void *out = QUANTIZEDIB(dib.data(), palette, dither, Collect);
        const bool reached = TestHooksFailed();
        EXPECT_EQ(TestHooksLiveHeapBlocks(), 0) << "failing attempt " << n;
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), out ? 1 : 0) << "failing attempt " << n;
        EXPECT_TRUE(IsPrefix(texts, normalTexts)) << "failing attempt " << n;
        if (n == 1) {
            EXPECT_TRUE(texts.empty());
        }
        // Any failed allocation fails the call: a result is the whole result.
        EXPECT_EQ(out != nullptr, !reached) << "failing attempt " << n;
        if (out) {
            EXPECT_EQ(Take(out), normal) << "failing attempt " << n;
        } else {
            ++nulls;
        }
        if (!reached)
            break;
    }
    EXPECT_GT(nulls, 0);
    // The record, the output and the mapping's scratch; with a counting pass
    // its counts too, and the median cut's lines or the popularity palette's
    // table with at least one block of nodes.
    EXPECT_GT(n, palette == PAL_DEFAULT ? 3 : 5);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, QuantizeUnderFailure,
                         ::testing::Combine(::testing::Values(PAL_MEDIANCUT, PAL_POPULARITY, PAL_DEFAULT),
                                            ::testing::Values(DITHER_NONE, DITHER_ORDERED, DITHER_JITTER)));

// A host's record: the image's counts in nodes the host made, palette by
// median cut. Corner nodes come from _M_BOX unless the host made them.
void PrepareHostRecord(HostRecord &host, const std::vector<uint8_t> &dib)
{
    CountPixels(host, dib);
    TestHooksReset(0);
    _M_BOX(host.work);
}

class DitherUnderFailure : public ::testing::TestWithParam<int16_t> {};

TEST_P(DitherUnderFailure, GivesNullOrTheNormalBytesAndCachesOnlyRightAnswers)
{
    const int16_t dither = GetParam();
    const std::vector<uint8_t> dib = MakeDib(11, -7, 9);

    HostRecord normalHost;
    PrepareHostRecord(normalHost, dib);
    TestHooksReset(0);
    const std::vector<uint8_t> normal = Take(_DITHER(dib.data(), dither, normalHost.work));
    ASSERT_FALSE(normal.empty());

    long nulls = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, MAX_ATTEMPTS);
        HostRecord host;
        PrepareHostRecord(host, dib);
        const long nodesBefore = host.NodeCount();
        TestHooksReset(n);
        void *out = _DITHER(dib.data(), dither, host.work);
        const bool reached = TestHooksFailed();
        // Only the nodes the call added stay allocated (the host frees them).
        EXPECT_EQ(TestHooksLiveHeapBlocks(), host.NodeCount() - nodesBefore) << "failing attempt " << n;
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), out ? 1 : 0) << "failing attempt " << n;
        for (int cell = 0; cell < HostRecord::kCells; ++cell) {
            const ColorNode *node = host.work->histogram[cell];
            if (node && node->index != -1) {
                ASSERT_NE(normalHost.work->histogram[cell], nullptr);
                EXPECT_EQ(node->index, normalHost.work->histogram[cell]->index) << "cell " << cell;
            }
        }
        if (out) {
            EXPECT_EQ(Take(out), normal) << "failing attempt " << n;
        } else {
            ++nulls;
            EXPECT_TRUE(reached) << "null without a failed allocation, attempt " << n;
        }
        // The record stays usable: a second call gives the normal bytes.
        TestHooksReset(0);
        EXPECT_EQ(Take(_DITHER(dib.data(), dither, host.work)), normal) << "after failing attempt " << n;
        if (!reached)
            break;
    }
    EXPECT_GT(nulls, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, DitherUnderFailure,
                         ::testing::Values(DITHER_NONE, DITHER_ORDERED, DITHER_JITTER));

// _M_BOX allocates only the corner nodes a host did not make; losing one
// loses nothing, since a corner without a node has no pixels in any box.
TEST(MedianCutUnderFailure, GivesTheNormalPaletteAndBoxes)
{
    const std::vector<uint8_t> dib = MakeDib(12, 10, 3);
    HostRecord normalHost;
    CountPixels(normalHost, dib);
    const int corners[8] = {0, 31 << 10, 31 << 5, 31, 31 << 10 | 31 << 5, 31 << 5 | 31, 31 << 10 | 31, 32767};
    long missingCorners = 0;
    for (int cell : corners)
        missingCorners += normalHost.work->histogram[cell] == nullptr;
    TestHooksReset(0);
    _M_BOX(normalHost.work);
    const std::vector<uint8_t> normal = Take(_DITHER(dib.data(), DITHER_NONE, normalHost.work));

    for (long n = 1;; ++n) {
        ASSERT_LT(n, MAX_ATTEMPTS);
        HostRecord host;
        CountPixels(host, dib);
        const long nodesBefore = host.NodeCount();
        TestHooksReset(n);
        _M_BOX(host.work);
        const bool reached = TestHooksFailed();
        const long attempts = TestHooksAttempts();
        EXPECT_EQ(TestHooksLiveHeapBlocks(), host.NodeCount() - nodesBefore) << "failing attempt " << n;
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
        EXPECT_EQ(0, std::memcmp(host.work->red, normalHost.work->red, sizeof host.work->red));
        EXPECT_EQ(0, std::memcmp(host.work->green, normalHost.work->green, sizeof host.work->green));
        EXPECT_EQ(0, std::memcmp(host.work->blue, normalHost.work->blue, sizeof host.work->blue));
        EXPECT_EQ(0, std::memcmp(host.work->boxes, normalHost.work->boxes, sizeof host.work->boxes))
            << "failing attempt " << n;
        TestHooksReset(0);
        EXPECT_EQ(Take(_DITHER(dib.data(), DITHER_NONE, host.work)), normal) << "failing attempt " << n;
        if (!reached) {
            EXPECT_EQ(attempts, missingCorners);
            break;
        }
    }
}

}  // namespace
