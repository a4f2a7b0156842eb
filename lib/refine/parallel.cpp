// Pieces of work spread over threads, and the engine's heap blocks.
#include <new>

#include "platform/platform.h"
#include "refine.h"

// A WebAssembly build without threads runs every piece on the caller's
// thread; the results are the same, since no result depends on who ran a
// piece.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define MORVELTA_REFINE_SERIAL 1
#endif

#ifndef MORVELTA_REFINE_SERIAL
#include <atomic>
#include <thread>
#endif

void RefineParallel(uint32_t threads, uint32_t pieces, void (*fn)(void *context, uint32_t piece), void *context)
{
    if (threads > pieces)
        threads = pieces;
#ifndef MORVELTA_REFINE_SERIAL
    if (threads > 1) {
        std::atomic<uint32_t> next{0};
        auto work = [&next, pieces, fn, context] {
            for (uint32_t piece; (piece = next.fetch_add(1)) < pieces;)
                fn(context, piece);
        };
        std::thread helpers[MORVELTA_REFINE_MAX_THREADS - 1];
        for (uint32_t t = 0; t + 1 < threads; ++t)
            helpers[t] = std::thread(work);
        work();
        for (uint32_t t = 0; t + 1 < threads; ++t)
            helpers[t].join();
        return;
    }
#endif
    for (uint32_t piece = 0; piece < pieces; ++piece)
        fn(context, piece);
}

void *RefineAlloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return HeapBlockAlloc(count == 0 || size == 0 ? 1 : count * size);
}

void RefineFree(void *block) { HeapBlockFree(block); }
