// png.cpp - PNG reading (every bit depth and colour type) through libpng,
// all in memory. A large plain photograph may be read with its image data
// inflated ahead (png_ahead.h); every other file, and any that the way
// ahead does not take, is read here by libpng alone.
//
// libpng reports errors by longjmp. The functions that call it keep only
// plain data and objects created before setjmp, so the jump skips no
// destructor.
#include "reading/png_ahead.h"
#include "reading/png_read.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"
#include "shared/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace morvelta {

// No chunk may cost more than this much memory (a compressed text or ICC
// profile is limited by what it inflates to), and no more than this many
// ancillary chunks are kept.
constexpr png_alloc_size_t kChunkBytesMax = png_alloc_size_t(4) << 20;
constexpr png_uint_32 kChunksKeptMax = 128;

// Ancillary chunks the program never uses: libpng skips them unread, so
// that none of them costs memory. Those that describe the colours and the
// density (iCCP, gAMA, cHRM, sRGB, pHYs, eXIf) and tRNS stay readable, and
// unknown chunks (APNG's among them) are skipped as well.
const png_byte kIgnoredChunks[] =
    "bKGD\0hIST\0iTXt\0oFFs\0pCAL\0sCAL\0sBIT\0sPLT\0tEXt\0tIME\0zTXt\0";

void ReadPngSource(png_structp png, png_bytep buffer, png_size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (source->size - source->pos < length)
        png_error(png, "truncated PNG data");
    std::memcpy(buffer, source->data + source->pos, length);
    source->pos += length;
}

bool CreatePngRead(png_structp &png, png_infop &info, char (&message)[kPngMessageBytes], std::string &error)
{
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, OnPngWarning);
    info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    return true;
}

// Keeps libpng's warnings (extra compressed data, too much image data, a
// bad profile) for a note; none is a reason to refuse the file.
void OnPngReadWarning(png_structp png, png_const_charp text)
{
    auto *warnings = static_cast<PngWarnings *>(png_get_io_ptr(png));
    if (!warnings)
        return;
    if (warnings->count++ == 0)
        snprintf(warnings->first, sizeof warnings->first, "%s", text);
}

void PreparePngRead(png_structp png, bool checkSum)
{
    png_set_error_fn(png, png_get_error_ptr(png), OnPngError, OnPngReadWarning);
    // The pixel limit is ours; let libpng take any width and height, but
    // keep every chunk small.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, kChunkBytesMax);
    png_set_chunk_cache_max(png, kChunksKeptMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_IGNORE_ADLER32)
    // A chunk's CRC is made anew by whoever rewrites the chunk; the
    // Adler-32 of the inflated data is the one check that what was
    // inflated is what was deflated. It costs a few per cent of a large
    // photo's decoding (the read-ahead, which takes most of them, has it
    // from its own inflater at no cost).
    if (!checkSum)
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#else
    (void)checkSum;
#endif
}

bool ClaimPngPicture(png_structp png, png_infop info, size_t fileSize, Image &out, const ReadPolicy &policy,
                     const PictureSink &picture,
                     PngHeader &h, char (&message)[kPngMessageBytes])
{
    png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, &h.interlace, nullptr, nullptr);
    std::string reason;
    const uint64_t rowBytes = (uint64_t(h.width) * png_get_channels(png, info) * h.depth + 7) / 8 + 1;
    bool claimed = false;
    try {
        if (!CheckPixels(h.width, h.height, policy, reason)) {
        } else if (rowBytes * h.height / 1032 > fileSize) {
            reason = "truncated PNG data: " + std::to_string(fileSize) + " bytes cannot hold " +
                     std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels";
        } else {
            claimed = picture.Begin(out, h.width, h.height, reason, true);
        }
    } catch (...) {
        claimed = false;
        reason = "out of memory";
    }
    if (!claimed)
        snprintf(message, sizeof message, "%s", reason.c_str());
    return claimed;
}

