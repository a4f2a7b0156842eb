// reduce.cpp - builds the 24-bit DIB, calls the library, and reads its
// 8-bit result back as palette and indices.
#include "program/reduce.h"

#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"
#include "writing/writers.h"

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
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t *row = reduced.image.Row(y);
        const uint8_t *pixel = PixelRow(image, y);
        for (uint32_t x = 0; x < image.width; x++, pixel += 3) {
            const uint8_t *entry = reduced.image.palette[row[x]];
            for (int c = 0; c < 3; c++) {
                const int d = int(pixel[bgr ? 2 - c : c]) - int(entry[c]);
                squared += uint64_t(d * d);
            }
        }
    }
    const double mse = double(squared) / (3.0 * double(count));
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
