// tiff.cpp - TIFF reading through libtiff, from memory: the first page, in
// 1, 2, 4, 8 or 16 bits a sample; grey, RGB, palette, CMYK and JPEG's
// YCbCr; with or without alpha; in strips or tiles, chunky or planar; with
// every compression that libtiff is built with (uncompressed, LZW, Deflate,
// PackBits, JPEG, CCITT among them; old-style JPEG through libtiff's RGBA
// interface).
//
// libtiff reads through the procedures below from the bytes in memory and
// maps them for itself, so that it never copies a strip that is stored
// plainly. Its errors and warnings come to handlers of this file's own, per
// file, and never to standard error. Its own allocations are capped; the
// picture comes from PictureSink::Begin and grows with the rows decoded, and
// the only other buffer is one band of rows in the file's own layout (one
// row of a chunky striped file, one strip of a planar one, one row of
// tiles), allocated without being touched, so that a header that promises
// a huge picture over a few bytes costs what the decoder gets to before it
// fails. The layouts whose decoders would write less than a row (the fax
// codings of more than one bit a pixel) are refused before anything is read.
//
// Samples are turned into 8 bits by rounding (v * 255 / max), as the PNG
// reader does. Associated (premultiplied) alpha is divided out at the
// samples' own precision and then kept or flattened like unassociated
// alpha. CMYK
// becomes RGB as the JPEG reader turns it: R = (255 - C) * (255 - K) / 255.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/pixels.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace morvelta {

namespace {

// libtiff's own allocations (directories, strip tables, codec state) stay
// under this; the picture and the band are ours and checked on their own.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(256) << 20;
// More samples a pixel than any colour space here needs with its extras:
// a row of a chunky file holds them all, so they bound its memory.
constexpr unsigned kMaxSamples = 32;

struct TiffFile {
    const uint8_t *data;
    uint64_t size;
    uint64_t pos;
    bool lenient;
    std::string error;          // libtiff's first error
    std::string warning;        // its first warning worth a note
    unsigned warnings = 0;
    std::string damage;         // the first warning about the image data
    unsigned damages = 0;
    bool decoding = false;      // libtiff is decoding image data
    bool jpegDamage = false;    // the first damage was the JPEG decoder's
};

std::string Format(const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

// The handlers run inside libtiff's C frames: nothing may be thrown
// through them, so a message that cannot be kept (no memory for its text)
// is dropped.
int OnError(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    auto *file = static_cast<TiffFile *>(user);
    try {
        if (file && file->error.empty())
            file->error = Format(fmt, ap);
    } catch (...) {
    }
    return 1;
}

int OnWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap) try {
    auto *file = static_cast<TiffFile *>(user);
    if (!file)
        return 1;
    const std::string text = Format(fmt, ap);
    // A warning while image data is decoded (a fax line of the wrong
    // length, the JPEG decoder's corrupt entropy data) means pixels that
    // the decoder made up: read only with --lenient. The directory's
    // warnings (odd or unknown tags) lose no pixel and stay notes.
    // A codec's set-up (old-style JPEG's says it is deprecated) reads no
    // image data.
    const bool jpeg = module && std::strcmp(module, "JPEGLib") == 0;
    const size_t length = module ? std::strlen(module) : 0;
    const bool setUp = length >= 11 && std::strcmp(module + length - 11, "SetupDecode") == 0;
    if (jpeg || (file->decoding && !setUp)) {
        if (file->damages++ == 0) {
            file->damage = text;
            file->jpegDamage = jpeg;
        }
        return 1;
    }
    // Tags that libtiff does not know are common and harmless.
    if (text.find("Unknown field with tag") != std::string::npos)
        return 1;
    if (file->warnings++ == 0)
        file->warning = text;
    return 1;
} catch (...) {
    return 1;
}

// The file this thread is reading, for the global handlers below.
thread_local TiffFile *reading = nullptr;

// The few messages that libtiff sends past a file's own handlers: to the
// file when it says which, never to standard error. The handlers are the
// process's, so a message about a TIFF handle that is not the file this
// thread reads (one the process opened elsewhere) is dropped, its handle
// never taken for one of ours.
void OnGlobalError(thandle_t handle, const char *module, const char *fmt, va_list ap)
{
    if (!reading || handle != static_cast<thandle_t>(reading))
        return;
    va_list copy;
    va_copy(copy, ap);
    OnError(nullptr, handle, module, fmt, copy);
    va_end(copy);
}

void OnGlobalWarning(thandle_t handle, const char *module, const char *fmt, va_list ap)
{
    if (!reading || handle != static_cast<thandle_t>(reading))
        return;
    va_list copy;
    va_copy(copy, ap);
    OnWarning(nullptr, handle, module, fmt, copy);
    va_end(copy);
}

void SilenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(OnGlobalError);
        TIFFSetWarningHandlerExt(OnGlobalWarning);
    });
}

