// bmp.cpp - the BMP reader: Windows and OS/2 headers, 1/2/4/8-bit palette
// images (plain, RLE4, RLE8), 16/32-bit bit fields, 24-bit, and JPEG/PNG
// payloads. Every field is checked against the bytes that are really there
// before it is used.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"

#include <cstring>

namespace morvelta {

namespace {

enum Compression : uint32_t {
    kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6
};

struct Channel {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t max = 0;   // mask >> shift
};

struct Header {
    Header() : palette() {}
    uint32_t fileSize = 0, pixelOffset = 0, headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false, os2 = false;
    uint32_t planes = 0, bits = 0, compression = 0, imageSize = 0, colorsUsed = 0;
    int64_t xDensity = 0, yDensity = 0;
    Channel red, green, blue, alpha;
    uint32_t paletteCount = 0;
    uint8_t palette[256][3];
};

std::string Str(uint64_t v) { return std::to_string(v); }

// A contiguous, non-empty mask within the pixel's bits.
bool MakeChannel(uint32_t mask, unsigned bits, Channel &c)
{
    c = Channel();
    if (mask == 0)
        return true;
    if (bits < 32 && (mask >> bits) != 0)
        return false;
    unsigned shift = 0;
    while (!((mask >> shift) & 1))
        shift++;
    uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0)   // not of the form 0..01..1
        return false;
    c.mask = mask;
    c.shift = shift;
    c.max = run;
    return true;
}

inline uint8_t Scale(uint32_t pixel, const Channel &c)
{
    uint64_t v = (pixel & c.mask) >> c.shift;
    return uint8_t((v * 255 + c.max / 2) / c.max);
}

// The 14-byte file header and the size of the bitmap header after it.
bool ReadFileHeader(const uint8_t *data, size_t size, Header &h, std::string &error)
{
    if (size < 18) {
        error = "truncated file header: " + Str(size) + " of 18 bytes";
        return false;
    }
    h.fileSize = Le32(data + 2);
    h.pixelOffset = Le32(data + 10);
    h.headerSize = Le32(data + 14);
    if (h.fileSize > size) {
        error = "truncated file: " + Str(size) + " of " + Str(h.fileSize) + " bytes";
        return false;
    }
    switch (h.headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
    default:
        error = "unsupported BMP header size " + Str(h.headerSize);
        return false;
    }
    if (size - 14 < h.headerSize) {
        error = "truncated bitmap header: " + Str(size - 14) + " of " + Str(h.headerSize) + " bytes";
        return false;
    }
    return true;
}

// The fields of the bitmap header, all of whose bytes ReadFileHeader has
// seen: the old OS/2 header has 16-bit dimensions, the others 32-bit ones,
// and only headers of 40 bytes and more go on to compression and density.
void ReadInfoHeader(const uint8_t *p, Header &h)
{
    h.os2 = h.headerSize == 12 || h.headerSize == 16 || h.headerSize == 64;
    if (h.headerSize == 12) {
        h.width = Le16(p + 4);
        h.height = Le16(p + 6);
        h.planes = Le16(p + 8);
        h.bits = Le16(p + 10);
        return;
    }
    h.width = int32_t(Le32(p + 4));
    h.height = int32_t(Le32(p + 8));
    h.planes = Le16(p + 12);
    h.bits = Le16(p + 14);
    if (h.headerSize >= 40) {
        h.compression = Le32(p + 16);
        h.imageSize = Le32(p + 20);
        h.xDensity = int32_t(Le32(p + 24));
        h.yDensity = int32_t(Le32(p + 28));
        h.colorsUsed = Le32(p + 32);
    }
}

// Planes, dimensions (a negative height means rows top to bottom) and density.
bool CheckGeometry(Header &h, std::string &error)
{
    if (h.planes != 1) {
        error = "bad plane count " + Str(h.planes) + " (must be 1)";
        return false;
    }
    if (h.width <= 0) {
        error = "bad width " + std::to_string(h.width);
        return false;
    }
    if (h.height == 0 || h.height == INT32_MIN) {
        error = "bad height " + std::to_string(h.height);
        return false;
    }
    h.topDown = h.height < 0;
    if (h.topDown)
        h.height = -h.height;
    if (h.xDensity < 0 || h.yDensity < 0 || h.xDensity > 1000000 || h.yDensity > 1000000) {
        error = "implausible pixel density " + std::to_string(h.xDensity) + " x " +
                std::to_string(h.yDensity) + " per metre";
        return false;
    }
    return true;
}

// The bit count and the compression, and whether they go together.
bool CheckEncoding(const Header &h, std::string &error)
{
    if (h.os2 && h.headerSize == 64 && (h.compression == 3 || h.compression == 4)) {
        error = h.compression == 3 ? "OS/2 Huffman-compressed bitmaps are not supported"
                                   : "OS/2 RLE24-compressed bitmaps are not supported";
        return false;
    }
    switch (h.bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    case 0:
        if (h.compression == kJpeg || h.compression == kPng)
            break;
        [[fallthrough]];
    default:
        error = "unsupported bit count " + Str(h.bits);
        return false;
    }
    bool fits;
    switch (h.compression) {
    case kRgb: fits = h.bits != 0; break;
    case kRle8: fits = h.bits == 8; break;
    case kRle4: fits = h.bits == 4; break;
    case kBitFields: case kAlphaBitFields: fits = h.bits == 16 || h.bits == 32; break;
    case kJpeg: case kPng: fits = h.bits == 0; break;
    default:
        error = "unsupported compression " + Str(h.compression);
        return false;
    }
    if (!fits) {
        error = "compression " + Str(h.compression) + " does not go with " + Str(h.bits) +
                " bits per pixel";
        return false;
    }
    if (h.topDown && (h.compression == kRle4 || h.compression == kRle8)) {
        error = "top-down bitmaps cannot be RLE-compressed";
        return false;
    }
    return true;
}

// The channel masks of 16- and 32-bit pixels. Headers of 52 bytes and more
// hold the masks themselves (52 bytes: red, green and blue; 56 and more:
// alpha too); a mask that the header has no room for follows it, as all of
// them do after a 40-byte header. tableStart moves past the masks that
// follow the header.
bool ReadBitFields(const uint8_t *data, size_t size, Header &h, size_t &tableStart, std::string &error)
{
    uint32_t masks[4] = {0, 0, 0, 0};
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        unsigned count = h.compression == kAlphaBitFields ? 4 : 3;
        unsigned inHeader = 0;
        if (h.headerSize >= 56)
            count = inHeader = 4;
        else if (h.headerSize >= 52)
            inHeader = 3;
        for (unsigned i = 0; i < inHeader; i++)
            masks[i] = Le32(data + 14 + 40 + 4 * i);
        const unsigned after = count - inHeader;
        if (size - tableStart < 4 * size_t(after)) {
            error = "truncated bit fields";
            return false;
        }
        for (unsigned i = 0; i < after; i++)
            masks[inHeader + i] = Le32(data + tableStart + 4 * i);
        tableStart += 4 * after;
    } else if (h.bits == 16) {
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
    } else if (h.bits == 32) {
        masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
    }
    if (h.bits != 16 && h.bits != 32)
        return true;
    if (!MakeChannel(masks[0], h.bits, h.red) || !MakeChannel(masks[1], h.bits, h.green) ||
        !MakeChannel(masks[2], h.bits, h.blue) || !MakeChannel(masks[3], h.bits, h.alpha) ||
        !h.red.mask || !h.green.mask || !h.blue.mask ||
        (masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]) ||
        (masks[3] & (masks[0] | masks[1] | masks[2]))) {
        char text[80];
        snprintf(text, sizeof text, "bad bit fields (red %08x, green %08x, blue %08x, alpha %08x)",
                 masks[0], masks[1], masks[2], masks[3]);
        error = text;
        return false;
    }
    return true;
}

