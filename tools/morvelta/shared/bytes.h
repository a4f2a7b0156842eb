// bytes.h - little-endian and big-endian fields, checked size arithmetic,
// and a guard that keeps exceptions inside the readers and writers.
#ifndef MORVELTA_SHARED_BYTES_H
#define MORVELTA_SHARED_BYTES_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace morvelta {

inline uint32_t Le16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline void PutBe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

inline void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Runs body and turns anything thrown (in practice std::bad_alloc) into a
// refusal, so that no exception leaves a reader or writer.
template <class Body>
bool Guarded(std::string &error, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        error = "out of memory";
    } catch (...) {
        error = "unexpected failure";
    }
    return false;
}

// Size arithmetic, overflow-checked: out = a * b + c.
inline bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t &out)
{
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    return !__builtin_add_overflow(product, c, &out);
}

}  // namespace morvelta

#endif
