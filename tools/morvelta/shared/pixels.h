// pixels.h - work on runs of 3-byte pixels.
#ifndef MORVELTA_SHARED_PIXELS_H
#define MORVELTA_SHARED_PIXELS_H

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Copies pixels 3-byte pixels from from to to with the first and third byte
// of each swapped: RGB to BGR and back. from and to may be the same, else
// they do not overlap.
void SwapRedBlue(const uint8_t *from, uint8_t *to, size_t pixels);

// Composites one pixel with alpha onto the background.
inline uint8_t Flatten(unsigned value, unsigned alpha, unsigned background)
{
    return uint8_t((value * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace morvelta

#endif
