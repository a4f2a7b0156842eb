// Global memory on Windows is KERNEL32's own: the library calls GlobalAlloc,
// GlobalLock, GlobalHandle, GlobalUnlock and GlobalFree directly, so its
// results are real global blocks that a host releases with the system's
// calls. Only the library's test build has code here: the public header
// sends its GlobalAlloc and GlobalFree calls (the library's and the tests')
// through these counting wrappers.
#include "platform.h"
#include "testing/test_hooks.h"

#ifdef MORVELTA_TEST_HOOKS

#undef GlobalAlloc
#undef GlobalFree

HGLOBAL MorveltaCountedGlobalAlloc(UINT flags, SIZE_T size)
{
    if (!TestHookAllowAllocation())
        return nullptr;
    HGLOBAL handle = GlobalAlloc(flags, size);
    if (handle)
        TestHookGlobalBlockAllocated();
    return handle;
}

HGLOBAL MorveltaCountedGlobalFree(HGLOBAL handle)
{
    HGLOBAL result = GlobalFree(handle);
    if (handle && !result)
        TestHookGlobalBlockFreed();
    return result;
}

#endif
