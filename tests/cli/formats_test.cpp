// The readers, each checked against an independent encoder or decoder, the
// BMP reader against the bmpsuite corpus, and the refusals.
#include "reading/png_ahead.h"
#include "reading/formats.h"
#include "reading/readers.h"
#include "shared/buffer.h"
#include "writing/writers.h"
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <zlib.h>
#include <map>

using morvelta::Image;
using morvelta::ReadOptions;
using namespace clitest;

namespace {

const char kPillowScript[] = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.load()
assert image.mode == "P", image.mode
palette = bytes(image.getpalette()[:768])
with open(sys.argv[2], "wb") as out:
    out.write(palette.ljust(768, b"\0") + image.tobytes())
)";

Image MustRead(const Bytes &file, const ReadOptions &options = ReadOptions())
{
    Image image;
    std::string error;
    EXPECT_TRUE(morvelta::ReadImage("test", file.data(), file.size(), image, error, options)) << error;
    return image;
}

std::string Refusal(const Bytes &file, const ReadOptions &options = ReadOptions())
{
    Image image;
    std::string error;
    EXPECT_FALSE(morvelta::ReadImage("test", file.data(), file.size(), image, error, options));
    return error;
}

// ---- PNG: every colour type and bit depth, written with libpng here ----

struct PngCase {
    const char *name;
    int colorType;
    int depth;
    bool interlaced;
    bool transparency;   // a tRNS chunk
};

void PngWriteFn(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes a 13 x 5 PNG whose sample s of pixel i is Sample(i, s, depth),
// and returns the RGB that a reader must give for it, flattened onto white.
Bytes MakePng(const PngCase &c, Bytes &expected)
{
    const uint32_t width = 13, height = 5;
    const unsigned maxValue = (1u << c.depth) - 1;
    auto sample = [&](size_t i, int s) { return unsigned((i * 7 + size_t(s) * 5 + i * i) % (maxValue + 1)); };
    const int channels = c.colorType == PNG_COLOR_TYPE_GRAY ? 1 : c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : c.colorType == PNG_COLOR_TYPE_RGB ? 3 : c.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed writing " << c.name;
        return out;
    }
    png_set_write_fn(png, &out, PngWriteFn, nullptr);
    png_set_IHDR(png, info, width, height, c.depth, c.colorType,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte paletteAlpha[256];
    for (int i = 0; i < 256; i++) {
        palette[i] = {png_byte(i * 3), png_byte(255 - i), png_byte(i * 11)};
        paletteAlpha[i] = png_byte(255 - i * 40 % 256);
    }
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, int(maxValue + 1));
        if (c.transparency)
            png_set_tRNS(png, info, paletteAlpha, int(std::min(maxValue + 1, 4u)), nullptr);
    }
    png_color_16 key = {};
    if (c.transparency && c.colorType == PNG_COLOR_TYPE_GRAY) {
        key.gray = png_uint_16(sample(3, 0));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);

    // Samples of every pixel, packed big-endian at the given depth.
    const size_t rowBytes = (size_t(width) * channels * c.depth + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes, 0));
    expected.assign(size_t(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const size_t i = size_t(y) * width + x;
            unsigned v[4];
            for (int s = 0; s < channels; s++) {
                v[s] = sample(i, s);
                const size_t bit = (size_t(x) * channels + s) * c.depth;
                if (c.depth == 16) {
                    rows[y][bit / 8] = uint8_t(v[s] >> 8);
                    rows[y][bit / 8 + 1] = uint8_t(v[s]);
                } else {
                    rows[y][bit / 8] |= uint8_t(v[s] << (8 - c.depth - bit % 8));
                }
            }
            // What the pixel is in 8-bit RGB and alpha. 16-bit samples are
            // written as b * 257 by choosing them so; others scale exactly.
            double rgb[3], alpha = 255;
            auto to8 = [&](unsigned s) { return c.depth == 16 ? double(s >> 8) : s * 255.0 / maxValue; };
            switch (c.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                rgb[0] = palette[v[0]].red;
                rgb[1] = palette[v[0]].green;
                rgb[2] = palette[v[0]].blue;
                if (c.transparency && v[0] < 4)
                    alpha = paletteAlpha[v[0]];
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                rgb[0] = rgb[1] = rgb[2] = to8(v[0]);
                if (c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                    alpha = to8(v[1]);
                if (c.transparency && v[0] == key.gray)
                    alpha = 0;
                break;
            default:
                for (int s = 0; s < 3; s++)
                    rgb[s] = to8(v[s]);
                if (c.colorType == PNG_COLOR_TYPE_RGBA)
                    alpha = to8(v[3]);
            }
            for (int s = 0; s < 3; s++)
                expected[i * 3 + s] = uint8_t((unsigned(rgb[s] + 0.5) * unsigned(alpha) + 255 * (255 - unsigned(alpha)) + 127) / 255);
        }
    }
    if (c.depth == 16) {
        // Make every 16-bit sample of the form b * 257, so that scaling to 8
        // bits has one right answer.
        for (Bytes &row : rows)
            for (size_t b = 0; b + 1 < row.size(); b += 2)
                row[b + 1] = row[b];
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) {
                const size_t i = size_t(y) * width + x;
                for (int s = 0; s < 3; s++) {
                    const unsigned hi = rows[y][(x * channels + (channels >= 3 ? s : 0)) * 2];
                    unsigned a = 255;
                    if (channels == 2 || channels == 4)
                        a = rows[y][(x * channels + channels - 1) * 2];
                    expected[i * 3 + s] = uint8_t((hi * a + 255 * (255 - a) + 127) / 255);
                }
            }
    }
    std::vector<png_bytep> pointers;
    for (Bytes &row : rows)
        pointers.push_back(row.data());
    png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

