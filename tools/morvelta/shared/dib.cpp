// dib.cpp - the library's 24-bit DIB: its layout, and rows turned into it
// in place on several threads.
#include "shared/dib.h"

#include "shared/bytes.h"
#include "shared/pixels.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

bool DibFits(uint64_t width, uint64_t height)
{
    uint64_t rowBits, input, output;
    return width > 0 && height > 0 && height <= 0x7FFFFFFFu && MulAdd(width, 24, 31, rowBits) &&
           MulAdd(rowBits / 32 * 4, height, 40, input) && input <= 0x7FFFFFFFu &&
           MulAdd(height, (width + 3) & ~uint64_t(3), 1064, output) && output <= 0x7FFFFFFFu;
}

size_t DibStride(uint32_t width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

void PutDibHeader(uint8_t *h, uint32_t width, uint32_t height)
{
    std::memset(h, 0, 40);
    Put32(h, 40);
    Put32(h + 4, width);
    Put32(h + 8, height);
    Put16(h + 12, 1);
    Put16(h + 14, 24);
    Put32(h + 20, uint32_t(DibStride(width) * height));
}

void MakeDib(uint32_t width, uint32_t height, ByteBuffer &dib, unsigned threads, uint64_t ahead, size_t room)
{
    const size_t bytes = 40 + DibStride(width) * height;
    dib.clear();
    dib.reserve(std::max(bytes, room));
    dib.resize(bytes);
    FaultIn(dib.data(), size_t(std::min<uint64_t>(dib.size(), ahead)), threads);
    PutDibHeader(dib.data(), width, height);
}

// The shares of the pairs of rows: no more than there are pairs, and as
// many rows of room as fit 1 MiB (one at least).
static size_t PairShares(uint32_t width, uint32_t height, size_t shares)
{
    const size_t rowBytes = size_t(width) * 3;
    return std::max<size_t>(1, std::min({shares, size_t(height / 2), (size_t(1) << 20) / rowBytes}));
}

size_t FlipRoom(uint32_t width, uint32_t height, size_t shares)
{
    return PairShares(width, height, shares) * width * 3;
}

void FlipDibRows(uint8_t *dib, uint32_t width, uint32_t height, size_t shares, uint8_t *room)
{
    const size_t rowBytes = size_t(width) * 3, stride = DibStride(width);
    auto row = [&](uint32_t y) { return dib + 40 + size_t(y) * stride; };
    const size_t pairShares = PairShares(width, height, shares);
    // Each share of the pairs swaps through a row of its own.
    const uint32_t pairs = height / 2;
    RunShared(pairShares, [&](size_t k) {
        uint8_t *kept = room + k * rowBytes;
        for (uint32_t y = uint32_t(pairs * k / pairShares); y < pairs * (k + 1) / pairShares; y++) {
            uint8_t *top = row(y), *bottom = row(height - 1 - y);
            SwapRedBlue(top, kept, width);
            SwapRedBlue(bottom, top, width);
            std::memcpy(bottom, kept, rowBytes);
            std::memset(top + rowBytes, 0, stride - rowBytes);
            std::memset(bottom + rowBytes, 0, stride - rowBytes);
        }
    });
    if (height % 2) {
        SwapRedBlue(row(height / 2), row(height / 2), width);
        std::memset(row(height / 2) + rowBytes, 0, stride - rowBytes);
    }
}

size_t ArrangeRoom(size_t at, uint32_t width, uint32_t height, size_t shares)
{
    const size_t rowBytes = size_t(width) * 3, shift = at > 40 ? at - 40 : 40 - at;
    return FlipRoom(width, height, shares) +
           (DibStride(width) == rowBytes ? MoveShares(rowBytes * height, shift, shares) * shift : 0);
}

// First every row moves to its row's place in top-to-bottom order; then
// FlipDibRows.
void ArrangeDib(uint8_t *buffer, size_t at, uint32_t width, uint32_t height, size_t shares, uint8_t *room)
{
    const size_t rowBytes = size_t(width) * 3, stride = DibStride(width);
    auto from = [&](uint32_t y) { return buffer + at + size_t(y) * rowBytes; };
    auto to = [&](uint32_t y) { return buffer + 40 + size_t(y) * stride; };
    if (stride == rowBytes) {
        MoveBytes(to(0), from(0), rowBytes * height, shares, room + FlipRoom(width, height, shares));
    } else {
        // How far a row moves grows with y, so the rows that move up go
        // first, the last one first, then those that move down, the first
        // one first: no row is written over before it has moved.
        uint32_t up = 0;
        while (up < height && to(up) <= from(up))
            up++;
        for (uint32_t y = height; y-- > up;)
            std::memmove(to(y), from(y), rowBytes);
        for (uint32_t y = 0; y < up; y++)
            std::memmove(to(y), from(y), rowBytes);
    }
    FlipDibRows(buffer, width, height, shares, room);
}

}  // namespace morvelta