TiffFile *FileOf(thandle_t handle) { return static_cast<TiffFile *>(handle); }

tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t count)
{
    TiffFile *file = FileOf(handle);
    if (count <= 0 || file->pos >= file->size)
        return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), file->size - file->pos);
    std::memcpy(buffer, file->data + file->pos, size_t(n));
    file->pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t, void *, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    TiffFile *file = FileOf(handle);
    uint64_t base = whence == SEEK_CUR ? file->pos : whence == SEEK_END ? file->size : 0;
    // Offsets come as unsigned values; one that moves before the start or
    // wraps around fails.
    const int64_t delta = int64_t(offset);
    if (whence == SEEK_SET) {
        file->pos = offset;
        return offset;
    }
    if (delta < 0 ? uint64_t(-delta) > base : __builtin_add_overflow(base, uint64_t(delta), &base))
        return toff_t(-1);
    file->pos = delta < 0 ? base - uint64_t(-delta) : base;
    return file->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return FileOf(handle)->size; }

int MapProc(thandle_t handle, void **base, toff_t *size)
{
    TiffFile *file = FileOf(handle);
    *base = const_cast<uint8_t *>(file->data);   // libtiff only reads a file opened "r"
    *size = file->size;
    return 1;
}

void UnmapProc(thandle_t, void *, toff_t) {}

struct Closer {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

// What a pixel is made of, worked out from the tags.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    unsigned colors = 1;         // 1 grey or palette index, 3 RGB, 4 CMYK
    int alpha = -1;              // the sample that holds alpha, or -1
    bool associated = false;     // the colours are premultiplied by it
    uint32_t max = 1;            // the largest sample value
    uint8_t palette[256][3] = {};
};

const char *PhotometricName(uint16_t p)
{
    switch (p) {
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB: case PHOTOMETRIC_ITULAB: return "CIE L*a*b*";
    case PHOTOMETRIC_LOGL: case PHOTOMETRIC_LOGLUV: return "LogLuv";
    case PHOTOMETRIC_CFA: return "colour filter array (raw sensor data)";
    case PHOTOMETRIC_YCBCR: return "YCbCr (without JPEG compression)";
    default: return nullptr;
    }
}

// What the file stores, as -v says it: "RGB with alpha, 8 bits, LZW".
std::string Describe(const Layout &l)
{
    std::string text = l.photometric == PHOTOMETRIC_PALETTE ? "palette"
                       : l.photometric == PHOTOMETRIC_YCBCR ? "YCbCr"
                       : l.colors == 4                      ? "CMYK"
                       : l.colors == 3                      ? "RGB"
                                                            : "grey";
    if (l.alpha >= 0)
        text += l.associated ? " with premultiplied alpha" : " with alpha";
    text += ", " + std::to_string(l.bits) + (l.bits == 1 ? " bit" : " bits");
    switch (l.compression) {
    case COMPRESSION_NONE: text += ", uncompressed"; break;
    case COMPRESSION_LZW: text += ", LZW"; break;
    case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: text += ", Deflate"; break;
    case COMPRESSION_PACKBITS: text += ", PackBits"; break;
    case COMPRESSION_JPEG: case COMPRESSION_OJPEG: text += ", JPEG"; break;
    case COMPRESSION_CCITTRLE: case COMPRESSION_CCITTFAX3: case COMPRESSION_CCITTFAX4: text += ", CCITT"; break;
    default: text += ", compression " + std::to_string(l.compression); break;
    }
    return text;
}

uint8_t To8(uint32_t v, uint32_t max)
{
    return max == 255 ? uint8_t(v) : uint8_t((uint64_t(v) * 255 + max / 2) / max);
}

