// The readers' alpha plane (ReadPolicy::keepAlpha): a table over the formats
// that store alpha, each file written here from a picture and its alpha,
// read back against what was written; the plane turned with the picture;
// and an opaque picture read without a plane.
#include "reading/image.h"
#include "support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstring>
#include <functional>
#include <string>

using morvelta::Image;
using morvelta::ReadOptions;
using namespace clitest;

namespace {

// What a file holds: a picture and its alpha, written at (left, top) of a
// canvas of canvasWidth x canvasHeight (the rest of the canvas being
// transparent), and whether the colours under alpha 0 are kept by the
// encoder (lossless WebP may change them).
struct Written {
    Bytes file;
    Picture picture;
    Bytes alpha;
    uint32_t canvasWidth = 0, canvasHeight = 0, left = 0, top = 0;
    bool hiddenColoursKept = true;
};

Picture Colours() { return TestPicture(7, 5, 3); }

// Every value of alpha from 0 to 255 in steps, opaque and clear among them.
Bytes AlphaOf(const Picture &p)
{
    Bytes alpha(size_t(p.width) * p.height);
    for (size_t i = 0; i < alpha.size(); i++)
        alpha[i] = i % 5 == 0 ? 255 : i % 7 == 0 ? 0 : uint8_t(i * 37);
    return alpha;
}

void PutLe16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void PutLe32(Bytes &b, uint32_t v)
{
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}

// A bottom-up 32-bit BMP with a V4 header and an alpha bit field.
Written Bmp()
{
    Written w;
    w.picture = Colours();
    w.alpha = AlphaOf(w.picture);
    const uint32_t width = w.picture.width, height = w.picture.height;
    Bytes &b = w.file;
    b = {'B', 'M'};
    PutLe32(b, 14 + 108 + width * height * 4);
    PutLe32(b, 0);
    PutLe32(b, 14 + 108);
    PutLe32(b, 108);
    PutLe32(b, width);
    PutLe32(b, height);
    PutLe16(b, 1);
    PutLe16(b, 32);
    PutLe32(b, 3);   // bit fields
    PutLe32(b, width * height * 4);
    PutLe32(b, 2835);
    PutLe32(b, 2835);
    PutLe32(b, 0);
    PutLe32(b, 0);
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        PutLe32(b, mask);
    PutLe32(b, 0x73524742);   // 'sRGB'
    b.resize(14 + 108, 0);
    for (uint32_t row = 0; row < height; row++) {
        const uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t *c = &w.picture.rgb[(size_t(y) * width + x) * 3];
            b.insert(b.end(), {c[2], c[1], c[0], w.alpha[size_t(y) * width + x]});
        }
    }
    return w;
}

Written PngRgba()
{
    Written w;
    w.picture = Colours();
    w.alpha = AlphaOf(w.picture);
    w.file = EncodePngRgb(w.picture, &w.alpha);
    return w;
}

// The zlib stream of rows of bytesPerPixel each, filter 0 before each row.
Bytes PngRows(const Bytes &pixels, uint32_t width, uint32_t height, size_t bytesPerPixel)
{
    Bytes raw;
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        const auto row = pixels.begin() + long(size_t(y) * width * bytesPerPixel);
        raw.insert(raw.end(), row, row + long(size_t(width) * bytesPerPixel));
    }
    return Deflated(raw);
}

Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colorType)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
    PutPngChunk(png, "IHDR", ihdr);
    return png;
}

// A palette PNG with a tRNS chunk for its first entries: a colour and an
// alpha an entry, an entry a pixel.
Written PngPalette()
{
    Written w;
    w.picture.width = 7;
    w.picture.height = 5;
    Bytes palette, trns, indices;
    for (unsigned i = 0; i < 35; i++) {
        palette.insert(palette.end(), {uint8_t(i * 7), uint8_t(255 - i * 3), uint8_t(i * 29)});
        if (i < 30)
            trns.push_back(uint8_t(i * 8));
        indices.push_back(uint8_t(i));
        w.picture.rgb.insert(w.picture.rgb.end(), palette.end() - 3, palette.end());
        w.alpha.push_back(i < 30 ? uint8_t(i * 8) : 255);
    }
    w.file = PngHeader(7, 5, 3);
    PutPngChunk(w.file, "PLTE", palette);
    PutPngChunk(w.file, "tRNS", trns);
    PutPngChunk(w.file, "IDAT", PngRows(indices, 7, 5, 1));
    PutPngChunk(w.file, "IEND", {});
    return w;
}

