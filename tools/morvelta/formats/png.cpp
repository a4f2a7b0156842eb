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
    // The pixel limit is ours; let libpng take any width and height.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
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
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (!hasAlpha)
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != width * channels) {
        snprintf(context.message, sizeof context.message, "unexpected PNG pixel layout");
        png_longjmp(png, 1);
    }
    try {
        buffer.resize(size_t(width) * height * channels);
        rows.resize(height);
        refused = false;
    } catch (...) {
        refused = true;
    }
    if (refused) {
        snprintf(context.message, sizeof context.message, "out of memory");
        png_longjmp(png, 1);
    }
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = buffer.data() + size_t(y) * width * channels;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    const size_t count = size_t(width) * height;
    bool transparent = false;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *s = &buffer[i * channels];
        uint8_t *d = &out.rgb[i * 3];
        if (channels == 4 && s[3] != 255) {
            transparent = true;
            for (int c = 0; c < 3; c++)
                d[c] = Flatten(s[c], s[3], options.background[c]);
        } else {
            std::memcpy(d, s, 3);
        }
    }
    if (transparent)
        out.notes.push_back("alpha flattened onto the background colour");
    out.format = "PNG";
    return true;
}

// Writes one PNG. palette is null for a true-colour picture (3 bytes per
// pixel in pixels), else 256 entries and one index byte per pixel.
bool WritePng(uint32_t width, uint32_t height, const uint8_t (*palette)[3], const uint8_t *pixels,
              std::vector<uint8_t> &out, std::string &error)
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
        return DecodePng(data, size, out, rows, buffer, error, options);
    });
}

bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error)
{
    return Guarded(error, [&] {
        if (image.indices.size() != size_t(image.width) * image.height || !image.width || !image.height) {
            error = "bad indexed image";
            return false;
        }
        return WritePng(image.width, image.height, image.palette, image.indices.data(), out, error);
    });
}

bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error)
{
    return Guarded(error, [&] { return WritePng(width, height, nullptr, rgb, out, error); });
}

}  // namespace morvelta
