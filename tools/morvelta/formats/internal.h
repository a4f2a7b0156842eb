// internal.h - small helpers shared by the readers and writers.
#ifndef MORVELTA_FORMATS_INTERNAL_H
#define MORVELTA_FORMATS_INTERNAL_H

#include <cstdint>
#include <new>
#include <string>

namespace morvelta {

inline uint32_t Le16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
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

}  // namespace morvelta

#endif