// The tags of the samples: dimensions, bits, sample format, compression
// (a fax coding only for one sample of one bit). False with the reason in
// error.
bool ReadSampleTags(TIFF *tif, Layout &l, std::string &error)
{
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height)) {
        error = "TIFF file without image dimensions";
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;   // as libtiff guesses
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
        error = sampleFormat == SAMPLEFORMAT_IEEEFP ? "floating-point TIFF samples are not supported"
                                                    : "signed or complex TIFF samples are not supported";
        return false;
    }
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16) {
        error = "TIFF samples of " + std::to_string(l.bits) + " bits are not supported (1, 2, 4, 8 and 16 are)";
        return false;
    }
    if (!TIFFIsCODECConfigured(l.compression)) {
        error = "TIFF compression " + std::to_string(l.compression) + " is not supported";
        return false;
    }
    // The fax codings hold one bit a pixel. libtiff's decoders of them
    // write one bit a pixel of each row whatever the file says the row
    // holds, and report the rest of a wider row as written.
    const bool fax = l.compression == COMPRESSION_CCITTRLE || l.compression == COMPRESSION_CCITTRLEW ||
                     l.compression == COMPRESSION_CCITTFAX3 || l.compression == COMPRESSION_CCITTFAX4;
    if (fax && (l.bits != 1 || l.samples != 1)) {
        error = "TIFF CCITT compression of " + std::to_string(l.samples) + (l.samples == 1 ? " sample" : " samples") +
                " of " + std::to_string(l.bits) + (l.bits == 1 ? " bit" : " bits") +
                " a pixel (it holds 1 sample of 1 bit)";
        return false;
    }
    return true;
}

// The colour channels that the photometric interpretation gives (and, for
// JPEG-compressed YCbCr, the JPEG library told to decode to RGB). False with
// the reason in error for one that is not read.
bool ReadPhotometric(TIFF *tif, Layout &l, std::string &error)
{
    switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK: l.colors = 1; break;
    case PHOTOMETRIC_RGB: l.colors = 3; break;
    case PHOTOMETRIC_PALETTE:
        l.colors = 1;
        if (l.bits > 8) {
            error = "TIFF palette images of 16 bits are not supported";
            return false;
        }
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) {
            error = "TIFF inks other than CMYK are not supported";
            return false;
        }
        l.colors = 4;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        // JPEG-compressed YCbCr is decoded to RGB by the JPEG library.
        if (l.compression == COMPRESSION_JPEG && l.planar == PLANARCONFIG_CONTIG && l.bits == 8) {
            if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
                error = "cannot decode this JPEG-compressed TIFF";
                return false;
            }
            l.colors = 3;
            break;
        }
        [[fallthrough]];
    default: {
        const char *name = PhotometricName(l.photometric);
        error = name ? std::string("TIFF images in ") + name + " are not supported"
                     : "unknown TIFF photometric interpretation " + std::to_string(l.photometric);
        return false;
    }
    }
    return true;
}

// The samples a pixel against the colour channels, and the planar
// configuration.
bool CheckSamples(const Layout &l, std::string &error)
{
    if (l.samples > kMaxSamples) {
        error = "TIFF images of more than " + std::to_string(kMaxSamples) + " samples a pixel are not supported";
        return false;
    }
    if (l.samples < l.colors) {
        error = "TIFF image of " + std::to_string(l.samples) + " samples a pixel for " +
                std::to_string(l.colors) + " colour channels";
        return false;
    }
    if (l.planar != PLANARCONFIG_CONTIG && l.planar != PLANARCONFIG_SEPARATE) {
        error = "bad TIFF planar configuration " + std::to_string(l.planar);
        return false;
    }
    return true;
}

// A tag of the file's first directory as stored, read from the bytes
// (libtiff gives some tags as it has mended them): whether it is there,
// its count, and its value when that is a single SHORT. Every offset is
// checked against the file.
struct StoredTag {
    bool present = false;
    uint64_t count = 0;
    uint32_t value = 0;
};

