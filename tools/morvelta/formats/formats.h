// formats.h - the image readers and writers of the morvelta program.
//
// Every reader takes a whole file in memory and fills an Image with 8-bit
// RGB pixels, rows top to bottom. None of them throws: a refused file gives
// false and a one-line reason in error (without the file name; ReadImage
// puts the name in front). Header dimensions are checked against
// ReadOptions::maxPixels before any pixel buffer is allocated, and memory
// in use grows only with the pixels really decoded: a header that promises
// a huge picture over a few bytes costs no more than those bytes give.
#ifndef MORVELTA_FORMATS_H
#define MORVELTA_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvelta {

struct ReadOptions {
    uint64_t maxPixels = uint64_t(256) << 20;   // 256 megapixels
    uint8_t background[3] = {255, 255, 255};    // alpha is flattened onto this
    // Called by AllocatePixels with the picture's dimensions once they pass
    // CheckPixels and before anything is allocated for them, so that a
    // caller can hold memory for the image (and wait for it); false refuses
    // the image with the reason in error. Empty: no such check.
    std::function<bool(uint64_t width, uint64_t height, std::string &error)> reserve;
    // Damaged image data (a JPEG's corrupt or missing entropy data) is read
    // with a note instead of refused; what the damage lost is made up by
    // the decoder.
    bool lenient = false;
    // Called by readers that decode row by row (JPEG) after each row, with
    // the rows done so far and the picture's height; it must not throw.
    void (*onRows)(void *context, uint32_t rowsDone, uint32_t height) = nullptr;
    void *onRowsContext = nullptr;
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;          // width * height * 3, rows top to bottom
    const char *format = "";           // "BMP", "PNG", "JPEG", "WebP", "PNM"
    std::vector<std::string> notes;    // things worth saying under --verbose
    // What the file says about the picture beyond its pixels, kept as
    // stored and not yet acted on: the EXIF data (a TIFF structure, without
    // JPEG's "Exif\0\0" prefix), the ICC profile, and the pixel density
    // (unit 0: only an aspect ratio, 1: per inch, 2: per centimetre).
    std::vector<uint8_t> exif;
    std::vector<uint8_t> icc;
    struct {
        uint16_t x = 0, y = 0;
        uint8_t unit = 0;
    } density;
};

// The format of a file from its first bytes: one of the names above, or null.
const char *DetectFormat(const uint8_t *data, size_t size);

// Reads any supported format, chosen by content; error is "name: reason".
bool ReadImage(const std::string &name, const uint8_t *data, size_t size, Image &out,
               std::string &error, const ReadOptions &options = ReadOptions());

bool ReadBmp(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadPng(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadJpeg(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());
bool ReadWebp(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());
bool ReadPnm(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());

// An 8-bit indexed picture: 256 palette entries and one index per pixel,
// rows top to bottom, width bytes each.
struct IndexedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t palette[256][3] = {};      // red, green, blue
    std::vector<uint8_t> indices;
};

// Encoders into memory; false with a reason in error.
bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error);
bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error);
// A BMP file is the packed 8-bit DIB behind a 14-byte file header.
bool EncodeBmp(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &out, std::string &error);
// A true-colour PNG (for the demo's original and overview pictures).
bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error);

// Size arithmetic for the readers, overflow-checked: out = a * b + c.
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t &out);
// Checks the header dimensions: non-zero, within the pixel limit, and a
// pixel buffer that this machine can address.
bool CheckPixels(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error);
// CheckPixels, then options.reserve, then sets out.width and out.height and
// makes room for the whole picture in out.rgb, which it leaves empty: the
// room is reserved, not touched, so that a reader which appends rows as it
// decodes them uses memory only for the rows that the file really holds.
// Readers that write rows out of order resize out.rgb once the data is known
// to be there. Every reader gets its picture's memory here, and nowhere
// else. Returns false, with the reason in error, when CheckPixels or the
// reserve hook refuses or there is no memory for the picture.
bool AllocatePixels(Image &out, uint64_t width, uint64_t height, const ReadOptions &options,
                    std::string &error);
// Composites one pixel with alpha onto the background.
inline uint8_t Flatten(unsigned value, unsigned alpha, unsigned background)
{
    return uint8_t((value * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace morvelta

#endif
