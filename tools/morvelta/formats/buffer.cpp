// buffer.cpp - fresh buffers faulted in on several threads.
#include "buffer.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "formats.h"

namespace morvelta {

namespace {

constexpr size_t kPage = 4096;
// A slice of this much is worth a thread of its own.
constexpr size_t kSliceBytes = size_t(2) << 20;

void Touch(uint8_t *begin, uint8_t *end)
{
    volatile uint8_t *p = begin;
    for (; p < end; p += kPage)
        *p = 0;
}

}  // namespace

void FaultIn(uint8_t *begin, size_t bytes, unsigned threads)
{
    if (threads == 0)
        threads = Processors();
    const size_t slices = std::min<size_t>(threads, bytes / kSliceBytes);
    if (slices < 2)
        return;
    // Slices of whole pages, so that no page is touched by two threads.
    const size_t slice = (bytes / slices + kPage - 1) / kPage * kPage;
    // The calling thread takes the first slice.
    std::vector<std::thread> helpers;
    for (size_t at = slice; at < bytes; at += slice) {
        try {
            helpers.emplace_back(Touch, begin + at, begin + std::min(bytes, at + slice));
        } catch (...) {
            break;   // the rest is faulted in as it is written, as without helpers
        }
    }
    Touch(begin, begin + std::min(bytes, slice));
    for (std::thread &helper : helpers)
        helper.join();
}

}  // namespace morvelta
