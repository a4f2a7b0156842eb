// Images, host records and result handling shared by the robustness tests.
#ifndef MORVELTA_ROBUSTNESS_SUPPORT_H
#define MORVELTA_ROBUSTNESS_SUPPORT_H

#include <morvelta.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_record.h"

namespace robustness {

inline void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A packed 24-bit DIB (40-byte header, no colour table) of pseudo-random
// colours spread over many histogram cells; the row padding holds 0xCD,
// which must not show in any result. A negative height makes it top-down.
inline std::vector<uint8_t> MakeDib(int32_t width, int32_t height, uint32_t seed)
{
    const int32_t rows = height < 0 ? -height : height;
    const int32_t stride = ((width * 24 + 31) / 32) * 4;
    uint8_t header[40] = {};
    PutU32(header, 40);
    PutU32(header + 4, uint32_t(width));
    PutU32(header + 8, uint32_t(height));
    header[12] = 1;
    header[14] = 24;
    std::vector<uint8_t> dib(header, header + 40);
    dib.resize(40 + size_t(rows) * size_t(stride), 0xCD);
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *p = &dib[40 + size_t(y) * size_t(stride)];
        for (int32_t x = 0; x < 3 * width; ++x) {
            state = state * 1103515245u + 12345u;
            p[x] = uint8_t(state >> 16);
        }
    }
    return dib;
}

// The whole packed 8-bit DIB of a result.
inline std::vector<uint8_t> Bytes(const void *out)
{
    const uint8_t *p = static_cast<const uint8_t *>(out);
    return std::vector<uint8_t>(p, p + 1064 + GetU32(p + 20));
}

inline void Release(void *out)
{
    GlobalUnlock(GlobalHandle(out));
    GlobalFree(GlobalHandle(out));
}

// A result's bytes, the result released; empty for null.
inline std::vector<uint8_t> Take(void *out)
{
    if (!out)
        return {};
    std::vector<uint8_t> bytes = Bytes(out);
    Release(out);
    return bytes;
}

// The image's pixels counted into the host's nodes, saturating at 65535.
inline void CountPixels(HostRecord &host, const std::vector<uint8_t> &dib)
{
    const int32_t width = int32_t(GetU32(&dib[4]));
    const int32_t height = int32_t(GetU32(&dib[8]));
    const int32_t rows = height < 0 ? -height : height;
    const int32_t stride = ((width * 24 + 31) / 32) * 4;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t *p = &dib[40 + size_t(y) * size_t(stride)];
        for (int32_t x = 0; x < width; ++x, p += 3) {
            ColorNode *node = host.Node((p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3));
            if (node->count < 65535)
                ++node->count;
        }
    }
}

}  // namespace robustness

#endif
