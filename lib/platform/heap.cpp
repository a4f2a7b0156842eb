/*
 * Wraps malloc and free so that the test hooks can refuse an allocation and count the live blocks.
 */
#include <cstdlib>

#include "platform.h"
#include "testing/test_hooks.h"

void *HeapBlockAlloc(size_t size)
{
    if (!TestHookAllowAllocation())
        return nullptr;
    void *block = std::malloc(size);
    if (block)
        TestHookHeapBlockAllocated();
    return block;
}

void HeapBlockFree(void *block)
{
    if (block)
        TestHookHeapBlockFreed();
    std::free(block);
}
