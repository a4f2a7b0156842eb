// reduce.cpp - builds the 24-bit DIB, calls the library, and reads its
// 8-bit result back as palette and indices.
#include "program/reduce.h"

#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"
#include "writing/writers.h"

#include <morvelta_refine.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace morvelta {

namespace {

// The library takes 32-bit strides and a 32-bit output size.
bool FitsTheLibrary(const Image &image, std::string &error)
{
    if (DibFits(image.width, image.height))
        return true;
    error = "image too large for the library (" + std::to_string(image.width) + " x " +
            std::to_string(image.height) + ")";
    return false;
}

// Whether the picture is held only in its DIB (blue first). A BMP file's
// own DIB with a colour table is held in rgb too, and its rows lie after
// the table, where DibRow does not look.
bool InDibOnly(const Image &image) { return image.rgb.empty() && !image.dib.empty(); }

// Row y of the picture, blue first when InDibOnly.
const uint8_t *PixelRow(const Image &image, uint32_t y)
{
    return InDibOnly(image) ? image.DibRow(y) : &image.rgb[size_t(y) * image.width * 3];
}

// Makes the heap block that the library's result will take present before
// the call, on several threads: the library fills a fresh block page by
// page on one thread, and there each first write of a page is a fault. It
// works only because of the heap settings made in main (the reason is
// stated there): a block of the same size made, faulted in and freed here
// is the memory that the library's next allocation on this thread is given.
void FaultInResultBlock(const Image &image, unsigned threads)
{
#if defined(__GLIBC__)
    // The result, a little more for the block's own header, and a page.
    const size_t bytes = 1064 + ((size_t(image.width) + 3) & ~size_t(3)) * image.height + 4096;
    if (threads == 1 || bytes >= (size_t(32) << 20))
        return;
    void *block = std::malloc(bytes);
    if (!block)
        return;
    FaultIn(static_cast<uint8_t *>(block), bytes, threads);
    std::free(block);
#else
    (void)image;
    (void)threads;
#endif
}

}  // namespace

bool BuildDib(const Image &image, ByteBuffer &dib, std::string &error, unsigned threads)
{
    if (!FitsTheLibrary(image, error))
        return false;
    MakeDib(image.width, image.height, dib, threads);
    const size_t rowBytes = size_t(image.width) * 3, padding = DibStride(image.width) - rowBytes;
    for (uint32_t y = 0; y < image.height; y++) {
        uint8_t *d = dib.data() + DibRowOffset(image.width, image.height, y);
        SwapRedBlue(&image.rgb[y * rowBytes], d, image.width);
        std::memset(d + rowBytes, 0, padding);
    }
    return true;
}

bool Reduce(const Image &image, int16_t paletteMethod, int16_t ditherMethod, ProgressProc progress,
            Reduced &out, std::string &error, unsigned threads)
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    auto mark = Clock::now();
    // A BMP file's own DIB, or the one the reader wrote, goes to the library
    // as it is; any other picture is converted.
    ByteBuffer input;
    if (image.dib.empty() ? !BuildDib(image, input, error, threads) : !FitsTheLibrary(image, error))
        return false;
    out.seconds.dib = seconds(mark);
    mark = Clock::now();
    // Counted as the library's step: the time it takes is the library's
    // faults, taken beforehand.
    FaultInResultBlock(image, threads);
    void *result = QUANTIZEDIB(image.dib.empty() ? input.data() : image.dib.data(), paletteMethod, ditherMethod,
                               progress);
    out.seconds.library = seconds(mark);
    mark = Clock::now();
    if (!result) {
        error = "the library could not reduce the image (out of memory?)";
        return false;
    }
    out.result = result;
    const uint8_t *dib = static_cast<const uint8_t *>(result);
    const uint32_t width = image.width, height = image.height;
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    if (Le32(dib) != 40 || Le32(dib + 4) != width || Le32(dib + 8) != height) {
        error = "unexpected result from the library";
        return false;
    }
    out.dib = dib;
    out.dibSize = 1064 + stride * height;
    out.image.dib = out.dib;
    out.image.dibSize = out.dibSize;
    out.image.width = width;
    out.image.height = height;
    for (int i = 0; i < 256; i++) {
        out.image.palette[i][0] = dib[40 + 4 * i + 2];
        out.image.palette[i][1] = dib[40 + 4 * i + 1];
        out.image.palette[i][2] = dib[40 + 4 * i + 0];
    }
    // Bottom-up, as the input was: the picture's first row is the last one.
    out.image.rows = dib + 1064 + (height - 1) * stride;
    out.image.stride = -ptrdiff_t(stride);
    out.seconds.result = seconds(mark);
    return true;
}