const PngCase kPngCases[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, false, false},
    {"gray2", PNG_COLOR_TYPE_GRAY, 2, false, false},
    {"gray4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
    {"gray8 with key", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16, false, false},
    {"gray-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
    {"gray-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
    {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
    {"rgba8", PNG_COLOR_TYPE_RGBA, 8, false, false},
    {"rgba16", PNG_COLOR_TYPE_RGBA, 16, false, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
    {"palette2 with alpha", PNG_COLOR_TYPE_PALETTE, 2, false, true},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, true, false},
    {"palette8 with alpha", PNG_COLOR_TYPE_PALETTE, 8, false, true},
};

TEST(ReadPng, EveryColourTypeAndDepthMatchesWhatWasWritten)
{
    for (const PngCase &c : kPngCases) {
        SCOPED_TRACE(c.name);
        Bytes expected;
        const Bytes file = MakePng(c, expected);
        const Image image = MustRead(file);
        EXPECT_STREQ(image.format ? image.format->name : "", "PNG");
        ASSERT_EQ(image.width, 13u);
        ASSERT_EQ(image.height, 5u);
        EXPECT_EQ(image.rgb, expected);
    }
}

TEST(ReadPng, AlphaIsFlattenedOntoTheChosenBackgroundWithANote)
{
    Picture p = TestPicture(9, 4);
    Bytes alpha(36);
    for (size_t i = 0; i < alpha.size(); i++)
        alpha[i] = uint8_t(i * 7);
    ReadOptions options;
    options.background[0] = 10;
    options.background[1] = 200;
    options.background[2] = 0;
    const Image image = MustRead(EncodePngRgb(p, &alpha), options);
    ASSERT_EQ(image.rgb.size(), p.rgb.size());
    for (size_t i = 0; i < alpha.size(); i++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(image.rgb[i * 3 + c],
                      (p.rgb[i * 3 + c] * alpha[i] + options.background[c] * (255 - alpha[i]) + 127) / 255);
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_NE(image.notes[0].find("alpha"), std::string::npos);
}

// ---- PNG writing: decoded by Pillow, the same bytes on any number of threads ----

// The palette and indices of an indexed PNG as Pillow (which decodes PNG
// without libpng) reads them.
bool PillowIndexed(const ScratchDir &dir, const Bytes &png, Bytes &palette, Bytes &indices, std::string &why)
{
    if (std::string(MORVELTA_PILLOW_PYTHON).empty()) {
        why = "no python3 with Pillow (python3-pil) was found when the tests were configured";
        return false;
    }
    WriteFile(dir / "pil.png", png);
    WriteFile(dir / "pil.py",
              {reinterpret_cast<const uint8_t *>(kPillowScript), reinterpret_cast<const uint8_t *>(kPillowScript) +
                                                                     std::strlen(kPillowScript)});
    if (Shell("'" MORVELTA_PILLOW_PYTHON "' '" + dir / "pil.py" + "' '" + dir / "pil.png" + "' '" + dir / "pil.raw" +
              "'") != 0) {
        why = "Pillow could not read the PNG";
        return false;
    }
    const Bytes raw = ReadFile(dir / "pil.raw");
    if (raw.size() < 768) {
        why = "short answer from Pillow";
        return false;
    }
    palette.assign(raw.begin(), raw.begin() + 768);
    indices.assign(raw.begin() + 768, raw.end());
    return true;
}

// The concatenated IDAT data of a PNG.
Bytes IdatData(const Bytes &png)
{
    Bytes data;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        if (length > png.size() - pos - 12)
            break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            data.insert(data.end(), &png[pos + 8], &png[pos + 8 + length]);
        pos += 12 + size_t(length);
    }
    return data;
}

// The PNG of image on one thread, checked: the same bytes on each number
// of threads of others (0: every processor), one zlib stream whose checksum
// holds, and the palette and indices as Pillow reads them equal to image's.
Bytes CheckedPng(const ScratchDir &dir, const morvelta::IndexedImage &image, const std::string &what,
                 std::initializer_list<unsigned> others)
{
    std::string error;
    Bytes one;
    EXPECT_TRUE(morvelta::EncodePng(image, one, error, 1)) << what << ": " << error;
    for (unsigned threads : others) {
        Bytes many;
        EXPECT_TRUE(morvelta::EncodePng(image, many, error, threads)) << what << ": " << error;
        EXPECT_TRUE(many == one) << what << ": other bytes on " << threads << " threads";
    }
    // zlib checks the checksum at the stream's end; the rows of fewer bits
    // are shorter.
    const Bytes idat = IdatData(one);
    const int depth = one.size() > 24 ? one[24] : 0;
    const uLong rowBytes = (uLong(image.width) * uLong(depth) + 7) / 8 + 1;
    Bytes inflated(size_t(rowBytes) * image.height + 1);
    uLongf inflatedSize = uLongf(inflated.size());
    EXPECT_EQ(uncompress(inflated.data(), &inflatedSize, idat.data(), uLong(idat.size())), Z_OK) << what;
    EXPECT_EQ(inflatedSize, rowBytes * image.height) << what;

    Bytes palette, indices;
    EXPECT_TRUE(PillowIndexed(dir, one, palette, indices, error)) << what << ": " << error;
    EXPECT_TRUE(palette.size() >= image.colors * 3 &&
                std::memcmp(palette.data(), image.palette, image.colors * 3) == 0) << what;
    EXPECT_TRUE(indices == image.indices) << what;
    return one;
}

// The number of entries of a PNG's PLTE chunk.
size_t PaletteEntries(const Bytes &png)
{
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], "PLTE", 4) == 0)
            return length / 3;
        pos += 12 + size_t(length);
    }
    return 0;
}

TEST(WritePng, PillowReadsThePaletteAndIndicesAndTheBytesDoNotDependOnTheThreads)
{
    ScratchDir dir;
    // One row, a picture of several pieces with a short last one, rows longer
    // than a piece, and a tall narrow picture; noisy runs, and a gradient
    // over a palette in order, where filters pay. --optimize tries every
    // setting on every piece, and takes a few seconds on the largest.
    struct Case {
        uint32_t width, height;
        bool gradient, optimize;
    };
    const Case cases[] = {{1, 1, false, true},     {1500, 700, false, false}, {300001, 3, false, true},
                          {7, 90000, false, true}, {640, 480, true, true}};
    for (const Case &c : cases) {
        morvelta::IndexedImage image;
        image.width = c.width;
        image.height = c.height;
        for (int i = 0; i < 256; i++) {
            image.palette[i][0] = uint8_t(i);
            image.palette[i][1] = uint8_t(c.gradient ? i : 255 - i);
            image.palette[i][2] = uint8_t(c.gradient ? i : i * 7);
        }
        // Smooth runs with noise: compressible, but not trivially.
        image.indices.resize(size_t(image.width) * image.height);
        uint32_t seed = 12345;
        for (size_t i = 0; i < image.indices.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            const size_t x = i % image.width, y = i / image.width;
            image.indices[i] = c.gradient ? uint8_t((x * 3 + y * 2) / 4 + (seed >> 16) % 2)
                                          : uint8_t((x / 9 + y / 5) + ((seed >> 16) % 8 == 0 ? seed >> 24 : 0));
        }
        const std::string what = std::to_string(image.width) + " x " + std::to_string(image.height) +
                                 (c.gradient ? ", a gradient" : "");
        const Bytes plain = CheckedPng(dir, image, what, {2u, 3u, 8u, 0u});
        EXPECT_EQ(PaletteEntries(plain), 256u) << what;
        if (!c.optimize)
            continue;
        image.optimize = true;
        const Bytes optimized = CheckedPng(dir, image, what + ", optimized", {8u});
        EXPECT_LE(optimized.size(), plain.size()) << what;
        if (c.gradient) {
            EXPECT_LT(optimized.size(), plain.size() * 9 / 10) << what;
        }
    }
}

