// exif.cpp - the two EXIF facts the program acts on (orientation and
// density), and the picture turned as the orientation says.
//
// EXIF is a TIFF structure from the file, so nothing in it is trusted: each
// offset and count is checked against the block before it is followed.
#include "reading/orientation.h"
#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"

#include <cstring>

#include <cmath>

namespace morvelta {

namespace {

class TiffBytes {
public:
    TiffBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // The byte order from the header ("II*\0" or "MM\0*"); false for neither.
    bool Start()
    {
        if (size_ < 8)
            return false;
        if (data_[0] == 'I' && data_[1] == 'I' && data_[2] == 42 && data_[3] == 0)
            big_ = false;
        else if (data_[0] == 'M' && data_[1] == 'M' && data_[2] == 0 && data_[3] == 42)
            big_ = true;
        else
            return false;
        return true;
    }
    bool Has(uint64_t at, uint64_t bytes) const { return at <= size_ && bytes <= size_ - at; }
    uint32_t U16(size_t at) const
    {
        return big_ ? uint32_t(data_[at] << 8 | data_[at + 1]) : Le16(data_ + at);
    }
    uint32_t U32(size_t at) const
    {
        return big_ ? uint32_t(data_[at]) << 24 | uint32_t(data_[at + 1]) << 16 | uint32_t(data_[at + 2]) << 8 |
                          data_[at + 3]
                    : Le32(data_ + at);
    }

private:
    const uint8_t *data_;
    size_t size_;
    bool big_ = false;
};

enum : uint32_t { kShort = 3, kLong = 4, kRational = 5 };

// A SHORT or LONG value held in the entry itself (count 1).
bool EntryNumber(const TiffBytes &t, size_t entry, uint32_t &value)
{
    const uint32_t type = t.U16(entry + 2), count = t.U32(entry + 4);
    if (count != 1 || (type != kShort && type != kLong))
        return false;
    value = type == kShort ? t.U16(entry + 8) : t.U32(entry + 8);
    return true;
}

// A RATIONAL value (count 1), which lies at an offset, rounded to a whole
// number; false when it is not there, not positive or implausibly large.
bool EntryRational(const TiffBytes &t, size_t entry, uint32_t &value)
{
    if (t.U16(entry + 2) != kRational || t.U32(entry + 4) != 1)
        return false;
    const uint32_t at = t.U32(entry + 8);
    if (!t.Has(at, 8))
        return false;
    const uint32_t numerator = t.U32(at), denominator = t.U32(at + 4);
    if (denominator == 0 || numerator == 0)
        return false;
    const double v = std::round(double(numerator) / double(denominator));
    if (v < 1 || v > 1000000)
        return false;
    value = uint32_t(v);
    return true;
}

}  // namespace

ExifFacts ParseExif(const uint8_t *data, size_t size)
{
    ExifFacts facts;
    TiffBytes t(data, size);
    if (!t.Start())
        return facts;
    const uint32_t ifd = t.U32(4);
    if (!t.Has(ifd, 2))
        return facts;
    const uint32_t count = t.U16(ifd);
    uint32_t x = 0, y = 0, unit = 2;   // TIFF's default unit is the inch
    for (uint32_t i = 0; i < count && t.Has(uint64_t(ifd) + 2 + 12 * uint64_t(i), 12); i++) {
        const size_t entry = size_t(ifd) + 2 + 12 * size_t(i);
        uint32_t value = 0;
        switch (t.U16(entry)) {
        case 0x0112:
            if (EntryNumber(t, entry, value) && value >= 1 && value <= 8)
                facts.orientation = int(value);
            break;
        case 0x011A: EntryRational(t, entry, x); break;
        case 0x011B: EntryRational(t, entry, y); break;
        case 0x0128:
            if (EntryNumber(t, entry, value))
                unit = value;
            break;
        default: break;
        }
    }
    // Unit 1 is TIFF's "no absolute unit": only an aspect ratio, which
    // says nothing worth carrying.
    if (x && y && (unit == 2 || unit == 3)) {
        facts.density.x = x;
        facts.density.y = y;
        facts.density.unit = uint8_t(unit - 1);   // 1 per inch, 2 per centimetre
    }
    return facts;
}

bool ApplyOrientation(Image &image, std::string &error)
{
    const int o = image.orientation;
    if (o < 2 || o > 8)
        return true;
    const uint32_t w = image.width, h = image.height;
    const bool swap = o >= 5;
    const uint32_t outWidth = swap ? h : w, outHeight = swap ? w : h;
    // A picture that the reader wrote into the DIB is turned into a new
    // DIB, one in rgb into a new rgb.
    const bool inDib = image.rgb.empty() && !image.dib.empty();
    std::vector<uint8_t> turned, turnedAlpha;
    ByteBuffer turnedDib;
    try {
        turnedAlpha.resize(image.alpha.size());
        if (inDib)
            MakeDib(outWidth, outHeight, turnedDib);
        else
            turned.resize(image.rgb.size());
    } catch (const std::bad_alloc &) {
        error = "out of memory for turning the picture";
        return false;
    }
    const Image &source = image;
    for (uint32_t y = 0; y < outHeight; y++) {
        uint8_t *d = inDib ? turnedDib.data() + DibRowOffset(outWidth, outHeight, y)
                           : turned.data() + size_t(y) * outWidth * 3;
        if (inDib)
            std::memset(d + size_t(outWidth) * 3, 0, DibStride(outWidth) - size_t(outWidth) * 3);
        for (uint32_t x = 0; x < outWidth; x++, d += 3) {
            // The stored pixel that shows at (x, y).
            uint32_t sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; break;                   // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;   // turned half round
            case 4: sy = h - 1 - y; break;                   // mirrored top to bottom
            case 5: sx = y; sy = x; break;                   // mirrored along the main diagonal
            case 6: sx = y; sy = h - 1 - x; break;           // turned a quarter clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;   // mirrored along the other diagonal
            default: sx = w - 1 - y; sy = x; break;          // 8: a quarter anticlockwise
            }
            const uint8_t *s = inDib ? source.DibRow(sy) + size_t(sx) * 3 : &image.rgb[(size_t(sy) * w + sx) * 3];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if (!turnedAlpha.empty())
                turnedAlpha[size_t(y) * outWidth + x] = image.alpha[size_t(sy) * w + sx];
        }
    }
    image.alpha.swap(turnedAlpha);
    if (inDib) {
        image.dib.swap(turnedDib);
    } else {
        image.rgb.swap(turned);
        image.dib.clear();
    }
    image.width = outWidth;
    image.height = outHeight;
    if (swap)
        std::swap(image.density.x, image.density.y);
    image.orientation = 1;
    return true;
}

}  // namespace morvelta