// The colour table of 1- to 8-bit pixels, between tableStart and the pixels.
bool ReadPalette(const uint8_t *data, Header &h, size_t tableStart, std::string &error)
{
    if (h.bits < 1 || h.bits > 8)
        return true;
    const uint32_t most = 1u << h.bits;
    const unsigned entry = h.headerSize == 12 ? 3 : 4;
    uint32_t count = h.colorsUsed ? h.colorsUsed : most;
    if (count > most) {
        error = "palette of " + Str(count) + " entries for " + Str(h.bits) + "-bit pixels";
        return false;
    }
    // Old OS/2 files give no count: the palette ends where the pixels start.
    const size_t room = (h.pixelOffset - tableStart) / entry;
    if (h.headerSize == 12 && count > room)
        count = uint32_t(room);
    if (count > room) {
        error = "palette of " + Str(count) + " entries overlaps the pixel data";
        return false;
    }
    if (count == 0) {
        error = "empty palette";
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = data + tableStart + size_t(i) * entry;
        h.palette[i][0] = e[2];
        h.palette[i][1] = e[1];
        h.palette[i][2] = e[0];
    }
    h.paletteCount = count;
    return true;
}

// Reads and checks every header field, each only once its bytes are known
// to be in the file.
bool ParseHeader(const uint8_t *data, size_t size, Header &h, std::string &error)
{
    h = Header();
    if (!ReadFileHeader(data, size, h, error))
        return false;
    ReadInfoHeader(data + 14, h);
    if (!CheckGeometry(h, error) || !CheckEncoding(h, error))
        return false;
    size_t tableStart = 14 + h.headerSize;
    if (!ReadBitFields(data, size, h, tableStart, error))
        return false;
    if (h.pixelOffset < tableStart || h.pixelOffset >= size) {
        error = "bad pixel data offset " + Str(h.pixelOffset) + " (file of " + Str(size) + " bytes)";
        return false;
    }
    return ReadPalette(data, h, tableStart, error);
}

