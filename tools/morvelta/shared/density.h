// density.h - a picture's pixel density, as files state it.
#ifndef MORVELTA_SHARED_DENSITY_H
#define MORVELTA_SHARED_DENSITY_H

#include <cstdint>

namespace morvelta {

// Pixel density: unit 0 gives only the aspect ratio, 1 is per inch, 2 per
// centimetre, 3 per metre; x 0 means none is stated.
struct Density {
    uint32_t x = 0, y = 0;
    uint8_t unit = 0;
};
// The density in pixels per metre (as BMP and PNG store it), rounded; false
// when there is none in those units (none stated, or only an aspect ratio).
bool PixelsPerMetre(const Density &density, uint32_t &x, uint32_t &y);

}  // namespace morvelta

#endif
