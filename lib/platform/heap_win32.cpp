// Small heap blocks on Windows come from the process heap, which every module
// of the process shares: a host built with any C runtime (or none) releases
// the nodes the library added to its work record with HeapFree.
#include "platform.h"
#include "testing/test_hooks.h"

void *HeapBlockAlloc(size_t size)
{
    if (!TestHookAllowAllocation())
        return nullptr;
    void *block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block)
        TestHookHeapBlockAllocated();
    return block;
}

void HeapBlockFree(void *block)
{
    if (!block)
        return;
    TestHookHeapBlockFreed();
    HeapFree(GetProcessHeap(), 0, block);
}
