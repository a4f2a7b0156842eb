// Allocation counting, failure injection, a cap on the CPU level (and the
// choice between gathers and loads) and a count of the rows the passes walk,
// for the library's test build (morvelta_hooked).
// In the shipped library (MORVELTA_TEST_HOOKS undefined) every hook is an
// inline function that does nothing (or hands its argument back), so the
// library keeps no writable data and has no knob.
#ifndef MORVELTA_TEST_HOOKS_H
#define MORVELTA_TEST_HOOKS_H

#include "simd/cpu.h"

#ifdef MORVELTA_TEST_HOOKS

// Counts one allocation attempt; false when it is the one chosen to fail.
bool TestHookAllowAllocation();
void TestHookHeapBlockAllocated();
void TestHookHeapBlockFreed();
void TestHookGlobalBlockAllocated();
void TestHookGlobalBlockFreed();
// The processor's level lowered to the cap, for choosing the kernels.
CpuLevel TestHookCapCpuLevel(CpuLevel processor);
// Whether the processor's gathers count as slow, for choosing the kernels:
// the processor's own answer unless a test has set one.
bool TestHookSlowGathers(bool processor);
// Remembers the level of the kernels a call chose, and whether they read the
// mapping's cache by plain loads, for TestHooksLastCpuLevel and
// TestHooksLastReadByLoads.
void TestHookKernelsChosen(CpuLevel level, bool loads);
// Counts one row visited by a pass over the pixels.
void TestHookRowWalked();

// For the tests: make the failAt-th allocation attempt from now on fail
// (1 is the next one; 0 lets every one succeed), and reset the counters.
// The counters are per thread.
void TestHooksReset(long failAt);
long TestHooksAttempts();      // allocation attempts since the reset
long TestHooksLiveHeapBlocks();
long TestHooksLiveGlobalBlocks();
bool TestHooksFailed();        // whether the chosen attempt was reached
long TestHooksRowsWalked();    // rows visited by the passes since the reset

// The highest level any thread's calls may use from now on (CPU_AVX2 until
// set: no cap). Not touched by TestHooksReset.
void TestHooksSetCpuLevelCap(CpuLevel cap);
// The level of the kernels this thread's last call chose (never above what
// the build carries); CPU_SCALAR before any call.
CpuLevel TestHooksLastCpuLevel();
// From now on, every call takes the processor's gathers as slow (1), as fast
// (0) or as the processor says (-1, until set). Not touched by TestHooksReset.
void TestHooksSetSlowGathers(int slow);
// Whether this thread's last call read the mapping's cache by plain loads.
bool TestHooksLastReadByLoads();

#else

inline bool TestHookAllowAllocation() { return true; }
inline void TestHookHeapBlockAllocated() {}
inline void TestHookHeapBlockFreed() {}
inline void TestHookGlobalBlockAllocated() {}
inline void TestHookGlobalBlockFreed() {}
inline CpuLevel TestHookCapCpuLevel(CpuLevel processor) { return processor; }
inline bool TestHookSlowGathers(bool processor) { return processor; }
inline void TestHookKernelsChosen(CpuLevel, bool) {}
inline void TestHookRowWalked() {}

#endif

#endif