bool BadIndex(unsigned index, const Header &h, std::string &error)
{
    error = "pixel index " + Str(index) + " outside the palette of " + Str(h.paletteCount) + " entries";
    return false;
}

// Uncompressed rows of every bit depth.
bool ReadRows(const Header &h, const uint8_t *pixels, size_t available, Image &out,
              std::string &error, const ReadPolicy &policy, const PictureSink &picture)
{
    uint64_t bitsPerRow, rowBytes, stride, need;
    if (!MulAdd(uint64_t(h.width), h.bits, 31, bitsPerRow)) {
        error = "image too large";
        return false;
    }
    stride = bitsPerRow / 32 * 4;
    rowBytes = (bitsPerRow - 31 + 7) / 8;
    if (!MulAdd(stride, uint64_t(h.height - 1), rowBytes, need)) {
        error = "image too large";
        return false;
    }
    if (available < need) {
        error = "truncated pixel data: " + Str(available) + " of " + Str(need) + " bytes";
        return false;
    }
    // Only now that the pixels are known to be there is room made for them.
    if (!picture.Begin(out, uint64_t(h.width), uint64_t(h.height), error))
        return false;
    if (h.alpha.mask && !picture.BeginAlpha(out, error))
        return false;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    const uint32_t width = out.width;
    bool transparent = false;
    for (uint32_t row = 0; row < out.height; row++) {
        const uint8_t *src = pixels + size_t(row) * size_t(stride);
        const uint32_t y = h.topDown ? row : out.height - 1 - row;
        uint8_t *dst = out.rgb.data() + size_t(y) * width * 3;
        uint8_t *alpha = out.alpha.empty() ? nullptr : out.alpha.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; x++, dst += 3) {
            if (h.bits <= 8) {
                const unsigned perByte = 8 / h.bits;
                const unsigned shift = 8 - h.bits * (x % perByte + 1);
                const unsigned index = (src[x / perByte] >> shift) & ((1u << h.bits) - 1);
                if (index >= h.paletteCount)
                    return BadIndex(index, h, error);
                std::memcpy(dst, h.palette[index], 3);
            } else if (h.bits == 24) {
                const uint8_t *s = src + size_t(x) * 3;
                dst[0] = s[2];
                dst[1] = s[1];
                dst[2] = s[0];
            } else {
                const uint8_t *s = src + size_t(x) * (h.bits / 8);
                const uint32_t v = h.bits == 16 ? Le16(s) : Le32(s);
                uint8_t r = Scale(v, h.red), g = Scale(v, h.green), b = Scale(v, h.blue);
                if (h.alpha.mask) {
                    const unsigned a = Scale(v, h.alpha);
                    if (a != 255 && alpha) {
                        transparent = true;
                        alpha[x] = uint8_t(a);
                    } else if (a != 255) {
                        transparent = true;
                        r = Flatten(r, a, policy.background[0]);
                        g = Flatten(g, a, policy.background[1]);
                        b = Flatten(b, a, policy.background[2]);
                    }
                }
                dst[0] = r;
                dst[1] = g;
                dst[2] = b;
            }
        }
    }
    picture.EndAlpha(out, transparent);
    return true;
}

