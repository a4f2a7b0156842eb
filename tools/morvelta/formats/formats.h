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
    // What ReadImage does after the reader, each with a note when it changes
    // the pixels (off here, so that a reader's own result can be looked at;
    // the program turns both on): turn the picture as its EXIF orientation
    // says, and convert the colours of an ICC profile or PNG gamma to sRGB.
    bool autoOrient = false;
    bool colorManagement = false;
};

// Pixel density: unit 0 gives only the aspect ratio, 1 is per inch, 2 per
// centimetre, 3 per metre; x 0 means none is stated.
struct Density {
    uint32_t x = 0, y = 0;
    uint8_t unit = 0;
};
// The density in pixels per metre (as BMP and PNG store it), rounded; false
// when there is none in those units (none stated, or only an aspect ratio).
bool PixelsPerMetre(const Density &density, uint32_t &x, uint32_t &y);

// What a PNG file says of its colours besides an ICC profile: its gAMA
// value (100000 times the gamma, 0 when there is none), its cHRM
// chromaticities (white, red, green, blue as x, y; 100000 times the value)
// and whether it has an sRGB chunk (which stands for the sRGB profile,
// whatever else is there).
struct PngColor {
    uint32_t gamma = 0;
    bool hasChromaticities = false;
    uint32_t chromaticities[8] = {};
    bool srgb = false;
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;          // width * height * 3, rows top to bottom
    const char *format = "";           // "BMP", "PNG", "JPEG", "WebP", "PNM", "GIF", "TIFF"
    std::vector<std::string> notes;    // what was changed, said unless -q
    // What the file says about the picture beyond its pixels, as stored:
    // the EXIF data (a TIFF structure, without JPEG's "Exif\0\0" prefix),
    // the ICC profile, and the pixel density (see Density). ReadImage acts
    // on the orientation and the colours as ReadOptions say.
    std::vector<uint8_t> exif;
    std::vector<uint8_t> icc;
    Density density;
    // The EXIF/TIFF orientation: 0 none stated, else 1 to 8 (1: as stored).
    // A reader that finds it in its own header (TIFF) sets it; ReadImage
    // takes it from exif otherwise.
    int orientation = 0;
    PngColor pngColor;
    // The file's own packed DIB (header and pixels, no file header) when it
    // is the standard form that goes to the library as it is: a bottom-up
    // 24-bit BMP with a 40-byte header, its pixels right after its colour
    // table, all of them in the file. Empty for every other input, and
    // cleared by anything that changes the pixels.
    std::vector<uint8_t> dib;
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
bool ReadGif(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options = ReadOptions());
bool ReadTiff(const uint8_t *data, size_t size, Image &out, std::string &error,
              const ReadOptions &options = ReadOptions());

// An 8-bit indexed picture: 256 palette entries and one index per pixel,
// rows top to bottom, width bytes each.
struct IndexedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t palette[256][3] = {};      // red, green, blue
    std::vector<uint8_t> indices;
    Density density;                   // written where the format holds it (PNG pHYs)
    bool srgb = false;                 // PNG: an sRGB chunk says the colours are sRGB
};

// Encoders into memory; false with a reason in error.
bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error);
bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error);
// A BMP file is the packed 8-bit DIB behind a 14-byte file header, with the
// resolution fields (biXPelsPerMeter, biYPelsPerMeter) set from density
// when it is in units of length.
bool EncodeBmp(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &out, std::string &error,
               const Density &density = Density());
// A true-colour PNG (for the demo's original and overview pictures).
bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error);

// What ReadImage takes from an EXIF block (a TIFF structure, either byte
// order) when the reader found them nowhere else: the orientation (tag
// 0x0112) and the density (0x011A, 0x011B, 0x0128) of its first image.
// Every offset is checked against size; a damaged block gives what was
// read before the damage.
struct ExifFacts {
    int orientation = 0;
    Density density;
};
ExifFacts ParseExif(const uint8_t *data, size_t size);

// Turns image as an EXIF orientation of 2 to 8 says (1 and 0 leave it), so
// that its rows come out as a viewer shows them; 5 to 8 swap width and
// height and the horizontal and vertical density. Sets orientation to 1
// when it turned the picture. False (image unchanged) when there is no
// memory for the turned copy.
bool ApplyOrientation(Image &image, std::string &error);

// Converts image's colours to sRGB from its ICC profile, else from its PNG
// gAMA (with cHRM, else sRGB's primaries), with a note; relative
// colorimetric, no black-point compensation. Untouched and without a note:
// no profile or gamma, a profile that describes sRGB, sRGB's own gamma, a
// PNG sRGB chunk. A profile that cannot be used leaves the pixels as they
// are (taken as sRGB), with a note. False only when memory runs out.
bool ConvertToSrgb(Image &image, std::string &error);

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
