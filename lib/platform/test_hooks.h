// Allocation counting and failure injection for the library's test build.
// In the shipped library (MORVELTA_TEST_HOOKS undefined) every hook is an
// empty inline function and the library keeps no writable data.
#ifndef MORVELTA_TEST_HOOKS_H
#define MORVELTA_TEST_HOOKS_H

#ifdef MORVELTA_TEST_HOOKS

// Counts one allocation attempt; false when it is the one chosen to fail.
bool TestHookAllowAllocation();
void TestHookHeapBlockAllocated();
void TestHookHeapBlockFreed();
void TestHookGlobalBlockAllocated();
void TestHookGlobalBlockFreed();

// For the tests: make the failAt-th allocation attempt from now on fail
// (1 is the next one; 0 lets every one succeed), and reset the counters.
// The counters are per thread.
void TestHooksReset(long failAt);
long TestHooksAttempts();      // allocation attempts since the reset
long TestHooksLiveHeapBlocks();
long TestHooksLiveGlobalBlocks();
bool TestHooksFailed();        // whether the chosen attempt was reached

#else

inline bool TestHookAllowAllocation() { return true; }
inline void TestHookHeapBlockAllocated() {}
inline void TestHookHeapBlockFreed() {}
inline void TestHookGlobalBlockAllocated() {}
inline void TestHookGlobalBlockFreed() {}

#endif

#endif
