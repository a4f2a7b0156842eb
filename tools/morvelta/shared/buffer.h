// buffer.h - byte buffers for whole files and pictures.
#ifndef MORVELTA_SHARED_BUFFER_H
#define MORVELTA_SHARED_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morvelta {

// An allocator for buffers of many megabytes that are written whole before
// they are read: resize() leaves new elements as they are (no zero pass),
// and on Linux a large buffer is its own anonymous mapping in huge pages
// where the system has them, since faulting in a fresh picture 4 KiB at a
// time costs more than decoding into it.
template <class T>
struct LargeAllocator {
    using value_type = T;
    static constexpr size_t kMappedBytes = size_t(4) << 20;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U> &) noexcept
    {
    }

    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
#if defined(__linux__)
        if (n * sizeof(T) >= kMappedBytes) {
            void *p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            (void)::madvise(p, n * sizeof(T), MADV_HUGEPAGE);
#endif
            return static_cast<T *>(p);
        }
#endif
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }

    void deallocate(T *p, size_t n) noexcept
    {
#if defined(__linux__)
        if (n * sizeof(T) >= kMappedBytes) {
            ::munmap(p, n * sizeof(T));
            return;
        }
#endif
        (void)n;
        ::operator delete(p);
    }

    // Default-initialised: nothing is written.
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargeAllocator<U> &) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const LargeAllocator<U> &) const noexcept
    {
        return false;
    }
};

using ByteBuffer = std::vector<uint8_t, LargeAllocator<uint8_t>>;

// Bytes held elsewhere, written from where they are.
struct Span {
    const uint8_t *data;
    size_t size;
};

// The processors this process may run on (its CPU affinity).
unsigned Processors();

// Writes a zero into every page of bytes at begin, a buffer about to be
// written whole, on up to threads threads at once (0: one per processor),
// for buffers of several megabytes; smaller ones, or a single thread, are
// left alone. A fresh page costs a fault to the thread that first writes
// it, and faults on several threads at once take little longer than one
// (on virtual machines above all, where a fault may cost the host one of
// its own): a read or decoder that fills the buffer afterwards finds its
// pages there. What was in the buffer is lost.
void FaultIn(uint8_t *begin, size_t bytes, unsigned threads);

// How many threads, at most threads (0: one per processor), work on a
// buffer of bytes is worth sharing out over: one for each 2 MiB, at least 1.
size_t Shares(size_t bytes, unsigned threads);

// Runs work(0) .. work(count - 1) on up to count threads at once, this one
// among them, and returns when all are done. work must not throw; a thread
// that cannot be started leaves its shares to the others, so RunShared
// itself neither allocates what it cannot do without nor throws.
template <class Work>
void RunShared(size_t count, const Work &work)
{
    std::atomic<size_t> next{0};
    auto take = [&] {
        for (size_t i; (i = next++) < count;)
            work(i);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < count; t++) {
        try {
            helpers.emplace_back(take);
        } catch (...) {
            break;   // fewer threads take the same shares
        }
    }
    take();
    for (std::thread &helper : helpers)
        helper.join();
}

// std::memmove of length bytes within one buffer, by shift = |to - from|
// bytes, shared out over up to shares threads; kept is room for the bytes
// of each share kept aside, MoveShares(length, shift, shares) * shift of
// them, at most 1 MiB (a move by as much as a share or more, or one that
// would keep more, is made on one thread, with none kept).
size_t MoveShares(size_t length, size_t shift, size_t shares);
void MoveBytes(uint8_t *to, uint8_t *from, size_t length, size_t shares, uint8_t *kept);

}  // namespace morvelta

#endif