// The palette ends at its highest index in use, in the fewest bits that
// hold it; the indices stay as they are.
TEST(WritePng, ACutPaletteKeepsEveryIndexInFewerBits)
{
    ScratchDir dir;
    for (unsigned highest : {0u, 1u, 3u, 9u, 16u, 200u, 255u}) {
        morvelta::IndexedImage image;
        image.width = 301;
        image.height = 77;
        for (int i = 0; i < 256; i++) {
            image.palette[i][0] = uint8_t(i * 3);
            image.palette[i][1] = uint8_t(i * 5);
            image.palette[i][2] = uint8_t(255 - i);
        }
        image.indices.resize(size_t(image.width) * image.height);
        for (size_t i = 0; i < image.indices.size(); i++)
            image.indices[i] = uint8_t(i * 7 / 100 % (highest + 1));
        image.indices[image.indices.size() / 2] = uint8_t(highest);
        morvelta::CutPalette(image);
        const std::string what = "highest index " + std::to_string(highest);
        EXPECT_EQ(image.colors, highest + 1) << what;
        for (bool optimize : {false, true}) {
            image.optimize = optimize;
            const Bytes png = CheckedPng(dir, image, what, {3u});
            EXPECT_EQ(PaletteEntries(png), highest + 1) << what;
            ASSERT_GT(png.size(), 24u);
            EXPECT_EQ(png[24], highest < 2 ? 1 : highest < 4 ? 2 : highest < 16 ? 4 : 8) << what << ": bit depth";
        }
    }
}

// ---- JPEG and WebP: encoded and decoded independently here ----

TEST(ReadJpeg, EqualsTurboJpegsOwnDecode)
{
    const Picture p = TestPicture(37, 21);
    for (int subsampling : {TJSAMP_444, TJSAMP_420, TJSAMP_GRAY}) {
        SCOPED_TRACE(subsampling);
        tjhandle encoder = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(encoder, p.rgb.data(), int(p.width), 0, int(p.height), TJPF_RGB, &jpeg, &size,
                              subsampling, 90, 0), 0);
        tjDestroy(encoder);
        const Bytes file(jpeg, jpeg + size);
        tjFree(jpeg);
        Bytes reference(p.rgb.size());
        tjhandle decoder = tjInitDecompress();
        ASSERT_EQ(tjDecompress2(decoder, const_cast<uint8_t *>(file.data()), (unsigned long)file.size(),
                                reference.data(), int(p.width), 0, int(p.height), TJPF_RGB, 0), 0);
        tjDestroy(decoder);
        const Image image = MustRead(file);
        EXPECT_STREQ(image.format ? image.format->name : "", "JPEG");
        EXPECT_EQ(image.width, p.width);
        EXPECT_EQ(image.rgb, reference);
    }
}

TEST(ReadWebp, LosslessGivesTheExactPixelsAndFlattensAlpha)
{
    const Picture p = TestPicture(23, 17);
    uint8_t *webp = nullptr;
    size_t size = WebPEncodeLosslessRGB(p.rgb.data(), int(p.width), int(p.height), int(p.width * 3), &webp);
    ASSERT_GT(size, 0u);
    Bytes file(webp, webp + size);
    WebPFree(webp);
    Image image = MustRead(file);
    EXPECT_STREQ(image.format ? image.format->name : "", "WebP");
    EXPECT_EQ(image.rgb, p.rgb);

    Bytes rgba;
    for (size_t i = 0; i < p.rgb.size() / 3; i++) {
        rgba.insert(rgba.end(), &p.rgb[i * 3], &p.rgb[i * 3] + 3);
        rgba.push_back(uint8_t(i % 3 == 0 ? 0 : 255));
    }
    size = WebPEncodeLosslessRGBA(rgba.data(), int(p.width), int(p.height), int(p.width * 4), &webp);
    ASSERT_GT(size, 0u);
    file.assign(webp, webp + size);
    WebPFree(webp);
    ReadOptions black;
    black.background[0] = black.background[1] = black.background[2] = 0;
    image = MustRead(file, black);
    for (size_t i = 0; i < p.rgb.size() / 3; i++)
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(image.rgb[i * 3 + c], i % 3 == 0 ? 0 : p.rgb[i * 3 + c]) << i;
}

// ---- PNM ----

TEST(ReadPnm, BinaryPpmAndPgmWithCommentsAndWideSamples)
{
    const std::string ppm = "P6\n# a comment\n2 1\n255\n";
    Bytes file(ppm.begin(), ppm.end());
    for (uint8_t b : {1, 2, 3, 250, 251, 252})
        file.push_back(b);
    Image image = MustRead(file);
    EXPECT_EQ(image.rgb, (Bytes{1, 2, 3, 250, 251, 252}));

    // maxval 1000, two bytes a sample, big-endian: 0, 500, 1000.
    const std::string pgm = "P5 3 1 1000 ";
    file.assign(pgm.begin(), pgm.end());
    for (uint8_t b : {0, 0, 1, 244, 3, 232})
        file.push_back(b);
    image = MustRead(file);
    EXPECT_EQ(image.rgb, (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));
}

// ---- BMP: the bmpsuite corpus ----

// A good file of the suite, read whole; a refusal ends the test, so no
// caller looks inside an empty picture.
Image ReadSuite(const std::string &name)
{
    const Bytes file = ReadTestData("bmpsuite/" + name);
    Image image;
    std::string error;
    const ReadOptions options;
    if (!morvelta::ReadBmp(file.data(), file.size(), options, morvelta::PictureSink(options), image, error))
        throw std::runtime_error(name + " was refused: " + error);
    if (image.rgb.size() != size_t(image.width) * image.height * 3 || image.rgb.empty())
        throw std::runtime_error(name + " was read without its pixels");
    return image;
}

