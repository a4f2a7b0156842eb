// png.cpp - PNG writing (indexed and true colour) through libpng, all in
// memory; the image data of 8-bit indexed pictures is compressed on several
// threads (deflate.h).
//
// libpng reports errors by longjmp. The functions that call it keep only
// plain data and objects created before setjmp, so the jump skips no
// destructor.
#include "shared/bytes.h"
#include "shared/png_io.h"
#include "writing/deflate.h"
#include "writing/writers.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace morvelta {

namespace {

struct PngContext {
    std::vector<uint8_t> *out;
    char message[kPngMessageBytes];
};

void OnWrite(png_structp png, png_bytep buffer, png_size_t length)
{
    auto *context = static_cast<PngContext *>(png_get_io_ptr(png));
    // vector::insert may throw; an exception must not unwind through libpng,
    // and libpng's longjmp must not leave from inside the handler (the
    // exception would never be released).
    bool failed = false;
    try {
        context->out->insert(context->out->end(), buffer, buffer + length);
    } catch (...) {
        failed = true;
    }
    if (failed)
        png_error(png, "out of memory");
}

void OnFlush(png_structp) {}

// Writes one PNG, row y at pixels + y * stride. palette is null for a
// true-colour picture (3 bytes per pixel, filtered and compressed by
// libpng), else colors entries and one index byte per pixel; the file
// stores each index in the fewest bits that hold colors entries: 8 bits
// are compressed here on up to threads threads (libpng writes the chunks
// before the image data), fewer by libpng. density becomes pHYs (per metre,
// or only the aspect ratio when it is not 1:1), srgb an sRGB chunk
// (perceptual, as photographs are) with the gAMA and cHRM that the PNG
// standard pairs with it for older readers. hook's onRows hears of every
// row written. smallest asks for the fewest bytes of image data that the
// compression tried finds (deflate.h), at several times the time.
bool WritePng(uint32_t width, uint32_t height, const uint8_t (*palette)[3], const uint8_t *pixels, ptrdiff_t stride,
              FilePieces &pieces, std::string &error, const Density &density = Density(),
              bool srgb = false, unsigned colors = 256, const IndexedImage *hook = nullptr, unsigned threads = 0,
              bool smallest = false)
{
    const int depth = !palette || colors > 16 ? 8 : colors > 4 ? 4 : colors > 2 ? 2 : 1;
    pieces.assign(1, std::vector<uint8_t>());
    std::vector<uint8_t> &out = pieces[0];   // what libpng writes
    PngContext context = {&out, "cannot write the PNG data"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, context.message, OnPngError, OnPngWarning);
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
    png_set_IHDR(png, info, width, height, depth, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color entries[256];
        for (int i = 0; i < 256; i++) {
            entries[i].red = palette[i][0];
            entries[i].green = palette[i][1];
            entries[i].blue = palette[i][2];
        }
        png_set_PLTE(png, info, entries, int(colors));
    }
    uint32_t perMetreX, perMetreY;
    if (PixelsPerMetre(density, perMetreX, perMetreY) && perMetreX <= 0x7FFFFFFFu && perMetreY <= 0x7FFFFFFFu)
        png_set_pHYs(png, info, perMetreX, perMetreY, PNG_RESOLUTION_METER);
    else if (density.unit == 0 && density.x && density.y && density.x != density.y)
        png_set_pHYs(png, info, density.x, density.y, PNG_RESOLUTION_UNKNOWN);
    if (srgb)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (palette) {   // for fewer than 8 bits a pixel, compressed by libpng
        png_set_compression_level(png, smallest ? 9 : PngLevel(uint64_t(width) * height));
        png_set_compression_mem_level(png, smallest ? 9 : 8);
    }
    png_write_info(png, info);
    if (palette && depth == 8) {
        png_destroy_write_struct(&png, &info);
        if (!IndexedIdat(pixels, stride, width, height, threads, smallest, pieces, error))
            return false;
        pieces.emplace_back();
        PutPngChunk(pieces.back(), "IEND", nullptr, 0);
        if (hook && hook->onRows)
            hook->onRows(hook->onRowsContext, height, height);
        return true;
    }
    if (depth < 8)
        png_set_packing(png);   // one index a byte in, packed by libpng
    for (uint32_t y = 0; y < height; y++) {
        png_write_row(png, pixels + ptrdiff_t(y) * stride);
        if (hook && hook->onRows)
            hook->onRows(hook->onRowsContext, y + 1, height);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

// The pieces one after the other in out.
void Join(FilePieces &pieces, std::vector<uint8_t> &out)
{
    if (pieces.size() == 1) {   // what libpng wrote, all of it
        out.swap(pieces[0]);
        return;
    }
    size_t total = 0;
    for (const std::vector<uint8_t> &piece : pieces)
        total += piece.size();
    out.clear();
    out.reserve(total);
    for (std::vector<uint8_t> &piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
        std::vector<uint8_t>().swap(piece);
    }
}

}  // namespace

bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error, unsigned threads)
{
    FilePieces pieces;
    return EncodePngPieces(image, pieces, error, threads) && Guarded(error, [&] {
        Join(pieces, out);
        return true;
    });
}

bool EncodePngPieces(const IndexedImage &image, FilePieces &pieces, std::string &error, unsigned threads)
{
    return Guarded(error, [&] {
        if (!image.Whole()) {
            error = "bad indexed image";
            return false;
        }
        if (image.colors < 1 || image.colors > 256) {
            error = "bad indexed image";
            return false;
        }
        return WritePng(image.width, image.height, image.palette, image.Row(0), image.rows ? image.stride : image.width,
                        pieces, error, image.density, image.srgb, image.colors, &image, threads, image.optimize);
    });
}

bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error)
{
    return Guarded(error, [&] {
        FilePieces pieces;
        if (!WritePng(width, height, nullptr, rgb, ptrdiff_t(width) * 3, pieces, error))
            return false;
        Join(pieces, out);
        return true;
    });
}

bool WritePngFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads)
{
    return EncodePngPieces(image, file.pieces, error, threads) && Guarded(error, [&] {
        ListPieces(file);
        return true;
    });
}

}  // namespace morvelta
