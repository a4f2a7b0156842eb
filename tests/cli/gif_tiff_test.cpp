// The GIF and TIFF readers: files written here with giflib and libtiff,
// read back against the pixels that were written and against Pillow's
// decode of the same files (tests/cli/pillow_decode.py, run at test time);
// their refusals; the GIF writer against giflib's own encoder; and the BMP
// reader's RLE runs into a row's padding.
#include "reading/formats.h"
#include "reading/readers.h"
#include "writing/writers.h"
#include "gif_fixture.h"
#include "support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

using morvelta::Image;
using morvelta::ReadOptions;
using namespace clitest;

namespace {

bool Read(const Bytes &file, Image &image, std::string &error, const ReadOptions &options = ReadOptions())
{
    return morvelta::ReadImage("test", file.data(), file.size(), image, error, options);
}

Image MustRead(const Bytes &file, const ReadOptions &options = ReadOptions())
{
    Image image;
    std::string error;
    EXPECT_TRUE(Read(file, image, error, options)) << error;
    return image;
}

std::string Refusal(const Bytes &file, const ReadOptions &options = ReadOptions())
{
    Image image;
    std::string error;
    EXPECT_FALSE(Read(file, image, error, options));
    EXPECT_TRUE(image.rgb.empty());
    return error;
}

bool HasNote(const Image &image, const std::string &words)
{
    for (const std::string &note : image.notes)
        if (note.find(words) != std::string::npos)
            return true;
    return false;
}

// A pixel with alpha composited onto white, rounded, as every reader must.
uint8_t OnWhite(unsigned value, unsigned alpha)
{
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Every copy of file cut to fewer than length bytes is refused with a
// reason and no picture.
::testing::AssertionResult CutsRefused(const Bytes &file, size_t length)
{
    for (size_t cut = 0; cut < length; cut++) {
        Image image;
        std::string error;
        if (Read(Bytes(file.begin(), file.begin() + long(cut)), image, error) || !image.rgb.empty() || error.empty())
            return ::testing::AssertionFailure() << "cut to " << cut << " bytes: not refused with a reason";
    }
    return ::testing::AssertionSuccess();
}

// Pillow's RGBA decode of each file's first frame, flattened onto white;
// empty where Pillow refused the file (the reason in why).
struct Reference {
    uint32_t width = 0, height = 0;
    Bytes rgb;
    std::string why;
};

std::vector<Reference> PillowDecode(const ScratchDir &dir, const std::vector<std::string> &names)
{
    std::vector<Reference> out;
    for (const PillowImage &decoded : PillowRgba(dir, names)) {
        Reference reference;
        reference.width = decoded.width;
        reference.height = decoded.height;
        reference.why = decoded.why;
        for (size_t p = 0; p < decoded.rgba.size(); p += 4)
            for (int c = 0; c < 3; c++)
                reference.rgb.push_back(OnWhite(decoded.rgba[p + c], decoded.rgba[p + 3]));
        out.push_back(reference);
    }
    return out;
}

// ---- TIFF: written with libtiff here ----

enum Alpha { kOpaque, kAssociated, kUnassociated };

struct TiffCase {
    const char *name;
    uint16_t photometric;
    uint16_t bits;
    Alpha alpha;
    uint16_t compression;
    bool planar;
    bool tiled;
    bool pillow;          // Pillow reads this kind of file: compared with it too
};

unsigned ColourSamples(uint16_t photometric)
{
    return photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR ? 3
           : photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

// Writes a 37 x 21 TIFF (tiles of 16 x 16, or strips of 16 rows) and gives
// the RGB a reader must make of it on white. JPEG files have no exact
// answer: expected is then the picture that was compressed.
Bytes MakeTiff(const ScratchDir &dir, const TiffCase &c, Bytes &expected, const std::string &name,
               const std::function<void(TIFF *)> &more = nullptr)
{
    const uint32_t width = 37, height = 21;
    const unsigned colors = ColourSamples(c.photometric);
    const unsigned samples = colors + (c.alpha != kOpaque ? 1 : 0);
    const uint32_t max = c.bits == 16 ? 65535 : (1u << c.bits) - 1;
    const std::string path = dir / name;
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot write " << path;
        return {};
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    if (c.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (c.alpha != kOpaque) {
        const uint16_t type = c.alpha == kAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    uint16_t map[3][256] = {};
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (unsigned i = 0; i < 256; i++) {
            map[0][i] = uint16_t(i * 3 % 256 * 257);
            map[1][i] = uint16_t((255 - i) * 257);
            map[2][i] = uint16_t(i * 11 % 256 * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0], map[1], map[2]);
    }
    if (c.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);   // JPEG of YCbCr wants multiples of 16
    }
    if (more)
        more(tif);

    // Samples of every pixel. 16-bit samples are b * 257, so that 8 bits
    // hold them exactly; 1, 2 and 4-bit ones scale exactly (255 is a
    // multiple of 1, 3 and 15). Associated alpha is one of 255 / k, with
    // colours premultiplied to whole numbers, so that dividing it out is
    // exact too.
    const Picture picture = TestPicture(width, height, 5);
    std::vector<std::vector<uint32_t>> pixels(size_t(width) * height, std::vector<uint32_t>(samples));
    expected.assign(size_t(width) * height * 3, 0);
    static const unsigned kAssociatedAlpha[5] = {255, 85, 51, 17, 0};
    for (size_t i = 0; i < pixels.size(); i++) {
        std::vector<uint32_t> &v = pixels[i];
        uint8_t rgb[3];
        unsigned alpha = 255;
        if (c.compression == COMPRESSION_JPEG) {
            for (unsigned s = 0; s < 3; s++)
                v[s] = rgb[s] = picture.rgb[i * 3 + s];
        } else if (c.alpha == kAssociated) {
            alpha = kAssociatedAlpha[i % 5];
            const unsigned k = alpha ? 255 / alpha : 1;
            for (unsigned s = 0; s < colors; s++) {
                v[s] = alpha ? unsigned(i * 7 + s * 29) % (alpha + 1) : 0;
                rgb[s] = uint8_t(v[s] * k);
            }
            v[colors] = alpha;
        } else {
            for (unsigned s = 0; s < samples; s++) {
                const uint32_t b = uint32_t((i * 13 + s * 71 + i * i * 3) % (c.bits == 16 ? 256 : max + 1));
                v[s] = c.bits == 16 ? b * 257 : b;
            }
            auto to8 = [&](uint32_t s) { return unsigned(c.bits == 16 ? s / 257 : s * 255 / max); };
            switch (c.photometric) {
            case PHOTOMETRIC_PALETTE:
                for (int s = 0; s < 3; s++)
                    rgb[s] = uint8_t(map[s][v[0]] / 257);
                break;
            case PHOTOMETRIC_MINISWHITE:
                rgb[0] = rgb[1] = rgb[2] = uint8_t(255 - to8(v[0]));
                break;
            case PHOTOMETRIC_MINISBLACK:
                rgb[0] = rgb[1] = rgb[2] = uint8_t(to8(v[0]));
                break;
            case PHOTOMETRIC_SEPARATED:
                for (int s = 0; s < 3; s++)
                    rgb[s] = uint8_t(((255 - to8(v[s])) * (255 - to8(v[3])) + 127) / 255);
                break;
            default:
                for (int s = 0; s < 3; s++)
                    rgb[s] = uint8_t(to8(v[s]));
            }
            if (c.alpha == kUnassociated)
                alpha = to8(v[colors]);
        }
        if (colors == 1 && c.alpha == kAssociated)
            rgb[1] = rgb[2] = rgb[0];
        for (int s = 0; s < 3; s++)
            expected[i * 3 + s] = OnWhite(rgb[s], alpha);
    }

    // Packed into rows of the file's layout (every sample of a plane, or all
    // of them chunky), then into strips or tiles.
    const unsigned planes = c.planar ? samples : 1, perPixel = c.planar ? 1 : samples;
    auto pack = [&](unsigned plane, uint32_t x0, uint32_t y, uint32_t count, Bytes &row) {
        row.assign((size_t(count) * perPixel * c.bits + 7) / 8, 0);
        for (uint32_t x = 0; x < count; x++) {
            for (unsigned s = 0; s < perPixel; s++) {
                const uint32_t px = x0 + x;
                const uint32_t value = px < width && y < height ? pixels[size_t(y) * width + px][c.planar ? plane : s] : 0;
                const size_t bit = (size_t(x) * perPixel + s) * c.bits;
                if (c.bits == 16) {
                    const uint16_t v16 = uint16_t(value);
                    std::memcpy(&row[bit / 8], &v16, 2);
                } else {
                    row[bit / 8] = uint8_t(row[bit / 8] | value << (8 - c.bits - bit % 8));
                }
            }
        }
    };
    Bytes row, tile;
    for (unsigned p = 0; p < planes; p++) {
        if (!c.tiled) {
            for (uint32_t y = 0; y < height; y++) {
                pack(p, 0, y, width, row);
                EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, uint16_t(p)), 1) << c.name;
            }
            continue;
        }
        for (uint32_t ty = 0; ty < height; ty += 16)
            for (uint32_t tx = 0; tx < width; tx += 16) {
                tile.clear();
                for (uint32_t r = 0; r < 16; r++) {
                    pack(p, tx, ty + r, 16, row);
                    tile.insert(tile.end(), row.begin(), row.end());
                }
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(p)), 0) << c.name;
            }
    }
    if (c.compression == COMPRESSION_JPEG)
        expected = picture.rgb;
    TIFFClose(tif);
    return ReadFile(path);
}