TEST(ReadBmp, Rgb24MatchesItsRawBottomUpBgrBytes)
{
    const Bytes file = ReadTestData("bmpsuite/g/rgb24.bmp");
    const Image image = ReadSuite("g/rgb24.bmp");
    ASSERT_EQ(image.width, 127u);
    ASSERT_EQ(image.height, 64u);
    const size_t stride = (127 * 3 + 3) / 4 * 4;
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 127; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(image.rgb[(y * 127 + x) * 3 + c], file[54 + (63 - y) * stride + x * 3 + 2 - c]);
    // The picture's top left corner is red (and this is no accident of
    // reading rows the wrong way up: the bottom left is not).
    EXPECT_EQ(image.rgb[0], 255);
    EXPECT_EQ(image.rgb[1], 0);
    EXPECT_EQ(image.rgb[2], 0);
}

TEST(ReadBmp, GoodFilesOfOnePictureReadTheSame)
{
    // Files that store the same pixels in other ways read exactly alike.
    const std::vector<std::vector<std::string>> groups = {
        {"rgb24", "rgb24pal", "rgb32", "rgb32bf", "rgb32bfdef"},
        {"pal8", "pal8-0", "pal8os2", "pal8rle", "pal8topdown", "pal8v4", "pal8v5"},
        {"pal4", "pal4rle"},
        {"pal1", "pal1wb"},
        {"rgb16", "rgb16bfdef"},
        {"rgb16-565", "rgb16-565pal"},
    };
    for (const auto &group : groups) {
        const Image first = ReadSuite("g/" + group[0] + ".bmp");
        for (size_t i = 1; i < group.size(); i++) {
            const Image other = ReadSuite("g/" + group[i] + ".bmp");
            EXPECT_EQ(other.width, first.width) << group[i];
            EXPECT_EQ(other.height, first.height) << group[i];
            EXPECT_TRUE(other.rgb == first.rgb) << group[i] << " differs from " << group[0];
        }
    }
}

TEST(ReadBmp, SixteenBitFilesAreTheTrueColourPictureRoundedToTheirBits)
{
    const Image truth = ReadSuite("g/rgb24.bmp");
    for (const char *name : {"rgb16", "rgb16-565"}) {
        const Image image = ReadSuite(std::string("g/") + name + ".bmp");
        ASSERT_EQ(image.rgb.size(), truth.rgb.size());
        const bool sixGreen = std::strcmp(name, "rgb16-565") == 0;
        for (size_t i = 0; i < image.rgb.size(); i++) {
            const unsigned bits = sixGreen && i % 3 == 1 ? 6 : 5, top = (1u << bits) - 1;
            // A value of n bits v is v * 255 / (2^n - 1), rounded.
            const unsigned v = (image.rgb[i] * top + 127) / 255;
            ASSERT_EQ(image.rgb[i], (v * 255 + top / 2) / top) << name << " sample " << i;
            ASSERT_LE(std::abs(int(image.rgb[i]) - int(truth.rgb[i])), 255 / int(top) / 2 + 1) << name << " " << i;
        }
    }
}

// Two pictures have the same shape when one colour of the first always
// goes with one colour of the second and the reverse.
void ExpectSameShape(const Image &a, const Image &b, const std::string &what)
{
    ASSERT_EQ(a.rgb.size(), b.rgb.size()) << what;
    std::map<uint32_t, uint32_t> forward, backward;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        const uint32_t ca = uint32_t(a.rgb[i] << 16 | a.rgb[i + 1] << 8 | a.rgb[i + 2]);
        const uint32_t cb = uint32_t(b.rgb[i] << 16 | b.rgb[i + 1] << 8 | b.rgb[i + 2]);
        ASSERT_EQ(forward.emplace(ca, cb).first->second, cb) << what << " pixel " << i / 3;
        ASSERT_EQ(backward.emplace(cb, ca).first->second, ca) << what << " pixel " << i / 3;
    }
}

TEST(ReadBmp, OtherPalettesKeepThePictureShapeOrAreGrey)
{
    ExpectSameShape(ReadSuite("g/pal1.bmp"), ReadSuite("g/pal1bg.bmp"), "pal1bg");
    // The grey files are grey pictures of their own: grey throughout.
    const Image gray4 = ReadSuite("g/pal4gs.bmp"), gray8 = ReadSuite("g/pal8gs.bmp");
    for (const Image *gray : {&gray4, &gray8})
        for (size_t i = 0; i < gray->rgb.size(); i += 3)
            ASSERT_TRUE(gray->rgb[i] == gray->rgb[i + 1] && gray->rgb[i] == gray->rgb[i + 2]);
    // pal1 is black and white.
    const Image pal1 = ReadSuite("g/pal1.bmp");
    for (uint8_t v : pal1.rgb)
        ASSERT_TRUE(v == 0 || v == 255);
}

TEST(ReadBmp, OddWidthsAndNonSquarePixelsAreCropsOfTheSamePicture)
{
    // The narrower files are the 8-bit picture drawn smaller; what matters
    // is that every row is read from its own padded place.
    for (auto [name, w, h] : {std::tuple{"pal8w124", 124u, 61u}, {"pal8w125", 125u, 62u},
                              {"pal8w126", 126u, 63u}, {"pal8nonsquare", 127u, 32u}}) {
        const Image image = ReadSuite(std::string("g/") + name + ".bmp");
        EXPECT_EQ(image.width, w) << name;
        EXPECT_EQ(image.height, h) << name;
        // Their first pixel is the same red as the others.
        EXPECT_EQ(image.rgb[0], 255) << name;
        EXPECT_EQ(image.rgb[1], 0) << name;
    }
}

TEST(ReadBmp, EveryGoodFileReadsAndEveryBadOneIsRefused)
{
    for (const std::string &name : ListTestData("bmpsuite/g"))
        ReadSuite("g/" + name);
    for (const std::string &name : ListTestData("bmpsuite/b")) {
        const Bytes file = ReadTestData("bmpsuite/b/" + name);
        const std::string error = Refusal(file);
        EXPECT_EQ(error.rfind("test: ", 0), 0u) << name;
        EXPECT_GT(error.size(), 12u) << name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << name;
    }
    // Questionable files: read or refused with a reason, nothing else.
    for (const char *dir : {"q", "x"}) {
        for (const std::string &name : ListTestData(std::string("bmpsuite/") + dir)) {
            const Bytes file = ReadTestData(std::string("bmpsuite/") + dir + "/" + name);
            Image image;
            std::string error;
            if (morvelta::ReadImage(name, file.data(), file.size(), image, error))
                EXPECT_EQ(image.rgb.size(), size_t(image.width) * image.height * 3) << name;
            else
                EXPECT_FALSE(error.empty()) << name;
        }
    }
}

