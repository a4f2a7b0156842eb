// Compiled only into the library's test build.
#include "test_hooks.h"

#ifdef MORVELTA_TEST_HOOKS

namespace {
// Kept per thread, so a failure planned on one thread does not hit another.
thread_local long attempts = 0;
thread_local long failAtAttempt = 0;
thread_local bool failed = false;
thread_local long liveHeap = 0;
thread_local long liveGlobal = 0;
}  // namespace

bool TestHookAllowAllocation()
{
    ++attempts;
    // Attempts count from 1 and only the one equal to failAtAttempt is refused: with 3, the third
    // fails and the fourth passes again.
    if (failAtAttempt != 0 && attempts == failAtAttempt) {
        failed = true;
        return false;
    }
    return true;
}

void TestHookHeapBlockAllocated() { ++liveHeap; }
void TestHookHeapBlockFreed() { --liveHeap; }
void TestHookGlobalBlockAllocated() { ++liveGlobal; }
void TestHookGlobalBlockFreed() { --liveGlobal; }

void TestHooksReset(long failAt)
{
    attempts = 0;
    failAtAttempt = failAt;
    failed = false;
    // Blocks still live at a reset are forgotten, so freeing one later takes its count below zero.
    liveHeap = 0;
    liveGlobal = 0;
}

long TestHooksAttempts() { return attempts; }
long TestHooksLiveHeapBlocks() { return liveHeap; }
long TestHooksLiveGlobalBlocks() { return liveGlobal; }
bool TestHooksFailed() { return failed; }

#endif