const TiffCase kTiffCases[] = {
    {"grey1 miniswhite", PHOTOMETRIC_MINISWHITE, 1, kOpaque, COMPRESSION_NONE, false, false, true},
    {"grey1 G3", PHOTOMETRIC_MINISWHITE, 1, kOpaque, COMPRESSION_CCITTFAX3, false, false, true},
    {"grey1 G4", PHOTOMETRIC_MINISWHITE, 1, kOpaque, COMPRESSION_CCITTFAX4, false, false, true},
    {"grey2", PHOTOMETRIC_MINISBLACK, 2, kOpaque, COMPRESSION_NONE, false, false, true},
    {"grey4 tiled PackBits", PHOTOMETRIC_MINISBLACK, 4, kOpaque, COMPRESSION_PACKBITS, false, true, true},
    {"grey8 LZW", PHOTOMETRIC_MINISBLACK, 8, kOpaque, COMPRESSION_LZW, false, false, true},
    {"grey8 alpha", PHOTOMETRIC_MINISBLACK, 8, kUnassociated, COMPRESSION_NONE, false, false, true},
    {"grey8 associated alpha", PHOTOMETRIC_MINISBLACK, 8, kAssociated, COMPRESSION_NONE, false, false, false},
    {"grey16 Deflate", PHOTOMETRIC_MINISBLACK, 16, kOpaque, COMPRESSION_ADOBE_DEFLATE, false, false, false},
    {"palette4", PHOTOMETRIC_PALETTE, 4, kOpaque, COMPRESSION_NONE, false, false, true},
    {"palette8 LZW", PHOTOMETRIC_PALETTE, 8, kOpaque, COMPRESSION_LZW, false, false, true},
    {"rgb8", PHOTOMETRIC_RGB, 8, kOpaque, COMPRESSION_NONE, false, false, true},
    {"rgb8 LZW tiled", PHOTOMETRIC_RGB, 8, kOpaque, COMPRESSION_LZW, false, true, true},
    {"rgb8 Deflate planar", PHOTOMETRIC_RGB, 8, kOpaque, COMPRESSION_ADOBE_DEFLATE, true, false, true},
    {"rgb8 PackBits planar tiled", PHOTOMETRIC_RGB, 8, kOpaque, COMPRESSION_PACKBITS, true, true, false},
    {"rgba8 unassociated", PHOTOMETRIC_RGB, 8, kUnassociated, COMPRESSION_LZW, false, false, true},
    {"rgba8 associated", PHOTOMETRIC_RGB, 8, kAssociated, COMPRESSION_NONE, false, false, true},
    {"rgb16", PHOTOMETRIC_RGB, 16, kOpaque, COMPRESSION_NONE, false, false, false},
    {"rgba16 unassociated Deflate tiled", PHOTOMETRIC_RGB, 16, kUnassociated, COMPRESSION_ADOBE_DEFLATE, false, true, false},
    {"cmyk8", PHOTOMETRIC_SEPARATED, 8, kOpaque, COMPRESSION_NONE, false, false, true},
    {"cmyk8 LZW planar", PHOTOMETRIC_SEPARATED, 8, kOpaque, COMPRESSION_LZW, true, false, false},
    {"cmyk16", PHOTOMETRIC_SEPARATED, 16, kOpaque, COMPRESSION_ADOBE_DEFLATE, false, false, false},
    {"jpeg ycbcr", PHOTOMETRIC_YCBCR, 8, kOpaque, COMPRESSION_JPEG, false, false, true},
    {"jpeg ycbcr tiled", PHOTOMETRIC_YCBCR, 8, kOpaque, COMPRESSION_JPEG, false, true, true},
    {"jpeg rgb", PHOTOMETRIC_RGB, 8, kOpaque, COMPRESSION_JPEG, false, false, true},
};