StoredTag FindStoredTag(const TiffFile &file, uint16_t tag)
{
    StoredTag found;
    const uint8_t *d = file.data;
    const uint64_t size = file.size;
    const bool little = d[0] == 'I';
    auto u16 = [&](uint64_t at) { return little ? uint32_t(d[at] | d[at + 1] << 8) : uint32_t(d[at] << 8 | d[at + 1]); };
    auto u32 = [&](uint64_t at) {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    auto u64 = [&](uint64_t at) {
        return little ? uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32 : uint64_t(u32(at)) << 32 | u32(at + 4);
    };
    const bool big = u16(2) == 43;
    if (big && size < 16)
        return found;
    const uint64_t ifd = big ? u64(8) : u32(4);
    const uint64_t entrySize = big ? 20 : 12, countSize = big ? 8 : 2;
    if (ifd > size || size - ifd < countSize)
        return found;
    const uint64_t entries = big ? u64(ifd) : u16(ifd);
    for (uint64_t i = 0; i < entries; i++) {
        const uint64_t at = ifd + countSize + i * entrySize;
        if (at > size || size - at < entrySize)
            break;
        if (u16(at) != tag)
            continue;
        found.present = true;
        found.count = big ? u64(at + 4) : u32(at + 4);
        if (u16(at + 2) == 3 && found.count == 1)
            found.value = u16(at + (big ? 12 : 8));
        break;
    }
    return found;
}

// libtiff takes a palette image without a usable colour map (none, or one
// shorter than its bits need) for a grey one, or for RGB: its indices would
// be read as grey levels or colours that were never written.
bool CheckStoredPalette(const TiffFile &file, const Layout &l, std::string &error)
{
    const StoredTag photometric = FindStoredTag(file, TIFFTAG_PHOTOMETRIC);
    if (!photometric.present || photometric.value != PHOTOMETRIC_PALETTE || l.photometric == PHOTOMETRIC_PALETTE)
        return true;
    const StoredTag map = FindStoredTag(file, TIFFTAG_COLORMAP);
    error = map.present ? "TIFF palette image whose colour map of " + std::to_string(map.count) +
                              " values is not the " + std::to_string(3u << l.bits) + " that " +
                              std::to_string(l.bits) + "-bit indices need"
                        : std::string("TIFF palette image without a colour map");
    return false;
}

// A palette image's colour map, in 8 bits.
bool ReadColourMap(TIFF *tif, Layout &l, std::string &error)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
        error = "TIFF palette image without a colour map";
        return false;
    }
    // Some writers store 8-bit values in the 16-bit map; a map with no
    // value above 255 is taken as one, as libtiff's own reader does.
    const unsigned entries = 1u << l.bits;
    bool eightBit = true;
    for (unsigned i = 0; i < entries; i++)
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    for (unsigned i = 0; i < entries; i++) {
        const uint16_t *maps[3] = {red, green, blue};
        for (int c = 0; c < 3; c++)
            l.palette[i][c] = eightBit ? uint8_t(maps[c][i]) : To8(maps[c][i], 65535);
    }
    return true;
}

bool ReadLayout(TIFF *tif, const TiffFile &file, Layout &l, std::string &error)
{
    if (!ReadSampleTags(tif, l, error) || !CheckStoredPalette(file, l, error) || !ReadPhotometric(tif, l, error) ||
        !CheckSamples(l, error))
        return false;
    // The first extra sample that is alpha; extra samples of no stated
    // meaning are left out.
    uint16_t extras = 0;
    uint16_t *types = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &types) && types) {
        for (unsigned i = 0; i < extras && l.colors + i < l.samples; i++) {
            if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
                l.alpha = int(l.colors + i);
                l.associated = types[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
        }
    }
    l.max = l.bits == 16 ? 65535u : (1u << l.bits) - 1;
    return l.photometric != PHOTOMETRIC_PALETTE || ReadColourMap(tif, l, error);
}

