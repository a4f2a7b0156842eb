/*
 * Makes test images and packs them into 24-bit DIBs. The sign of the height passes through
 * unchanged, while row counts use its magnitude. MakeDib24 copies rows in memory order without
 * flipping, so pixels must hold width times that many entries.
 */
#include "image.h"

#include <cstring>

#include "bytes.h"

namespace mt {

Image MakeImage(int32_t width, int32_t height, std::vector<Rgb> pixels)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

Image NoiseImage(int32_t width, int32_t height, uint32_t seed)
{
    // Widened before negating, so that even the lowest int32_t has a magnitude.
    const size_t rows = size_t(height < 0 ? -int64_t(height) : height);
    Image image = MakeImage(width, height, std::vector<Rgb>(rows * size_t(width)));
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after short
        // periods.
        return int(uint8_t(state >> 16));
    };
    // Blue, green, red: the order of the bytes in the DIB.
    for (Rgb &c : image.pixels) {
        c.b = next();
        c.g = next();
        c.r = next();
    }
    return image;
}

std::vector<uint8_t> MakeDib24(const Image &image, uint32_t clrUsed, uint8_t padByte, uint32_t headerBytes)
{
    const size_t rows = size_t(image.height < 0 ? -int64_t(image.height) : image.height);
    // Rows are rounded up to four bytes: width 3 takes 9 bytes and gets a stride of 12.
    const size_t stride = (size_t(image.width) * 3 + 3) / 4 * 4;
    const size_t pixelStart = headerBytes + size_t(clrUsed) * 4;
    // Everything starts as padByte; header, table and pixels are then overwritten, which leaves it
    // in the row padding alone.
    std::vector<uint8_t> dib(pixelStart + rows * stride, padByte);
    std::memset(dib.data(), 0, headerBytes);
    Put32(&dib[0], headerBytes);
    Put32(&dib[4], uint32_t(image.width));
    Put32(&dib[8], uint32_t(image.height));
    Put16(&dib[12], 1);
    Put16(&dib[14], 24);
    Put32(&dib[20], uint32_t(rows * stride));
    Put32(&dib[32], clrUsed);
    // A colour table that no pixel should be mistaken for.
    for (size_t i = headerBytes; i < pixelStart; ++i)
        dib[i] = uint8_t(0x5A + i);
    for (size_t y = 0; y < rows; ++y) {
        uint8_t *p = &dib[pixelStart + y * stride];
        for (int32_t x = 0; x < image.width; ++x) {
            const Rgb &c = image.pixels[y * size_t(image.width) + size_t(x)];
            p[3 * x + 0] = uint8_t(c.b);
            p[3 * x + 1] = uint8_t(c.g);
            p[3 * x + 2] = uint8_t(c.r);
        }
    }
    return dib;
}

}  // namespace mt