TEST(ReadTiff, EveryLayoutMatchesWhatWasWrittenAndPillowsDecode)
{
    ScratchDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> files, expected;
    for (const TiffCase &c : kTiffCases) {
        names.push_back("case" + std::to_string(names.size()) + ".tif");
        expected.emplace_back();
        files.push_back(MakeTiff(dir, c, expected.back(), names.back()));
    }
    const std::vector<Reference> pillow = PillowDecode(dir, names);
    for (size_t i = 0; i < files.size(); i++) {
        const TiffCase &c = kTiffCases[i];
        SCOPED_TRACE(c.name);
        const Image image = MustRead(files[i]);
        EXPECT_STREQ(image.format ? image.format->name : "", "TIFF");
        ASSERT_EQ(image.width, 37u);
        ASSERT_EQ(image.height, 21u);
        ASSERT_EQ(image.rgb.size(), expected[i].size());
        if (c.compression == COMPRESSION_JPEG) {
            // Lossy (and the noisy picture's colours subsampled): near what
            // was compressed on average; Pillow's decode is the exact check.
            long total = 0;
            for (size_t b = 0; b < image.rgb.size(); b++)
                total += std::abs(int(image.rgb[b]) - int(expected[i][b]));
            EXPECT_LE(total / long(image.rgb.size()), 12);
        } else {
            EXPECT_TRUE(image.rgb == expected[i]);
        }
        EXPECT_EQ(HasNote(image, "alpha flattened"), c.alpha != kOpaque);
        // What -v says the file stores.
        static const std::map<std::string, std::string> kLayouts = {
            {"grey1 G4", "grey, 1 bit, CCITT"},
            {"grey4 tiled PackBits", "grey, 4 bits, PackBits"},
            {"grey16 Deflate", "grey, 16 bits, Deflate"},
            {"palette8 LZW", "palette, 8 bits, LZW"},
            {"rgba8 associated", "RGB with premultiplied alpha, 8 bits, uncompressed"},
            {"rgba8 unassociated", "RGB with alpha, 8 bits, LZW"},
            {"cmyk16", "CMYK, 16 bits, Deflate"},
            {"jpeg ycbcr", "YCbCr, 8 bits, JPEG"},
        };
        if (kLayouts.count(c.name)) {
            EXPECT_EQ(image.layout, kLayouts.at(c.name));
        }
        if (c.pillow) {
            ASSERT_TRUE(pillow.size() > i && pillow[i].why.empty()) << "Pillow: " << (pillow.size() > i ? pillow[i].why : "");
            // Pillow grows the picture to hold a frame past the screen:
            // its decode is compared within the screen.
            Bytes within;
            for (uint32_t y = 0; y < image.height && y < pillow[i].height; y++)
                within.insert(within.end(), pillow[i].rgb.begin() + long(size_t(y) * pillow[i].width * 3),
                              pillow[i].rgb.begin() + long((size_t(y) * pillow[i].width + image.width) * 3));
            EXPECT_TRUE(within == image.rgb) << "differs from Pillow's decode";
        }
    }
}