TEST(ReadBmp, RefusalsSayWhatIsWrong)
{
    const std::pair<const char *, const char *> cases[] = {
        {"b/shortfile.bmp", "truncated"},
        {"b/badrle.bmp", "RLE"},
        {"b/pal8badindex.bmp", "palette"},
        {"b/rletopdown.bmp", "top-down"},
        {"b/badplanes.bmp", "plane"},
        {"b/rgb16-880.bmp", "bit fields"},
    };
    for (const auto &[name, words] : cases) {
        const std::string error = Refusal(ReadTestData(std::string("bmpsuite/") + name));
        EXPECT_NE(error.find(words), std::string::npos) << name << ": " << error;
    }
}

// ---- Refusals common to every format ----

Bytes SmallFile(const std::string &format)
{
    const Picture p = TestPicture(19, 11);
    if (format == "PNG")
        return EncodePngRgb(p);
    if (format == "PNM")
        return EncodePpm(p);
    if (format == "BMP")
        return ReadTestData("bmpsuite/g/pal8rle.bmp");
    if (format == "JPEG") {
        tjhandle encoder = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(encoder, p.rgb.data(), int(p.width), 0, int(p.height), TJPF_RGB, &jpeg, &size, TJSAMP_420, 80, 0);
        tjDestroy(encoder);
        Bytes file(jpeg, jpeg + size);
        tjFree(jpeg);
        return file;
    }
    uint8_t *webp = nullptr;
    const size_t size = WebPEncodeRGB(p.rgb.data(), int(p.width), int(p.height), int(p.width * 3), 80, &webp);
    Bytes file(webp, webp + size);
    WebPFree(webp);
    return file;
}

TEST(ReadImage, EveryTruncationIsRefused)
{
    for (const char *format : {"BMP", "PNG", "JPEG", "WebP", "PNM"}) {
        const Bytes file = SmallFile(format);
        const morvelta::FileFormat *detected = morvelta::DetectFormat(file.data(), file.size());
        ASSERT_STREQ(detected ? detected->name : "", format);
        MustRead(file);
        // JPEG's two-byte end marker is all that may go missing.
        const size_t spare = std::strcmp(format, "JPEG") == 0 ? 2 : 0;
        ReadOptions intoDib;
        intoDib.intoDib = true;
        for (size_t length = 0; length + spare < file.size(); length++) {
            for (const ReadOptions &options : {ReadOptions(), intoDib}) {
                Image image;
                std::string error;
                ASSERT_FALSE(morvelta::ReadImage("cut", file.data(), length, image, error, options))
                    << format << " cut to " << length << " of " << file.size() << " bytes";
                ASSERT_TRUE(image.rgb.empty());
                ASSERT_TRUE(image.dib.empty());
            }
        }
    }
}

// ---- Straight into the library's DIB ----

// The DIB that the library takes for a picture, built here: a 40-byte
// header, rows bottom-up (the last row first), blue, green, red, each
// padded with zeros to 4 bytes.
Bytes ExpectedDib(const Image &picture)
{
    const size_t stride = (size_t(picture.width) * 3 + 3) / 4 * 4;
    Bytes dib(40 + stride * picture.height, 0);
    const uint32_t fields[6] = {40, picture.width, picture.height, 1 | 24 << 16, 0, uint32_t(stride * picture.height)};
    for (int f = 0; f < 6; f++)
        for (int b = 0; b < 4; b++)
            dib[size_t(f) * 4 + size_t(b)] = uint8_t(fields[f] >> (8 * b));
    for (uint32_t y = 0; y < picture.height; y++)
        for (uint32_t x = 0; x < picture.width; x++)
            for (int c = 0; c < 3; c++)
                dib[40 + (picture.height - 1 - y) * stride + x * 3 + size_t(c)] =
                    picture.rgb[(size_t(y) * picture.width + x) * 3 + 2 - size_t(c)];
    return dib;
}

TEST(ReadImage, IntoDibTheReadersWriteTheLibrarysDibOfThePicture)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const PngCase &c : kPngCases) {
        Bytes ignored;
        files.emplace_back(std::string("PNG ") + c.name, MakePng(c, ignored));
    }
    for (const char *format : {"JPEG", "WebP", "PNM"})
        files.emplace_back(format, SmallFile(format));
    // A BMP file of the library's own DIB is copied as it is; other BMP
    // files are read to rgb.
    files.emplace_back("BMP", ReadTestData("bmpsuite/g/rgb24.bmp"));
    files.emplace_back("BMP RLE", SmallFile("BMP"));
    const Picture p = TestPicture(10, 3);
    Bytes rgba;
    for (size_t i = 0; i < p.rgb.size() / 3; i++) {
        rgba.insert(rgba.end(), &p.rgb[i * 3], &p.rgb[i * 3] + 3);
        rgba.push_back(uint8_t(i * 25));
    }
    uint8_t *webp = nullptr;
    const size_t webpSize = WebPEncodeLosslessRGBA(rgba.data(), int(p.width), int(p.height), int(p.width * 4), &webp);
    ASSERT_GT(webpSize, 0u);
    files.emplace_back("WebP with alpha", Bytes(webp, webp + webpSize));
    WebPFree(webp);
    const std::string pgm = "P5 3 1 1000 ", ppm = "P6 2 1 100\n";
    files.emplace_back("PGM of two bytes a sample", Bytes(pgm.begin(), pgm.end()));
    files.back().second.insert(files.back().second.end(), {0, 0, 1, 244, 3, 232});
    files.emplace_back("PPM of maxval 100", Bytes(ppm.begin(), ppm.end()));
    files.back().second.insert(files.back().second.end(), {0, 50, 100, 1, 2, 3});

    ReadOptions options;   // a background whose channels differ, for the order of the flattening
    options.background[0] = 10;
    options.background[1] = 200;
    options.background[2] = 0;
    ReadOptions intoDib = options;
    intoDib.intoDib = true;
    for (const auto &file : files) {
        SCOPED_TRACE(file.first);
        const Image picture = MustRead(file.second, options);
        const Image image = MustRead(file.second, intoDib);
        EXPECT_EQ(image.notes, picture.notes);
        ASSERT_EQ(image.width, picture.width);
        ASSERT_EQ(image.height, picture.height);
        if (file.first == "BMP RLE") {
            EXPECT_TRUE(image.dib.empty());
            EXPECT_EQ(image.rgb, picture.rgb);
        } else if (file.first == "BMP") {
            EXPECT_TRUE(image.rgb.empty());
            EXPECT_TRUE(Bytes(image.dib.begin(), image.dib.end()) ==
                        Bytes(file.second.begin() + 14, file.second.end()));
        } else {
            EXPECT_TRUE(image.rgb.empty());
            EXPECT_TRUE(Bytes(image.dib.begin(), image.dib.end()) == ExpectedDib(picture));
        }
    }
}