// Sample index i of a row of packed samples, as libtiff hands them over
// (16-bit samples in the machine's order, fewer bits from the top bit down).
inline uint32_t Sample(const uint8_t *row, size_t i, unsigned bits)
{
    switch (bits) {
    case 8: return row[i];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + i * 2, 2);
        return v;
    }
    default: {
        const size_t bit = i * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

// One row of the picture from the file's samples: planes[p] is the row of
// plane p (a chunky file has one plane holding every sample). The alpha
// goes to alpha where the picture keeps it, else is flattened.
void ConvertRow(const Layout &l, const uint8_t *const *planes, uint8_t *rgb, uint8_t *alpha,
                const ReadPolicy &policy, bool &transparent)
{
    const bool chunky = l.planar == PLANARCONFIG_CONTIG;
    for (uint32_t x = 0; x < l.width; x++, rgb += 3) {
        uint32_t v[5] = {0, 0, 0, 0, 0};
        auto sample = [&](unsigned s) {
            return chunky ? Sample(planes[0], size_t(x) * l.samples + s, l.bits) : Sample(planes[s], x, l.bits);
        };
        for (unsigned s = 0; s < l.colors; s++)
            v[s] = sample(s);
        uint32_t a = l.alpha >= 0 ? sample(unsigned(l.alpha)) : l.max;
        if (l.associated && l.photometric != PHOTOMETRIC_PALETTE) {
            for (unsigned s = 0; s < l.colors; s++)
                v[s] = a == 0 ? 0 : uint32_t(std::min<uint64_t>(l.max, (uint64_t(v[s]) * l.max + a / 2) / a));
        }
        uint8_t c[3];
        switch (l.photometric) {
        case PHOTOMETRIC_PALETTE:
            std::memcpy(c, l.palette[v[0]], 3);
            break;
        case PHOTOMETRIC_MINISWHITE:
            c[0] = c[1] = c[2] = To8(l.max - v[0], l.max);
            break;
        case PHOTOMETRIC_MINISBLACK:
            c[0] = c[1] = c[2] = To8(v[0], l.max);
            break;
        case PHOTOMETRIC_SEPARATED: {
            const unsigned k = 255 - To8(v[3], l.max);
            for (int i = 0; i < 3; i++)
                c[i] = uint8_t(((255 - To8(v[i], l.max)) * k + 127) / 255);
            break;
        }
        default:
            for (int i = 0; i < 3; i++)
                c[i] = To8(v[i], l.max);
        }
        const unsigned a8 = To8(a, l.max);
        if (a8 != 255 && alpha) {
            transparent = true;
            alpha[x] = uint8_t(a8);
        } else if (a8 != 255) {
            transparent = true;
            for (int i = 0; i < 3; i++)
                c[i] = Flatten(c[i], a8, policy.background[i]);
        }
        std::memcpy(rgb, c, 3);
    }
}

// The bytes of a row of n samples of the given bits; false on overflow.
bool RowBytes(uint64_t n, unsigned bits, uint64_t &bytes)
{
    if (!MulAdd(n, bits, 7, bytes))
        return false;
    bytes /= 8;
    return true;
}

std::string Reason(const TiffFile &file, const char *fallback)
{
    return file.error.empty() ? std::string(fallback) : "bad TIFF data: " + file.error;
}

// How the image data is read: chunky strips a row at a time, everything
// else in bands of whole strips or tiles, bandRows rows each; a planar
// file's planes that the picture needs (the colours and alpha), each in its
// slot of the band, the others not read.
struct Bands {
    bool tiled = false, chunky = true;
    std::vector<unsigned> planeList;
    unsigned planes = 0;
    unsigned perPlane = 1;         // samples a pixel in each plane
    uint32_t pieceWidth = 0, bandRows = 1;
    uint32_t across = 1;           // tiles side by side
    uint64_t pieceRowBytes = 0, bandRowBytes = 0, planeBytes = 0, bandBytes = 0;
};

// Works out the bands from the tags, every size checked. False with the
// reason in error.
bool PlanBands(TIFF *tif, const Layout &l, const ReadPolicy &policy, Bands &b, std::string &error)
{
    b.tiled = TIFFIsTiled(tif) != 0;
    b.chunky = l.planar == PLANARCONFIG_CONTIG;
    for (unsigned s = 0; s < (b.chunky ? 1 : l.samples); s++)
        if (b.chunky || s < l.colors || int(s) == l.alpha)
            b.planeList.push_back(s);
    b.planes = unsigned(b.planeList.size());
    b.perPlane = b.chunky ? l.samples : 1;
    b.pieceWidth = l.width;
    if (b.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &b.pieceWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &b.bandRows) ||
            b.pieceWidth == 0 || b.bandRows == 0) {
            error = "bad TIFF tile size";
            return false;
        }
    } else if (!b.chunky) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &b.bandRows);
        b.bandRows = std::max<uint32_t>(1, std::min(b.bandRows, l.height));
    }
    // Tiles are joined side by side a byte at a time, so a tile's row must
    // end on a byte (tile widths are multiples of 16 in a well-formed file):
    // otherwise each tile's row padding would be read as pixels.
    if (b.tiled && uint64_t(b.pieceWidth) * b.perPlane * l.bits % 8 != 0) {
        error = "TIFF tile width " + std::to_string(b.pieceWidth) + " does not end its rows on a byte";
        return false;
    }
    b.across = b.tiled ? uint32_t((uint64_t(l.width) + b.pieceWidth - 1) / b.pieceWidth) : 1;
    uint64_t bandPixels;
    if (!RowBytes(uint64_t(b.pieceWidth) * b.perPlane, l.bits, b.pieceRowBytes) ||
        !MulAdd(b.pieceRowBytes, b.across, 0, b.bandRowBytes) || !MulAdd(b.bandRowBytes, b.bandRows, 0, b.planeBytes) ||
        !MulAdd(b.planeBytes, b.planes, 0, b.bandBytes) ||
        !MulAdd(uint64_t(b.pieceWidth) * b.across, b.bandRows, 0, bandPixels) || bandPixels > policy.maxPixels ||
        b.bandBytes > SIZE_MAX / 2) {
        error = "TIFF strips or tiles too large";
        return false;
    }
    // The rows and tiles are what libtiff makes of them.
    if (!b.tiled && TIFFScanlineSize64(tif) != b.pieceRowBytes) {
        error = "unexpected TIFF row size";
        return false;
    }
    if (b.tiled && TIFFTileSize64(tif) != b.pieceRowBytes * b.bandRows) {
        error = "unexpected TIFF tile size";
        return false;
    }
    return true;
}