TEST(ReadTiff, OrientationProfileAndResolutionAreKept)
{
    ScratchDir dir;
    const Bytes icc = {0, 0, 0, 12, 'a', 'c', 's', 'p', 1, 2, 3, 4};
    const TiffCase rgb = kTiffCases[11];
    struct {
        uint16_t unit;
        float x, y;
        uint8_t densityUnit;
    } resolutions[] = {{RESUNIT_INCH, 300, 150, 1}, {RESUNIT_CENTIMETER, 118.1f, 118.1f, 2}, {RESUNIT_NONE, 2, 1, 0}};
    for (const auto &r : resolutions) {
        Bytes expected;
        const Bytes file = MakeTiff(dir, rgb, expected, "meta.tif", [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.x);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, r.y);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, r.unit);
        });
        const Image image = MustRead(file);
        EXPECT_EQ(image.rgb, expected);
        EXPECT_EQ(image.orientation, 6);
        EXPECT_EQ(image.icc, icc);
        EXPECT_EQ(image.density.unit, r.densityUnit);
        EXPECT_EQ(image.density.x, uint16_t(r.x + 0.5f));
        EXPECT_EQ(image.density.y, uint16_t(r.y + 0.5f));
    }
    // As the program reads it: turned (37 x 21 becomes 21 x 37), the
    // unusable profile said and ignored, the resolution in the output.
    {
        Bytes expected;
        const Bytes file = MakeTiff(dir, rgb, expected, "turned.tif", [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        });
        ReadOptions program;
        program.autoOrient = program.colorManagement = true;
        const Image turned = MustRead(file, program);
        EXPECT_EQ(turned.width, 21u);
        EXPECT_EQ(turned.height, 37u);
        EXPECT_EQ(turned.rgb[0], expected[size_t(20 * 37) * 3]);   // the first row's start: the last stored row's
        EXPECT_EQ(turned.notes, (std::vector<std::string>{"TIFF orientation 6 applied: turned a quarter clockwise",
                                                          "unreadable ICC profile ignored: colours taken as sRGB"}));
        const RunResult r = RunProgram("-q -f turned.tif -o out.bmp", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes bmp = ReadFile(dir / "out.bmp");
        ASSERT_GE(bmp.size(), 54u);
        // 300 by 150 per inch, per metre, turned with the picture.
        EXPECT_EQ(bmp[38] | bmp[39] << 8, 5906);
        EXPECT_EQ(bmp[42] | bmp[43] << 8, 11811);
    }
    // Nothing stated: nothing kept.
    Bytes expected;
    const Image plain = MustRead(MakeTiff(dir, rgb, expected, "plain.tif"));
    EXPECT_EQ(plain.orientation, 0);
    EXPECT_TRUE(plain.icc.empty());
    EXPECT_EQ(plain.density.x, 0);
    EXPECT_TRUE(plain.notes.empty());
}

