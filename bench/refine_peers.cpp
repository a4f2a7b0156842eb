// morvelta-refine-peers: one picture reduced to 256 colours in process by
// both of Morvelta's engines and by the peer libraries this build found,
// each timed from pixels in memory to indices and palette (the median of
// RUNS runs). bench/quality.sh runs it and measures the outputs.
//
//   morvelta-refine-peers IN.raw WIDTH HEIGHT CHANNELS OUTDIR RUNS [THREADS]
//
// IN.raw holds the pixels, RGB or RGBA (CHANNELS 3 or 4), row after row.
// Each method writes OUTDIR/METHOD.raw: the entry count (4 bytes, little
// endian), 256 entries of R, G, B, A, then one index per pixel; and prints
// "METHOD MILLISECONDS" on standard output. The median cut of QUANTIZEDIB
// and Leptonica take RGB only and are left out for 4 channels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "morvelta.h"
#include "morvelta_refine.h"

#ifdef MORVELTA_BENCH_LIQ
#include <libimagequant.h>
#endif
#ifdef MORVELTA_BENCH_LEPT
#include <leptonica/allheaders.h>
#endif

namespace {

// Every method fills this one form so that Write can treat them alike: the palette stays 1024
// bytes however few entries are used, with unused ones left 0, and indices holds one byte per
// pixel with no row padding, top row first.
struct Output {
    std::vector<uint8_t> palette = std::vector<uint8_t>(1024, 0);
    uint32_t count = 0;
    std::vector<uint8_t> indices;
};

// Rows are packed with no padding, top row first, so pixel (x, y) starts at byte (y * width + x) *
// channels.
struct Picture {
    std::vector<uint8_t> pixels;
    int width, height, channels;
};

bool Write(const std::string &path, const Output &out)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Two bytes are enough for a palette of at most 256 entries: a count of 256 is stored as 0, 1,
    // 0, 0.
    const uint8_t count[4] = {uint8_t(out.count), uint8_t(out.count >> 8), 0, 0};
    bool ok = std::fwrite(count, 1, 4, f) == 4 && std::fwrite(out.palette.data(), 1, 1024, f) == 1024 &&
              std::fwrite(out.indices.data(), 1, out.indices.size(), f) == out.indices.size();
    // The close comes first in the expression so that it happens even after a short write, and its
    // result counts because buffered bytes may only fail to reach the disk here.
    return std::fclose(f) == 0 && ok;
}

// The library writes straight into the buffers of out, so the indices get their full size before
// the call; that allocation is part of the measured time.
bool Refine(const Picture &p, uint32_t dither, uint32_t threads, Output *out)
{
    out->indices.assign(size_t(p.width) * p.height, 0);
    morvelta_refine_image image = {p.pixels.data(), p.width, p.height, ptrdiff_t(p.width) * p.channels,
                                   uint32_t(p.channels == 4 ? MORVELTA_REFINE_RGBA : MORVELTA_REFINE_RGB)};
    morvelta_refine_options options;
    morvelta_refine_default_options(&options);
    options.dither = dither;
    options.threads = threads;
    morvelta_refine_result result = {out->indices.data(), p.width, out->palette.data(), 0};
    const int status = morvelta_refine_quantize(&image, &options, &result);
    out->count = result.count;
    if (status != MORVELTA_REFINE_OK)
        std::fprintf(stderr, "refine: %s\n", morvelta_refine_status_text(status));
    return status == MORVELTA_REFINE_OK;
}

// QUANTIZEDIB's median cut without dither, from a 24-bit DIB made outside
// the timing.
bool MedianCut(const std::vector<uint8_t> &dib, const Picture &p, Output *out)
{
    void *result = QUANTIZEDIB(dib.data(), PAL_MEDIANCUT, DITHER_NONE, nullptr);
    if (!result)
        return false;
    // The result is a packed 8-bit DIB: a 40-byte header, 256 colour entries of 4 bytes, then the
    // rows from byte 40 + 1024 = 1064.
    const uint8_t *bytes = static_cast<const uint8_t *>(result);
    for (int i = 0; i < 256; ++i) {
        // DIB colour entries are stored blue, green, red, reserved, so red and blue trade places:
        // entry 1 starts at byte 44 and its red is byte 46. The reserved byte is dropped and alpha
        // set opaque.
        out->palette[4 * i] = bytes[40 + 4 * i + 2];
        out->palette[4 * i + 1] = bytes[40 + 4 * i + 1];
        out->palette[4 * i + 2] = bytes[40 + 4 * i];
        out->palette[4 * i + 3] = 255;
    }
    out->count = 256;
    // Rows of 8-bit pixels are padded to 4 bytes: a width of 5 gives (40 + 31) / 32 * 4 = 8. The
    // padding is left behind when each row is copied.
    const int stride = ((p.width * 8 + 31) / 32) * 4;
    out->indices.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)  // bottom-up rows
        std::memcpy(&out->indices[size_t(y) * p.width], bytes + 1064 + size_t(p.height - 1 - y) * stride,
                    size_t(p.width));
    // The block came back locked, so its handle is looked up from the pointer, unlocked and then
    // freed. Nothing may read bytes after this.
    GlobalUnlock(GlobalHandle(result));
    GlobalFree(GlobalHandle(result));
    return true;
}

