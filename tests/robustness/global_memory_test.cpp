// The global-memory calls given values that are not live blocks: a handle
// freed before, an address inside a block, a forged header, stray integers.
// Each gets the failure result and touches no memory (AddressSanitizer would
// report a read of freed or foreign memory), from any number of threads.
// On Windows the system's own calls answer, so these run elsewhere only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "morvelta.h"

namespace {

// Values that no GlobalAlloc returned; for each, the five calls fail.
std::vector<HGLOBAL> ForeignValues(HGLOBAL live, void *liveData, unsigned char *forged)
{
    return {
        reinterpret_cast<HGLOBAL>(uintptr_t{1}),
        reinterpret_cast<HGLOBAL>(uintptr_t{0x10}),
        reinterpret_cast<HGLOBAL>(uintptr_t{0xdeadbeef0}),
        reinterpret_cast<HGLOBAL>(~uintptr_t{0} & ~uintptr_t{15}),
        static_cast<unsigned char *>(live) + 16,    // inside a live block
        static_cast<unsigned char *>(live) + 1,     // misaligned
        liveData,                                   // an address, not a handle
        forged,                                     // a copy of a live block's header
    };
}

TEST(GlobalMemory, HandlesThatAreNotLiveBlocksFailAndTouchNothing)
{
    HGLOBAL live = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 256);
    ASSERT_NE(live, nullptr);
    auto *data = static_cast<unsigned char *>(GlobalLock(live));
    ASSERT_NE(data, nullptr);
    std::memset(data, 0x5a, 256);
    // A forged block: the bytes from a live block's handle to its data (its
    // header, whatever it holds), copied onto the stack.
    size_t headerBytes = size_t(data - static_cast<unsigned char *>(live));
    ASSERT_LE(headerBytes, 64u);
    alignas(16) unsigned char forged[64 + 256];
    std::memcpy(forged, live, headerBytes);

    for (HGLOBAL value : ForeignValues(live, data, forged)) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(value));
        EXPECT_EQ(GlobalLock(value), nullptr);
        EXPECT_EQ(GlobalUnlock(value), 0);
        EXPECT_EQ(GlobalFree(value), value);
    }
    EXPECT_EQ(GlobalHandle(forged + headerBytes), nullptr);
    EXPECT_EQ(GlobalHandle(data + 1), nullptr);
    EXPECT_EQ(GlobalHandle(reinterpret_cast<void *>(uintptr_t{8})), nullptr);
    EXPECT_EQ(GlobalHandle(nullptr), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);

    // The live block is unharmed by all of it.
    EXPECT_EQ(GlobalHandle(data), live);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(data[i], 0x5a) << i;
    EXPECT_EQ(GlobalUnlock(live), 0);
    EXPECT_EQ(GlobalFree(live), nullptr);

    // Once freed, the handle and its address are strangers too.
    EXPECT_EQ(GlobalFree(live), live);
    EXPECT_EQ(GlobalLock(live), nullptr);
    EXPECT_EQ(GlobalUnlock(live), 0);
    EXPECT_EQ(GlobalHandle(data), nullptr);
}

TEST(GlobalMemory, ManyThreadsAllocateAndFreeWhileOthersPassStaleHandles)
{
    constexpr int THREADS = 8, ROUNDS = 2000;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failed] {
            std::vector<HGLOBAL> held;
            for (int r = 0; r < ROUNDS; ++r) {
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64 + r % 7 * 16);
                auto *p = static_cast<unsigned char *>(GlobalLock(h));
                if (!h || !p || GlobalHandle(p) != h) {
                    failed = true;
                    return;
                }
                std::memset(p, t, 64);
                held.push_back(h);
                if (held.size() > 40) {
                    // Free the oldest, then hand its stale handle back in.
                    HGLOBAL old = held.front();
                    held.erase(held.begin());
                    auto *q = static_cast<unsigned char *>(GlobalLock(old));
                    if (!q || q[63] != t)
                        failed = true;
                    GlobalUnlock(old);
                    GlobalUnlock(old);
                    if (GlobalFree(old) != nullptr || GlobalFree(old) != old || GlobalLock(old))
                        failed = true;
                }
            }
            for (HGLOBAL h : held)
                if (GlobalFree(h) != nullptr)
                    failed = true;
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
}

}  // namespace
