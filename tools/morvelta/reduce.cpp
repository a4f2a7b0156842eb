// reduce.cpp - builds the 24-bit DIB, calls the library, and reads its
// 8-bit result back as palette and indices.
#include "reduce.h"

#include "formats/internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvelta {

namespace {

// The library takes 32-bit strides and a 32-bit output size: true when a
// picture of these dimensions fits, with the 24-bit rows' byte count.
bool DibFits(uint32_t width, uint32_t height, uint64_t &pixelBytes, std::string &error)
{
    uint64_t rowBits, total, outputTotal;
    // Both sizes must stay within a signed 32-bit value. A 24-bit row is rounded up to whole
    // 32-bit words: width 5 gives 5 * 24 + 31 = 151 bits, 151 / 32 = 4 words, so 16 bytes. The
    // input adds a 40-byte header. The 8-bit output has its own padded row (8 bytes for width 5)
    // and 1064 bytes in front: 40 of header and 256 palette entries of 4.
    if (width == 0 || height == 0 || height > 0x7FFFFFFFu || !MulAdd(width, 24, 31, rowBits) ||
        !MulAdd(rowBits / 32 * 4, height, 0, pixelBytes) || !MulAdd(1, pixelBytes, 40, total) ||
        total > 0x7FFFFFFFu || !MulAdd(height, (uint64_t(width) + 3) & ~uint64_t(3), 1064, outputTotal) ||
        outputTotal > 0x7FFFFFFFu) {
        error = "image too large for the library (" + std::to_string(width) + " x " + std::to_string(height) +
                ")";
        return false;
    }
    return true;
}

}  // namespace