// An APNG whose still image is no frame: a 10 x 8 canvas, its first frame
// the picture at (2, 1).
Written Apng()
{
    Written w;
    w.picture = Colours();
    w.alpha = AlphaOf(w.picture);
    w.canvasWidth = 10;
    w.canvasHeight = 8;
    w.left = 2;
    w.top = 1;
    Bytes rgba;
    for (size_t i = 0; i < w.alpha.size(); i++) {
        rgba.insert(rgba.end(), w.picture.rgb.begin() + long(i * 3), w.picture.rgb.begin() + long(i * 3 + 3));
        rgba.push_back(w.alpha[i]);
    }
    w.file = PngHeader(10, 8, 6);
    Bytes actl;
    PutBe32(actl, 1);
    PutBe32(actl, 0);
    PutPngChunk(w.file, "acTL", actl);
    // The still image: opaque black, which the frame must not show.
    PutPngChunk(w.file, "IDAT", PngRows(Bytes(10 * 8 * 4, 0), 10, 8, 4));
    Bytes fctl;
    for (uint32_t v : {0u, 7u, 5u, 2u, 1u})
        PutBe32(fctl, v);
    fctl.insert(fctl.end(), {0, 1, 0, 1, 0, 0});
    PutPngChunk(w.file, "fcTL", fctl);
    Bytes fdat;
    PutBe32(fdat, 1);
    const Bytes data = PngRows(rgba, 7, 5, 4);
    fdat.insert(fdat.end(), data.begin(), data.end());
    PutPngChunk(w.file, "fdAT", fdat);
    PutPngChunk(w.file, "IEND", {});
    return w;
}

int WriteToBytes(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A GIF of a 10 x 8 screen, its frame at (2, 1), index 3 transparent.
Written Gif()
{
    Written w;
    w.picture.width = 7;
    w.picture.height = 5;
    w.canvasWidth = 10;
    w.canvasHeight = 8;
    w.left = 2;
    w.top = 1;
    GifColorType colours[16];
    for (int i = 0; i < 16; i++)
        colours[i] = {GifByteType(i * 16), GifByteType(255 - i * 9), GifByteType(i * 5)};
    Bytes indices;
    for (unsigned i = 0; i < 35; i++) {
        const int index = int(i * 5 % 16);
        indices.push_back(GifByteType(index));
        w.picture.rgb.insert(w.picture.rgb.end(), {colours[index].Red, colours[index].Green, colours[index].Blue});
        w.alpha.push_back(index == 3 ? 0 : 255);
    }
    int error = 0;
    GifFileType *gif = EGifOpen(&w.file, WriteToBytes, &error);
    ColorMapObject *map = GifMakeMapObject(16, colours);
    GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, 3};
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    bool ok = gif && map && EGifPutScreenDesc(gif, 10, 8, 4, 0, map) == GIF_OK &&
              EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK &&
              EGifPutImageDesc(gif, 2, 1, 7, 5, false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < 5; y++)
        ok = EGifPutLine(gif, &indices[y * 7], 7) == GIF_OK;
    if (gif)
        EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    EXPECT_TRUE(ok) << "giflib failed to write the GIF";
    return w;
}

