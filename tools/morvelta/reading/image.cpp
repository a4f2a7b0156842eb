// image.cpp - format detection, the reading entry point and the one place
// where a reader gets its picture's memory.
#include "reading/image.h"

#include "reading/color.h"
#include "reading/orientation.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace morvelta {

bool CheckPixels(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error)
{
    if (width == 0 || height == 0) {
        error = "empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    uint64_t pixels, bytes;
    if (!MulAdd(width, height, 0, pixels) || pixels > options.maxPixels ||
        width > UINT32_MAX || height > UINT32_MAX) {
        error = "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (limit " + std::to_string(options.maxPixels) + " pixels, see --max-pixels)";
        return false;
    }
    if (!MulAdd(pixels, 3, 0, bytes) || bytes > SIZE_MAX / 2) {
        error = "image too large for this machine";
        return false;
    }
    return true;
}

const uint8_t *Image::DibRow(uint32_t y) const { return dib.data() + DibRowOffset(width, height, y); }

uint8_t *Image::DibRow(uint32_t y)
{
    uint8_t *row = dib.data() + DibRowOffset(width, height, y);
    std::memset(row + size_t(width) * 3, 0, DibStride(width) - size_t(width) * 3);
    return row;
}

bool DibToRgb(Image &image, std::string &error)
{
    if (image.dib.empty())
        return true;
    return Guarded(error, [&] {
        image.rgb.resize(size_t(image.width) * image.height * 3);
        const Image &held = image;
        for (uint32_t y = 0; y < image.height; y++)
            SwapRedBlue(held.DibRow(y), &image.rgb[size_t(y) * image.width * 3], image.width);
        ByteBuffer().swap(image.dib);
        return true;
    });
}

// The checks of AllocatePixels and AdoptFile; then out is an empty picture
// of these dimensions.
static bool ClaimPixels(Image &out, uint64_t width, uint64_t height, const ReadOptions &options,
                        std::string &error)
{
    if (!CheckPixels(width, height, options, error))
        return false;
    if (options.reserve && !options.reserve(width, height, error))
        return false;
    out.width = uint32_t(width);
    out.height = uint32_t(height);
    out.rgb.clear();
    ByteBuffer().swap(out.dib);
    return true;
}

bool AllocatePixels(Image &out, uint64_t width, uint64_t height, const ReadOptions &options,
                    std::string &error, bool dibRows)
{
    if (!ClaimPixels(out, width, height, options, error))
        return false;
    try {
        if (dibRows && options.intoDib && DibFits(width, height))
            MakeDib(out.width, out.height, out.dib, options.threads, options.faultInBytes, options.dibRoom);
        else
            out.rgb.reserve(size_t(width * height * 3));
    } catch (const std::bad_alloc &) {
        error = "out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    return true;
}

bool CanAdoptFile(const uint8_t *data, const ReadOptions &options, size_t dibBytes)
{
    return options.intoDib && options.spareFile && options.spareFile->data() == data &&
           options.spareFile->capacity() >= dibBytes;
}

bool AdoptFile(Image &out, uint64_t width, uint64_t height, const ReadOptions &options, size_t dibBytes,
               std::string &error)
{
    if (!ClaimPixels(out, width, height, options, error))
        return false;
    out.dib.swap(*options.spareFile);
    // Within the capacity: nothing is allocated, moved or written.
    if (out.dib.size() < dibBytes)
        out.dib.resize(dibBytes);
    return true;
}

const char *DetectFormat(const uint8_t *data, size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return "BMP";
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return "PNG";
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return "JPEG";
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return "WebP";
    if (size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6'))
        return "PNM";
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return "GIF";
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return "TIFF";
    return nullptr;
}

static std::string Describe(const uint8_t *data, size_t size)
{
    if (size == 0)
        return "empty file";
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7')
        return std::string("only binary PPM (P6) and PGM (P5) are read, not P") + char(data[1]);
    if (size >= 2 && data[0] == 'B' &&
        (data[1] == 'A' || data[1] == 'C' || data[1] == 'I' || data[1] == 'P'))
        return "OS/2 bitmap arrays, icons and pointers are not supported";
    return "unknown image format (formats read: BMP, PNG, JPEG, WebP, PPM/PGM, GIF, TIFF)";
}

static const char *Turned(int orientation)
{
    static const char *const kTexts[9] = {
        "", "", "mirrored left to right", "turned half round", "mirrored top to bottom",
        "mirrored along its diagonal", "turned a quarter clockwise", "mirrored along its other diagonal",
        "turned a quarter anticlockwise"};
    return kTexts[orientation];
}

// What every reader's picture goes through: the EXIF facts the reader did
// not find elsewhere, then the orientation and the colours as options say.
static bool Finish(Image &image, const ReadOptions &options, std::string &error)
{
    return Guarded(error, [&] {
        if (!image.exif.empty()) {
            const ExifFacts facts = ParseExif(image.exif.data(), image.exif.size());
            if (image.orientation == 0)
                image.orientation = facts.orientation;
            // JFIF's own density is often only an aspect ratio (1:1), the
            // camera's real one being in EXIF.
            if (image.density.unit == 0 && facts.density.x)
                image.density = facts.density;
        }
        if (options.autoOrient && image.orientation >= 2 && image.orientation <= 8) {
            const int orientation = image.orientation;
            if (!ApplyOrientation(image, error))
                return false;
            // A TIFF file states it in its own header, any other in EXIF.
            const char *tiff = std::strcmp(image.format, "TIFF") == 0 ? "TIFF" : "EXIF";
            image.notes.push_back(std::string(tiff) + " orientation " + std::to_string(orientation) +
                                  " applied: " + Turned(orientation));
        }
        return !options.colorManagement || ConvertToSrgb(image, error);
    });
}

bool ReadImage(const std::string &name, const uint8_t *data, size_t size, Image &out,
               std::string &error, const ReadOptions &options)
{
    const char *format = DetectFormat(data, size);
    std::string reason;
    bool ok = false;
    out = Image();
    if (!format) {
        reason = Describe(data, size);
    } else {
        switch (format[0]) {
        case 'B': ok = ReadBmp(data, size, out, reason, options); break;
        case 'P': ok = format[1] == 'N' && format[2] == 'G' ? ReadPng(data, size, out, reason, options)
                                                            : ReadPnm(data, size, out, reason, options);
                  break;
        case 'J': ok = ReadJpeg(data, size, out, reason, options); break;
        case 'G': ok = ReadGif(data, size, out, reason, options); break;
        case 'T': ok = ReadTiff(data, size, out, reason, options); break;
        default: ok = ReadWebp(data, size, out, reason, options); break;
        }
    }
    if (ok)
        ok = Finish(out, options, reason);
    if (!ok) {
        out = Image();
        error = name + ": " + (reason.empty() ? std::string("cannot read the image") : reason);
    }
    return ok;
}

}  // namespace morvelta