bool BuildDib(const Image &image, std::vector<uint8_t> &dib, std::string &error)
{
    uint64_t pixelBytes;
    if (!DibFits(image.width, image.height, pixelBytes, error))
        return false;
    // Divides exactly, since pixelBytes is the padded row size times the height, and DibFits has
    // refused a height of 0.
    const size_t stride = size_t(pixelBytes / image.height);
    // The zero fill also sets the header fields not written below and the padding at the end of
    // each row.
    dib.assign(size_t(40 + pixelBytes), 0);
    uint8_t *h = dib.data();
    Put32(h, 40);
    Put32(h + 4, image.width);
    Put32(h + 8, image.height);
    Put16(h + 12, 1);
    Put16(h + 14, 24);
    Put32(h + 20, uint32_t(pixelBytes));
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t *s = &image.rgb[size_t(y) * image.width * 3];
        // A DIB with a positive height stores its bottom row first: with height 3, picture row 0
        // goes to stored row 2.
        uint8_t *d = h + 40 + size_t(image.height - 1 - y) * stride;
        for (uint32_t x = 0; x < image.width; x++, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return true;
}

bool Reduce(const Image &image, int16_t paletteMethod, int16_t ditherMethod, ProgressProc progress,
            Reduced &out, std::string &error)
{
    // A BMP file's own DIB goes to the library as it is; any other picture
    // is converted.
    std::vector<uint8_t> input;
    uint64_t pixelBytes;
    // BuildDib makes the size check itself; a ready DIB skips it, so DibFits is called here just
    // for its verdict. The size arithmetic further down relies on this check having passed.
    if (image.dib.empty() ? !BuildDib(image, input, error) : !DibFits(image.width, image.height, pixelBytes, error))
        return false;
    void *result = QUANTIZEDIB(image.dib.empty() ? input.data() : image.dib.data(),
                               paletteMethod, ditherMethod, progress);
    if (!result) {
        error = "the library could not reduce the image (out of memory?)";
        return false;
    }
    const uint8_t *dib = static_cast<const uint8_t *>(result);
    const uint32_t width = image.width, height = image.height;
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    const size_t size = 1064 + stride * height;
    // The header must repeat the input's dimensions before anything is copied, because size is
    // computed from those and not read from the result.
    bool ok = Le32(dib) == 40 && Le32(dib + 4) == width && Le32(dib + 8) == height;
    if (ok) try {
        // This and the resize below can throw when memory runs out; the exception is caught here
        // so that the library's block still gets freed.
        out.dib.assign(dib, dib + size);
        out.image.width = width;
        out.image.height = height;
        for (int i = 0; i < 256; i++) {
            out.image.palette[i][0] = dib[40 + 4 * i + 2];
            out.image.palette[i][1] = dib[40 + 4 * i + 1];
            out.image.palette[i][2] = dib[40 + 4 * i + 0];
        }
        out.image.indices.resize(size_t(width) * height);
        // Turns the rows top-down again and drops their padding, so indices holds exactly width
        // bytes per row.
        for (uint32_t y = 0; y < height; y++)
            std::memcpy(&out.image.indices[size_t(height - 1 - y) * width], dib + 1064 + y * stride, width);
    } catch (...) {
        ok = false;   // released below like any result
    }
    GlobalUnlock(GlobalHandle(result));
    GlobalFree(GlobalHandle(result));
    if (!ok) {
        error = "unexpected result from the library";
        return false;
    }

    return true;
}

// Compares image.rgb with the palette colours pixel by pixel, so image.rgb must be filled and
// reduced must come from a Reduce of the same picture.
void MeasureReduced(const Image &image, Reduced &reduced)
{
    bool used[256] = {};
    uint64_t squared = 0;
    const size_t count = size_t(image.width) * image.height;
    const uint8_t *rgb = image.rgb.data();
    for (size_t i = 0; i < count; i++, rgb += 3) {
        const uint8_t index = reduced.image.indices[i];
        const uint8_t *entry = reduced.image.palette[index];
        used[index] = true;
        for (int c = 0; c < 3; c++) {
            const int d = int(rgb[c]) - int(entry[c]);
            // One pixel can add up to 3 * 255 * 255 = 195075, so a 32-bit sum could overflow after
            // about 22,000 pixels.
            squared += uint64_t(d * d);
        }
    }
    reduced.colorsUsed = 0;
    for (bool u : used)
        reduced.colorsUsed += u;
    const double mse = double(squared) / (3.0 * double(count));
    // An exact match has no error to divide by and counts as infinite; a mean squared error of 1
    // gives about 48.13 dB.
    reduced.psnr = squared == 0 ? std::numeric_limits<double>::infinity()
                                : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Returns the number of distinct colours when there are at most 256 and at least one pixel came
// out different, else 0.
unsigned FewColoursChanged(const Image &image, const Reduced &reduced)
{
    // The colours seen so far, in an open-addressed table four times the
    // largest number it needs to hold.
    constexpr uint32_t kEmpty = 0xFFFFFFFFu, kSlots = 1024;
    // A colour takes 24 bits, so it never equals kEmpty. With at most 256 of 1024 slots filled,
    // the probing below always reaches a free one.
    uint32_t seen[kSlots];
    std::fill(seen, seen + kSlots, kEmpty);
    unsigned colours = 0;
    bool changed = false;
    const size_t count = size_t(image.width) * image.height;
    const uint8_t *rgb = image.rgb.data();
    for (size_t i = 0; i < count; i++, rgb += 3) {
        const uint32_t colour = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        // Keeps the top 10 bits of the 32-bit product, a slot from 0 to 1023; changing kSlots
        // means changing the shift too.
        uint32_t slot = (colour * 2654435761u) >> 22;
        while (seen[slot] != kEmpty && seen[slot] != colour)
            slot = (slot + 1) % kSlots;
        if (seen[slot] == kEmpty) {
            if (++colours > 256)
                return 0;
            seen[slot] = colour;
        }
        const uint8_t *entry = reduced.image.palette[reduced.image.indices[i]];
        changed = changed || entry[0] != rgb[0] || entry[1] != rgb[1] || entry[2] != rgb[2];
    }
    return changed ? colours : 0;
}

bool EncodeReduced(const Reduced &reduced, OutputFormat format, std::vector<uint8_t> &bytes,
                   std::string &error)
{
    // BMP reuses the library's DIB bytes, while GIF and PNG are written from the palette and the
    // top-down indices.
    switch (format) {
    case OutputFormat::kBmp:
        return EncodeBmp(reduced.dib.data(), reduced.dib.size(), bytes, error, reduced.image.density);
    case OutputFormat::kGif: return EncodeGif(reduced.image, bytes, error);
    case OutputFormat::kPng: break;
    }
    return EncodePng(reduced.image, bytes, error);
}

}  // namespace morvelta
