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
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

// What the threads of one call share: the pieces are handed out one at a
// time, so any number of threads, even the caller's alone, does them all.
struct Shared {
    std::atomic<uint32_t> next{0};
    uint32_t pieces;
    void (*fn)(void *context, uint32_t piece);
    void *context;
};

void Work(Shared &shared)
{
    for (uint32_t piece; (piece = shared.next.fetch_add(1)) < shared.pieces;)
        shared.fn(shared.context, piece);
}

// The system's threads, not the standard library's: a thread the system
// will not start is then one helper fewer, where std::thread, in a library
// built without exceptions, would end the process. No result depends on how
// many threads ran the pieces, so the bytes stay the same.
#if defined(_WIN32)
typedef HANDLE Helper;
DWORD WINAPI HelperMain(void *shared)
{
    Work(*static_cast<Shared *>(shared));
    return 0;
}
bool StartHelper(Helper &helper, Shared &shared)
{
    helper = CreateThread(nullptr, 0, HelperMain, &shared, 0, nullptr);
    return helper != nullptr;
}
void JoinHelper(Helper helper)
{
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
}
#else
typedef pthread_t Helper;
void *HelperMain(void *shared)
{
    Work(*static_cast<Shared *>(shared));
    return nullptr;
}
bool StartHelper(Helper &helper, Shared &shared) { return pthread_create(&helper, nullptr, HelperMain, &shared) == 0; }
void JoinHelper(Helper helper) { pthread_join(helper, nullptr); }
#endif

}  // namespace
#endif

void RefineParallel(uint32_t threads, uint32_t pieces, void (*fn)(void *context, uint32_t piece), void *context)
{
    if (threads > pieces)
        threads = pieces;
#ifndef MORVELTA_REFINE_SERIAL
    if (threads > 1) {
        Shared shared;
        shared.pieces = pieces;
        shared.fn = fn;
        shared.context = context;
        Helper helpers[MORVELTA_REFINE_MAX_THREADS - 1];
        uint32_t started = 0;
        while (started + 1 < threads && StartHelper(helpers[started], shared))
            ++started;
        Work(shared);
        for (uint32_t t = 0; t < started; ++t)
            JoinHelper(helpers[t]);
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
