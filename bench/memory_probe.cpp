/*
 * Defines malloc, calloc, realloc and free on top of glibc's __libc_ entry points, so the
 * program's own calls pass through here. Between MemoryProbeStart and MemoryProbeStop, Added and
 * Removed book each block's usable size in shared totals; outside a probe they return without
 * touching them.
 */
#include "memory_probe.h"

#include <malloc.h>

// Sanitizers bring allocators of their own: no probe there (its figures are 0).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVELTA_NO_MEMORY_PROBE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MORVELTA_NO_MEMORY_PROBE 1
#endif
#endif

#ifndef MORVELTA_NO_MEMORY_PROBE

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

bool g_on = false;
// Signed, because freeing a block that was allocated before the probe takes the running total
// below zero. The peak starts at 0 and only rises, so its conversion to size_t holds.
long long g_current = 0, g_peak = 0;
size_t g_small = 0, g_smallBytes = 0;

void Added(void *block, size_t requested)
{
    if (!g_on || !block)
        return;
    const size_t usable = malloc_usable_size(block);
    g_current += (long long)usable;
    if (g_current > g_peak)
        g_peak = g_current;
    // The test uses the requested size, the sum the usable one: on 64-bit glibc a 16-byte request
    // typically adds 24 bytes.
    if (requested <= 16) {
        ++g_small;
        g_smallBytes += usable;
    }
}

void Removed(void *block)
{
    if (g_on && block)
        g_current -= (long long)malloc_usable_size(block);
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    Added(p, size);
    return p;
}

extern "C" void *calloc(size_t count, size_t size)
{
    void *p = __libc_calloc(count, size);
    Added(p, count * size);
    return p;
}

extern "C" void *realloc(void *block, size_t size)
{
    // Must come before the reallocation, which may release the old block and make its size
    // unreadable.
    Removed(block);
    void *p = __libc_realloc(block, size);
    Added(p ? p : block, size);
    return p;
}

extern "C" void free(void *block)
{
    Removed(block);
    __libc_free(block);
}

void MemoryProbeStart()
{
    g_current = g_peak = 0;
    g_small = g_smallBytes = 0;
    g_on = true;
}

MemoryFigures MemoryProbeStop()
{
    g_on = false;
    return MemoryFigures{size_t(g_peak), g_small, g_smallBytes};
}

#else

void MemoryProbeStart() {}
MemoryFigures MemoryProbeStop() { return MemoryFigures{0, 0, 0}; }

#endif
