// density.cpp - pixel densities in the units files store.
#include "shared/density.h"

#include <cmath>

namespace morvelta {

bool PixelsPerMetre(const Density &density, uint32_t &x, uint32_t &y)
{
    // Indexed by unit: 72 per inch gives 72 / 0.0254 = 2834.6, rounded to 2835.
    static const double kPerMetre[4] = {0, 1 / 0.0254, 100, 1};
    if (density.unit < 1 || density.unit > 3 || density.x == 0 || density.y == 0)
        return false;
    const double fx = std::round(density.x * kPerMetre[density.unit]);
    const double fy = std::round(density.y * kPerMetre[density.unit]);
    // Checked before the casts, as converting an out-of-range double is undefined: 42949673 per
    // centimetre is already too many.
    if (fx < 1 || fy < 1 || fx > 0xFFFFFFFFu || fy > 0xFFFFFFFFu)
        return false;
    x = uint32_t(fx);
    y = uint32_t(fy);
    return true;
}

}  // namespace morvelta
