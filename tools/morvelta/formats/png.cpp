// png.cpp - PNG reading (every bit depth and colour type) and writing
// (indexed and true colour) through libpng, all in memory.
//
// libpng reports errors by longjmp. The functions that call it keep only
// plain data and objects created before setjmp, so the jump skips no
// destructor.
#include "formats.h"
#include "internal.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace morvelta {

namespace {

struct PngContext {
    const uint8_t *data;
    size_t size;
    size_t pos;
    std::vector<uint8_t> *out;
    char message[200];
};

void OnError(png_structp png, png_const_charp text)
{
    auto *context = static_cast<PngContext *>(png_get_error_ptr(png));
    snprintf(context->message, sizeof context->message, "%s", text);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep buffer, png_size_t length)
{
    auto *context = static_cast<PngContext *>(png_get_io_ptr(png));
    if (context->size - context->pos < length)
        png_error(png, "truncated PNG data");
    std::memcpy(buffer, context->data + context->pos, length);
    context->pos += length;
}

void OnWrite(png_structp png, png_bytep buffer, png_size_t length)
{
    auto *context = static_cast<PngContext *>(png_get_io_ptr(png));
    // vector::insert may throw; an exception must not unwind through libpng.
    try {
        context->out->insert(context->out->end(), buffer, buffer + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void OnFlush(png_structp) {}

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

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void PutBe32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The CRC of PNG chunks (ISO 3309), for the chunks written below.
uint32_t Crc(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void PutChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size)
{
    PutBe32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutBe32(out, Crc(out.data() + start, out.size() - start));
}

// An APNG announces its animation in an acTL chunk before the first IDAT.
// The still image (IDAT) is its first frame when an fcTL chunk precedes
// it; else the first frame is the fcTL and fdAT chunks that follow IDAT.
// The chunks are walked here in the file, every length checked against the
// bytes there; libpng checks the CRCs of what it is given.
struct Animation {
    bool animated = false;
    uint32_t frames = 0;
    bool stillIsFrame = false;
    size_t firstIdat = 0;    // offset of the first IDAT chunk
    size_t firstFrame = 0;   // offset of the first fcTL after it, else 0
    bool ended = false;      // IEND reached with every length right
};

Animation FindAnimation(const uint8_t *data, size_t size)
{
    Animation a;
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

// The first frame of an APNG whose still image is no frame, as a PNG of its
// own: the IHDR with the frame's size, the chunks before the still image
// (the palette and its transparency among them), the frame's fdAT chunks
// as IDAT, and IEND. x and y receive the frame's place on the canvas.
bool FirstFramePng(const uint8_t *data, size_t size, const Animation &a, std::vector<uint8_t> &png,
                   uint32_t &x, uint32_t &y, std::string &error)
{
    const uint8_t *fctl = data + a.firstFrame;
    const uint32_t canvasWidth = Be32(data + 16), canvasHeight = Be32(data + 20);
    if (Be32(fctl) != 26) {
        error = "bad APNG frame control chunk";
        return false;
    }
    const uint32_t width = Be32(fctl + 12), height = Be32(fctl + 16);
    x = Be32(fctl + 20);
    y = Be32(fctl + 24);
    if (width == 0 || height == 0 || x > canvasWidth || width > canvasWidth - x || y > canvasHeight ||
        height > canvasHeight - y) {
        error = "APNG frame of " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                std::to_string(x) + ", " + std::to_string(y) + " outside the canvas";
        return false;
    }
    png.assign(data, data + 8);
    uint8_t ihdr[13];
    std::memcpy(ihdr, data + 16, 13);
    for (int i = 0; i < 4; i++) {
        ihdr[i] = uint8_t(width >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(height >> (24 - 8 * i));
    }
    PutChunk(png, "IHDR", ihdr, sizeof ihdr);
    for (size_t pos = 8 + 25; pos < a.firstIdat;) {
        const uint32_t length = Be32(data + pos);
        if (std::memcmp(data + pos + 4, "acTL", 4) != 0 && std::memcmp(data + pos + 4, "fcTL", 4) != 0)
            png.insert(png.end(), data + pos, data + pos + 12 + length);
        pos += 12 + size_t(length);
    }
    bool any = false;
    for (size_t pos = a.firstFrame + 12 + 26; size - pos >= 12;) {
        const uint8_t *c = data + pos;
        const uint32_t length = Be32(c);
        if (length > size - pos - 12 || std::memcmp(c + 4, "fcTL", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(c + 4, "fdAT", 4) == 0 && length > 4) {
            PutChunk(png, "IDAT", c + 12, length - 4);
            any = true;
        }
        pos += 12 + size_t(length);
    }
    if (!any) {
        error = "APNG without data for its first frame";
        return false;
    }
    PutChunk(png, "IEND", nullptr, 0);
    return true;
}

// What one decoded row becomes: libpng gives 3 or 4 channels (after its own
// expansion), or, for palette images, one index a pixel that is checked and
// looked up here, since libpng would draw an index past the palette black.
struct RowFormat {
    uint32_t width;
    size_t channels;          // 1 (palette indices), 3 or 4
    png_colorp palette;
    int paletteCount;
    png_bytep paletteAlpha;   // tRNS, or null
    int alphaCount;
    const uint8_t *background;
};

// Appends one row to out.rgb (whose room AllocatePixels reserved), alpha
// flattened onto the background. Returns false with the reason in message
// for a palette index outside the palette.
bool AppendRow(const RowFormat &f, const uint8_t *s, std::vector<uint8_t> &rgb, bool &transparent,
               char (&message)[200])
{
    const size_t at = rgb.size();
    rgb.resize(at + size_t(f.width) * 3);
    uint8_t *d = rgb.data() + at;
    for (uint32_t x = 0; x < f.width; x++, d += 3) {
        unsigned r, g, b, a = 255;
        if (f.channels == 1) {
            const unsigned index = s[x];
            if (int(index) >= f.paletteCount) {
                snprintf(message, sizeof message, "pixel index %u outside the palette of %d entries", index,
                         f.paletteCount);
                return false;
            }
            r = f.palette[index].red;
            g = f.palette[index].green;
            b = f.palette[index].blue;
            if (int(index) < f.alphaCount)
                a = f.paletteAlpha[index];
        } else {
            const uint8_t *p = s + size_t(x) * f.channels;
            r = p[0];
            g = p[1];
            b = p[2];
            if (f.channels == 4)
                a = p[3];
        }
        if (a != 255) {
            transparent = true;
            r = Flatten(r, a, f.background[0]);
            g = Flatten(g, a, f.background[1]);
            b = Flatten(b, a, f.background[2]);
        }
        d[0] = uint8_t(r);
        d[1] = uint8_t(g);
        d[2] = uint8_t(b);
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

// Runs body, which may allocate, and reports whether it did not throw: no
// exception may unwind through libpng.
template <class Body>
bool NoThrow(Body body)
{
    try {
        return body();
    } catch (...) {
        return false;
    }
}

bool DecodePng(const uint8_t *data, size_t size, Image &out, std::vector<png_bytep> &rows,
               std::vector<uint8_t> &buffer, std::string &error, const ReadOptions &options)
{
    PngContext context = {data, size, 0, nullptr, "cannot read the PNG data"};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = context.message;
        return false;
    }
    png_set_read_fn(png, &context, OnRead);
    // The pixel limit is ours; let libpng take any width and height, but
    // keep every chunk small.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, kChunkBytesMax);
    png_set_chunk_cache_max(png, kChunksKeptMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    bool refused;
    {
        std::string reason;
        // Deflate packs at most 1032 bytes into one, so a file much smaller
        // than its rows need is cut short, whatever its header says.
        const uint64_t rowBytes = (uint64_t(width) * png_get_channels(png, info) * depth + 7) / 8 + 1;
        try {
            if (!CheckPixels(width, height, options, reason)) {
                refused = true;
            } else if (rowBytes * height / 1032 > size) {
                refused = true;
                reason = "truncated PNG data: " + std::to_string(size) + " bytes cannot hold " +
                         std::to_string(width) + " x " + std::to_string(height) + " pixels";
            } else {
                refused = !AllocatePixels(out, width, height, options, reason);
            }
        } catch (...) {
            refused = true;
            reason = "out of memory";
        }
        if (refused)
            snprintf(context.message, sizeof context.message, "%s", reason.c_str());
    }
    if (refused)
        png_longjmp(png, 1);
    RowFormat format = {width, 0, nullptr, 0, nullptr, 0, options.background};
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        if (!png_get_PLTE(png, info, &format.palette, &format.paletteCount)) {
            snprintf(context.message, sizeof context.message, "palette image without a palette");
            png_longjmp(png, 1);
        }
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &format.paletteAlpha, &format.alphaCount, nullptr);
        png_set_packing(png);
    } else {
        const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        if (!hasAlpha)
            png_set_strip_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    format.channels = png_get_channels(png, info);
    if (format.channels != (colorType == PNG_COLOR_TYPE_PALETTE ? 1u : format.channels) ||
        (format.channels != 1 && format.channels != 3 && format.channels != 4) ||
        png_get_rowbytes(png, info) != width * format.channels) {
        snprintf(context.message, sizeof context.message, "unexpected PNG pixel layout");
        png_longjmp(png, 1);
    }
    const size_t rowBytes = size_t(width) * format.channels;
    // An interlaced image is whole only after its last pass, so it is
    // decoded into a buffer of its own; other images a row at a time,
    // straight into the picture.
    const size_t bufferRows = passes > 1 ? height : 1;
    if (!NoThrow([&] {
            buffer.resize(rowBytes * bufferRows);
            rows.resize(bufferRows);
            return true;
        })) {
        snprintf(context.message, sizeof context.message, "out of memory");
        png_longjmp(png, 1);
    }
    for (size_t y = 0; y < bufferRows; y++)
        rows[y] = buffer.data() + y * rowBytes;
    bool transparent = false, good = true;
    if (passes > 1) {
        png_read_image(png, rows.data());
        for (png_uint_32 y = 0; y < height && good; y++)
            good = AppendRow(format, rows[y], out.rgb, transparent, context.message);
    } else {
        for (png_uint_32 y = 0; y < height && good; y++) {
            png_read_row(png, rows[0], nullptr);
            good = AppendRow(format, rows[0], out.rgb, transparent, context.message);
        }
    }
    if (!good)
        png_longjmp(png, 1);
    // With info, what follows the pixels (an eXIf chunk may) is read too.
    png_read_end(png, info);
    const bool described = NoThrow([&] {
        KeepDescription(png, info, out);
        return true;
    });
    png_destroy_read_struct(&png, &info, nullptr);

    if (!described || !NoThrow([&] {
            if (transparent)
                out.notes.push_back("alpha flattened onto the background colour");
            return true;
        })) {
        error = "out of memory";
        return false;
    }
    out.format = "PNG";
    return true;
}

// Writes one PNG. palette is null for a true-colour picture (3 bytes per
// pixel in pixels), else 256 entries and one index byte per pixel. density
// becomes pHYs (per metre, or only the aspect ratio when it is not 1:1),
// srgb an sRGB chunk (perceptual, as photographs are) with the gAMA and
// cHRM that the PNG standard pairs with it for older readers.
bool WritePng(uint32_t width, uint32_t height, const uint8_t (*palette)[3], const uint8_t *pixels,
              std::vector<uint8_t> &out, std::string &error, const Density &density = Density(),
              bool srgb = false)
{
    out.clear();
    PngContext context = {nullptr, 0, 0, &out, "cannot write the PNG data"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = context.message;
        return false;
    }
    png_set_write_fn(png, &context, OnWrite, OnFlush);
    const size_t bytesPerPixel = palette ? 1 : 3;
    png_set_IHDR(png, info, width, height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color colors[256];
        for (int i = 0; i < 256; i++) {
            colors[i].red = palette[i][0];
            colors[i].green = palette[i][1];
            colors[i].blue = palette[i][2];
        }
        png_set_PLTE(png, info, colors, 256);
    }
    uint32_t perMetreX, perMetreY;
    if (PixelsPerMetre(density, perMetreX, perMetreY) && perMetreX <= 0x7FFFFFFFu && perMetreY <= 0x7FFFFFFFu)
        png_set_pHYs(png, info, perMetreX, perMetreY, PNG_RESOLUTION_METER);
    else if (density.unit == 0 && density.x && density.y && density.x != density.y)
        png_set_pHYs(png, info, density.x, density.y, PNG_RESOLUTION_UNKNOWN);
    if (srgb)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++)
        png_write_row(png, pixels + size_t(y) * width * bytesPerPixel);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool ReadPng(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
            error = "not a PNG file";
            return false;
        }
        std::vector<png_bytep> rows;
        std::vector<uint8_t> buffer;
        const Animation animation = FindAnimation(data, size);
        const bool header = size >= 33 && Be32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0;
        if (!animation.animated || animation.stillIsFrame || !animation.firstFrame || !header) {
            if (!DecodePng(data, size, out, rows, buffer, error, options))
                return false;
            if (animation.animated)
                out.notes.push_back("animated PNG: only the first of " + std::to_string(animation.frames) +
                                    " frames is read");
            return true;
        }
        // The still image is no frame: the first frame is drawn on a canvas
        // that is transparent elsewhere, so the background shows there.
        // The canvas is what IHDR says and its still image must fill, so the
        // same check holds it to the file's size.
        if (!animation.ended) {
            error = "truncated PNG data";
            return false;
        }
        std::vector<uint8_t> framePng;
        uint32_t x = 0, y = 0;
        if (!FirstFramePng(data, size, animation, framePng, x, y, error))
            return false;
        Image frame;
        if (!DecodePng(framePng.data(), framePng.size(), frame, rows, buffer, error, options)) {
            error = "first APNG frame: " + error;
            return false;
        }
        const uint32_t width = Be32(data + 16), height = Be32(data + 20);
        static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const unsigned colorType = data[25] < 7 ? data[25] : 0;
        const uint64_t rowBytes = (uint64_t(width) * kChannels[colorType] * data[24] + 7) / 8 + 1;
        if (!CheckPixels(width, height, options, error))
            return false;
        if (rowBytes * height / 1032 > size) {
            error = "truncated PNG data: " + std::to_string(size) + " bytes cannot hold " +
                    std::to_string(width) + " x " + std::to_string(height) + " pixels";
            return false;
        }
        if (!AllocatePixels(out, width, height, options, error))
            return false;
        out.rgb.resize(size_t(width) * height * 3);
        for (size_t i = 0; i < out.rgb.size(); i += 3)
            std::memcpy(&out.rgb[i], options.background, 3);
        for (uint32_t row = 0; row < frame.height; row++)
            std::memcpy(&out.rgb[(size_t(y + row) * width + x) * 3], &frame.rgb[size_t(row) * frame.width * 3],
                        size_t(frame.width) * 3);
        out.format = "PNG";
        out.icc = std::move(frame.icc);
        out.pngColor = frame.pngColor;
        out.density = frame.density;
        out.exif = std::move(frame.exif);
        out.notes = {"animated PNG: only the first of " + std::to_string(animation.frames) + " frames is read"};
        if (!frame.notes.empty() || frame.width != width || frame.height != height)
            out.notes.push_back("alpha flattened onto the background colour");
        return true;
    });
}

bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error)
{
    return Guarded(error, [&] {
        if (image.indices.size() != size_t(image.width) * image.height || !image.width || !image.height) {
            error = "bad indexed image";
            return false;
        }
        return WritePng(image.width, image.height, image.palette, image.indices.data(), out, error, image.density,
                        image.srgb);
    });
}

bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error)
{
    return Guarded(error, [&] { return WritePng(width, height, nullptr, rgb, out, error); });
}

}  // namespace morvelta