// ---- Large photographs: the image data inflated ahead of libpng ----

// The chunks of png up to its first IDAT (its signature and IHDR).
Bytes PngHead(const Bytes &png)
{
    size_t pos = 8;
    while (std::memcmp(&png[pos + 4], "IDAT", 4) != 0)
        pos += 12 + (size_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3]);
    return Bytes(png.begin(), png.begin() + long(pos));
}

// head, then stream in IDAT chunks of the sizes given (the rest in a last
// one), then the chunks of tail (each a type and its data) and IEND.
Bytes PhotoPng(const Bytes &head, const Bytes &stream, const std::vector<size_t> &sizes,
               const std::vector<std::pair<const char *, Bytes>> &tail = {})
{
    Bytes png = head;
    size_t at = 0;
    for (size_t size : sizes) {
        PutPngChunk(png, "IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(at + size)));
        at += size;
    }
    PutPngChunk(png, "IDAT", Bytes(stream.begin() + long(at), stream.end()));
    for (const auto &chunk : tail)
        PutPngChunk(png, chunk.first, chunk.second);
    PutPngChunk(png, "IEND", {});
    return png;
}

Bytes Inflated(const Bytes &stream, size_t bytes)
{
    Bytes out(bytes);
    uLongf size = uLongf(bytes);
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

struct PhotoCase {
    std::string name;
    Bytes png;
    const Picture *picture;   // what it must read as; null: as libpng alone reads it
    bool planned;             // taken by PngAhead::Plan
};

// Photographs large enough to be inflated ahead (a megabyte of image data),
// as libpng writes them (every filter) and chunked and damaged in the ways
// that the way ahead must either take or leave to libpng.
std::vector<PhotoCase> PhotoCases(const Picture &unpadded, const Picture &padded)
{
    std::vector<PhotoCase> cases;
    const Bytes png = EncodePngRgb(unpadded), head = PngHead(png), stream = IdatData(png);
    const size_t rowBytes = size_t(unpadded.width) * 3 + 1, bytes = rowBytes * unpadded.height;
    const Bytes filtered = Inflated(stream, bytes);
    cases.push_back({"libpng's file, rows without padding", png, &unpadded, true});
    cases.push_back({"libpng's file, rows with padding", EncodePngRgb(padded), &padded, true});
    Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    Bytes phys;
    PutBe32(phys, 2835);
    PutBe32(phys, 5670);
    phys.push_back(1);
    cases.push_back({"IDAT chunks of 1, 7, 0 and 65538 bytes, then the rest, and chunks after them",
                     PhotoPng(head, stream, {1, 7, 0, 65538}, {{"pHYs", phys}, {"eXIf", exif}, {"tEXt", {'a', 0}}}),
                     &unpadded, true});
    Bytes wrongSum = stream;
    wrongSum.back() ^= 1;
    cases.push_back({"a wrong Adler-32", PhotoPng(head, wrongSum, {4096}), nullptr, true});
    Bytes badHeader = stream;
    badHeader[1] ^= 1;   // the header check no longer right
    cases.push_back({"a wrong header check", PhotoPng(head, badHeader, {1}), nullptr, true});
    Bytes damaged = PhotoPng(head, stream, {});
    damaged[head.size() + 8 + stream.size() / 2] ^= 0x20;   // the CRC is no longer right
    cases.push_back({"a deflate byte changed", damaged, nullptr, true});
    Bytes extra = stream;
    extra.insert(extra.end(), {1, 2, 3, 4, 5});
    cases.push_back({"bytes after the end of the stream", PhotoPng(head, extra, {stream.size()}), nullptr, true});
    cases.push_back({"a row fewer in the stream",
                     PhotoPng(head, Deflated(Bytes(filtered.begin(), filtered.end() - long(rowBytes))), {}), nullptr,
                     true});
    Bytes longer = filtered;
    longer.insert(longer.end(), filtered.begin(), filtered.begin() + long(rowBytes));
    cases.push_back({"a row more in the stream", PhotoPng(head, Deflated(longer), {}), nullptr, true});
    // Every other row the one before it, so that matches reach a row back,
    // past the 256-byte window that the stream's header declares.
    Bytes repeated = filtered;
    for (size_t y = 1; y < unpadded.height; y += 2)
        std::copy(filtered.begin() + long((y - 1) * rowBytes), filtered.begin() + long(y * rowBytes),
                  repeated.begin() + long(y * rowBytes));
    Bytes smallWindow = Deflated(repeated);
    smallWindow[0] = 0x08;   // a 256-byte window, and still a right header check
    smallWindow[1] = 0x1D;
    cases.push_back({"distances past the window the stream declares", PhotoPng(head, smallWindow, {}), nullptr,
                     false});
    Bytes between = head;
    PutPngChunk(between, "IDAT", Bytes(stream.begin(), stream.begin() + 100));
    PutPngChunk(between, "tEXt", {'a', 0});
    between = PhotoPng(between, Bytes(stream.begin() + 100, stream.end()), {});
    cases.push_back({"a chunk between the IDAT chunks", between, nullptr, false});
    cases.push_back({"cut short in the image data", Bytes(png.begin(), png.begin() + long(png.size() / 2)), nullptr,
                     false});
    Bytes small = EncodePngRgb(TestPicture(300, 200));
    cases.push_back({"less than a megabyte of image data", small, nullptr, false});
    return cases;
}

struct ReadResult {
    bool read;
    std::string error;
    Bytes dib;
    std::vector<std::string> notes;
    Bytes exif;
    uint32_t densityX, densityY;
};

ReadResult ReadWithThreads(const Bytes &file, unsigned threads, bool readAhead = true)
{
    ReadOptions options;
    options.intoDib = true;
    options.threads = threads;
    options.readAhead = readAhead;
    Image image;
    ReadResult r;
    r.read = morvelta::ReadImage("test", file.data(), file.size(), image, r.error, options);
    r.dib.assign(image.dib.begin(), image.dib.end());
    r.notes = image.notes;
    r.exif = image.exif;
    r.densityX = image.density.x;
    r.densityY = image.density.y;
    return r;
}

// Read with its image data inflated ahead, on one thread or several, each
// file gives what libpng alone gives: the DIB of its picture, or the same
// refusal, notes and description.
TEST(ReadPng, LargePhotosReadAheadGiveWhatLibpngAloneGives)
{
    const Picture unpadded = TestPicture(640, 548), padded = TestPicture(643, 545, 2);
    for (const PhotoCase &c : PhotoCases(unpadded, padded)) {
        SCOPED_TRACE(c.name);
        const ReadResult alone = ReadWithThreads(c.png, 1, false);
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            const ReadResult ahead = ReadWithThreads(c.png, threads);
            EXPECT_EQ(ahead.read, alone.read);
            EXPECT_EQ(ahead.error, alone.error);
            EXPECT_TRUE(ahead.dib == alone.dib);
            EXPECT_EQ(ahead.notes, alone.notes);
            EXPECT_EQ(ahead.exif, alone.exif);
            EXPECT_EQ(ahead.densityX, alone.densityX);
            EXPECT_EQ(ahead.densityY, alone.densityY);
        }
        const ReadResult ahead = ReadWithThreads(c.png, 4);
        if (c.name == "distances past the window the stream declares") {
            EXPECT_EQ(alone.error, "test: IDAT: invalid distance too far back");
        }
        if (c.name == "a wrong Adler-32") {
            EXPECT_EQ(alone.error, "test: damaged PNG data: IDAT: incorrect data check; --lenient reads it anyway");
        }
        if (c.picture) {
            Image picture;
            picture.width = c.picture->width;
            picture.height = c.picture->height;
            picture.rgb = c.picture->rgb;
            EXPECT_TRUE(ahead.read) << ahead.error;
            EXPECT_TRUE(ahead.dib == ExpectedDib(picture));
        }
    }
}

#if MORVELTA_PNG_READ_AHEAD
// The way ahead takes only plain photographs, and libpng is given their
// image data stored: the file it reads, its CRCs made, is the picture.
TEST(PngAhead, TakesPlainPhotosAndGivesLibpngTheirImageDataStored)
{
    const Picture unpadded = TestPicture(640, 548), padded = TestPicture(643, 545, 2);
    std::vector<PhotoCase> cases = PhotoCases(unpadded, padded);
    Bytes rgba = EncodePngRgb(unpadded, &unpadded.rgb);
    cases.push_back({"RGB with alpha", rgba, nullptr, false});
    Bytes trns = PngHead(cases[0].png);
    PutPngChunk(trns, "tRNS", {0, 1, 0, 2, 0, 3});
    cases.push_back({"RGB with tRNS", PhotoPng(trns, IdatData(cases[0].png), {}), nullptr, false});
    for (const PhotoCase &c : cases) {
        for (unsigned threads : {1u, 4u}) {   // one: inflated in Start, before the reads
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(threads);
            morvelta::PngAhead ahead;
            const bool planned = ahead.Plan(c.png.data(), c.png.size(), size_t(1) << 20, threads);
            EXPECT_EQ(planned, c.planned);
            if (!planned)
                continue;
            Bytes filtered(ahead.Bytes());
            const bool started = ahead.Start(filtered.data());
            Bytes stored;
            uint8_t byte;
            while (ahead.Read(&byte, 1))
                stored.push_back(byte);
            const bool finished = ahead.Finish();
            // ISA-L checks the Adler-32 that libpng is told to ignore: such a
            // file is read again by libpng alone.
            const bool whole = c.picture != nullptr;
            EXPECT_EQ(started && finished, whole);
            if (!whole)
                continue;
            // The stored stream's Adler-32 (of the filtered rows) at the end
            // of its last IDAT chunk, and every chunk's CRC made.
            size_t lastIdatEnd = 0;
            for (size_t pos = 8; pos + 12 <= stored.size();) {
                const uint32_t length =
                    uint32_t(stored[pos]) << 24 | stored[pos + 1] << 16 | stored[pos + 2] << 8 | stored[pos + 3];
                if (std::memcmp(&stored[pos + 4], "IDAT", 4) == 0)
                    lastIdatEnd = pos + 8 + length;
                pos += 12 + size_t(length);
            }
            ASSERT_GT(lastIdatEnd, 4u);
            const uint32_t sum = uint32_t(adler32(1, filtered.data(), uInt(filtered.size())));
            for (int i = 0; i < 4; i++)
                stored[lastIdatEnd - 4 + size_t(i)] = uint8_t(sum >> (24 - 8 * i));
            for (size_t pos = 8; pos + 12 <= stored.size();) {
                const uint32_t length =
                    uint32_t(stored[pos]) << 24 | stored[pos + 1] << 16 | stored[pos + 2] << 8 | stored[pos + 3];
                const uint32_t crc = uint32_t(crc32(0, &stored[pos + 4], 4 + length));
                for (int i = 0; i < 4; i++)
                    stored[pos + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
                pos += 12 + size_t(length);
            }
            Image picture;
            picture.width = c.picture->width;
            picture.height = c.picture->height;
            picture.rgb = c.picture->rgb;
            EXPECT_TRUE(ReadWithThreads(stored, 1, false).dib == ExpectedDib(picture));
            EXPECT_GT(stored.size(), filtered.size());
        }
    }
}
#endif

// A file buffer that the caller can spare is where the DIB is made, for
// headers shorter and longer than the DIB's own, rows with and without
// padding, and pixels followed by more bytes; with too little room the
// picture is copied and the buffer kept, and a refused file keeps it too.
// A move within one buffer shared out over threads: the same bytes as
// std::memmove, up and down, by shifts below a share and up to one, with
// shares of uneven lengths.
TEST(Buffers, AMoveSharedOutGivesTheBytesOfOneMove)
{
    for (size_t length : {size_t(10), size_t(1000), size_t(4097)})
        for (size_t shift : {size_t(1), size_t(23), size_t(300), size_t(5000)})
            for (bool up : {true, false})
                for (size_t shares : {size_t(1), size_t(2), size_t(3), size_t(7)}) {
                    Bytes buffer(length + shift);
                    for (size_t i = 0; i < buffer.size(); i++)
                        buffer[i] = uint8_t(i * 7 + i / 251);
                    Bytes want = buffer;
                    const size_t from = up ? 0 : shift, to = up ? shift : 0;
                    std::memmove(&want[to], &want[from], length);
                    Bytes kept(morvelta::MoveShares(length, shift, shares) * shift + 1);
                    morvelta::MoveBytes(&buffer[to], &buffer[from], length, shares, kept.data());
                    EXPECT_EQ(buffer, want) << length << " bytes " << (up ? "up" : "down") << " by " << shift
                                            << " in " << shares << " shares";
                }
}

TEST(ReadImage, ASpareFileBufferBecomesTheDib)
{
    struct Case {
        uint32_t width, height;
        std::string header;   // between "P6" and the width
        size_t trailing;
    };
    const std::string comment = "\n# " + std::string(100, 'c') + "\n";
    // Reads the file in buffer, which the reader may take over.
    auto readSpare = [](morvelta::ByteBuffer &buffer, Image &image, std::string &error) {
        ReadOptions options;
        options.intoDib = true;
        options.spareFile = &buffer;
        return morvelta::ReadImage("spare", buffer.data(), buffer.size(), image, error, options);
    };
    const Case cases[] = {
        {1, 1, " ", 0},  {2, 3, " ", 0},   {3, 2, comment, 5}, {4, 3, " ", 0},  {4, 5, comment, 0},
        {5, 4, " ", 7},  {7, 5, comment, 0}, {13, 6, " ", 0},  {16, 7, comment, 3}, {31, 1, " ", 0},
    };
    for (const Case &c : cases) {
        for (bool enoughRoom : {true, false}) {
            const Picture p = TestPicture(c.width, c.height, c.width * 7 + c.height);
            const std::string head =
                "P6" + c.header + std::to_string(c.width) + " " + std::to_string(c.height) + " 255\n";
            Bytes file(head.begin(), head.end());
            file.insert(file.end(), p.rgb.begin(), p.rgb.end());
            file.insert(file.end(), c.trailing, 0xEE);
            const size_t dibBytes = 40 + (size_t(c.width) * 3 + 3) / 4 * 4 * c.height;
            SCOPED_TRACE(head + " and " + std::to_string(c.trailing) + (enoughRoom ? " spare" : " short"));

            morvelta::ByteBuffer buffer;
            buffer.reserve(enoughRoom ? std::max(dibBytes, file.size()) : file.size());
            buffer.assign(file.begin(), file.end());
            if (!enoughRoom && buffer.capacity() >= dibBytes)
                continue;   // no padding: the file itself is room enough
            Image image;
            std::string error;
            ASSERT_TRUE(readSpare(buffer, image, error)) << error;
            Image picture;
            picture.width = p.width;
            picture.height = p.height;
            picture.rgb = p.rgb;
            EXPECT_TRUE(Bytes(image.dib.begin(), image.dib.end()) == ExpectedDib(picture));
            EXPECT_TRUE(image.rgb.empty());
            if (enoughRoom)
                EXPECT_TRUE(buffer.empty());
            else
                EXPECT_TRUE(Bytes(buffer.begin(), buffer.end()) == file);
        }
    }

    // A BMP file of the library's own DIB: everything behind its 14 bytes.
    const Bytes bmp = ReadTestData("bmpsuite/g/rgb24.bmp");
    morvelta::ByteBuffer buffer(bmp.begin(), bmp.end());
    Image image;
    std::string error;
    ASSERT_TRUE(readSpare(buffer, image, error)) << error;
    EXPECT_TRUE(Bytes(image.dib.begin(), image.dib.end()) == Bytes(bmp.begin() + 14, bmp.end()));
    EXPECT_TRUE(buffer.empty());

    // Refused: one pixel byte short.
    const std::string head = "P6 4 2 255\n";
    Bytes cut(head.begin(), head.end());
    cut.resize(cut.size() + 4 * 2 * 3 - 1, 9);
    buffer.assign(cut.begin(), cut.end());
    EXPECT_FALSE(readSpare(buffer, image, error));
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.end()) == cut);
}