bool ReduceRefine(const Image &image, unsigned colors, bool diffuse, Reduced &out, std::string &error,
                  unsigned threads)
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    if (!FitsTheLibrary(image, error))
        return false;
    auto mark = Clock::now();
    const uint32_t width = image.width, height = image.height;
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    out.ownDib.assign(1064 + stride * height, 0);
    uint8_t *dib = out.ownDib.data();
    Put32(dib, 40);
    Put32(dib + 4, width);
    Put32(dib + 8, height);
    dib[12] = 1;   // planes
    dib[14] = 8;   // bits a pixel
    Put32(dib + 20, uint32_t(stride * height));
    Put32(dib + 32, 256);
    Put32(dib + 36, 256);
    uint8_t *pixels = dib + 1064;

    morvelta_refine_options options;
    morvelta_refine_default_options(&options);
    options.colors = colors;
    options.dither = diffuse ? MORVELTA_REFINE_DITHER_DIFFUSE : MORVELTA_REFINE_DITHER_NONE;
    options.threads = std::min<unsigned>(threads ? threads : Processors(), MORVELTA_REFINE_MAX_THREADS);
    uint8_t palette[256 * 4] = {};
    // The engine is given the picture top row first, however it is held,
    // so that a file gives the same result whichever way its reader held it
    // (the diffusion runs in the order of the rows, and the engine takes no
    // negative stride); its top-down indices are then copied into the DIB's
    // bottom-up rows.
    std::vector<uint8_t> indices(size_t(width) * height), copy;
    morvelta_refine_image in = {nullptr, int32_t(width), int32_t(height), 0, MORVELTA_REFINE_RGB};
    const bool bgr = InDibOnly(image);
    if (!image.alpha.empty()) {
        copy.resize(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; y++) {
            const uint8_t *pixel = PixelRow(image, y), *alpha = &image.alpha[size_t(y) * width];
            uint8_t *to = &copy[size_t(y) * width * 4];
            for (uint32_t x = 0; x < width; x++, pixel += 3, to += 4) {
                to[0] = pixel[bgr ? 2 : 0];
                to[1] = pixel[1];
                to[2] = pixel[bgr ? 0 : 2];
                to[3] = alpha[x];
            }
        }
        in = {copy.data(), int32_t(width), int32_t(height), ptrdiff_t(width) * 4, MORVELTA_REFINE_RGBA};
    } else if (bgr) {
        copy.resize(size_t(width) * height * 3);
        for (uint32_t y = 0; y < height; y++)
            std::memcpy(&copy[size_t(y) * width * 3], PixelRow(image, y), size_t(width) * 3);
        in = {copy.data(), int32_t(width), int32_t(height), ptrdiff_t(width) * 3, MORVELTA_REFINE_BGR};
    } else {
        in = {image.rgb.data(), int32_t(width), int32_t(height), ptrdiff_t(width) * 3, MORVELTA_REFINE_RGB};
    }
    out.seconds.dib = seconds(mark);   // the DIB made and the pixels laid out for the engine
    mark = Clock::now();
    morvelta_refine_result result = {indices.data(), ptrdiff_t(width), palette, 0};
    const int status = morvelta_refine_quantize(&in, &options, &result);
    out.seconds.library = seconds(mark);
    mark = Clock::now();
    if (status != MORVELTA_REFINE_OK) {
        error = std::string("the refining engine could not reduce the image: ") + morvelta_refine_status_text(status);
        return false;
    }
    for (uint32_t y = 0; y < height; y++)
        std::memcpy(pixels + size_t(height - 1 - y) * stride, &indices[size_t(y) * width], width);
    // The rows' padding was cleared when the DIB was made, and the engine
    // writes only width bytes of each row.
    out.image.translucent = 0;
    for (uint32_t i = 0; i < 256; i++) {
        const uint8_t *entry = palette + 4 * i;
        dib[40 + 4 * i + 0] = entry[2];
        dib[40 + 4 * i + 1] = entry[1];
        dib[40 + 4 * i + 2] = entry[0];
        out.image.palette[i][0] = entry[0];
        out.image.palette[i][1] = entry[1];
        out.image.palette[i][2] = entry[2];
        if (i < result.count && entry[3] != 255)
            out.image.alpha[out.image.translucent++] = entry[3];
    }
    out.dib = dib;
    out.dibSize = out.ownDib.size();
    out.image.dib = out.dib;
    out.image.dibSize = out.dibSize;
    out.image.width = width;
    out.image.height = height;
    out.image.rows = pixels + (height - 1) * stride;
    out.image.stride = -ptrdiff_t(stride);
    out.seconds.result = seconds(mark);
    return true;
}

