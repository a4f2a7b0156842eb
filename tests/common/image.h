// Images and the packed 24-bit DIBs the tests hand to the library.
#ifndef MORVELTA_TESTS_COMMON_IMAGE_H
#define MORVELTA_TESTS_COMMON_IMAGE_H

#include <cstdint>
#include <ostream>
#include <vector>

namespace mt {

struct Rgb {
    int r, g, b;
};
inline bool operator==(const Rgb &a, const Rgb &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(const Rgb &a, const Rgb &b) { return !(a == b); }
inline std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// An image: |height| rows of width pixels, in memory order (the first row
// is the bottom one when height is positive, as in the DIB).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;
};
Image MakeImage(int32_t width, int32_t height, std::vector<Rgb> pixels);
// Pseudo-random colours spread over many histogram cells, the same for the
// same seed.
Image NoiseImage(int32_t width, int32_t height, uint32_t seed);

// A packed 24-bit DIB of the image. headerBytes is biSize (40, or larger
// with the extra header bytes zero); clrUsed entries of junk colour table
// follow the header; every row's padding bytes hold padByte, which must not
// show in any result.
std::vector<uint8_t> MakeDib24(const Image &image, uint32_t clrUsed = 0, uint8_t padByte = 0xCC,
                               uint32_t headerBytes = 40);

}  // namespace mt

#endif