// Reads the band of rows rows from row y0 into band, tiles through tile;
// false when libtiff fails.
bool ReadBand(TIFF *tif, const Bands &b, uint32_t y0, uint32_t rows, uint8_t *band, uint8_t *tile)
{
    bool ok = true;
    if (!b.tiled && b.chunky)
        return TIFFReadScanline(tif, band, y0, 0) == 1;
    if (!b.tiled) {
        for (unsigned p = 0; p < b.planes && ok; p++) {
            const tmsize_t want = tmsize_t(uint64_t(rows) * b.pieceRowBytes);
            ok = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, uint16_t(b.planeList[p])), band + p * b.planeBytes,
                                      want) == want;
        }
        return ok;
    }
    for (unsigned p = 0; p < b.planes && ok; p++) {
        for (uint32_t t = 0; t < b.across && ok; t++) {
            const tmsize_t want = tmsize_t(b.pieceRowBytes * b.bandRows);
            ok = TIFFReadEncodedTile(tif, TIFFComputeTile(tif, t * b.pieceWidth, y0, 0, uint16_t(b.planeList[p])),
                                     tile, want) == want;
            for (uint32_t r = 0; ok && r < rows; r++)
                std::memcpy(band + p * b.planeBytes + r * b.bandRowBytes + t * b.pieceRowBytes,
                            tile + r * b.pieceRowBytes, size_t(b.pieceRowBytes));
        }
    }
    return ok;
}

// Whether the image data decoded so far may be used: it was whole, or it
// was damaged and the policy is lenient. False with the reason in error.
bool AcceptDamage(const TiffFile &file, std::string &error)
{
    if (!file.damages || file.lenient)
        return true;
    error = std::string(file.jpegDamage ? "damaged JPEG data in the TIFF file: " : "damaged TIFF image data: ") +
            file.damage + "; --lenient reads it anyway";
    return false;
}

// Runs read, a libtiff call that decodes image data (true when it did),
// with libtiff's warnings taken as damage. False with the reason in error
// when libtiff failed, or the data was damaged and the policy not lenient.
template <class Read>
bool DecodeBand(TiffFile &file, std::string &error, Read read)
{
    file.decoding = true;
    const bool ok = read();
    file.decoding = false;
    if (!ok) {
        error = Reason(file, "cannot decode the TIFF image data");
        return false;
    }
    return AcceptDamage(file, error);
}