// RLE8 and RLE4. Pixels that the data skips keep the background colour.
// The state of RLE decoding: where the next pixel goes (x, and y counting
// file rows, bottom up), where the data is read, and what the notes say.
struct RleDecoder {
    const Header &h;
    const uint8_t *src;
    size_t available;
    Image &out;
    std::string &error;
    uint32_t width, height;
    // Some writers let a run of an odd-width row go on over the row's
    // padding to 32 bits, as if the row were that wide: what falls there is
    // dropped. A run that goes further is damage.
    uint64_t rowPixels;
    bool four;
    uint32_t x = 0, y = 0;
    size_t pos = 0;
    bool skipped = false, clipped = false;

    bool Put(unsigned index)
    {
        if (index >= h.paletteCount)
            return BadIndex(index, h, error);
        if (y >= height) {
            error = "RLE data runs past the last row";
            return false;
        }
        if (x >= width) {
            if (x >= rowPixels) {
                error = "RLE run past the end of row " + Str(y);
                return false;
            }
            clipped = true;
            x++;
            return true;
        }
        std::memcpy(&out.rgb[(size_t(height - 1 - y) * width + x) * 3], h.palette[index], 3);
        x++;
        return true;
    }

    // The escape c after a zero count: end of line (0), end of bitmap (1,
    // which sets ended), delta (2), or c literal pixels padded to 16 bits.
    bool Escape(unsigned c, bool &ended)
    {
        if (c == 0) {
            if (x < width)
                skipped = true;
            x = 0;
            y++;
            if (y > height) {
                error = "RLE data runs past the last row";
                return false;
            }
        } else if (c == 1) {
            if (y < height)
                skipped = true;
            ended = true;
        } else if (c == 2) {
            if (available - pos < 2) {
                error = "truncated RLE delta";
                return false;
            }
            const unsigned dx = src[pos], dy = src[pos + 1];
            pos += 2;
            if (x + dx > width || y + dy > height) {
                error = "RLE delta moves outside the image";
                return false;
            }
            skipped = skipped || dx || dy;
            x += dx;
            y += dy;
        } else {
            const size_t bytes = four ? (c + 1) / 2 : c;
            const size_t padded = (bytes + 1) & ~size_t(1);
            if (available - pos < padded) {
                error = "truncated RLE data at row " + Str(y) + " of " + Str(height);
                return false;
            }
            for (unsigned i = 0; i < c; i++) {
                const unsigned byte = src[pos + (four ? i / 2 : i)];
                if (!Put(four ? (i & 1 ? byte & 15 : byte >> 4) : byte))
                    return false;
            }
            pos += padded;
        }
        return true;
    }
};

bool ReadRle(const Header &h, const uint8_t *src, size_t available, Image &out,
             std::string &error, const ReadPolicy &policy, const PictureSink &picture)
{
    if (!picture.Begin(out, uint64_t(h.width), uint64_t(h.height), error))
        return false;
    const bool four = h.compression == kRle4;
    const uint32_t width = out.width, height = out.height;
    out.rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < out.rgb.size(); i += 3)
        std::memcpy(&out.rgb[i], policy.background, 3);
    RleDecoder d{h, src, available, out, error, width, height, (uint64_t(width) * h.bits + 31) / 32 * 32 / h.bits,
                 four};
    for (bool ended = false; !ended;) {
        if (available - d.pos < 2) {
            if (d.y >= height)
                break;   // the end-of-bitmap mark is missing after the last row
            error = "truncated RLE data at row " + Str(d.y) + " of " + Str(height);
            return false;
        }
        const unsigned n = src[d.pos], c = src[d.pos + 1];
        d.pos += 2;
        for (unsigned i = 0; i < n; i++)
            if (!d.Put(four ? (i & 1 ? c & 15 : c >> 4) : c))
                return false;
        if (n == 0 && !d.Escape(c, ended))
            return false;
    }
    if (d.skipped)
        out.notes.push_back("pixels left out by the RLE data are filled with the background colour");
    if (d.clipped)
        out.notes.push_back("RLE runs that go on into the padding of their rows are cut at the image's width");
    return true;
}

