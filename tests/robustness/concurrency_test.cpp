// Concurrency: calls on different images from many threads at once give the
// bytes of the same calls made one after another, and a call made from
// inside another call's progress callback is independent of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "testing/test_hooks.h"
#include "support.h"

using namespace robustness;

namespace {

// Compares the bytes from QUANTIZEDIB and from the staged _M_BOX and _DITHER run with results
// computed beforehand without overlap. One test computes the expected bytes on a single thread,
// then repeats the calls from eight threads, each on its own image. The other starts a second call
// from a progress callback and also compares the texts both calls send. A callback receives only a
// text, so that test keeps its state in the globals nesting and outerTexts, which must be reset
// before each case.
struct Call {
    int16_t palette, dither;
};
const Call CALLS[] = {
    {PAL_MEDIANCUT, DITHER_NONE}, {PAL_MEDIANCUT, DITHER_ORDERED}, {PAL_MEDIANCUT, DITHER_JITTER},
    {PAL_POPULARITY, DITHER_NONE}, {PAL_POPULARITY, DITHER_ORDERED}, {PAL_POPULARITY, DITHER_JITTER},
    {PAL_DEFAULT, DITHER_NONE}, {PAL_DEFAULT, DITHER_ORDERED}, {PAL_DEFAULT, DITHER_JITTER},
};
constexpr int CALL_COUNT = int(sizeof CALLS / sizeof CALLS[0]);

// Texts are only counted, per thread, so that every call has a callback.
thread_local long textCount = 0;
void MORVELTA_CALL CountText(const char *) { ++textCount; }

// The stages as a host runs them on its own record.
std::vector<uint8_t> HostPipeline(const std::vector<uint8_t> &dib, int16_t dither)
{
    // The record is local to the call, so threads share nothing through it. CountPixels must run
    // first, because _M_BOX builds its boxes from those counts and _DITHER then works on the same
    // record.
    HostRecord host;
    CountPixels(host, dib);
    host.work->progress = CountText;
    _M_BOX(host.work);
    return Take(_DITHER(dib.data(), dither, host.work));
}

TEST(Concurrency, CallsFromManyThreadsGiveTheSequentialResults)
{
    constexpr int THREADS = 8, ROUNDS = 3;
    std::vector<std::vector<uint8_t>> images;
    // Sizes and row order differ by thread: t = 0 gives 29 x 17 bottom-up, t = 1 gives 36 x -18,
    // which is top-down.
    for (int t = 0; t < THREADS; ++t)
        images.push_back(MakeDib(29 + 7 * t, t % 2 ? -(17 + t) : 17 + t, uint32_t(100 + t)));

    std::vector<std::vector<std::vector<uint8_t>>> expected(THREADS);
    std::vector<std::vector<uint8_t>> expectedHost(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        for (const Call &c : CALLS)
            expected[t].push_back(Take(QUANTIZEDIB(images[t].data(), c.palette, c.dither, CountText)));
        expectedHost[t] = HostPipeline(images[t], DITHER_ORDERED);
        // Take turns null into empty bytes, so without this check a pipeline that failed both
        // times would count as a match.
        ASSERT_FALSE(expectedHost[t].empty());
    }

    std::atomic<int> ready{0};
    // Each thread writes only its own slot and the slots are read after the joins, so plain ints
    // need no lock.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Spins until all eight threads have started; otherwise the first could finish before
            // the last exists and nothing would overlap.
            while (ready.load() < THREADS) {
            }
            for (int round = 0; round < ROUNDS; ++round) {
                for (int k = 0; k < CALL_COUNT; ++k) {
                    // Each thread starts at another method, so that different
                    // stages overlap.
                    const Call &c = CALLS[(k + t) % CALL_COUNT];
                    // The same rotated index picks the call and its expected bytes: t = 2 and k =
                    // 8 give 10 % 9 = 1 for both.
                    if (Take(QUANTIZEDIB(images[t].data(), c.palette, c.dither, CountText)) !=
                        expected[t][(k + t) % CALL_COUNT])
                        ++mismatches[t];
                }
                if (HostPipeline(images[t], DITHER_ORDERED) != expectedHost[t])
                    ++mismatches[t];
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A QUANTIZEDIB made from inside the callback of another, when the outer
// call sends the trigger text.
struct Nesting {
    std::string trigger;
    const std::vector<uint8_t> *inner = nullptr;
    Call innerCall{};
    int calls = 0;
    std::vector<uint8_t> innerResult;
    std::vector<std::string> innerTexts;
};
Nesting nesting;
std::vector<std::string> outerTexts;

void MORVELTA_CALL InnerProgress(const char *text) { nesting.innerTexts.emplace_back(text); }

void MORVELTA_CALL OuterProgress(const char *text)
{
    outerTexts.emplace_back(text);
    // The trigger is compared by its characters, not by pointer, and fires once per case even if
    // the outer call sends that text again.
    if (nesting.calls > 0 || nesting.trigger != text)
        return;
    ++nesting.calls;
    nesting.innerResult = Take(QUANTIZEDIB(nesting.inner->data(), nesting.innerCall.palette,
                                           nesting.innerCall.dither, InnerProgress));
}

// The dither method does not affect the expected texts. Rows is the height without its sign, so
// the inner image of height -13 passes 13.
std::vector<std::string> TextsOfCall(const Call &c, int64_t rows)
{
    return mt::PlannedTexts(mt::QuantizeTextPlan(c.palette, rows));
}

TEST(Concurrency, CallFromInsideAnotherCallsCallbackIsIndependentOfIt)
{
    // The outer image has 32 rows, so that 50% is a row of both passes.
    const std::vector<uint8_t> outer = MakeDib(23, 32, 41), inner = MakeDib(17, -13, 42);
    // Each trigger must be a text its outer call really sends, or the inner call never runs and
    // the check on nesting.calls fails.
    const struct {
        const char *trigger;
        Call outerCall, innerCall;
    } cases[] = {
        {"Finding all colors, 50%", {PAL_MEDIANCUT, DITHER_JITTER}, {PAL_POPULARITY, DITHER_ORDERED}},
        {"Finding all colors, 0%", {PAL_POPULARITY, DITHER_NONE}, {PAL_MEDIANCUT, DITHER_NONE}},
        {"Building new palette...", {PAL_DEFAULT, DITHER_ORDERED}, {PAL_MEDIANCUT, DITHER_JITTER}},
        {"splitting box 100", {PAL_MEDIANCUT, DITHER_ORDERED}, {PAL_POPULARITY, DITHER_JITTER}},
        {"splitting box 128", {PAL_MEDIANCUT, DITHER_NONE}, {PAL_MEDIANCUT, DITHER_ORDERED}},
        {"Building new Image, 50%", {PAL_POPULARITY, DITHER_JITTER}, {PAL_DEFAULT, DITHER_NONE}},
        {"Building new Image, 100%", {PAL_MEDIANCUT, DITHER_ORDERED}, {PAL_MEDIANCUT, DITHER_ORDERED}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trigger);
        // Both reference results are made without a callback, so the later comparisons also show
        // that sending progress does not change the bytes.
        const std::vector<uint8_t> outerAlone =
            Take(QUANTIZEDIB(outer.data(), c.outerCall.palette, c.outerCall.dither, nullptr));
        const std::vector<uint8_t> innerAlone =
            Take(QUANTIZEDIB(inner.data(), c.innerCall.palette, c.innerCall.dither, nullptr));
        ASSERT_FALSE(outerAlone.empty());
        ASSERT_FALSE(innerAlone.empty());

        nesting = Nesting();
        nesting.trigger = c.trigger;
        nesting.inner = &inner;
        nesting.innerCall = c.innerCall;
        outerTexts.clear();
        // Restarts the block counts with no failing attempt set, so the checks at the end cover
        // just this nested pair.
        TestHooksReset(0);
        const std::vector<uint8_t> outerNested =
            Take(QUANTIZEDIB(outer.data(), c.outerCall.palette, c.outerCall.dither, OuterProgress));
        EXPECT_EQ(nesting.calls, 1);
        EXPECT_EQ(nesting.innerResult, innerAlone);
        EXPECT_EQ(outerNested, outerAlone);
        EXPECT_EQ(nesting.innerTexts, TextsOfCall(c.innerCall, 13));
        EXPECT_EQ(outerTexts, TextsOfCall(c.outerCall, 32));
        // Neither call keeps anything of the other's.
        EXPECT_EQ(TestHooksLiveHeapBlocks(), 0);
        // Take has already released both results, so no global block may remain.
        EXPECT_EQ(TestHooksLiveGlobalBlocks(), 0);
    }
}

}  // namespace
