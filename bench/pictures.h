// The benchmark pictures: packed 24-bit DIBs drawn deterministically, or read
// from a 24-bit BMP file.
#ifndef MORVELTA_BENCH_PICTURES_H
#define MORVELTA_BENCH_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> dib;  // packed DIB: 40-byte header, then the rows

    const uint8_t *pixels() const { return dib.data() + 40; }
    int32_t stride() const { return ((width * 24 + 31) / 32) * 4; }
    size_t pixelBytes() const { return size_t(stride()) * size_t(height < 0 ? -height : height); }
};

// A well-mixed 32-bit hash of a position, for noise.
uint32_t PictureHash(uint32_t x, uint32_t y);

// A packed 24-bit DIB of the given size with every pixel byte 0.
Picture BlankPicture(const std::string &name, int32_t width, int32_t height);

// "photo12" (4000 x 3000), "photo1" (1155 x 866, one megapixel), "photo025"
// (577 x 433, a quarter megapixel), "thumb" (256 x 192, a thumbnail): smooth
// gradients, texture and noise, the whole picture at each size. "crop512":
// the middle 512 x 512 of photo12. "flat12" (4000 x 3000): flat areas of few
// colours. Any other name "photo:WxH" or "flat:WxH" draws that size. False
// for unknown names.
bool DrawPicture(const std::string &name, Picture *picture);

// Reads a 24-bit BMP (BITMAPINFOHEADER, bottom-up or top-down). Returns false
// and sets error when it cannot.
bool ReadBmp(const std::string &path, const std::string &name, Picture *picture,
             std::string *error);

// Writes the picture as a 24-bit BMP file.
bool WriteBmp(const std::string &path, const Picture &picture);

#endif
