// image.cpp - format detection, the reading entry point and the one place
// where the readers' size arithmetic is checked.
#include "formats.h"
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace morvelta {

// Recognises an image file by its leading bytes, passes it to the matching reader and finishes the
// result: ReadImage calls DetectFormat, then the reader, then Finish for orientation and colours.
// In between, a reader such as ReadJpeg calls back into AllocatePixels, where the dimensions are
// checked before out takes them and memory is claimed. Pixels end up in one of two places:
// out.rgb, top to bottom and red first, or out.dib, bottom to top and blue first with padded rows;
// an empty dib means they are in rgb. The sizes of untrusted dimensions go through MulAdd, which
// returns false on 64-bit overflow.
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t &out)
{
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    return !__builtin_add_overflow(product, c, &out);
}

// Units 1, 2 and 3 are per inch, per centimetre and per metre; 72 per inch gives 72 / 0.0254 =
// 2834.6, rounded to 2835. On false, x and y are left as they were.
bool PixelsPerMetre(const Density &density, uint32_t &x, uint32_t &y)
{
    static const double kPerMetre[4] = {0, 1 / 0.0254, 100, 1};
    if (density.unit < 1 || density.unit > 3 || density.x == 0 || density.y == 0)
        return false;
    const double fx = std::round(density.x * kPerMetre[density.unit]);
    const double fy = std::round(density.y * kPerMetre[density.unit]);
    // Tested while still double, because converting a value outside uint32_t's range is undefined.
    if (fx < 1 || fy < 1 || fx > 0xFFFFFFFFu || fy > 0xFFFFFFFFu)
        return false;
    x = uint32_t(fx);
    y = uint32_t(fy);
    return true;
}

