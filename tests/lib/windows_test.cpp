// What a Windows host relies on: a result is a locked, moveable global block
// of the system's, which the host releases with KERNEL32's calls; the nodes
// the library adds to a host's work record come from the process heap; and
// the header works after the whole <windows.h> (here, in C++) as well as
// before it (header_windows.c, in C).
#include <windows.h>

#include <gtest/gtest.h>

#include "support.h"

extern "C" int HeaderWindowsC(void);

namespace {

using namespace mt;

std::vector<uint8_t> SmallDib()
{
    return MakeDib24(MakeImage(5, 3, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 99, 199},
                                      {1, 2, 3}, {200, 100, 50}, {255, 255, 255}, {17, 17, 17},
                                      {80, 160, 240}, {240, 160, 80}, {0, 128, 255}, {128, 0, 64},
                                      {33, 66, 99}, {250, 5, 125}}));
}

TEST(Windows, ResultIsALockedGlobalBlockOfTheSystem)
{
    const std::vector<uint8_t> dib = SmallDib();
    void *out = QUANTIZEDIB(dib.data(), PAL_MEDIANCUT, DITHER_ORDERED, nullptr);
    ASSERT_NE(out, nullptr);
    HGLOBAL handle = GlobalHandle(out);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 1u);
    EXPECT_GE(GlobalSize(handle), OutputBytes(5, 3));
    // A second lock gives the same address; two unlocks leave it unlocked.
    EXPECT_EQ(GlobalLock(handle), out);
    EXPECT_NE(GlobalUnlock(handle), FALSE);
    EXPECT_EQ(GlobalUnlock(GlobalHandle(out)), FALSE);
    EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST(Windows, NodesAddedToAHostRecordComeFromTheProcessHeap)
{
    std::unique_ptr<HostRecord> host = NewHostRecord();
    SetPalette(*host->work, CornerPalette({128, 128, 128}));
    host->SetCount(1, 2, 3, 7);  // a node of the host's own
    const std::vector<uint8_t> dib = SmallDib();
    FreeDib(_DITHER(dib.data(), DITHER_NONE, host->work));
    ASSERT_GT(host->NodeCount(), 1);
    for (int cell = 0; cell < 32768; ++cell) {
        if (ColorNode *node = host->Node(cell)) {
            EXPECT_NE(HeapValidate(GetProcessHeap(), 0, node), FALSE) << "cell " << cell;
            EXPECT_GE(HeapSize(GetProcessHeap(), 0, node), sizeof(ColorNode)) << "cell " << cell;
        }
    }
}

TEST(Windows, HeaderFirstInCWithTheSystemsGlobalMemory) { EXPECT_EQ(HeaderWindowsC(), 1); }

}  // namespace