std::vector<uint8_t> MakeDib(const Picture &p)
{
    // For a width of 5 this gives (120 + 31) / 32 * 4 = 16 bytes, 15 of pixels and 1 of padding.
    const int stride = ((p.width * 24 + 31) / 32) * 4;
    std::vector<uint8_t> dib(40 + size_t(stride) * p.height, 0);
    // Writes byte by byte, which gives the little-endian order a DIB needs on any host and at any
    // alignment.
    auto put = [&dib](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            dib[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 40);
    put(4, uint32_t(p.width));
    put(8, uint32_t(p.height));
    // The plane count and the bit depth are 16-bit fields whose high bytes are already 0, so one
    // byte each will do. The remaining header fields stay 0, which means uncompressed.
    dib[12] = 1;
    dib[14] = 24;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t *s = &p.pixels[(size_t(y) * p.width + x) * p.channels];
            // A positive height means bottom-up rows, so row 0 of the picture lands in the last
            // row of the DIB. With 4 channels the alpha byte is skipped.
            uint8_t *d = &dib[40 + size_t(p.height - 1 - y) * stride + 3 * size_t(x)];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    return dib;
}

#ifdef MORVELTA_BENCH_LIQ
bool Liq(const std::vector<uint8_t> &rgba, const Picture &p, int speed, bool dither, Output *out)
{
    liq_attr *attr = liq_attr_create();
    liq_set_speed(attr, speed);
    liq_set_max_colors(attr, 256);
    liq_image *image = liq_image_create_rgba(attr, rgba.data(), p.width, p.height, 0);
    liq_result *result = nullptr;
    // When the image could not be created the quantization is skipped and result stays null, which
    // the cleanup below relies on.
    bool ok = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (ok) {
        liq_set_dithering_level(result, dither ? 1.0f : 0.0f);
        out->indices.resize(size_t(p.width) * p.height);
        ok = liq_write_remapped_image(result, image, out->indices.data(), out->indices.size()) == LIQ_OK;
        // The palette is read after remapping, since remapping can still adjust it. It belongs to
        // result, so its entries are copied out before result is destroyed.
        const liq_palette *palette = liq_get_palette(result);
        out->count = palette->count;
        for (unsigned i = 0; i < palette->count; ++i) {
            out->palette[4 * i] = palette->entries[i].r;
            out->palette[4 * i + 1] = palette->entries[i].g;
            out->palette[4 * i + 2] = palette->entries[i].b;
            out->palette[4 * i + 3] = palette->entries[i].a;
        }
    }
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}
#endif

#ifdef MORVELTA_BENCH_LEPT
bool Leptonica(const Picture &p, Output *out)
{
    PIX *pix = pixCreate(p.width, p.height, 32);
    l_uint32 *data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Packing the pixels into Leptonica's 32-bit words happens inside the timing, unlike
            // the DIB and RGBA copies, which main prepares beforehand.
            const uint8_t *s = &p.pixels[(size_t(y) * p.width + x) * p.channels];
            l_uint32 v;
            composeRGBPixel(s[0], s[1], s[2], &v);
            data[y * wpl + x] = v;
        }
    PIX *q = pixMedianCutQuant(pix, 0);
    // The source is released before the null check, so a failed quantization leaves nothing
    // allocated.
    pixDestroy(&pix);
    if (!q)
        return false;
    PIXCMAP *map = pixGetColormap(q);
    out->count = uint32_t(pixcmapGetCount(map));
    for (uint32_t i = 0; i < out->count; ++i) {
        l_int32 r, g, b;
        pixcmapGetColor(map, l_int32(i), &r, &g, &b);
        out->palette[4 * i] = uint8_t(r);
        out->palette[4 * i + 1] = uint8_t(g);
        out->palette[4 * i + 2] = uint8_t(b);
        out->palette[4 * i + 3] = 255;
    }
    out->indices.resize(size_t(p.width) * p.height);
    const l_uint32 *qd = pixGetData(q);
    const l_int32 qwpl = pixGetWpl(q);
    // Leptonica orders pixels from the high end of each 32-bit word, so the bytes are fetched with
    // its macro; a plain row copy would shuffle them on a little-endian host.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out->indices[size_t(y) * p.width + x] = uint8_t(GET_DATA_BYTE(qd + y * qwpl, x));
    pixDestroy(&q);
    return true;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: morvelta-refine-peers IN.raw WIDTH HEIGHT CHANNELS OUTDIR RUNS [THREADS]\n");
        return 2;
    }
    Picture p;
    p.width = std::atoi(argv[2]);
    p.height = std::atoi(argv[3]);
    p.channels = std::atoi(argv[4]);
    const std::string outdir = argv[5];
    // Zero, negative or non-numeric input becomes one run, so times is never empty when the median
    // is taken.
    const int runs = std::max(1, std::atoi(argv[6]));
    const uint32_t threads = argc > 7 ? uint32_t(std::atoi(argv[7])) : 1;
    FILE *f = std::fopen(argv[1], "rb");
    if (!f || p.width < 1 || p.height < 1 || (p.channels != 3 && p.channels != 4)) {
        std::fprintf(stderr, "morvelta-refine-peers: cannot read %s\n", argv[1]);
        return 1;
    }
    p.pixels.resize(size_t(p.width) * p.height * p.channels);
    const bool read = std::fread(p.pixels.data(), 1, p.pixels.size(), f) == p.pixels.size();
    std::fclose(f);
    if (!read) {
        std::fprintf(stderr, "morvelta-refine-peers: %s is short\n", argv[1]);
        return 1;
    }
    // Filling with 255 first makes RGB input opaque: 10, 20, 30 becomes 10, 20, 30, 255. With 4
    // channels the copy overwrites the alpha too.
    std::vector<uint8_t> rgba(size_t(p.width) * p.height * 4, 255);
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
        std::memcpy(&rgba[4 * i], &p.pixels[i * p.channels], size_t(p.channels));
    const std::vector<uint8_t> dib = MakeDib(p);

    // The name serves as output file name, printed label and filter key. The lambdas hold p, dib
    // and rgba by reference, so those must outlive this list.
    std::vector<std::pair<std::string, std::function<bool(Output *)>>> methods = {
        {"refine", [&](Output *o) { return Refine(p, MORVELTA_REFINE_DITHER_NONE, threads, o); }},
        {"refine-diffuse", [&](Output *o) { return Refine(p, MORVELTA_REFINE_DITHER_DIFFUSE, threads, o); }},
    };
    if (p.channels == 3)
        methods.push_back({"median-cut", [&](Output *o) { return MedianCut(dib, p, o); }});