TEST(ReadImage, ThePixelLimitComesBeforeThePixels)
{
    ReadOptions small;
    small.maxPixels = 19 * 11 - 1;
    for (const char *format : {"BMP", "PNG", "JPEG", "WebP", "PNM"}) {
        Bytes file = SmallFile(format);
        if (std::strcmp(format, "BMP") == 0)
            small.maxPixels = 127 * 64 - 1;
        const std::string error = Refusal(file, small);
        EXPECT_NE(error.find("too large"), std::string::npos) << format << ": " << error;
        small.maxPixels = 19 * 11 - 1;
    }
    // Headers that promise a huge picture over a few bytes: refused for
    // their size, not for the missing data, so nothing was allocated first.
    const std::string ppm = "P6 200000 100000 255\n";
    EXPECT_NE(Refusal(Bytes(ppm.begin(), ppm.end())).find("too large"), std::string::npos);
    Bytes bmp = ReadTestData("bmpsuite/g/rgb24.bmp");
    bmp.resize(60);
    for (int i = 0; i < 4; i++) {
        bmp[2 + i] = 0;                                 // no file size
        bmp[18 + i] = uint8_t(1000000 >> (8 * i));      // width
        bmp[22 + i] = uint8_t(1000000 >> (8 * i));      // height
        bmp[34 + i] = 0;                                // no image size
    }
    EXPECT_NE(Refusal(bmp).find("too large"), std::string::npos);
    Bytes png = EncodePngRgb(TestPicture(2, 2));
    // IHDR width and height at 16 and 20, then its CRC, which libpng checks.
    for (int i = 0; i < 4; i++) {
        png[16 + i] = uint8_t(100000 >> (24 - 8 * i));
        png[20 + i] = uint8_t(100000 >> (24 - 8 * i));
    }
    const uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; i++)
        png[29 + i] = uint8_t(crc >> (24 - 8 * i));
    EXPECT_NE(Refusal(png).find("too large"), std::string::npos);
}