// Decodes the pixels band by band into out, whose room PictureSink::Begin has
// made; false with the reason in error.
bool DecodePixels(TIFF *tif, TiffFile &file, const Layout &l, Image &out, const ReadPolicy &policy,
                  const PictureSink &picture,
                  bool &transparent, std::string &error)
{
    Bands b;
    if (!PlanBands(tif, l, policy, b, error))
        return false;
    // Not touched until the decoder writes it (see the top of the file).
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[size_t(b.bandBytes)]);
    std::unique_ptr<uint8_t[]> tile(b.tiled ? new (std::nothrow) uint8_t[size_t(b.pieceRowBytes * b.bandRows)]
                                            : nullptr);
    if (!band || (b.tiled && !tile)) {
        error = "out of memory for the TIFF strips or tiles";
        return false;
    }
    const uint8_t *rowPlanes[kMaxSamples] = {};
    for (uint32_t y0 = 0; y0 < l.height; y0 += b.bandRows) {
        const uint32_t rows = std::min(b.bandRows, l.height - y0);
        if (!DecodeBand(file, error, [&] { return ReadBand(tif, b, y0, rows, band.get(), tile.get()); }))
            return false;
        for (uint32_t r = 0; r < rows; r++) {
            for (unsigned p = 0; p < b.planes; p++)
                rowPlanes[b.planeList[p]] = band.get() + p * b.planeBytes + r * b.bandRowBytes;
            // Within the room Begin reserved: never null.
            ConvertRow(l, rowPlanes, PictureSink::NextRow(out, y0 + r),
                       out.alpha.empty() ? nullptr : &out.alpha[size_t(y0 + r) * l.width], policy, transparent);
        }
        picture.RowsDone(y0 + rows, l.height);
    }
    return true;
}

// The orientation, ICC profile and resolution, kept as stored.
void KeepMetadata(TIFF *tif, Image &out)
{
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        out.orientation = orientation;
    uint32_t iccSize = 0;
    void *icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        out.icc.assign(static_cast<const uint8_t *>(icc), static_cast<const uint8_t *>(icc) + iccSize);
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
        std::isfinite(x) && std::isfinite(y) && x >= 0.5f && y >= 0.5f && x < 65535.5f && y < 65535.5f) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (unit == RESUNIT_NONE || unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) {
            out.density.x = uint16_t(std::lround(x));
            out.density.y = uint16_t(std::lround(y));
            out.density.unit = unit == RESUNIT_INCH ? 1 : unit == RESUNIT_CENTIMETER ? 2 : 0;
        }
    }
}

// An old-style JPEG file (compression 6) through libtiff's RGBA interface,
// the one way libtiff reads them whole (its old-style JPEG decoder gives
// raw YCbCr, subsampled as the file's JPEG data is), a band of strip or
// tile rows at a time, in the stored order (the orientation is ReadImage's
// to apply). False with the reason in error.
bool DecodeOldJpeg(TIFF *tif, TiffFile &file, Layout &l, Image &out, const ReadPolicy &policy,
                   const PictureSink &picture, bool &transparent, std::string &error)
{
    char message[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&rgba, tif, 0, message)) {
        error = std::string("cannot read this old-style JPEG TIFF: ") +
                (message[0] ? message : Reason(file, "unknown reason").c_str());
        return false;
    }
    struct End {
        TIFFRGBAImage *image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&rgba};
    rgba.req_orientation = rgba.orientation;
    uint32_t bandRows = l.height;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    bandRows = std::max<uint32_t>(1, std::min(bandRows, l.height));
    if (uint64_t(bandRows) * l.width > policy.maxPixels) {
        error = "TIFF strips or tiles too large";
        return false;
    }
    if (!picture.Begin(out, l.width, l.height, error))
        return false;
    std::unique_ptr<uint32_t[]> band(new (std::nothrow) uint32_t[size_t(bandRows) * l.width]);
    if (!band) {
        error = "out of memory for the TIFF strips or tiles";
        return false;
    }
    l.alpha = rgba.alpha ? 3 : -1;
    if (rgba.alpha && !picture.BeginAlpha(out, error))
        return false;
    for (uint32_t y0 = 0; y0 < l.height; y0 += bandRows) {
        const uint32_t rows = std::min(bandRows, l.height - y0);
        rgba.row_offset = int(y0);
        rgba.col_offset = 0;
        if (!DecodeBand(file, error, [&] { return TIFFRGBAImageGet(&rgba, band.get(), l.width, rows) != 0; }))
            return false;
        for (uint32_t r = 0; r < rows; r++) {
            uint8_t *d = PictureSink::NextRow(out, y0 + r);
            uint8_t *a = out.alpha.empty() ? nullptr : &out.alpha[size_t(y0 + r) * l.width];
            for (uint32_t x = 0; x < l.width; x++, d += 3) {
                const uint32_t p = band[size_t(r) * l.width + x];
                uint8_t c[3] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p))};
                const unsigned alpha = TIFFGetA(p);
                if (alpha != 255) {
                    transparent = true;
                    if (a)
                        a[x] = uint8_t(alpha);
                    else
                        for (int i = 0; i < 3; i++)
                            c[i] = Flatten(c[i], alpha, policy.background[i]);
                }
                std::memcpy(d, c, 3);
            }
        }
        picture.RowsDone(y0 + rows, l.height);
    }
    return true;
}