#ifdef MORVELTA_BENCH_LIQ
    // speed and dither are captured by value because the loop variables are gone by the time the
    // method runs.
    for (int speed : {3, 10})
        for (bool dither : {false, true})
            methods.push_back({"liq" + std::to_string(speed) + (dither ? "-dither" : ""),
                               [&, speed, dither](Output *o) { return Liq(rgba, p, speed, dither, o); }});
#endif
#ifdef MORVELTA_BENCH_LEPT
    if (p.channels == 3)
        methods.push_back({"leptonica", [&](Output *o) { return Leptonica(p, o); }});
#endif
    // An unset or empty variable runs every method. The match is exact, so "refine" does not also
    // select "refine-diffuse".
    const char *only = std::getenv("MORVELTA_BENCH_ONLY");
    for (auto &method : methods) {
        if (only && *only && method.first != only)
            continue;
        std::vector<double> times;
        Output out;
        for (int r = 0; r < runs; ++r) {
            // Each run starts from an empty Output, reset before the clock starts, so no run
            // profits from index memory allocated by the one before.
            out = Output();
            const auto start = std::chrono::steady_clock::now();
            if (!method.second(&out)) {
                std::fprintf(stderr, "%s failed\n", method.first.c_str());
                return 1;
            }
            // The time covers the whole call, including the method's copying into out and the
            // release of its library objects.
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        // Only the last run's output is kept, and it is written outside the timing.
        if (!Write(outdir + "/" + method.first + ".raw", out)) {
            std::fprintf(stderr, "cannot write %s\n", method.first.c_str());
            return 1;
        }
        // The middle of the sorted times: the third of 5 runs, and for an even number the upper of
        // the two middle ones, such as the third of 4.
        std::printf("%s %.3f\n", method.first.c_str(), times[times.size() / 2]);
    }
    return 0;
}