bool SetUpPngRows(png_structp png, png_infop info, const PngHeader &h, const Image &out, const ReadPolicy &policy,
                  RowFormat &format, int &passes, char (&message)[kPngMessageBytes])
{
    const bool bgr = PictureSink::BlueFirst(out);
    format = {h.width, 0, nullptr, 0, nullptr, 0, bgr, false, {}};
    for (int c = 0; c < 3; c++)
        format.background[c] = policy.background[bgr ? 2 - c : c];
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        if (!png_get_PLTE(png, info, &format.palette, &format.paletteCount)) {
            snprintf(message, sizeof message, "palette image without a palette");
            return false;
        }
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &format.paletteAlpha, &format.alphaCount, nullptr);
        png_set_packing(png);
    } else {
        const bool hasAlpha = (h.colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        if (!hasAlpha)
            png_set_strip_alpha(png);
        // With alpha libpng gives blue first; without, red and blue are
        // swapped here, faster than libpng's own pass.
        if (bgr && hasAlpha)
            png_set_bgr(png);
        format.swap = bgr && !hasAlpha;
    }
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    format.channels = png_get_channels(png, info);
    if (format.channels != (h.colorType == PNG_COLOR_TYPE_PALETTE ? 1u : format.channels) ||
        (format.channels != 1 && format.channels != 3 && format.channels != 4) ||
        png_get_rowbytes(png, info) != h.width * format.channels) {
        snprintf(message, sizeof message, "unexpected PNG pixel layout");
        return false;
    }
    return true;
}

// What the file says beyond its pixels: the ICC profile (inflated by
// libpng, within the chunk limit), gAMA, cHRM, sRGB, the density and EXIF.
// No libpng call here can fail; the copies may throw.
void KeepDescription(png_structp png, png_infop info, Image &out)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile && profileSize)
        out.icc.assign(profile, profile + profileSize);
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) && gamma > 0)
        out.pngColor.gamma = uint32_t(gamma);
    png_fixed_point c[8];
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        bool good = true;
        for (int i = 0; i < 8; i++)
            good = good && c[i] > 0 && c[i] <= 100000;
        out.pngColor.hasChromaticities = good;
        for (int i = 0; good && i < 8; i++)
            out.pngColor.chromaticities[i] = uint32_t(c[i]);
    }
    int intent = 0;
    out.pngColor.srgb = png_get_sRGB(png, info, &intent) != 0;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && x && y && x <= 0x7FFFFFFFu && y <= 0x7FFFFFFFu) {
        out.density.x = x;
        out.density.y = y;
        out.density.unit = unit == PNG_RESOLUTION_METER ? 3 : 0;
    }
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif && exifSize)
        out.exif.assign(exif, exif + exifSize);
}

std::string PngLayout(const PngHeader &h)
{
    static const char *const kTypes[7] = {"grey", "", "RGB", "palette", "grey with alpha", "", "RGB with alpha"};
    return std::string(h.colorType < 7 ? kTypes[h.colorType] : "") + ", " + std::to_string(h.depth) + " bits" +
           (h.interlace != PNG_INTERLACE_NONE ? ", interlaced" : "");
}

bool FinishPngPicture(png_structp png, png_infop info, const PngHeader &header, const PictureSink &picture,
                      bool transparent, Image &out, std::string &error)
{
    const bool described = NoThrow([&] {
        KeepDescription(png, info, out);
        return true;
    });
    const PngWarnings warnings = *static_cast<const PngWarnings *>(png_get_io_ptr(png));
    png_destroy_read_struct(&png, &info, nullptr);
    if (!described || !NoThrow([&] {
            picture.EndAlpha(out, transparent);
            if (warnings.count)
                out.notes.push_back(std::string("PNG warning: ") + warnings.first +
                                    (warnings.count > 1 ? " (and " + std::to_string(warnings.count - 1) + " more)"
                                                        : std::string()));
            out.layout = PngLayout(header);
            return true;
        })) {
        error = "out of memory";
        return false;
    }
    return true;
}

