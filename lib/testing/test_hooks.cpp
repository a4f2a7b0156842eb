// Compiled only into the library's test build.
#include "test_hooks.h"

#ifdef MORVELTA_TEST_HOOKS

#include <atomic>

namespace {
thread_local long attempts = 0;
thread_local long failAtAttempt = 0;
thread_local bool failed = false;
thread_local long liveHeap = 0;
thread_local long liveGlobal = 0;
thread_local long rowsWalked = 0;
thread_local CpuLevel lastLevel = CPU_SCALAR;
thread_local bool lastLoads = false;
// Process-wide, so that the threads a test starts run at its level too.
std::atomic<int> levelCap{CPU_AVX2};
// Three states in one int: a negative value passes the processor's own answer through, 0 forces
// fast, and a positive value forces slow.
std::atomic<int> slowGathers{-1};
}  // namespace

bool TestHookAllowAllocation()
{
    ++attempts;
    // The count goes up before the test and the match is by equality, so one attempt fails and
    // later ones succeed: with failAtAttempt 3, attempts 1 and 2 pass, 3 fails and 4 passes.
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

CpuLevel TestHookCapCpuLevel(CpuLevel processor)
{
    const int cap = levelCap.load(std::memory_order_relaxed);
    // Lowers but never raises: with the cap at CPU_SSE2, CPU_AVX2 becomes CPU_SSE2 while
    // CPU_SCALAR stays as it is.
    return processor > cap ? CpuLevel(cap) : processor;
}

bool TestHookSlowGathers(bool processor)
{
    const int slow = slowGathers.load(std::memory_order_relaxed);
    return slow < 0 ? processor : slow != 0;
}

void TestHookKernelsChosen(CpuLevel level, bool loads)
{
    lastLevel = level;
    lastLoads = loads;
}

void TestHookRowWalked() { ++rowsWalked; }

void TestHooksReset(long failAt)
{
    attempts = 0;
    failAtAttempt = failAt;
    failed = false;
    // Zeroed even if blocks are still live, so freeing one of those later takes the count below
    // zero; lastLevel and lastLoads keep their values.
    liveHeap = 0;
    liveGlobal = 0;
    rowsWalked = 0;
}

long TestHooksAttempts() { return attempts; }
long TestHooksLiveHeapBlocks() { return liveHeap; }
long TestHooksLiveGlobalBlocks() { return liveGlobal; }
bool TestHooksFailed() { return failed; }
long TestHooksRowsWalked() { return rowsWalked; }

void TestHooksSetCpuLevelCap(CpuLevel cap) { levelCap.store(cap, std::memory_order_relaxed); }
CpuLevel TestHooksLastCpuLevel() { return lastLevel; }
void TestHooksSetSlowGathers(int slow) { slowGathers.store(slow, std::memory_order_relaxed); }
bool TestHooksLastReadByLoads() { return lastLoads; }

#endif
