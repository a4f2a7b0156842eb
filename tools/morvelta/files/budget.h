// budget.h - the memory that the jobs running at once may take together
// (--max-memory).
#ifndef MORVELTA_TOOL_BUDGET_H
#define MORVELTA_TOOL_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace morvelta {

// What one file costs at its peak, from its header, at most: the picture as
// read (3 bytes a pixel; the readers that write the library's DIB straight
// away need none), the 24-bit DIB handed to the library (3), the library's
// 8-bit result (1) and 2 to spare, plus the input file held while it is
// decoded and a little for the decoders and the library's tables.
constexpr uint64_t kBytesPerPixel = 9;
constexpr uint64_t kFixedBytes = uint64_t(4) << 20;
uint64_t EstimatedNeed(uint64_t width, uint64_t height, uint64_t inputBytes);

// Half of this machine's physical memory (1 GiB when it cannot be told).
uint64_t DefaultMemoryBudget();

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}

    // Waits until bytes fit beside what the other jobs hold, then holds
    // them. Returns false at once (with error) when bytes alone exceed the
    // whole budget: that job could never run.
    bool Acquire(uint64_t bytes, std::string &error);
    // Holds bytes only if they fit now.
    bool TryAcquire(uint64_t bytes);
    void Release(uint64_t bytes);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    const uint64_t total_;
    uint64_t used_ = 0;
};

// What one job holds of a budget, given back when it ends.
class Reservation {
public:
    explicit Reservation(MemoryBudget &budget) : budget_(budget) {}
    ~Reservation() { budget_.Release(held_); }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;

    // Holds bytes more. A job that already holds some does not wait for
    // more (two such jobs could wait for each other): it is refused when
    // they do not fit at once.
    bool Add(uint64_t bytes, std::string &error);
    // Holds bytes in all: only what is more than held already is added.
    bool HoldAtLeast(uint64_t bytes, std::string &error)
    {
        return bytes <= held_ || Add(bytes - held_, error);
    }

private:
    MemoryBudget &budget_;
    uint64_t held_ = 0;
};

}  // namespace morvelta

#endif