Reduced::~Reduced()
{
    if (result) {
        GlobalUnlock(GlobalHandle(result));
        GlobalFree(GlobalHandle(result));
    }
}

void CountColoursUsed(Reduced &reduced, unsigned threads)
{
    // A store a pixel, about 4 ms for 12 megapixels on one thread: each
    // share marks the indices of its own rows, and the marks are joined.
    const uint32_t width = reduced.image.width, height = reduced.image.height;
    constexpr size_t kMostShares = 16;
    const size_t shares = std::max<size_t>(1, std::min<size_t>({height, Shares(size_t(width) * height, threads), kMostShares}));
    bool used[kMostShares][256];
    RunShared(shares, [&](size_t k) {
        bool *marks = used[k];
        std::fill(marks, marks + 256, false);
        for (uint32_t y = uint32_t(height * k / shares); y < uint32_t(height * (k + 1) / shares); y++) {
            const uint8_t *row = reduced.image.Row(y);
            for (uint32_t x = 0; x < width; x++)
                marks[row[x]] = true;
        }
    });
    reduced.colorsUsed = 0;
    for (int i = 0; i < 256; i++) {
        bool any = false;
        for (size_t k = 0; k < shares; k++)
            any = any || used[k][i];
        reduced.colorsUsed += any;
    }
}

void MeasureReduced(const Image &image, Reduced &reduced)
{
    CountColoursUsed(reduced);
    uint64_t squared = 0;
    const size_t count = size_t(image.width) * image.height;
    const bool bgr = InDibOnly(image);
    // With its alpha kept, the picture is compared as what it shows over
    // any background: premultiplied colour and alpha, four channels.
    const bool alpha = !image.alpha.empty();
    const IndexedImage &indexed = reduced.image;
    auto premultiplied = [](int c, int a) { return (c * a + 127) / 255; };
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t *row = indexed.Row(y);
        const uint8_t *pixel = PixelRow(image, y);
        const uint8_t *alphaRow = alpha ? &image.alpha[size_t(y) * image.width] : nullptr;
        for (uint32_t x = 0; x < image.width; x++, pixel += 3) {
            const uint8_t *entry = indexed.palette[row[x]];
            if (!alpha) {
                for (int c = 0; c < 3; c++) {
                    const int d = int(pixel[bgr ? 2 - c : c]) - int(entry[c]);
                    squared += uint64_t(d * d);
                }
                continue;
            }
            const int a = alphaRow[x], b = row[x] < indexed.translucent ? indexed.alpha[row[x]] : 255;
            for (int c = 0; c < 3; c++) {
                const int d = premultiplied(pixel[bgr ? 2 - c : c], a) - premultiplied(entry[c], b);
                squared += uint64_t(d * d);
            }
            squared += uint64_t((a - b) * (a - b));
        }
    }
    const double mse = double(squared) / ((alpha ? 4.0 : 3.0) * double(count));
    reduced.psnr = squared == 0 ? std::numeric_limits<double>::infinity()
                                : 10.0 * std::log10(255.0 * 255.0 / mse);
}

unsigned FewColoursChanged(const Image &image, const Reduced &reduced)
{
    // The colours seen so far, in an open-addressed table four times the
    // largest number it needs to hold.
    constexpr uint32_t kEmpty = 0xFFFFFFFFu, kSlots = 1024;
    uint32_t seen[kSlots];
    std::fill(seen, seen + kSlots, kEmpty);
    unsigned colours = 0;
    bool changed = false;
    const int red = InDibOnly(image) ? 2 : 0;   // where red is in a pixel
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t *pixel = PixelRow(image, y), *indices = reduced.image.Row(y);
        for (uint32_t x = 0; x < image.width; x++, pixel += 3) {
            const uint8_t r = pixel[red], g = pixel[1], b = pixel[2 - red];
            const uint32_t colour = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            uint32_t slot = (colour * 2654435761u) >> 22;
            while (seen[slot] != kEmpty && seen[slot] != colour)
                slot = (slot + 1) % kSlots;
            if (seen[slot] == kEmpty) {
                if (++colours > 256)
                    return 0;
                seen[slot] = colour;
            }
            const uint8_t *entry = reduced.image.palette[indices[x]];
            changed = changed || entry[0] != r || entry[1] != g || entry[2] != b;
        }
    }
    return changed ? colours : 0;
}

}  // namespace morvelta