// An 8-bit RGBA TIFF with unassociated alpha, in strips of 2 rows, with
// the orientation tag when orientation is not 0.
Written Tiff(const ScratchDir &dir, uint16_t orientation = 0)
{
    Written w;
    w.picture = Colours();
    w.alpha = AlphaOf(w.picture);
    const std::string path = dir / "alpha.tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot write " << path;
        return w;
    }
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 7);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 5);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    if (orientation)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    for (uint32_t y = 0; y < 5; y++) {
        Bytes row;
        for (uint32_t x = 0; x < 7; x++) {
            const size_t i = size_t(y) * 7 + x;
            row.insert(row.end(), w.picture.rgb.begin() + long(i * 3), w.picture.rgb.begin() + long(i * 3 + 3));
            row.push_back(w.alpha[i]);
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    w.file = ReadFile(path);
    return w;
}

Written TiffInDir()
{
    ScratchDir dir;
    return Tiff(dir);
}

// Lossless WebP, still or as the first frame of an animation of its own
// canvas size (a RIFF of VP8X, ANIM and one ANMF around the still image's
// VP8L chunk).
Written Webp(bool animated)
{
    Written w;
    w.picture = Colours();
    w.alpha = AlphaOf(w.picture);
    w.hiddenColoursKept = false;
    Bytes rgba;
    for (size_t i = 0; i < w.alpha.size(); i++) {
        rgba.insert(rgba.end(), w.picture.rgb.begin() + long(i * 3), w.picture.rgb.begin() + long(i * 3 + 3));
        rgba.push_back(w.alpha[i]);
    }
    uint8_t *encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), 7, 5, 7 * 4, &encoded);
    EXPECT_GT(size, 20u) << "libwebp failed to encode";
    const Bytes still(encoded, encoded + size);
    WebPFree(encoded);
    if (!animated) {
        w.file = still;
        return w;
    }
    const Bytes vp8l(still.begin() + 12, still.end());   // the VP8L chunk, header and all
    auto chunk = [](Bytes &to, const char *type, const Bytes &data) {
        to.insert(to.end(), type, type + 4);
        PutLe32(to, uint32_t(data.size()));
        to.insert(to.end(), data.begin(), data.end());
        if (data.size() % 2)
            to.push_back(0);
    };
    auto le24 = [](Bytes &to, uint32_t v) { to.insert(to.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); };
    Bytes vp8x = {0x12, 0, 0, 0};   // animation and alpha
    le24(vp8x, 6);
    le24(vp8x, 4);
    Bytes anim;
    PutLe32(anim, 0xFFFFFFFF);
    PutLe16(anim, 0);
    Bytes anmf;
    le24(anmf, 0);
    le24(anmf, 0);
    le24(anmf, 6);
    le24(anmf, 4);
    le24(anmf, 100);
    anmf.push_back(0x02);   // drawn without blending: the frame's own pixels
    anmf.insert(anmf.end(), vp8l.begin(), vp8l.end());
    Bytes body = {'W', 'E', 'B', 'P'};
    chunk(body, "VP8X", vp8x);
    chunk(body, "ANIM", anim);
    chunk(body, "ANMF", anmf);
    w.file = {'R', 'I', 'F', 'F'};
    PutLe32(w.file, uint32_t(body.size()));
    w.file.insert(w.file.end(), body.begin(), body.end());
    return w;
}

Image MustRead(const Bytes &file, const ReadOptions &options)
{
    Image image;
    std::string error;
    EXPECT_TRUE(morvelta::ReadImage("test", file.data(), file.size(), image, error, options)) << error;
    return image;
}

bool HasNote(const Image &image, const std::string &words)
{
    for (const std::string &note : image.notes)
        if (note.find(words) != std::string::npos)
            return true;
    return false;
}

// The picture a reader must give of w with alpha kept: the written colours
// and alpha at their place, the background colour and alpha 0 around them.
void Expected(const Written &w, const uint8_t background[3], Bytes &rgb, Bytes &alpha)
{
    const uint32_t width = w.canvasWidth ? w.canvasWidth : w.picture.width;
    const uint32_t height = w.canvasHeight ? w.canvasHeight : w.picture.height;
    rgb.clear();
    alpha.assign(size_t(width) * height, 0);
    for (size_t i = 0; i < alpha.size(); i++)
        rgb.insert(rgb.end(), background, background + 3);
    for (uint32_t y = 0; y < w.picture.height; y++) {
        for (uint32_t x = 0; x < w.picture.width; x++) {
            const size_t from = size_t(y) * w.picture.width + x, to = size_t(y + w.top) * width + x + w.left;
            alpha[to] = w.alpha[from];
            std::memcpy(&rgb[to * 3], &w.picture.rgb[from * 3], 3);
        }
    }
}

struct AlphaCase {
    const char *name;
    std::function<Written()> make;
    bool transparentPixelsShowBackground;   // GIF's transparent index has no colour of its own
};