TEST(ReadImage, FormatComesFromTheContent)
{
    EXPECT_STREQ(Refusal(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}).c_str(), "test: truncated GIF header");
    EXPECT_NE(Refusal(Bytes{}).find("empty"), std::string::npos);
    EXPECT_NE(Refusal(Bytes{'P', '3', '\n'}).find("binary"), std::string::npos);
    EXPECT_NE(Refusal(Bytes(100, 0x42)).find("unknown image format"), std::string::npos);
}

}  // namespace

namespace {

// Damaged files: every reader either reads a whole picture or refuses with
// a reason (under the sanitizers this also shows that nothing is read out
// of bounds). The damage is deterministic: bytes of the headers and spread
// over the file set to 0, 0xFF or a varying value.
TEST(ReadImage, DamagedFilesAreReadWholeOrRefused)
{
    std::vector<Bytes> files;
    for (const char *dir : {"g", "q"})
        for (const std::string &name : ListTestData(std::string("bmpsuite/") + dir))
            files.push_back(ReadTestData(std::string("bmpsuite/") + dir + "/" + name));
    for (const char *format : {"PNG", "JPEG", "WebP", "PNM"})
        files.push_back(SmallFile(format));
    EXPECT_TRUE(DamagedCopiesReadWholeOrRefused(files, 60, 7, [](int round, uint32_t random, size_t size) {
        return random % (round < 40 ? std::min<size_t>(size, 160) : size);
    }));
}

}  // namespace
