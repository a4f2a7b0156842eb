// The refining engine's test pictures and the digests of its results that
// every platform must reproduce, shared by the library's tests and the
// WebAssembly check (refine_digests_main.cpp, scripts/ci-web.sh).
#ifndef MORVELTA_TESTS_LIB_REFINE_CASES_H
#define MORVELTA_TESTS_LIB_REFINE_CASES_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "morvelta_refine.h"

namespace mrt {

struct Picture {
    int32_t width, height;
    uint32_t format;
    std::vector<uint8_t> pixels;  // rows without padding
    // Any format but RGBA counts as three bytes a pixel, so BGR and RGB share the rule.
    int32_t Bytes() const { return format == MORVELTA_REFINE_RGBA ? 4 : 3; }
};

struct Reduced {
    int status;
    uint32_t count;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indices;
};

inline Reduced Reduce(const Picture &p, uint32_t colors = 256, uint32_t dither = MORVELTA_REFINE_DITHER_NONE,
               uint32_t threads = 1)
{
    // The 0xEE fill makes bytes the engine leaves alone recognisable and equal from run to run, so
    // whole buffers can be compared.
    Reduced r{0, 0, std::vector<uint8_t>(1024, 0xEE), std::vector<uint8_t>(size_t(p.width) * p.height, 0xEE)};
    morvelta_refine_image image = {p.pixels.data(), p.width, p.height, ptrdiff_t(p.width) * p.Bytes(), p.format};
    morvelta_refine_options options;
    // The defaults go in first because they also set the size field, which the engine checks.
    morvelta_refine_default_options(&options);
    options.colors = colors;
    options.dither = dither;
    options.threads = threads;
    morvelta_refine_result result = {r.indices.data(), p.width, r.palette.data(), 0};
    r.status = morvelta_refine_quantize(&image, &options, &result);
    r.count = result.count;
    return r;
}

// A picture like a photograph: smooth gradients, a few hard edges and some
// noise, from a fixed generator.
inline Picture Photo(int32_t width, int32_t height, bool alpha, uint32_t seed = 1)
{
    Picture p{width, height, alpha ? uint32_t(MORVELTA_REFINE_RGBA) : uint32_t(MORVELTA_REFINE_RGB), {}};
    uint32_t state = seed;
    auto noise = [&state] {
        // Unsigned arithmetic wraps alike on every platform. The bits from 16 up give a noise of
        // -4 to 4.
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % 9) - 4;
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Blocks of 37 x 23 pixels; every third one along a row or column gets altered red and
            // blue, which makes the hard edges.
            const bool edge = (x / 37 + y / 23) % 3 == 0;
            int c[4] = {(x * 255) / width, (y * 255) / height, ((x + y) * 3) % 256, 255};
            if (edge) {
                c[0] = 255 - c[0];
                c[2] = (c[2] * 5) % 256;
            }
            // Noise is drawn three times per pixel with or without alpha, so both kinds of picture
            // share their colours for one seed and size. Another number or order of draws would
            // change the pinned digests.
            for (int k = 0; k < 3; ++k)
                c[k] = std::min(255, std::max(0, c[k] + noise()));
            if (alpha) {
                // Opaque within width / 4 of the centre, measured as |dx| + |dy|, clear beyond
                // width / 2, a ramp between. At width 120 and d = 45 alpha is 255 - 127 = 128. The
                // ramp's divisor requires a width of at least 4.
                const int d = std::abs(x - width / 2) + std::abs(y - height / 2);
                c[3] = d < width / 4 ? 255 : (d > width / 2 ? 0 : 255 - (d - width / 4) * 255 / (width / 4));
            }
            for (int k = 0; k < p.Bytes(); ++k)
                p.pixels.push_back(uint8_t(c[k]));
        }
    return p;
}

inline uint64_t Digest(const Reduced &r)
{
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    add(uint8_t(r.count));
    // Only used entries are hashed, so the 0xEE tail of the palette has no effect. A count of 256
    // has gone in above as 0.
    for (uint32_t i = 0; i < 4 * r.count; ++i)
        add(r.palette[i]);
    for (uint8_t b : r.indices)
        add(b);
    return h;
}

struct PlatformCase {
    bool alpha;
    uint32_t colors, dither;
    uint64_t digest;
};

const PlatformCase kPlatformCases[] = {
    {false, 256, 0, 0xbb2ec92ca21e2aa5ull}, {false, 256, 1, 0x2abaaad4ab8fb4c0ull},
    {false, 20, 0, 0x5004835a5b6fa915ull},  {true, 256, 0, 0xa53b7a7deb22c971ull},
    {true, 64, 1, 0x4f51c7c98aa1c76eull},
};

// The digest of one case's result, on two threads (a 160 x 120 picture).
inline uint64_t PlatformDigest(const PlatformCase &c)
{
    const Reduced r = Reduce(Photo(160, 120, c.alpha, 3), c.colors, c.dither, 2);
    // A failed reduction yields 0, which differs from each digest in the table and so shows up as
    // a mismatch.
    return r.status == MORVELTA_REFINE_OK ? Digest(r) : 0;
}

}  // namespace mrt

#endif
