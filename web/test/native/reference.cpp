// reference - the native library's answers for the web package's tests.
//
//   reference pixels NAME          writes the drawn picture NAME (see
//                                  bench/pictures.h) to stdout: "W H\n", then
//                                  W * H * 3 bytes R, G, B, top row first
//   reference reduce W H C R G B   reads W * H * C bytes (C = 3: RGB, 4: RGBA)
//                                  from stdin, flattens alpha onto R, G, B and
//                                  writes, for each of the nine method pairs
//                                  (palette median cut, popularity, default;
//                                  within each, dither none, ordered, jitter),
//                                  768 palette bytes R, G, B and W * H indices
//   reference refine W H C N D     reads W * H * C bytes (C = 3: RGB, 4: RGBA,
//                                  alpha kept) from stdin and writes one
//                                  morvelta_refine_quantize call's result
//                                  (N colours, D 0: no dither, 1: diffusion):
//                                  the entry count as one byte (count - 1),
//                                  1024 palette bytes R, G, B, A, then
//                                  W * H indices, top row first
//
// The DIB is built here, apart from the package's code: a 40-byte header,
// rows bottom-up (positive height) as the program builds it, pixels B, G, R.
#include "pictures.h"

#include <morvelta.h>
#include <morvelta_refine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadAll(std::vector<uint8_t> &data)
{
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        data.insert(data.end(), buf, buf + got);
    return !std::ferror(stdin);
}

bool WriteAll(const void *data, size_t size)
{
    return std::fwrite(data, 1, size, stdout) == size;
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

int Pixels(const std::string &name)
{
    Picture picture;
    if (!DrawPicture(name, &picture)) {
        std::fprintf(stderr, "reference: unknown picture '%s'\n", name.c_str());
        return 2;
    }
    const int32_t w = picture.width, h = picture.height;  // drawn bottom-up
    std::printf("%d %d\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *s = picture.pixels() + size_t(h - 1 - y) * size_t(picture.stride());
        for (int32_t x = 0; x < w; x++) {
            row[3 * x + 0] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x + 0];
        }
        if (!WriteAll(row.data(), row.size()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Reduce(char **argv)
{
    const long w = std::atol(argv[0]), h = std::atol(argv[1]), c = std::atol(argv[2]);
    const unsigned bg[3] = {unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])),
                            unsigned(std::atoi(argv[5]))};
    std::vector<uint8_t> in;
    if (w < 1 || h < 1 || w > 20000 || h > 20000 || (c != 3 && c != 4) || !ReadAll(in) ||
        in.size() != size_t(w) * size_t(h) * size_t(c)) {
        std::fprintf(stderr, "reference: bad size or input length\n");
        return 2;
    }
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> dib(40 + stride * size_t(h), 0);
    Put32(&dib[0], 40);
    Put32(&dib[4], uint32_t(w));
    Put32(&dib[8], uint32_t(h));
    dib[12] = 1;
    dib[14] = 24;
    Put32(&dib[20], uint32_t(stride * size_t(h)));
    for (long y = 0; y < h; y++)
        for (long x = 0; x < w; x++) {
            const uint8_t *s = &in[(size_t(y) * size_t(w) + size_t(x)) * size_t(c)];
            const unsigned a = c == 4 ? s[3] : 255;
            uint8_t *d = &dib[40 + size_t(h - 1 - y) * stride + size_t(x) * 3];
            for (int k = 0; k < 3; k++)
                d[2 - k] = uint8_t((s[k] * a + bg[k] * (255 - a) + 127) / 255);
        }

    const size_t outStride = (size_t(w) + 3) & ~size_t(3);
    for (int16_t palette = 0; palette < 3; palette++)
        for (int16_t dither = 0; dither < 3; dither++) {
            void *result = QUANTIZEDIB(dib.data(), palette, dither, nullptr);
            if (!result) {
                std::fprintf(stderr, "reference: the library refused the image\n");
                return 1;
            }
            const uint8_t *o = static_cast<const uint8_t *>(result);
            uint8_t rgb[768];
            for (int i = 0; i < 256; i++) {
                rgb[3 * i + 0] = o[40 + 4 * i + 2];
                rgb[3 * i + 1] = o[40 + 4 * i + 1];
                rgb[3 * i + 2] = o[40 + 4 * i + 0];
            }
            bool ok = WriteAll(rgb, sizeof rgb);
            for (long y = h; ok && y-- > 0;)   // the top row first
                ok = WriteAll(o + 1064 + size_t(y) * outStride, size_t(w));
            GlobalUnlock(GlobalHandle(result));
            GlobalFree(GlobalHandle(result));
            if (!ok)
                return 1;
        }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Refine(char **argv)
{
    const long w = std::atol(argv[0]), h = std::atol(argv[1]), c = std::atol(argv[2]);
    std::vector<uint8_t> in;
    if (w < 1 || h < 1 || w > 20000 || h > 20000 || (c != 3 && c != 4) || !ReadAll(in) ||
        in.size() != size_t(w) * size_t(h) * size_t(c)) {
        std::fprintf(stderr, "reference: bad size or input length\n");
        return 2;
    }
    morvelta_refine_image image = {in.data(), int32_t(w), int32_t(h), ptrdiff_t(w * c),
                                   c == 4 ? uint32_t(MORVELTA_REFINE_RGBA) : uint32_t(MORVELTA_REFINE_RGB)};
    morvelta_refine_options options;
    morvelta_refine_default_options(&options);
    options.colors = uint32_t(std::atoi(argv[3]));
    options.dither = uint32_t(std::atoi(argv[4]));
    std::vector<uint8_t> indices(size_t(w) * size_t(h));
    uint8_t palette[1024] = {};
    morvelta_refine_result result = {indices.data(), ptrdiff_t(w), palette, 0};
    const int status = morvelta_refine_quantize(&image, &options, &result);
    if (status != MORVELTA_REFINE_OK) {
        std::fprintf(stderr, "reference: %s\n", morvelta_refine_status_text(status));
        return 1;
    }
    const uint8_t count = uint8_t(result.count - 1);
    const bool ok = WriteAll(&count, 1) && WriteAll(palette, sizeof palette) && WriteAll(indices.data(), indices.size());
    return ok && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "pixels") == 0)
        return Pixels(argv[2]);
    if (argc == 8 && std::strcmp(argv[1], "reduce") == 0)
        return Reduce(argv + 2);
    if (argc == 7 && std::strcmp(argv[1], "refine") == 0)
        return Refine(argv + 2);
    std::fprintf(stderr, "usage: reference pixels NAME | reference reduce W H C R G B | reference refine W H C N D\n");
    return 2;
}
