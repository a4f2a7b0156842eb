// budget.cpp - see budget.h.
#include "files/budget.h"

#include "shared/bytes.h"

#include <unistd.h>

namespace morvelta {

namespace {

// Keeps concurrent work within a shared memory limit. A caller estimates its need, then claims it
// through a Reservation, which draws on the MemoryBudget. The first claim may wait for others to
// release; later ones fail at once instead.
std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

uint64_t EstimatedNeed(uint64_t width, uint64_t height, uint64_t inputBytes)
{
    uint64_t pixels, need;
    // Overflow yields the largest value, so an absurd size reads as a huge need, not a small one.
    if (!MulAdd(width, height, 0, pixels) || !MulAdd(pixels, kBytesPerPixel, inputBytes, need) ||
        !MulAdd(need, 1, kFixedBytes, need))
        return UINT64_MAX;
    return need;
}

uint64_t DefaultMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    uint64_t bytes;
    if (pages <= 0 || size <= 0 || !MulAdd(uint64_t(pages), uint64_t(size), 0, bytes))
        return uint64_t(1) << 30;
    return bytes / 2;
}

bool MemoryBudget::Acquire(uint64_t bytes, std::string &error)
{
    if (bytes > total_) {
        // Refused before waiting, since no release could ever free this much.
        error = "needs about " + MiB(bytes) + " of memory, more than --max-memory allows (" + MiB(total_) + ")";
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return total_ - used_ >= bytes; });
    used_ += bytes;
    return true;
}

bool MemoryBudget::TryAcquire(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (total_ - used_ < bytes)
        return false;
    used_ += bytes;
    return true;
}

void MemoryBudget::Release(uint64_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    // Waiters need different amounts, so all must recheck; waking one might pick one that still
    // does not fit.
    released_.notify_all();
}

bool Reservation::Add(uint64_t bytes, std::string &error)
{
    if (held_ == 0) {
        if (!budget_.Acquire(bytes, error))
            return false;
        held_ = bytes;
        return true;
    }
    // Waiting while holding memory could deadlock: two reservations could each wait for the
    // other's share.
    if (!budget_.TryAcquire(bytes)) {
        error = "needs more memory than --max-memory leaves free now";
        return false;
    }
    held_ += bytes;
    return true;
}

}  // namespace morvelta
