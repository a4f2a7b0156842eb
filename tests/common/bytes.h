// Little-endian fields, as DIB headers and the files the tests build store
// them. Shared by the tests, the fuzz targets and the benchmarks.
#ifndef MORVELTA_TESTS_COMMON_BYTES_H
#define MORVELTA_TESTS_COMMON_BYTES_H

#include <cstdint>

namespace mt {

inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace mt

#endif