TEST(ReadTiff, AMultiPageFileIsReadAsItsFirstPageWithANote)
{
    ScratchDir dir;
    const std::string path = dir / "pages.tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (uint32_t page = 0; page < 3; page++) {
        const uint32_t width = 3 + page;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (uint32_t y = 0; y < 2; y++) {
            Bytes row(width, uint8_t(page * 100 + y));
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    const Image image = MustRead(ReadFile(path));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.rgb, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(image.notes.size(), 1u);
    EXPECT_EQ(image.notes[0], "multi-page TIFF: only the first of 3 pages is read");
}

TEST(ReadTiff, RefusalsSayWhatIsWrong)
{
    ScratchDir dir;
    Bytes expected;
    const TiffCase rgb = kTiffCases[11];
    auto with = [&](const std::function<void(TIFF *)> &more) { return MakeTiff(dir, rgb, expected, "bad.tif", more); };
    // Samples and colour spaces the reader does not take.
    EXPECT_NE(Refusal(with([](TIFF *t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT); })).find("signed"),
              std::string::npos);
    EXPECT_NE(Refusal(with([](TIFF *t) { TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB); })).find("L*a*b*"),
              std::string::npos);

    Bytes file = MakeTiff(dir, rgb, expected, "good.tif");
    // Every cut copy: the strips lie before the directory that libtiff
    // writes at the end, so cuts lose the directory or a strip.
    EXPECT_TRUE(CutsRefused(file, file.size()));
    // The pixel limit comes before the pixels.
    ReadOptions small;
    small.maxPixels = 37 * 21 - 1;
    EXPECT_NE(Refusal(file, small).find("too large"), std::string::npos);
    // An RGB file of the given size, bits and compression, its fields set.
    auto create = [](const std::string &at, uint32_t width, uint32_t height, int bits, int compression) {
        TIFF *t = TIFFOpen(at.c_str(), "w");
        if (t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        }
        return t;
    };
    // A header that promises more rows than the strips hold.
    const std::string path = dir / "tall.tif";
    TIFF *tif = create(path, 4000, 4000, 8, COMPRESSION_ADOBE_DEFLATE);
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4000u);
    Bytes strip(4000 * 3 * 10, 7);
    ASSERT_GT(TIFFWriteRawStrip(tif, 0, strip.data(), 100), 0);   // 100 bytes that are no Deflate stream
    TIFFClose(tif);
    const std::string error = Refusal(ReadFile(path));
    EXPECT_EQ(error.rfind("test: bad TIFF data: ", 0), 0u) << error;

    // A fax coding of three one-bit samples a pixel, which libtiff writes:
    // its decoder fills a third of each row and says it filled the row, and
    // the rest was whatever the heap held there.
    const std::string fax = dir / "fax-rgb.tif";
    tif = create(fax, 16, 2, 1, COMPRESSION_CCITTFAX4);
    ASSERT_NE(tif, nullptr);
    Bytes faxRow(6, 0x0F);
    for (uint32_t y = 0; y < 2; y++)
        ASSERT_EQ(TIFFWriteScanline(tif, faxRow.data(), y, 0), 1);
    TIFFClose(tif);
    EXPECT_EQ(Refusal(ReadFile(fax)), "test: TIFF CCITT compression of 3 samples of 1 bit a pixel (it holds 1 sample of 1 bit)");

    // Tiles of 12 one-bit pixels a row: each tile row ends inside a byte,
    // and joining the tiles byte by byte would read its padding as pixels
    // (a black tile and a white one would come out 16 and 8 columns wide).
    // libtiff writes no such file, so it is laid out here: a little-endian
    // header, one directory of 10 entries, the tile offsets and byte counts,
    // and two tiles of 16 rows of 2 bytes.
    Bytes odd(214, 0);
    auto put16 = [&](size_t at, uint32_t v) { odd[at] = uint8_t(v); odd[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    odd[0] = 'I';
    odd[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    put16(8, 10);
    const uint32_t entries[10][4] = {   // tag, type (3 short, 4 long), count, value
        {256, 3, 1, 24}, {257, 3, 1, 16}, {258, 3, 1, 1}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {277, 3, 1, 1}, {322, 3, 1, 12}, {323, 3, 1, 16}, {324, 4, 2, 134}, {325, 4, 2, 142}};
    for (size_t i = 0; i < 10; i++) {
        const size_t at = 10 + 12 * i;
        put16(at, entries[i][0]);
        put16(at + 2, entries[i][1]);
        put32(at + 4, entries[i][2]);
        put32(at + 8, entries[i][3]);
    }
    put32(130, 0);   // no next directory
    put32(134, 150);
    put32(138, 182);
    put32(142, 32);
    put32(146, 32);
    std::fill(odd.begin() + 182, odd.end(), uint8_t(0xFF));   // the second tile white
    EXPECT_EQ(Refusal(odd), "test: TIFF tile width 12 does not end its rows on a byte");
}

TEST(ReadTiff, DamagedJpegDataIsRefusedUnlessLenient)
{
    ScratchDir dir;
    Bytes expected;
    Bytes file = MakeTiff(dir, kTiffCases[22], expected, "jpeg.tif");
    // libtiff writes the strips first, after the 8-byte header: damage
    // inside the entropy data of the first strip.
    bool damaged = false;
    for (size_t i = 8; i + 1 < file.size() && !damaged; i++)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {   // start of scan
            for (size_t k = i + 20; k < i + 60 && k < file.size(); k++)
                file[k] = 0xFF;
            damaged = true;
        }
    ASSERT_TRUE(damaged);
    const std::string error = Refusal(file);
    EXPECT_NE(error.find("--lenient"), std::string::npos) << error;
    ReadOptions lenient;
    lenient.lenient = true;
    Image image;
    std::string why;
    if (Read(file, image, why, lenient))
        EXPECT_TRUE(HasNote(image, "damaged JPEG data read anyway"));
    else
        EXPECT_FALSE(why.empty());
}

// Fax data with one byte changed at a time: the decoders of the fax
// codings warn of a line of the wrong length and go on, so that a copy is
// read whole, or refused as damaged (and then read only with --lenient,
// with a note), but its damage is never a mere note.
TEST(ReadTiff, DamagedFaxDataIsRefusedUnlessLenient)
{
    for (const TiffCase &c : kTiffCases) {
        if (c.compression != COMPRESSION_CCITTFAX3 && c.compression != COMPRESSION_CCITTFAX4)
            continue;
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Bytes expected;
        const Bytes file = MakeTiff(dir, c, expected, "fax.tif");
        TIFF *tif = TIFFOpen((dir / "fax.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t *offsets = nullptr, *counts = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const size_t start = size_t(offsets[0]), end = size_t(offsets[0] + counts[0]);
        TIFFClose(tif);
        size_t refused = 0, readLeniently = 0;
        ReadOptions lenient;
        lenient.lenient = true;
        for (size_t at = start; at < end; at++) {
            Bytes copy = file;
            copy[at] ^= 0x5A;
            Image image;
            std::string error;
            if (Read(copy, image, error)) {
                EXPECT_FALSE(HasNote(image, "TIFF warning")) << "byte " << at << ": " << image.notes[0];
                continue;
            }
            if (error.find("damaged TIFF image data: ") == std::string::npos)
                continue;   // refused outright
            refused++;
            EXPECT_NE(error.find("; --lenient reads it anyway"), std::string::npos) << error;
            // Leniently, read with the note, or refused for worse damage
            // further on.
            if (Read(copy, image, error, lenient)) {
                readLeniently++;
                EXPECT_TRUE(HasNote(image, "damaged TIFF image data read anyway (--lenient): ")) << "byte " << at;
            }
        }
        EXPECT_GT(refused, 0u);
        EXPECT_GT(readLeniently, 0u);
    }
}

// An old-style JPEG TIFF (compression 6) as such files were written: one
// strip that is a whole baseline JPEG of 4:2:0 YCbCr, which the
// JPEGInterchangeFormat tag points at too.
Bytes OldJpegTiff(const Bytes &jpeg, uint32_t width, uint32_t height)
{
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t entries = 13, bitsAt = 8 + 2 + entries * 12 + 4, jpegAt = bitsAt + 10;
    const uint32_t tags[entries][4] = {
        {256, 3, 1, width}, {257, 3, 1, height}, {258, 3, 3, bitsAt}, {259, 3, 1, 6}, {262, 3, 1, 6},
        {273, 4, 1, jpegAt}, {277, 3, 1, 3}, {278, 3, 1, height}, {279, 4, 1, uint32_t(jpeg.size())},
        {284, 3, 1, 1}, {513, 4, 1, jpegAt}, {514, 4, 1, uint32_t(jpeg.size())}, {530, 3, 2, 2 | 2 << 16}};
    put16(entries);
    for (const auto &tag : tags) {
        put16(tag[0]);
        put16(tag[1]);
        put32(tag[2]);
        put32(tag[3]);
    }
    put32(0);
    for (int i = 0; i < 3; i++)
        put16(8);
    put32(0);
    t.insert(t.end(), jpeg.begin(), jpeg.end());
    return t;
}

TEST(ReadTiff, OldStyleJpegIsReadAsPillowReadsIt)
{
    const Picture p = TestPicture(64, 48, 7);
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(encoder, p.rgb.data(), 64, 0, 48, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0), 0);
    tjDestroy(encoder);
    const Bytes file = OldJpegTiff(Bytes(jpeg, jpeg + size), 64, 48);
    tjFree(jpeg);
    ScratchDir dir;
    WriteFile(dir / "old.tif", file);
    const std::vector<Reference> pillow = PillowDecode(dir, {"old.tif"});
    ASSERT_TRUE(pillow[0].why.empty()) << "Pillow: " << pillow[0].why;
    const Image image = MustRead(file);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_TRUE(image.rgb == pillow[0].rgb) << "differs from Pillow's decode";
    EXPECT_EQ(image.layout, "YCbCr, 8 bits, JPEG");
    // Cut inside its JPEG data: refused.
    EXPECT_FALSE(Refusal(Bytes(file.begin(), file.begin() + long(file.size() * 2 / 3))).empty());
}

// ---- GIF: written with giflib here ----

// What the first frame on its screen must look like on white: what lies
// outside the screen is cut off.
Bytes ExpectedGif(int width, int height, const GifFrame &frame)
{
    Bytes rgb(size_t(width) * height * 3, 255);
    for (int y = 0; y < frame.height; y++)
        for (int x = 0; x < frame.width; x++) {
            const int index = GifIndex(0, x, y);
            if (index == frame.transparent)
                continue;
            if (frame.left + x >= width || frame.top + y >= height)
                continue;   // cut off with what lies outside the screen
            const GifColorType *c = GifColour(frame.localMap, index);
            uint8_t *d = &rgb[(size_t(frame.top + y) * width + size_t(frame.left + x)) * 3];
            d[0] = c->Red;
            d[1] = c->Green;
            d[2] = c->Blue;
        }
    return rgb;
}

TEST(ReadGif, TheFirstFrameOnItsScreenMatchesWhatWasWrittenAndPillowsDecode)
{
    struct Case {
        const char *name;
        int screenWidth, screenHeight;
        std::vector<GifFrame> frames;
        int width, height;          // of the picture
        bool pillow;                // Pillow draws it the same way
        bool transparent;
    } cases[] = {
        {"whole screen", 23, 17, {{0, 0, 23, 17, false, false, -1}}, 23, 17, true, false},
        {"interlaced local map transparent", 23, 17, {{0, 0, 23, 17, true, true, 6}}, 23, 17, true, true},
        {"frame inside the screen", 30, 20, {{4, 3, 23, 11, false, false, -1}}, 30, 20, false, true},
        {"frame past the screen", 10, 10, {{4, 5, 9, 7, false, false, -1}}, 10, 10, false, true},
        {"interlaced frame wider and taller than the screen", 10, 9, {{0, 0, 23, 17, true, false, -1}}, 10, 9, true,
         false},
        {"frame wholly outside the screen", 10, 10, {{12, 0, 5, 5, false, false, -1}}, 10, 10, false, true},
        {"three frames", 23, 17, {{0, 0, 23, 17, false, false, -1}, {2, 2, 5, 5, false, true, 3}, {0, 0, 23, 17, true, false, -1}},
         23, 17, true, false},
    };
    ScratchDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> files;
    for (const Case &c : cases) {
        names.push_back("case" + std::to_string(names.size()) + ".gif");
        files.push_back(MakeGif(c.screenWidth, c.screenHeight, c.frames));
        WriteFile(dir / names.back(), files.back());
    }
    const std::vector<Reference> pillow = PillowDecode(dir, names);
    for (size_t i = 0; i < files.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const Image image = MustRead(files[i]);
        EXPECT_STREQ(image.format ? image.format->name : "", "GIF");
        ASSERT_EQ(image.width, unsigned(c.width));
        ASSERT_EQ(image.height, unsigned(c.height));
        EXPECT_TRUE(image.rgb == ExpectedGif(c.width, c.height, c.frames[0]));
        EXPECT_EQ(HasNote(image, "alpha flattened"), c.transparent);
        EXPECT_EQ(HasNote(image, "animated GIF: only the first of 3 frames is read"), c.frames.size() == 3);
        const GifFrame &f = c.frames[0];
        const bool cut = f.left + f.width > c.screenWidth || f.top + f.height > c.screenHeight;
        EXPECT_EQ(HasNote(image, "GIF frame of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " +
                                     std::to_string(f.left) + ", " + std::to_string(f.top) +
                                     " cut to the screen of " + std::to_string(c.width) + " x " +
                                     std::to_string(c.height)),
                  cut);
        EXPECT_EQ(image.layout, std::string("palette of 16 colours") + (c.frames[0].interlaced ? ", interlaced" : ""));
        if (c.pillow) {
            ASSERT_TRUE(pillow.size() > i && pillow[i].why.empty()) << "Pillow: " << (pillow.size() > i ? pillow[i].why : "");
            // Pillow grows the picture to hold a frame past the screen:
            // its decode is compared within the screen.
            Bytes within;
            for (uint32_t y = 0; y < image.height && y < pillow[i].height; y++)
                within.insert(within.end(), pillow[i].rgb.begin() + long(size_t(y) * pillow[i].width * 3),
                              pillow[i].rgb.begin() + long((size_t(y) * pillow[i].width + image.width) * 3));
            EXPECT_TRUE(within == image.rgb) << "differs from Pillow's decode";
        }
    }
    // Transparency shows the chosen background.
    ReadOptions black;
    black.background[0] = black.background[1] = black.background[2] = 0;
    const Image onBlack = MustRead(files[1], black);
    EXPECT_EQ(onBlack.rgb[0], GifIndex(0, 0, 0) == 6 ? 0 : GifColour(true, GifIndex(0, 0, 0))->Red);
    size_t zeros = 0;
    for (size_t p = 0; p < onBlack.rgb.size(); p += 3)
        zeros += onBlack.rgb[p] == 0 && onBlack.rgb[p + 1] == 0 && onBlack.rgb[p + 2] == 0;
    size_t transparentPixels = 0;
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 23; x++)
            transparentPixels += GifIndex(0, x, y) == 6;
    EXPECT_EQ(zeros, transparentPixels);
}

// The GIF that giflib writes of an indexed picture row by row
// (EGifPutLine): the encoder's bytes must be these.
Bytes GiflibsGif(const morvelta::IndexedImage &image)
{
    int bits = 1;
    while ((1u << bits) < image.colors)
        bits++;
    GifColorType colours[256] = {};
    for (unsigned i = 0; i < image.colors; i++)
        colours[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, WriteToBytes, &error);
    ColorMapObject *map = GifMakeMapObject(1 << bits, colours);
    EXPECT_EQ(EGifPutScreenDesc(gif, int(image.width), int(image.height), bits, 0, map), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr), GIF_OK);
    for (uint32_t y = 0; y < image.height; y++) {
        Bytes line(image.Row(y), image.Row(y) + image.width);   // giflib masks it in place
        EXPECT_EQ(EGifPutLine(gif, line.data(), int(image.width)), GIF_OK);
    }
    GifFreeMapObject(map);
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return out;
}

// Pictures whose codes start at every width from 3 to 9 bits, that fill
// the string table and clear it many times (noise) or never (one colour,
// strings thousands of pixels long), with indices beyond the colour table
// (masked to its bits), and rows held bottom-up elsewhere.
TEST(WriteGif, TheBytesAreThoseOfGiflibsOwnEncoder)
{
    struct Case {
        const char *name;
        uint32_t width, height;
        unsigned colors;
        std::function<uint8_t(uint32_t x, uint32_t y, uint32_t &seed)> index;
    };
    auto noise = [](unsigned colors) {
        return [colors](uint32_t, uint32_t, uint32_t &seed) {
            seed = seed * 1103515245u + 12345u;
            return uint8_t((seed >> 16) % colors);
        };
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 2, [](uint32_t, uint32_t, uint32_t &) { return uint8_t(1); }},
        {"two colours", 7, 3, 2, [](uint32_t x, uint32_t y, uint32_t &) { return uint8_t((x ^ y) & 1); }},
        {"three colours, noise", 64, 64, 3, noise(3)},
        {"five colours, noise", 300, 200, 5, noise(5)},
        {"sixteen colours, noise", 301, 211, 16, noise(16)},
        {"seventeen colours, noise", 123, 457, 17, noise(17)},
        {"all 256, noise", 640, 480, 256, noise(256)},
        {"all 256, a gradient", 256, 256, 256, [](uint32_t x, uint32_t y, uint32_t &) { return uint8_t(x + y); }},
        {"one colour", 2000, 1500, 256, [](uint32_t, uint32_t, uint32_t &) { return uint8_t(7); }},
        {"indices past four colours", 97, 31, 4, noise(256)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        morvelta::IndexedImage image;
        image.width = c.width;
        image.height = c.height;
        image.colors = c.colors;
        for (unsigned i = 0; i < 256; i++)
            for (int k = 0; k < 3; k++)
                image.palette[i][k] = uint8_t(i * (k + 3) + k);
        uint32_t seed = c.width * 31 + c.height;
        image.indices.resize(size_t(c.width) * c.height);
        for (uint32_t y = 0; y < c.height; y++)
            for (uint32_t x = 0; x < c.width; x++)
                image.indices[size_t(y) * c.width + x] = c.index(x, y, seed);
        Bytes gif;
        std::string error;
        ASSERT_TRUE(morvelta::EncodeGif(image, gif, error)) << error;
        const Bytes expected = GiflibsGif(image);
        ASSERT_EQ(gif.size(), expected.size());
        EXPECT_TRUE(gif == expected);

        // The same picture held bottom-up elsewhere, as the library's result is.
        Bytes flipped(image.indices.size());
        for (uint32_t y = 0; y < c.height; y++)
            std::memcpy(&flipped[size_t(c.height - 1 - y) * c.width], image.Row(y), c.width);
        morvelta::IndexedImage held = image;
        held.indices.clear();
        held.rows = flipped.data() + size_t(c.height - 1) * c.width;
        held.stride = -ptrdiff_t(c.width);
        Bytes again;
        ASSERT_TRUE(morvelta::EncodeGif(held, again, error)) << error;
        EXPECT_TRUE(again == expected);
    }
}

TEST(ReadGif, RefusalsSayWhatIsWrong)
{
    const Bytes good = MakeGif(23, 17, {{0, 0, 23, 17, false, false, -1}});
    // Every cut before the last byte (the trailer; a missing one loses no
    // pixel) loses the header or image data.
    EXPECT_TRUE(CutsRefused(good, good.size() - 1));
    ReadOptions small;
    small.maxPixels = 23 * 17 - 1;
    EXPECT_NE(Refusal(good, small).find("too large"), std::string::npos);
    // A screen of 16000 x 16000 over a few bytes: refused before anything
    // is allocated for it.
    Bytes huge = good;
    huge[6] = huge[8] = uint8_t(16000 & 255);
    huge[7] = huge[9] = uint8_t(16000 >> 8);
    EXPECT_NE(Refusal(huge).find("cannot hold 16000 x 16000 pixels"), std::string::npos);
    // 1 x 1 files made byte by byte: a screen, perhaps a colour table of
    // two entries, an image whose LZW codes (3 bits: clear, the pixel, end)
    // give the index, and the trailer.
    auto tiny = [](bool table, uint8_t index) {
        Bytes f = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, uint8_t(table ? 0x80 : 0), 0, 0};
        if (table)
            f.insert(f.end(), {0, 0, 0, 255, 255, 255});
        f.insert(f.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, uint8_t(0x44 | index << 3), 1, 0, ';'});
        return f;
    };
    EXPECT_EQ(MustRead(tiny(true, 1)).rgb, (Bytes{255, 255, 255}));
    EXPECT_EQ(MustRead(tiny(true, 0), [] { ReadOptions o; o.background[0] = 9; return o; }()).rgb, (Bytes{0, 0, 0}));
    EXPECT_EQ(Refusal(tiny(true, 3)), "test: pixel index 3 outside the palette of 2 entries");
    EXPECT_EQ(Refusal(tiny(false, 0)), "test: GIF image without a colour table");
    EXPECT_NE(Refusal(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}).find("without an image"),
              std::string::npos);
}