bool CheckPixels(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error)
{
    if (width == 0 || height == 0) {
        error = "empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    uint64_t pixels, bytes;
    // MulAdd comes first, so pixels is compared only when the product did not wrap. The limits on
    // each side let ClaimPixels narrow both to 32 bits without loss.
    if (!MulAdd(width, height, 0, pixels) || pixels > options.maxPixels ||
        width > UINT32_MAX || height > UINT32_MAX) {
        error = "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (limit " + std::to_string(options.maxPixels) + " pixels, see --max-pixels)";
        return false;
    }
    // Three bytes a pixel must stay within half the address space: with a 32-bit size_t that
    // allows 715827882 pixels.
    if (!MulAdd(pixels, 3, 0, bytes) || bytes > SIZE_MAX / 2) {
        error = "image too large for this machine";
        return false;
    }
    return true;
}

bool DibFits(uint64_t width, uint64_t height)
{
    uint64_t rowBits, input, output;
    // Two sizes must stay below 2 GiB: the 24-bit DIB itself and an output with one byte a pixel,
    // rows rounded up to 4. The input test comes first and bounds width, so width + 3 cannot wrap.
    // For width 5 an input row is (120 + 31) / 32 * 4 = 16 bytes, which agrees with DibStride.
    return width > 0 && height > 0 && height <= 0x7FFFFFFFu && MulAdd(width, 24, 31, rowBits) &&
           MulAdd(rowBits / 32 * 4, height, 40, input) && input <= 0x7FFFFFFFu &&
           MulAdd(height, (width + 3) & ~uint64_t(3), 1064, output) && output <= 0x7FFFFFFFu;
}

// Three bytes a pixel, rounded up to a multiple of 4: width 4 gives 12, width 5 gives 16. The
// widening comes before the multiplication, which could overflow 32 bits.
size_t DibStride(uint32_t width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

void PutDibHeader(uint8_t *h, uint32_t width, uint32_t height)
{
    // The fields not set below stay zero, which for the compression field means plain uncompressed
    // pixels.
    std::memset(h, 0, 40);
    Put32(h, 40);
    Put32(h + 4, width);
    // A positive height declares the rows bottom to top, the order FlipDibRows produces.
    Put32(h + 8, height);
    Put16(h + 12, 1);
    Put16(h + 14, 24);
    // The size fits 32 bits for dimensions that DibFits has accepted.
    Put32(h + 20, uint32_t(DibStride(width) * height));
}

void MakeDib(uint32_t width, uint32_t height, ByteBuffer &dib, unsigned threads, uint64_t ahead, size_t room)
{
    const size_t bytes = 40 + DibStride(width) * height;
    dib.clear();
    // Reserving the larger of the two sizes before resize lets the buffer grow up to room later
    // without being moved.
    dib.reserve(std::max(bytes, room));
    dib.resize(bytes);
    // The minimum is taken in 64 bits, so a large ahead is cut to the buffer's size before it is
    // narrowed to size_t.
    FaultIn(dib.data(), size_t(std::min<uint64_t>(dib.size(), ahead)), threads);
    PutDibHeader(dib.data(), width, height);
}

// The shares of the pairs of rows: no more than there are pairs, and as
// many rows of room as fit 1 MiB (one at least).
static size_t PairShares(uint32_t width, uint32_t height, size_t shares)
{
    const size_t rowBytes = size_t(width) * 3;
    // Width must not be 0, as rowBytes divides. With width 4000 a row is 12000 bytes and 87 fit; a
    // row over 1 MiB, or a height of 1, gives 0, which max raises to 1.
    return std::max<size_t>(1, std::min({shares, size_t(height / 2), (size_t(1) << 20) / rowBytes}));
}

// Sized by the same PairShares as FlipDibRows uses, so both must be given the same width, height
// and shares.
size_t FlipRoom(uint32_t width, uint32_t height, size_t shares)
{
    return PairShares(width, height, shares) * width * 3;
}

void FlipDibRows(uint8_t *dib, uint32_t width, uint32_t height, size_t shares, uint8_t *room)
{
    const size_t rowBytes = size_t(width) * 3, stride = DibStride(width);
    auto row = [&](uint32_t y) { return dib + 40 + size_t(y) * stride; };
    const size_t pairShares = PairShares(width, height, shares);
    // Each share of the pairs swaps through a row of its own.
    const uint32_t pairs = height / 2;
    RunShared(pairShares, [&](size_t k) {
        uint8_t *kept = room + k * rowBytes;
        // Neighbouring shares use the same bound, so no pair is skipped or done twice: 10 pairs in
        // 3 shares are 0-2, 3-5 and 6-9.
        for (uint32_t y = uint32_t(pairs * k / pairShares); y < pairs * (k + 1) / pairShares; y++) {
            uint8_t *top = row(y), *bottom = row(height - 1 - y);
            // The top row is kept with its colours already swapped, so it reaches the bottom by a
            // plain copy.
            SwapRedBlue(top, kept, width);
            SwapRedBlue(bottom, top, width);
            std::memcpy(bottom, kept, rowBytes);
            std::memset(top + rowBytes, 0, stride - rowBytes);
            std::memset(bottom + rowBytes, 0, stride - rowBytes);
        }
    });
    // With an odd height the middle row has no partner and is swapped in place: of 5 rows, row 2.
    if (height % 2) {
        SwapRedBlue(row(height / 2), row(height / 2), width);
        std::memset(row(height / 2) + rowBytes, 0, stride - rowBytes);
    }
}

size_t ArrangeRoom(size_t at, uint32_t width, uint32_t height, size_t shares)
{
    // The distance between the pixels and their place after the header, taken whichever way round
    // does not wrap: 14 for at = 54.
    const size_t rowBytes = size_t(width) * 3, shift = at > 40 ? at - 40 : 40 - at;
    // FlipRoom's bytes come first and those for MoveBytes after them, the layout ArrangeDib relies
    // on. Padded rows are moved by memmove and need no second part.
    return FlipRoom(width, height, shares) +
           (DibStride(width) == rowBytes ? MoveShares(rowBytes * height, shift, shares) * shift : 0);
}

// First every row moves to its row's place in top-to-bottom order; then
// FlipDibRows.
void ArrangeDib(uint8_t *buffer, size_t at, uint32_t width, uint32_t height, size_t shares, uint8_t *room)
{
    const size_t rowBytes = size_t(width) * 3, stride = DibStride(width);
    auto from = [&](uint32_t y) { return buffer + at + size_t(y) * rowBytes; };
    auto to = [&](uint32_t y) { return buffer + 40 + size_t(y) * stride; };
    if (stride == rowBytes) {
        MoveBytes(to(0), from(0), rowBytes * height, shares, room + FlipRoom(width, height, shares));
    } else {
        // How far a row moves grows with y, so the rows that move up go
        // first, the last one first, then those that move down, the first
        // one first: no row is written over before it has moved.
        uint32_t up = 0;
        // Ends as the index of the first row that moves to a higher address. With at = 54 and
        // width 5, row y moves by y - 14 bytes, so rows 0 to 14 move down or stay and up is 15.
        while (up < height && to(up) <= from(up))
            up++;
        // Runs from height - 1 down to up. A row's old and new places can overlap, hence memmove.
        for (uint32_t y = height; y-- > up;)
            std::memmove(to(y), from(y), rowBytes);
        for (uint32_t y = 0; y < up; y++)
            std::memmove(to(y), from(y), rowBytes);
    }
    FlipDibRows(buffer, width, height, shares, room);
}

const uint8_t *Image::DibRow(uint32_t y) const { return dib.data() + DibRowOffset(width, height, y); }

uint8_t *Image::DibRow(uint32_t y)
{
    uint8_t *row = dib.data() + DibRowOffset(width, height, y);
    // Clears the padding here, so a decoder need write only the 3 * width pixel bytes.
    std::memset(row + size_t(width) * 3, 0, DibStride(width) - size_t(width) * 3);
    return row;
}

bool DibToRgb(Image &image, std::string &error)
{
    if (image.dib.empty())
        return true;
    // The resize is the step that can run out of memory, and it comes before dib is given up, so
    // the picture is still held there after a failure.
    return Guarded(error, [&] {
        image.rgb.resize(size_t(image.width) * image.height * 3);
        // Through a const reference the DibRow that only reads is chosen, not the one that clears
        // padding.
        const Image &held = image;
        for (uint32_t y = 0; y < image.height; y++)
            SwapRedBlue(held.DibRow(y), &image.rgb[size_t(y) * image.width * 3], image.width);
        // Swapping with a temporary releases the memory, and the empty dib marks the pixels as
        // being in rgb.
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
    // The optional hook sees only dimensions that passed CheckPixels, and may still refuse them
    // with its own error.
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
        // A DIB is made at its full size, while rgb is only reserved and stays empty for the
        // reader to append rows. A picture too big for a DIB falls back to rgb, so readers must
        // look at out.dib to learn which they got.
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

// True only if data is the very buffer spareFile owns and it can grow to dibBytes in place.
// AdoptFile uses spareFile without testing it, so this must hold first, for the same dibBytes.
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
    // The file's bytes now belong to out.dib, still in the file's layout, and spareFile gets the
    // empty buffer ClaimPixels left.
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
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are not
    // compared.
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

// Called only when DetectFormat found nothing, so P5 and P6 never reach the test for P1 to P7.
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

// The orientation indexes the table unchecked and must be 0 to 8; Finish passes 2 to 8.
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
            // 0 means the reader found no orientation; one it did find wins over EXIF.
            if (image.orientation == 0)
                image.orientation = facts.orientation;
            // JFIF's own density is often only an aspect ratio (1:1), the
            // camera's real one being in EXIF.
            if (image.density.unit == 0 && facts.density.x)
                image.density = facts.density;
        }
        if (options.autoOrient && image.orientation >= 2 && image.orientation <= 8) {
            // Copied first, so that the note gives the file's value whatever ApplyOrientation
            // leaves in image.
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

// On failure out is an empty Image, never a partial picture, and error is the file's name with the
// reason. On success error is not written here.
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
        // The first letter selects the reader; only PNG and PNM share one, and their third letter
        // decides. WebP is the default.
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