namespace {

// An APNG announces its animation in an acTL chunk before the first IDAT.
// The still image (IDAT) is its first frame when an fcTL chunk precedes
// it; else the first frame is the fcTL and fdAT chunks that follow IDAT.
// The chunks are walked here in the file, every length checked against the
// bytes there; libpng checks the CRCs of what it is given.
struct ApngChunks {
    bool animated = false;
    uint32_t frames = 0;
    bool stillIsFrame = false;
    size_t firstIdat = 0;    // offset of the first IDAT chunk
    size_t firstFrame = 0;   // offset of the first fcTL after it, else 0
    size_t acTL = 0;         // offset of the acTL chunk
    bool ended = false;      // IEND reached with every length right
};

ApngChunks FindAnimation(const uint8_t *data, size_t size)
{
    ApngChunks a;
    for (size_t pos = 8; size - pos >= 12;) {
        const uint8_t *c = data + pos;
        const uint32_t length = Be32(c);
        if (length > size - pos - 12)
            break;
        if (std::memcmp(c + 4, "IDAT", 4) == 0) {
            if (!a.firstIdat)
                a.firstIdat = pos;
        } else if (std::memcmp(c + 4, "acTL", 4) == 0 && !a.firstIdat && length >= 8) {
            a.animated = true;
            a.frames = Be32(c + 8);
            a.acTL = pos;
        } else if (std::memcmp(c + 4, "fcTL", 4) == 0) {
            if (!a.firstIdat) {
                a.stillIsFrame = true;
            } else if (!a.firstFrame) {
                a.firstFrame = pos;
            }
        } else if (std::memcmp(c + 4, "IEND", 4) == 0) {
            a.ended = true;
            break;
        }
        pos += 12 + size_t(length);
    }
    return a;
}

// One frame of an APNG, as its fcTL chunk describes it, and where its
// image data lies: the still image's IDAT chunks, or the fdAT chunks after
// its fcTL.
struct ApngFrame {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delayNumerator = 0, delayDenominator = 0;
    uint8_t dispose = 0, blend = 0;
    size_t control = 0;   // offset of the fcTL chunk
    bool still = false;   // its data is the still image's
};

// A frame of an APNG as a PNG of its own: the IHDR with the frame's size,
// the chunks before the still image (the palette and its transparency among
// them), the frame's image data as IDAT, and IEND. False when it has none.
bool ApngFramePng(const uint8_t *data, size_t size, const ApngChunks &a, const ApngFrame &frame,
                  std::vector<uint8_t> &png)
{
    png.assign(data, data + 8);
    uint8_t ihdr[13];
    std::memcpy(ihdr, data + 16, 13);
    for (int i = 0; i < 4; i++) {
        ihdr[i] = uint8_t(frame.width >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(frame.height >> (24 - 8 * i));
    }
    PutPngChunk(png, "IHDR", ihdr, sizeof ihdr);
    for (size_t pos = 8 + 25; pos < a.firstIdat;) {
        const uint32_t length = Be32(data + pos);
        if (std::memcmp(data + pos + 4, "acTL", 4) != 0 && std::memcmp(data + pos + 4, "fcTL", 4) != 0)
            png.insert(png.end(), data + pos, data + pos + 12 + length);
        pos += 12 + size_t(length);
    }
    bool any = false;
    for (size_t pos = frame.still ? a.firstIdat : frame.control + 12 + 26; size - pos >= 12;) {
        const uint8_t *c = data + pos;
        const uint32_t length = Be32(c);
        if (length > size - pos - 12 || std::memcmp(c + 4, "fcTL", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        if (frame.still && std::memcmp(c + 4, "IDAT", 4) == 0) {
            png.insert(png.end(), c, c + 12 + length);
            any = true;
        } else if (!frame.still && std::memcmp(c + 4, "fdAT", 4) == 0 && length > 4) {
            PutPngChunk(png, "IDAT", c + 12, length - 4);
            any = true;
        }
        pos += 12 + size_t(length);
    }
    PutPngChunk(png, "IEND", nullptr, 0);
    return any;
}

// The first frame of an APNG whose still image is no frame, as a PNG of its
// own: the IHDR with the frame's size, the chunks before the still image
// (the palette and its transparency among them), the frame's fdAT chunks
// as IDAT, and IEND. x and y receive the frame's place on the canvas.
bool FirstFramePng(const uint8_t *data, size_t size, const ApngChunks &a, std::vector<uint8_t> &png,
                   uint32_t &x, uint32_t &y, std::string &error)
{
    const uint8_t *fctl = data + a.firstFrame;
    const uint32_t canvasWidth = Be32(data + 16), canvasHeight = Be32(data + 20);
    if (Be32(fctl) != 26) {
        error = "bad APNG frame control chunk";
        return false;
    }
    ApngFrame frame;
    frame.width = Be32(fctl + 12);
    frame.height = Be32(fctl + 16);
    frame.control = a.firstFrame;
    x = Be32(fctl + 20);
    y = Be32(fctl + 24);
    if (frame.width == 0 || frame.height == 0 || x > canvasWidth || frame.width > canvasWidth - x ||
        y > canvasHeight || frame.height > canvasHeight - y) {
        error = "APNG frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " at " +
                std::to_string(x) + ", " + std::to_string(y) + " outside the canvas";
        return false;
    }
    if (!ApngFramePng(data, size, a, frame, png)) {
        error = "APNG without data for its first frame";
        return false;
    }
    return true;
}

// Writes one row to d, its alpha to alpha where the picture keeps it, else
// flattened onto the background. Returns false
// with the reason in message for a palette index outside the palette.
bool PutRow(const RowFormat &f, const uint8_t *s, uint8_t *d, uint8_t *alpha, bool &transparent,
            char (&message)[200])
{
    for (uint32_t x = 0; x < f.width; x++, d += 3) {
        unsigned c0, c1, c2, a = 255;
        if (f.channels == 1) {
            const unsigned index = s[x];
            if (int(index) >= f.paletteCount) {
                snprintf(message, sizeof message, "pixel index %u outside the palette of %d entries", index,
                         f.paletteCount);
                return false;
            }
            const png_color &entry = f.palette[index];
            c0 = f.bgr ? entry.blue : entry.red;
            c1 = entry.green;
            c2 = f.bgr ? entry.red : entry.blue;
            if (int(index) < f.alphaCount)
                a = f.paletteAlpha[index];
        } else {
            const uint8_t *p = s + size_t(x) * f.channels;
            c0 = p[f.swap ? 2 : 0];
            c1 = p[1];
            c2 = p[f.swap ? 0 : 2];
            if (f.channels == 4)
                a = p[3];
        }
        if (a != 255 && alpha) {
            transparent = true;
            alpha[x] = uint8_t(a);
        } else if (a != 255) {
            transparent = true;
            c0 = Flatten(c0, a, f.background[0]);
            c1 = Flatten(c1, a, f.background[1]);
            c2 = Flatten(c2, a, f.background[2]);
        }
        d[0] = uint8_t(c0);
        d[1] = uint8_t(c1);
        d[2] = uint8_t(c2);
    }
    return true;
}

// PictureSink::BeginAlpha for a file whose rows carry alpha, its reason
// in message; calls nothing that jumps.
bool BeginPngAlpha(const PictureSink &picture, Image &out, char (&message)[kPngMessageBytes])
{
    std::string reason;
    if (NoThrow([&] { return picture.BeginAlpha(out, reason); }))
        return true;
    snprintf(message, sizeof message, "%s", reason.empty() ? "out of memory" : reason.c_str());
    return false;
}

// Decodes the rows that SetUpPngRows set up into out: an interlaced image
// into buffer first, since it is whole only after its last pass; other
// images a row at a time, straight into the picture. transparent tells
// whether alpha was flattened. False with the reason in message (a palette
// index outside the palette, no memory); libpng may jump.
bool ReadPngRows(png_structp png, const RowFormat &format, int passes, Image &out, const PictureSink &picture,
                 std::vector<png_bytep> &rows, std::vector<uint8_t> &buffer, bool &transparent,
                 char (&message)[kPngMessageBytes])
{
    const uint32_t width = out.width, height = out.height;
    const size_t rowBytes = size_t(width) * format.channels;
    const size_t bufferRows = passes > 1 ? height : 1;
    if (!NoThrow([&] {
            buffer.resize(rowBytes * bufferRows);
            rows.resize(bufferRows);
            return true;
        })) {
        snprintf(message, sizeof message, "out of memory");
        return false;
    }
    for (size_t y = 0; y < bufferRows; y++)
        rows[y] = buffer.data() + y * rowBytes;
    if ((format.channels == 4 || format.alphaCount > 0) && !BeginPngAlpha(picture, out, message))
        return false;
    auto alphaRow = [&](png_uint_32 y) { return out.alpha.empty() ? nullptr : &out.alpha[size_t(y) * width]; };
    // Row y of the picture, in the DIB or appended to rgb.
    auto rowOut = [&](png_uint_32 y) -> uint8_t * {
        uint8_t *row = PictureSink::NextRow(out, y);
        if (!row)
            snprintf(message, sizeof message, "out of memory");
        return row;
    };
    bool good = true;
    if (passes > 1) {
        for (int pass = 0; pass < passes; pass++) {
            for (png_uint_32 y = 0; y < height; y++) {
                png_read_row(png, rows[y], nullptr);
                if (y % 64 == 63 || y + 1 == height)
                    picture.RowsDone(uint32_t((uint64_t(pass) * height + y + 1) / passes), height);
            }
        }
        for (png_uint_32 y = 0; y < height && good; y++) {
            uint8_t *d = rowOut(y);
            good = d && PutRow(format, rows[y], d, alphaRow(y), transparent, message);
        }
        return good;
    }
    for (png_uint_32 y = 0; y < height && good; y++) {
        // Rows that need no change go straight into the picture.
        uint8_t *d = rowOut(y);
        good = d != nullptr;
        if (good && format.channels == 3) {
            png_read_row(png, d, nullptr);
            if (format.swap)
                SwapRedBlue(d, d, width);
        } else if (good) {
            png_read_row(png, rows[0], nullptr);
            good = PutRow(format, rows[0], d, alphaRow(y), transparent, message);
        }
        picture.RowsDone(y + 1, height);
    }
    return good;
}

// Reads the PNG file at data with libpng alone.
bool DecodePng(const uint8_t *data, size_t size, Image &out, std::vector<png_bytep> &rows,
               std::vector<uint8_t> &buffer, std::string &error, const ReadPolicy &policy, const PictureSink &picture,
               bool checkSum = true)
{
    PngSource source = {{"", 0}, data, size, 0, "cannot read the PNG data"};
    png_structp png = nullptr;
    png_infop info = nullptr;
    if (!CreatePngRead(png, info, source.message, error))
        return false;
    PngHeader header;
    RowFormat format;
    int passes = 1;
    bool transparent = false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = source.message;
        return false;
    }
    png_set_read_fn(png, &source, ReadPngSource);
    PreparePngRead(png, checkSum);
    png_read_info(png, info);
    if (!ClaimPngPicture(png, info, size, out, policy, picture, header, source.message) ||
        !SetUpPngRows(png, info, header, out, policy, format, passes, source.message) ||
        !ReadPngRows(png, format, passes, out, picture, rows, buffer, transparent, source.message))
        png_longjmp(png, 1);
    // With info, what follows the pixels (an eXIf chunk may) is read too.
    png_read_end(png, info);
    return FinishPngPicture(png, info, header, picture, transparent, out, error);
}

// DecodePng with the image data's Adler-32 checked: a wrong one is
// damage, refused unless the policy is lenient, when the file is read
// again without the check, with a note.
bool DecodePngChecked(const uint8_t *data, size_t size, Image &out, std::vector<png_bytep> &rows,
                      std::vector<uint8_t> &buffer, std::string &error, const ReadPolicy &policy,
                      const PictureSink &picture)
{
    if (DecodePng(data, size, out, rows, buffer, error, policy, picture))
        return true;
    if (error.find("incorrect data check") == std::string::npos)
        return false;
    if (!policy.lenient) {
        error = "damaged PNG data: " + error + "; --lenient reads it anyway";
        return false;
    }
    const std::string damage = error;
    out = Image();
    error.clear();
    if (!DecodePng(data, size, out, rows, buffer, error, policy, picture, false))
        return false;
    out.notes.push_back("damaged PNG data read anyway (--lenient): " + damage);
    return true;
}

}  // namespace

namespace {

// Whether the canvas that an APNG's IHDR gives passes CheckPixels and is
// held by the file: its still image must fill it, and deflate packs at
// most 1032 bytes into one.
bool CanvasFits(const uint8_t *data, size_t size, const ReadPolicy &policy, std::string &error)
{
    const uint32_t width = Be32(data + 16), height = Be32(data + 20);
    static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const unsigned colorType = data[25] < 7 ? data[25] : 0;
    const uint64_t rowBytes = (uint64_t(width) * kChannels[colorType] * data[24] + 7) / 8 + 1;
    if (!CheckPixels(width, height, policy, error))
        return false;
    if (rowBytes * height / 1032 > size) {
        error = "truncated PNG data: " + std::to_string(size) + " bytes cannot hold " + std::to_string(width) +
                " x " + std::to_string(height) + " pixels";
        return false;
    }
    return true;
}

// An APNG whose still image is no frame: the first frame is drawn on a
// canvas that is transparent elsewhere, so the background shows there.
// The canvas is what IHDR says and its still image must fill, so the same
// check holds it to the file's size.
bool ReadFirstApngFrame(const uint8_t *data, size_t size, const ApngChunks &animation, Image &out,
                        std::vector<png_bytep> &rows, std::vector<uint8_t> &buffer, std::string &error,
                        const ReadPolicy &policy, const PictureSink &picture)
{
    if (!animation.ended) {
        error = "truncated PNG data";
        return false;
    }
    std::vector<uint8_t> framePng;
    uint32_t x = 0, y = 0;
    if (!FirstFramePng(data, size, animation, framePng, x, y, error))
        return false;
    const uint32_t width = Be32(data + 16), height = Be32(data + 20);
    if (!CanvasFits(data, size, policy, error))
        return false;
    // The canvas is held first: the one request to the memory budget
    // (which a second request of the same job must not wait on) covers
    // the frame too, which is no larger than the canvas.
    if (!picture.Begin(out, width, height, error))
        return false;
    // The frame is drawn on the canvas from rgb.
    Image frame;
    if (!DecodePngChecked(framePng.data(), framePng.size(), frame, rows, buffer, error, policy, picture.Part())) {
        error = "first APNG frame: " + error;
        return false;
    }
    // The frame keeps its alpha (a part's reading does), which is
    // composited here: kept, or flattened onto the background.
    if (!picture.BeginAlpha(out, error, 0))
        return false;
    out.rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < out.rgb.size(); i += 3)
        std::memcpy(&out.rgb[i], policy.background, 3);
    for (uint32_t row = 0; row < frame.height; row++) {
        const size_t at = size_t(y + row) * width + x;
        const uint8_t *s = &frame.rgb[size_t(row) * frame.width * 3];
        const uint8_t *a = frame.alpha.empty() ? nullptr : &frame.alpha[size_t(row) * frame.width];
        uint8_t *d = &out.rgb[at * 3];
        if (!out.alpha.empty())
            std::memset(&out.alpha[at], 255, frame.width);
        if (!a) {
            std::memcpy(d, s, size_t(frame.width) * 3);
        } else if (!out.alpha.empty()) {
            std::memcpy(d, s, size_t(frame.width) * 3);
            std::memcpy(&out.alpha[at], a, frame.width);
        } else {
            for (uint32_t i = 0; i < frame.width * 3; i++)
                d[i] = Flatten(s[i], a[i / 3], policy.background[i % 3]);
        }
    }
    out.icc = std::move(frame.icc);
    out.pngColor = frame.pngColor;
    out.density = frame.density;
    out.exif = std::move(frame.exif);
    out.notes = {"animated PNG: only the first of " + std::to_string(animation.frames) + " frames is read"};
    for (std::string &note : frame.notes)
        out.notes.push_back(std::move(note));
    picture.EndAlpha(out, !frame.alpha.empty() || frame.width != width || frame.height != height);
    return true;
}

// The frames of an APNG, in the order of their fcTL chunks, each checked to
// lie on the canvas; false with the reason in error.
bool ListApngFrames(const uint8_t *data, size_t size, const ApngChunks &a, std::vector<ApngFrame> &frames,
                    std::string &error)
{
    const uint32_t canvasWidth = Be32(data + 16), canvasHeight = Be32(data + 20);
    for (size_t pos = 8; size - pos >= 12;) {
        const uint8_t *c = data + pos;
        const uint32_t length = Be32(c);
        if (length > size - pos - 12 || std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(c + 4, "fcTL", 4) == 0) {
            if (length != 26) {
                error = "bad APNG frame control chunk";
                return false;
            }
            ApngFrame f;
            f.width = Be32(c + 12);
            f.height = Be32(c + 16);
            f.x = Be32(c + 20);
            f.y = Be32(c + 24);
            f.delayNumerator = uint16_t(c[28] << 8 | c[29]);
            f.delayDenominator = uint16_t(c[30] << 8 | c[31]);
            f.dispose = c[32];
            f.blend = c[33];
            f.control = pos;
            f.still = pos < a.firstIdat;
            // The still image, when it is a frame, is the whole canvas.
            if (f.still && (f.x || f.y || f.width != canvasWidth || f.height != canvasHeight)) {
                error = "bad APNG frame control chunk";
                return false;
            }
            if (f.dispose > 2 || f.blend > 1) {
                error = "bad APNG frame control chunk";
                return false;
            }
            if (f.width == 0 || f.height == 0 || f.x > canvasWidth || f.width > canvasWidth - f.x ||
                f.y > canvasHeight || f.height > canvasHeight - f.y) {
                error = "APNG frame of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " +
                        std::to_string(f.x) + ", " + std::to_string(f.y) + " outside the canvas";
                return false;
            }
            frames.push_back(f);
        }
        pos += 12 + size_t(length);
    }
    if (frames.empty()) {
        error = "APNG without frames";
        return false;
    }
    return true;
}

// Every frame of an APNG (ReadPolicy::allFrames), each decoded as a PNG of
// its own and drawn on the canvas as its fcTL says: replacing its rectangle
// (source) or over it (over: alpha composited, rounded), after the frame
// before was disposed of (its rectangle left, cleared to transparent, or
// put back as it was before it was drawn; a first frame's "previous" is a
// clear). The canvas after each frame is appended to the stack. The number
// of plays becomes GIF's count of plays after the first.
bool ReadAllApngFrames(const uint8_t *data, size_t size, const ApngChunks &animation, Image &out,
                       std::vector<png_bytep> &rows, std::vector<uint8_t> &buffer, std::string &error,
                       const ReadPolicy &policy, const PictureSink &picture)
{
    if (!animation.ended) {
        error = "truncated PNG data";
        return false;
    }
    std::vector<ApngFrame> frames;
    if (!CanvasFits(data, size, policy, error) || !ListApngFrames(data, size, animation, frames, error))
        return false;
    const uint32_t width = Be32(data + 16), height = Be32(data + 20);
    if (!picture.BeginFrames(out, width, height, frames.size(), error) || !picture.BeginAlpha(out, error))
        return false;
    std::vector<uint8_t> canvas(size_t(width) * height * 4, 0), saved, framePng;
    bool transparent = false;
    for (size_t k = 0; k < frames.size(); k++) {
        const ApngFrame &f = frames[k];
        Image frame;
        if (!ApngFramePng(data, size, animation, f, framePng) ||
            !DecodePngChecked(framePng.data(), framePng.size(), frame, rows, buffer, error, policy, picture.Part())) {
            error = "APNG frame " + std::to_string(k + 1) + ": " + (error.empty() ? "no image data" : error);
            return false;
        }
        // The frame is read at the size its fcTL gives, which the rows
        // below are drawn by.
        if (frame.width != f.width || frame.height != f.height ||
            frame.rgb.size() != size_t(f.width) * f.height * 3 ||
            (!frame.alpha.empty() && frame.alpha.size() != size_t(f.width) * f.height)) {
            error = "APNG frame " + std::to_string(k + 1) + ": unexpected decoded size";
            return false;
        }
        const uint8_t dispose = k == 0 && f.dispose == 2 ? 1 : f.dispose;
        if (dispose == 2)
            saved = canvas;
        for (uint32_t row = 0; row < f.height; row++) {
            const uint8_t *s = &frame.rgb[size_t(row) * f.width * 3];
            const uint8_t *a = frame.alpha.empty() ? nullptr : &frame.alpha[size_t(row) * f.width];
            uint8_t *d = &canvas[(size_t(f.y + row) * width + f.x) * 4];
            for (uint32_t x = 0; x < f.width; x++, s += 3, d += 4) {
                const unsigned sa = a ? a[x] : 255, da = d[3];
                if (f.blend == 0 || sa == 255 || da == 0) {
                    std::memcpy(d, s, 3);
                    d[3] = uint8_t(sa);
                } else if (sa != 0) {
                    // In 255ths of 255: the source's share, and what shows of the canvas.
                    const unsigned total = sa * 255 + da * (255 - sa);
                    for (int c = 0; c < 3; c++)
                        d[c] = uint8_t((s[c] * sa * 255 + d[c] * da * (255 - sa) + total / 2) / total);
                    d[3] = uint8_t((total + 127) / 255);
                }
            }
        }
        AnimationFrame &to = out.animation.frames[k];
        to.left = f.x;
        to.top = f.y;
        to.width = f.width;
        to.height = f.height;
        const unsigned denominator = f.delayDenominator ? f.delayDenominator : 100;
        to.delay = uint16_t(std::min<unsigned>(65535, (f.delayNumerator * 100u + denominator / 2) / denominator));
        to.disposal = dispose == 0 ? Disposal::kKeep : dispose == 1 ? Disposal::kClear : Disposal::kRestore;
        PictureSink::AppendFrame(out, uint32_t(k), canvas.data(), policy.background, transparent);
        picture.RowsDone(uint32_t(k + 1), uint32_t(frames.size()));
        for (uint32_t row = 0; row < f.height && dispose != 0; row++) {
            const size_t at = (size_t(f.y + row) * width + f.x) * 4;
            if (dispose == 1)
                std::memset(&canvas[at], 0, size_t(f.width) * 4);
            else
                std::memcpy(&canvas[at], &saved[at], size_t(f.width) * 4);
        }
        if (k == 0) {
            out.icc = std::move(frame.icc);
            out.pngColor = frame.pngColor;
            out.density = frame.density;
            out.exif = std::move(frame.exif);
            out.layout = frame.layout;
            out.notes = std::move(frame.notes);
        }
    }
    const uint32_t plays = Be32(data + animation.acTL + 12);
    out.animation.loops = plays == 0 ? 0 : plays == 1 ? -1 : int32_t(std::min<uint32_t>(plays - 1, 65535));
    out.layout += ", " + std::to_string(frames.size()) + " frames";
    picture.EndAlpha(out, transparent);
    return true;
}

}  // namespace

bool ReadPng(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
            error = "not a PNG file";
            return false;
        }
        std::vector<png_bytep> rows;
        std::vector<uint8_t> buffer;
        const ApngChunks animation = FindAnimation(data, size);
        const bool header = size >= 33 && Be32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0;
        if (animation.animated && picture.AllFrames() && header)
            return ReadAllApngFrames(data, size, animation, out, rows, buffer, error, policy, picture);
        if (animation.animated && !animation.stillIsFrame && animation.firstFrame && header)
            return ReadFirstApngFrame(data, size, animation, out, rows, buffer, error, policy, picture);
        if (!animation.animated) {
            switch (ReadPngAhead(data, size, policy, picture, out, error)) {
            case AheadResult::kDone: return true;
            case AheadResult::kFailed: return false;
            case AheadResult::kNotTaken: break;
            }
        }
        if (!DecodePngChecked(data, size, out, rows, buffer, error, policy, picture))
            return false;
        if (animation.animated)
            out.notes.push_back("animated PNG: only the first of " + std::to_string(animation.frames) +
                                " frames is read");
        return true;
    });
}

}  // namespace morvelta
