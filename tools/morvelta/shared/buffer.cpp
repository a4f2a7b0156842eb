// buffer.cpp - work on large buffers shared out over several threads.
#include "shared/buffer.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace morvelta {

namespace {

constexpr size_t kPage = 4096;
// A share of this much is worth a thread of its own.
constexpr size_t kShareBytes = size_t(2) << 20;
// The most that a shared move keeps aside.
constexpr size_t kKeptBytes = size_t(1) << 20;

void Touch(uint8_t *begin, uint8_t *end)
{
    volatile uint8_t *p = begin;
    for (; p < end; p += kPage)
        *p = 0;
}

}  // namespace

unsigned Processors()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

size_t Shares(size_t bytes, unsigned threads)
{
    if (threads == 0)
        threads = Processors();
    return std::max<size_t>(1, std::min<size_t>(threads, bytes / kShareBytes));
}

void FaultIn(uint8_t *begin, size_t bytes, unsigned threads)
{
    const size_t shares = Shares(bytes, threads);
    if (shares < 2)
        return;
    // Shares of whole pages, so that no page is touched by two threads.
    const size_t share = (bytes / shares + kPage - 1) / kPage * kPage;
    RunShared(shares, [&](size_t k) {
        const size_t at = std::min(bytes, k * share);
        Touch(begin + at, begin + std::min(bytes, at + share));
    });
}

size_t MoveShares(size_t length, size_t shift, size_t shares)
{
    return shift != 0 && length / shares > shift && shares * shift <= kKeptBytes ? shares : 1;
}

void MoveBytes(uint8_t *to, uint8_t *from, size_t length, size_t shares, uint8_t *kept)
{
    const bool up = to > from;
    const size_t shift = up ? size_t(to - from) : size_t(from - to);
    if (shift == 0)
        return;
    shares = MoveShares(length, shift, shares);
    if (shares < 2) {
        std::memmove(to, from, length);
        return;
    }
    // Each share moves its own bytes, but the share beside it writes over
    // the first shift of them (moving up) or the last (moving down) before
    // it may have read them: those are kept aside first.
    auto begin = [&](size_t k) { return length / shares * k + std::min(k, length % shares); };
    for (size_t k = 0; k < shares; k++)
        std::memcpy(kept + k * shift, from + (up ? begin(k) : begin(k + 1) - shift), shift);
    RunShared(shares, [&](size_t k) {
        const size_t b = begin(k), e = begin(k + 1);
        if (up) {
            std::memmove(to + b + shift, from + b + shift, e - b - shift);
            std::memcpy(to + b, kept + k * shift, shift);
        } else {
            std::memmove(to + b, from + b, e - b - shift);
            std::memcpy(to + e - shift, kept + k * shift, shift);
        }
    });
}

}  // namespace morvelta