// The bytes of pixel data there are to read (available, cut to the image
// size field for compressed data). False when the file is shorter.
bool PixelBytes(const Header &h, size_t &available, std::string &error)
{
    if (h.imageSize != 0 && h.compression != kRgb && h.compression != kBitFields &&
        h.compression != kAlphaBitFields) {
        if (h.imageSize > available) {
            error = "truncated pixel data: " + Str(available) + " of " + Str(h.imageSize) + " bytes";
            return false;
        }
        available = h.imageSize;
    } else if (h.imageSize > available) {
        error = "image size field says " + Str(h.imageSize) + " bytes, but only " + Str(available) +
                " follow the pixel data offset";
        return false;
    }
    return true;
}

// A BMP that holds a JPEG or PNG file, read by that format's reader.
bool ReadEmbedded(const Header &h, const uint8_t *pixels, size_t available, const ReadPolicy &policy,
                  const PictureSink &picture, Image &out, std::string &error)
{
    Image inner;
    const bool ok = h.compression == kJpeg ? ReadJpeg(pixels, available, policy, picture, inner, error)
                                           : ReadPng(pixels, available, policy, picture, inner, error);
    if (!ok) {
        error = std::string(h.compression == kJpeg ? "embedded JPEG: " : "embedded PNG: ") + error;
        return false;
    }
    if (inner.width != h.width || inner.height != h.height) {
        error = "embedded image is " + Str(inner.width) + " x " + Str(inner.height) + ", the header says " +
                Str(h.width) + " x " + Str(h.height);
        return false;
    }
    out = std::move(inner);
    return true;
}

// The standard DIB of 24 bits without a colour table, read into the DIB
// (the caller asked for it): it is the DIB that MakeDib lays out and all
// there is of the picture. The file's own buffer becomes the DIB where it
// can be spared (everything after the 14-byte file header moves to its
// front); else it is copied.
bool TakeStandardDib(const uint8_t *data, const Header &h, const PictureSink &picture, Image &out,
                     std::string &error)
{
    switch (picture.TakeFile(out, data, uint64_t(h.width), uint64_t(h.height), 14, PictureSink::FileRows::kDib,
                             error)) {
    case PictureSink::Taken::kTaken: return true;
    case PictureSink::Taken::kRefused: return false;
    case PictureSink::Taken::kNotTaken: break;
    }
    if (!picture.Begin(out, uint64_t(h.width), uint64_t(h.height), error, true))
        return false;
    std::memcpy(out.dib.data(), data + 14, out.dib.size());
    return true;
}

}  // namespace

bool ReadBmp(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 2 || data[0] != 'B' || data[1] != 'M') {
            error = "not a BMP file";
            return false;
        }
        Header h;
        if (!ParseHeader(data, size, h, error))
            return false;
        const uint8_t *pixels = data + h.pixelOffset;
        size_t available = size - h.pixelOffset;
        if (!PixelBytes(h, available, error))
            return false;
        if (h.compression == kJpeg || h.compression == kPng)
            return ReadEmbedded(h, pixels, available, policy, picture, out, error);
        if (!CheckPixels(uint64_t(h.width), uint64_t(h.height), policy, error))
            return false;
        out.layout = Str(h.bits) + " bits a pixel" + (h.compression == kRle4 || h.compression == kRle8 ? ", RLE" : "");
        if (h.xDensity > 0 && h.yDensity > 0) {
            out.density.x = uint32_t(h.xDensity);
            out.density.y = uint32_t(h.yDensity);
            out.density.unit = 3;
        }
        if (h.compression == kRle4 || h.compression == kRle8)
            return ReadRle(h, pixels, available, out, error, policy, picture);
        // The standard DIB (bottom-up, 24 bits, 40-byte header, pixels
        // right behind the colour table, every row whole) is kept as it
        // is, for the library to see exactly this file's bytes.
        const uint64_t stride = (uint64_t(h.width) * 3 + 3) / 4 * 4;
        const bool standard = h.headerSize == 40 && h.bits == 24 && h.compression == kRgb && !h.topDown &&
                              h.colorsUsed <= 0xFFFF && h.pixelOffset == 14 + 40 + uint64_t(h.colorsUsed) * 4 &&
                              available / stride >= uint64_t(h.height);
        if (standard && h.colorsUsed == 0 && picture.IntoDib() && DibFits(uint64_t(h.width), uint64_t(h.height)))
            return TakeStandardDib(data, h, picture, out, error);
        if (!ReadRows(h, pixels, available, out, error, policy, picture))
            return false;
        if (standard)
            out.dib.assign(data + 14, data + h.pixelOffset + size_t(stride) * out.height);
        return true;
    });
}

}  // namespace morvelta
