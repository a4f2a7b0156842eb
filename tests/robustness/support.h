// Images, host records and result handling shared by the robustness tests.
#ifndef MORVELTA_ROBUSTNESS_SUPPORT_H
#define MORVELTA_ROBUSTNESS_SUPPORT_H

#include <morvelta.h>

#include <cstdint>
#include <vector>

#include "bytes.h"
#include "image.h"
#include "host_record.h"
#include "model.h"

namespace robustness {

using mt::Get32;
using mt::HostRecord;

// A packed 24-bit DIB (40-byte header, clrUsed entries of colour table) of
// pseudo-random colours spread over many histogram cells; the row padding
// holds 0xCD, which must not show in any result. A negative height makes it
// top-down.
inline std::vector<uint8_t> MakeDib(int32_t width, int32_t height, uint32_t seed, uint32_t clrUsed = 0)
{
    return mt::MakeDib24(mt::NoiseImage(width, height, seed), clrUsed, 0xCD);
}

// The whole packed 8-bit DIB of a result.
inline std::vector<uint8_t> Bytes(const void *out)
{
    const uint8_t *p = static_cast<const uint8_t *>(out);
    return std::vector<uint8_t>(p, p + 1064 + Get32(p + 20));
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
    const mt::DibShape shape = mt::ShapeOf(dib.data());
    for (const mt::Rgb &c : mt::ImageOfDib(dib.data(), shape).pixels) {
        ColorNode *node = host.MakeNode(mt::CellOf(c));
        if (node->count < 65535)
            ++node->count;
    }
}

}  // namespace robustness

#endif