// ---- BMP: RLE runs over a row's padding ----

// A 5 x 2 RLE8 BMP whose first row is one run of runLength pixels of
// index 1, and whose second row is 5 pixels of index 2.
Bytes RleBmp(unsigned runLength)
{
    Bytes pixels = {uint8_t(runLength), 1, 0, 0, 5, 2, 0, 1};
    Bytes f = {'B', 'M'};
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            f.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t offset = 14 + 40 + 3 * 4;
    put(offset + uint32_t(pixels.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(5, 4);
    put(2, 4);
    put(1, 2);
    put(8, 2);
    put(1, 4);                            // RLE8
    put(uint32_t(pixels.size()), 4);
    put(0, 4);
    put(0, 4);
    put(3, 4);
    put(0, 4);
    for (uint32_t colour : {0x000000u, 0x0000FFu, 0x00FF00u})   // black, blue, green (BGR0 in the file)
        put(colour, 4);
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

TEST(ReadBmp, RleRunsIntoTheRowPaddingAreCutWithANoteAndLongerOnesRefused)
{
    // Row 0 of the file is the bottom row. Rows of 5 bytes pad to 8.
    const Bytes expected = {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0,
                            0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
    for (unsigned run : {5u, 6u, 8u}) {
        SCOPED_TRACE(run);
        const Image image = MustRead(RleBmp(run));
        EXPECT_EQ(image.rgb, expected);
        EXPECT_EQ(HasNote(image, "padding"), run > 5);
    }
    EXPECT_NE(Refusal(RleBmp(9)).find("RLE run past the end of row 0"), std::string::npos);
    for (const char *name : {"badrle.bmp", "badrle4.bmp", "badrle4bis.bmp", "badrle4ter.bmp", "badrlebis.bmp",
                             "badrleter.bmp"})
        EXPECT_NE(Refusal(ReadTestData(std::string("bmpsuite/b/") + name)).find("RLE"), std::string::npos) << name;
}

}  // namespace

namespace {

// Damaged copies of every TIFF layout and GIF above: each is read whole or
// refused with a reason (and, under the sanitizers, without a read out of
// bounds). The damage is deterministic: bytes of the headers and
// directories, and anywhere, set to 0, 0xFF or a varying value.
TEST(ReadGifTiff, DamagedFilesAreReadWholeOrRefused)
{
    ScratchDir dir;
    std::vector<Bytes> files;
    for (const TiffCase &c : kTiffCases) {
        Bytes expected;
        files.push_back(MakeTiff(dir, c, expected, "damage.tif"));
    }
    files.push_back(MakeGif(23, 17, {{0, 0, 23, 17, true, true, 6}, {2, 2, 5, 5, false, false, -1}}));
    files.push_back(MakeGif(30, 20, {{4, 3, 23, 11, false, false, 2}}));
    EXPECT_TRUE(DamagedCopiesReadWholeOrRefused(files, 80, 11, [](int round, uint32_t random, size_t size) {
        // TIFF directories come last, GIF headers first: both ends.
        const size_t span = std::min<size_t>(size, 200);
        return round < 25 ? random % span : round < 50 ? size - 1 - random % span : random % size;
    }));
}

}  // namespace