bool DecodeTiff(TiffFile &file, Image &out, const ReadPolicy &policy, const PictureSink &picture, std::string &error)
{
    SilenceGlobalHandlers();
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) {
        error = "out of memory";
        return false;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &file);
    std::unique_ptr<TIFF, Closer> tif(TIFFClientOpenExt("TIFF", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                                        SizeProc, MapProc, UnmapProc, opts.get()));
    if (!tif) {
        error = Reason(file, "cannot read the TIFF header");
        return false;
    }
    Layout layout;
    bool transparent = false;
    if (TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &layout.compression) &&
        layout.compression == COMPRESSION_OJPEG) {
        if (!ReadSampleTags(tif.get(), layout, error))
            return false;
        layout.colors = 3;
        if (!DecodeOldJpeg(tif.get(), file, layout, out, policy, picture, transparent, error))
            return false;
    } else {
        if (!ReadLayout(tif.get(), file, layout, error))
            return false;
        if (!picture.Begin(out, layout.width, layout.height, error) ||
            (layout.alpha >= 0 && !picture.BeginAlpha(out, error)))
            return false;
        if (!DecodePixels(tif.get(), file, layout, out, policy, picture, transparent, error))
            return false;
    }
    KeepMetadata(tif.get(), out);
    out.layout = Describe(layout);
    if (layout.colors == 4) {
        // The profile of a CMYK file describes the inks, not the RGB values
        // worked out from them here: it is not applied to those.
        out.notes.push_back(out.icc.empty() ? "CMYK converted to RGB without a profile"
                                            : "CMYK converted to RGB without its ICC profile");
        out.icc.clear();
    }
    picture.EndAlpha(out, transparent);
    if (file.damages)
        out.notes.push_back(std::string(file.jpegDamage ? "damaged JPEG data" : "damaged TIFF image data") +
                            " read anyway (--lenient): " + file.damage);
    if (!TIFFLastDirectory(tif.get())) {
        const tdir_t pages = TIFFNumberOfDirectories(tif.get());
        out.notes.push_back(pages > 1 ? "multi-page TIFF: only the first of " + std::to_string(pages) +
                                            " pages is read"
                                      : std::string("multi-page TIFF: only the first page is read"));
    }
    if (file.warnings)
        out.notes.push_back("TIFF warning: " + file.warning +
                            (file.warnings > 1 ? " (and " + std::to_string(file.warnings - 1) + " more)" : ""));
    return true;
}

}  // namespace

bool ReadTiff(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 8 || !(std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                          std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0)) {
            error = "not a TIFF file";
            return false;
        }
        TiffFile file{data, size, 0, policy.lenient, {}, {}, 0, {}, 0};
        struct Reading {
            explicit Reading(TiffFile *f) { reading = f; }
            ~Reading() { reading = nullptr; }
        } scope(&file);
        if (!DecodeTiff(file, out, policy, picture, error)) {
            out = Image();
            return false;
        }
        return true;
    });
}

}  // namespace morvelta