TEST(ReadAlpha, EveryFormatWithAlphaKeepsItAndTheColoursAsStored)
{
    const AlphaCase cases[] = {
        {"BMP, 32-bit bit fields", Bmp, false},
        {"PNG, RGBA", PngRgba, false},
        {"PNG, palette with tRNS", PngPalette, false},
        {"APNG, first frame on its canvas", Apng, false},
        {"GIF, frame on a larger screen", Gif, true},
        {"TIFF, unassociated alpha", TiffInDir, false},
        {"WebP, lossless", [] { return Webp(false); }, false},
        {"WebP, animated", [] { return Webp(true); }, false},
    };
    for (const AlphaCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = c.make();
        ReadOptions options;
        options.keepAlpha = true;
        options.background[0] = 10;
        options.background[1] = 200;
        options.background[2] = 90;
        for (bool intoDib : {false, true}) {
            SCOPED_TRACE(intoDib ? "into the DIB" : "into rgb");
            options.intoDib = intoDib;
            Image image = MustRead(w.file, options);
            std::string error;
            ASSERT_TRUE(morvelta::DibToRgb(image, error)) << error;
            Bytes rgb, alpha;
            Expected(w, options.background, rgb, alpha);
            ASSERT_EQ(image.rgb.size(), rgb.size());
            EXPECT_EQ(image.alpha, alpha);
            for (size_t i = 0; i < alpha.size(); i++) {
                if (alpha[i] == 0 && c.transparentPixelsShowBackground)
                    std::memcpy(&rgb[i * 3], options.background, 3);
                if (alpha[i] == 0 && !w.hiddenColoursKept)
                    std::memcpy(&rgb[i * 3], &image.rgb[i * 3], 3);
            }
            EXPECT_EQ(image.rgb, rgb);
            EXPECT_FALSE(HasNote(image, "flattened"));
        }
        // Without keepAlpha: no plane, every colour flattened, with the note.
        options.keepAlpha = false;
        options.intoDib = false;
        const Image flat = MustRead(w.file, options);
        EXPECT_TRUE(flat.alpha.empty());
        EXPECT_TRUE(HasNote(flat, "alpha flattened"));
        Bytes rgb, alpha;
        Expected(w, options.background, rgb, alpha);
        ASSERT_EQ(flat.rgb.size(), rgb.size());
        for (size_t i = 0; i < alpha.size(); i++)
            for (int k = 0; k < 3; k++)
                if (alpha[i] != 0 || w.hiddenColoursKept)
                    rgb[i * 3 + k] = uint8_t((rgb[i * 3 + k] * alpha[i] + options.background[k] * (255 - alpha[i]) +
                                              127) / 255);
                else
                    rgb[i * 3 + k] = options.background[k];
        EXPECT_EQ(flat.rgb, rgb);
    }
}

// Orientation 6 shows the stored pixel (y, height - 1 - x) at (x, y): the
// alpha turns with the colours.
TEST(ReadAlpha, ThePlaneTurnsWithThePicture)
{
    ScratchDir dir;
    const Written w = Tiff(dir, 6);
    ReadOptions options;
    options.keepAlpha = true;
    options.autoOrient = true;
    const Image image = MustRead(w.file, options);
    ASSERT_EQ(image.width, 5u);
    ASSERT_EQ(image.height, 7u);
    Bytes rgb, alpha;
    for (uint32_t y = 0; y < 7; y++) {
        for (uint32_t x = 0; x < 5; x++) {
            const size_t from = size_t(4 - x) * 7 + y;
            alpha.push_back(w.alpha[from]);
            rgb.insert(rgb.end(), w.picture.rgb.begin() + long(from * 3), w.picture.rgb.begin() + long(from * 3 + 3));
        }
    }
    EXPECT_EQ(image.alpha, alpha);
    EXPECT_EQ(image.rgb, rgb);
}

// A file that can store alpha but whose every pixel is opaque, and a format
// without alpha: no plane.
TEST(ReadAlpha, AnOpaquePictureHasNoPlane)
{
    Picture p = Colours();
    const Bytes opaque(size_t(p.width) * p.height, 255);
    ReadOptions options;
    options.keepAlpha = true;
    for (const Bytes &file : {EncodePngRgb(p, &opaque), EncodePngRgb(p), EncodePpm(p)}) {
        const Image image = MustRead(file, options);
        EXPECT_TRUE(image.alpha.empty());
        EXPECT_EQ(image.rgb, p.rgb);
        EXPECT_TRUE(image.notes.empty());
    }
}

}  // namespace
