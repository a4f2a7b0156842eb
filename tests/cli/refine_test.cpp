// The refining engine through the program, run as a user runs it: each
// output against a direct call of morvelta_refine_quantize on the same
// pixels, alpha through PNG, GIF and BMP, the option errors, --min-psnr and
// the exit status of several files, and output names that contradict
// --format.
#include "support.h"

#include <morvelta_refine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace clitest;

namespace {

// The engine's answer: count entries of R, G, B, A and an index a pixel.
struct Refined {
    Bytes palette;   // count * 4
    Bytes indices;   // rows top to bottom
};

Refined EngineAnswer(const Bytes &pixels, uint32_t width, uint32_t height, bool rgba, unsigned colors = 256,
               bool diffuse = false)
{
    Refined r;
    r.indices.resize(size_t(width) * height);
    uint8_t palette[1024];
    morvelta_refine_image image = {pixels.data(), int32_t(width), int32_t(height),
                                   ptrdiff_t(width) * (rgba ? 4 : 3), uint32_t(rgba ? MORVELTA_REFINE_RGBA : MORVELTA_REFINE_RGB)};
    morvelta_refine_options options;
    morvelta_refine_default_options(&options);
    options.colors = colors;
    options.dither = diffuse ? MORVELTA_REFINE_DITHER_DIFFUSE : MORVELTA_REFINE_DITHER_NONE;
    morvelta_refine_result result = {r.indices.data(), ptrdiff_t(width), palette, 0};
    EXPECT_EQ(morvelta_refine_quantize(&image, &options, &result), MORVELTA_REFINE_OK);
    r.palette.assign(palette, palette + result.count * 4);
    return r;
}

// The colours of an output and of the engine's answer, entry by entry, and
// the indices: the output must hold the engine's palette first.
void ExpectEngine(const Indexed &got, const Refined &want, const std::string &what)
{
    SCOPED_TRACE(what);
    ASSERT_GE(got.palette.size() / 3, want.palette.size() / 4);
    for (size_t i = 0; i < want.palette.size() / 4; i++)
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(got.palette[i * 3 + c], want.palette[i * 4 + c]) << "entry " << i;
    EXPECT_EQ(got.indices, want.indices);
}

// The data of a PNG's first chunk of the type, or none.
bool PngChunk(const Bytes &png, const char *type, Bytes &data)
{
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                                png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) {
            data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
            return true;
        }
        at += 12 + length;
    }
    return false;
}

// The transparent index a GIF's graphic control extension gives, or -1.
int GifTransparentIndex(const Bytes &gif)
{
    for (size_t at = 13; at + 8 <= gif.size(); at++)
        if (gif[at] == 0x21 && gif[at + 1] == 0xF9 && gif[at + 2] == 4)
            return gif[at + 3] & 1 ? gif[at + 6] : -1;
    return -1;
}

// An 8-bit BMP read by hand: its 256-entry table and its bottom-up rows.
Indexed DecodeBmp8(const Bytes &bmp)
{
    Indexed out;
    out.width = uint32_t(bmp[18] | bmp[19] << 8 | bmp[20] << 16);
    out.height = uint32_t(bmp[22] | bmp[23] << 8 | bmp[24] << 16);
    for (int i = 0; i < 256; i++)
        out.palette.insert(out.palette.end(), {bmp[54 + 4 * i + 2], bmp[54 + 4 * i + 1], bmp[54 + 4 * i]});
    const size_t stride = (out.width + 3) & ~3u;
    for (uint32_t y = 0; y < out.height; y++) {
        const uint8_t *row = &bmp[54 + 1024 + (out.height - 1 - y) * stride];
        out.indices.insert(out.indices.end(), row, row + out.width);
    }
    return out;
}

// A picture with a soft round alpha edge (alpha 0 to 255) or, with binary,
// a hard one; colours of a gradient.
void AlphaPicture(uint32_t width, uint32_t height, bool binary, Picture &picture, Bytes &alpha, Bytes &rgba)
{
    picture = TestPicture(width, height, 3);
    alpha.resize(size_t(width) * height);
    rgba.clear();
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const double dx = x - width / 2.0, dy = y - height / 2.0, r = std::sqrt(dx * dx + dy * dy);
            const double soft = std::max(0.0, std::min(1.0, (height / 2.0 - r) / 8.0));
            const size_t i = size_t(y) * width + x;
            alpha[i] = binary ? (soft > 0.5 ? 255 : 0) : uint8_t(std::lround(soft * 255));
            rgba.insert(rgba.end(), {picture.rgb[i * 3], picture.rgb[i * 3 + 1], picture.rgb[i * 3 + 2], alpha[i]});
        }
}

class RefineProgram : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(dir / "in.png", EncodePngRgb(picture)); }
    ScratchDir dir;
    const Picture picture = TestPicture(61, 37);
};

TEST_F(RefineProgram, OutputsHoldTheEnginesPaletteAndIndicesForAnyThreadCount)
{
    struct Case {
        const char *args;
        unsigned colors;
        bool diffuse;
    } cases[] = {{"-p refine", 256, false}, {"-p refine -d diffuse", 256, true},
                 {"-p refine --colors 16", 16, false}, {"-p refine -d diffuse --colors 2", 2, true}};
    for (const Case &c : cases) {
        const Refined want = EngineAnswer(picture.rgb, picture.width, picture.height, false, c.colors, c.diffuse);
        Bytes first;
        for (const char *ext : {"png", "gif", "bmp"}) {
            for (const char *jobs : {"-j 1", "-j 8"}) {
                const std::string what = std::string(c.args) + " " + jobs + " ." + ext;
                const RunResult r =
                    RunProgram(std::string(c.args) + " " + jobs + " -f in.png -o out." + ext, dir.path());
                ASSERT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_EQ(r.err, "") << what;
                const Bytes file = ReadFile(dir / (std::string("out.") + ext));
                Indexed got;
                std::string why;
                if (std::strcmp(ext, "png") == 0)
                    ASSERT_TRUE(DecodeIndexedPng(file, got, why)) << why;
                else if (std::strcmp(ext, "gif") == 0)
                    ASSERT_TRUE(DecodeGif(file, got, why)) << why;
                else
                    got = DecodeBmp8(file);
                ExpectEngine(got, want, what);
                // The engine's bytes do not depend on the thread count, nor
                // then do the program's.
                if (std::strcmp(ext, "png") == 0) {
                    if (std::strcmp(jobs, "-j 1") == 0)
                        first = file;
                    else
                        EXPECT_EQ(file, first) << what;
                }
            }
        }
    }
}

TEST_F(RefineProgram, AFewColourPictureComesBackExactWithATrimmedPalette)
{
    Picture few = picture;
    const uint8_t colours[5][3] = {{1, 2, 3}, {250, 0, 7}, {4, 200, 9}, {128, 128, 129}, {255, 255, 254}};
    for (size_t i = 0; i < size_t(few.width) * few.height; i++)
        std::memcpy(&few.rgb[i * 3], colours[i * 7 % 5], 3);
    WriteFile(dir / "few.png", EncodePngRgb(few));
    const RunResult r = RunProgram("-p refine --trim few.png -o out.png", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");   // no note that the reduction changed colours
    Indexed got;
    std::string why;
    ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "out.png"), got, why)) << why;
    EXPECT_EQ(got.depth, 4);   // five entries, in 4 bits a pixel
    for (size_t i = 0; i < got.indices.size(); i++)
        ASSERT_EQ(0, std::memcmp(&got.palette[got.indices[i] * 3], colours[i * 7 % 5], 3)) << "pixel " << i;
}

TEST_F(RefineProgram, AlphaIsKeptInPngAndGifAndFlattenedForBmp)
{
    Picture rgb;
    Bytes alpha, rgba;
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary alpha" : "soft alpha");
        AlphaPicture(48, 40, binary, rgb, alpha, rgba);
        WriteFile(dir / "a.png", EncodePngRgb(rgb, &alpha));

        // PNG: the engine's entries with their alpha, tRNS cut after the
        // last translucent one.
        RunResult r = RunProgram("-p refine -f a.png -o out.png", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Refined want = EngineAnswer(rgba, rgb.width, rgb.height, true);
        const Bytes png = ReadFile(dir / "out.png");
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeIndexedPng(png, got, why)) << why;
        ExpectEngine(got, want, "png");
        size_t translucent = 0;
        while (translucent < want.palette.size() / 4 && want.palette[translucent * 4 + 3] != 255)
            translucent++;
        ASSERT_GT(translucent, 0u);
        Bytes trns, wantTrns;
        for (size_t i = 0; i < translucent; i++)
            wantTrns.push_back(want.palette[i * 4 + 3]);
        ASSERT_TRUE(PngChunk(png, "tRNS", trns));
        EXPECT_EQ(trns, wantTrns);
        // Its PSNR, as --stats and --min-psnr take it, is over premultiplied
        // colour and alpha.
        double squared = 0;
        auto premultiplied = [](int c, int alphaValue) { return (c * alphaValue + 127) / 255; };
        for (size_t i = 0; i < want.indices.size(); i++) {
            const uint8_t *entry = &want.palette[want.indices[i] * 4u];
            for (int c = 0; c < 3; c++) {
                const int d = premultiplied(rgba[i * 4 + c], rgba[i * 4 + 3]) - premultiplied(entry[c], entry[3]);
                squared += double(d * d);
            }
            squared += double((rgba[i * 4 + 3] - entry[3]) * (rgba[i * 4 + 3] - entry[3]));
        }
        char psnr[64];
        std::snprintf(psnr, sizeof psnr, "PSNR %.2f dB",
                      10 * std::log10(255.0 * 255.0 / (squared / (4.0 * want.indices.size()))));
        r = RunProgram("-p refine --stats -f a.png -o out.png", dir.path());
        EXPECT_NE(r.out.find(psnr), std::string::npos) << r.out << " against " << psnr;

        // GIF: alpha cut at half (a note when it was soft), one transparent
        // entry, the first.
        r = RunProgram("-p refine -f a.png -o out.gif", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("alpha cut at half") != std::string::npos, !binary) << r.err;
        Bytes cut = rgba;
        for (size_t i = 3; i < cut.size(); i += 4)
            cut[i] = cut[i] < 128 ? 0 : 255;
        const Refined wantGif = EngineAnswer(cut, rgb.width, rgb.height, true);
        const Bytes gif = ReadFile(dir / "out.gif");
        ASSERT_TRUE(DecodeGif(gif, got, why)) << why;
        ExpectEngine(got, wantGif, "gif");
        EXPECT_EQ(0, std::memcmp(gif.data(), "GIF89a", 6));
        EXPECT_EQ(GifTransparentIndex(gif), 0);
        EXPECT_EQ(wantGif.palette[3], 0);
        EXPECT_NE(wantGif.palette[7], 0);   // a single transparent entry

        // BMP has no alpha: flattened onto the background, with a note, and
        // so is a PNG when -b is given.
        for (const char *out : {"out.bmp", "out.png -b 40,80,120"}) {
            const uint8_t background[3] = {uint8_t(out[4] == 'b' ? 255 : 40), uint8_t(out[4] == 'b' ? 255 : 80),
                                           uint8_t(out[4] == 'b' ? 255 : 120)};
            r = RunProgram(std::string("-p refine -f a.png -o ") + out, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("alpha flattened onto the background colour"), std::string::npos) << r.err;
            Bytes flat = rgb.rgb;
            for (size_t i = 0; i < alpha.size(); i++)
                for (int k = 0; k < 3; k++)
                    flat[i * 3 + k] = uint8_t((rgb.rgb[i * 3 + k] * alpha[i] + background[k] * (255 - alpha[i]) + 127) / 255);
            const Bytes file = ReadFile(dir / std::string(out, 7));
            if (out[4] == 'b') {
                got = DecodeBmp8(file);
            } else {
                ASSERT_TRUE(DecodeIndexedPng(file, got, why)) << why;
                EXPECT_FALSE(PngChunk(file, "tRNS", trns));
            }
            ExpectEngine(got, EngineAnswer(flat, rgb.width, rgb.height, false), out);
        }
    }
}

TEST_F(RefineProgram, OptionErrorsAreUsageErrorsAndWriteNothing)
{
    const struct {
        const char *args;
        const char *message;
    } cases[] = {
        {"-d diffuse in.png -o out.png", "-d diffuse needs -p refine"},
        {"-p median-cut -d diffuse in.png -o out.png", "-d diffuse needs -p refine"},
        {"-p refine -d ordered in.png -o out.png", "-p refine takes -d none or -d diffuse, not ordered"},
        {"-p refine -d jitter in.png -o out.png", "-p refine takes -d none or -d diffuse, not jitter"},
        {"--colors 16 in.png -o out.png", "--colors needs -p refine"},
        {"-p popularity --colors 16 in.png -o out.png", "--colors needs -p refine"},
        {"-p refine --colors 1 in.png -o out.png", "bad colour count '1' (2 to 256)"},
        {"-p refine --colors 257 in.png -o out.png", "bad colour count '257' (2 to 256)"},
        {"-p refine --colors 16M in.png -o out.png", "bad colour count '16M' (2 to 256)"},
        {"-p refine --colors '' in.png -o out.png", "bad colour count '' (2 to 256)"},
        {"--min-psnr abc in.png -o out.png", "bad PSNR 'abc' (decibels, 0 to 200)"},
        {"--min-psnr -3 in.png -o out.png", "bad PSNR '-3'"},
        {"--min-psnr 1.2.3 in.png -o out.png", "bad PSNR '1.2.3'"},
        {"--min-psnr 201 in.png -o out.png", "bad PSNR '201'"},
        {"--min-psnr in.png", "bad PSNR 'in.png'"},
        {"in.png -o x.gif --format png", "the output name 'x.gif' says GIF, but --format asks for PNG"},
        {"in.png -o x.PNG --format bmp", "the output name 'x.PNG' says PNG, but --format asks for BMP"},
        {"in.png -o x.jpg --format png", "the output name 'x.jpg' says JPEG, but --format asks for PNG"},
        {"in.png -o x.tiff --format gif", "the output name 'x.tiff' says TIFF, but --format asks for GIF"},
        {"in.png -o x.dib --format png", "the output name 'x.dib' says BMP, but --format asks for PNG"},
    };
    for (const auto &c : cases) {
        const RunResult r = RunProgram(c.args, dir.path());
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(std::string("morvelta: ") + c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.png"}) << c.args;
    }
    // Names that agree with --format, or say no known format, are written.
    for (const char *args : {"in.png -o x.gif --format gif", "in.png -o x.DIB --format bmp", "in.png -o x.dat --format png",
                             "in.png -o x --format png", "in.png -o .gif/x --format png"}) {
        if (std::strstr(args, ".gif/")) {
            ASSERT_EQ(Shell("mkdir " + (dir / ".gif")), 0);
        }
        const RunResult r = RunProgram(args, dir.path());
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    }
    Indexed got;
    std::string why;
    EXPECT_TRUE(DecodeIndexedPng(ReadFile(dir / "x.dat"), got, why)) << why;
}

// The PSNR over RGB of an output against the picture, in the tests' own
// arithmetic.
double Psnr(const Picture &picture, const Indexed &got)
{
    double squared = 0;
    for (size_t i = 0; i < got.indices.size(); i++)
        for (int c = 0; c < 3; c++) {
            const double d = double(picture.rgb[i * 3 + c]) - got.palette[got.indices[i] * 3 + c];
            squared += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (squared / (3.0 * got.indices.size())));
}

TEST_F(RefineProgram, MinPsnrKeepsBackAResultBelowItWithStatus99)
{
    // The PSNR of both engines, measured here from their outputs.
    for (const char *method : {"-p median-cut", "-p refine -d diffuse"}) {
        SCOPED_TRACE(method);
        RunResult r = RunProgram(std::string(method) + " -f in.png -o ref.png", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "ref.png"), got, why)) << why;
        const double psnr = Psnr(picture, got);
        char below[32], above[32], said[32];
        std::snprintf(below, sizeof below, "%.2f", psnr - 0.05);
        std::snprintf(above, sizeof above, "%.2f", psnr + 0.05);
        std::snprintf(said, sizeof said, "PSNR %.2f dB", psnr);

        // Above the result: nothing written, to a file or to standard
        // output, whatever --skip-if-larger says; a note with the PSNR.
        for (const char *extra : {"", " --skip-if-larger", " --stats"}) {
            r = RunProgram(std::string(method) + extra + " --min-psnr " + above + " in.png -o out.png", dir.path());
            EXPECT_EQ(r.status, 99) << extra;
            EXPECT_FALSE(Exists(dir / "out.png")) << extra;
            EXPECT_NE(r.err.find(std::string("in.png: not written: ") + said + ", below --min-psnr " + above),
                      std::string::npos)
                << r.err;
        }
        r = RunProgram(std::string(method) + " --min-psnr " + above + " - -o -", dir.path(), dir / "in.png");
        EXPECT_EQ(r.status, 99);
        EXPECT_TRUE(r.out.empty());
        // At or below it: written as without the option.
        r = RunProgram(std::string(method) + " --min-psnr " + below + " -f in.png -o out.png", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / "out.png"), ReadFile(dir / "ref.png"));
        unlink((dir / "out.png").c_str());
    }
}

TEST_F(RefineProgram, SeveralFilesGiveTheMostSeriousStatus)
{
    // Under a floor of 99 dB, few.png (8 colours, which the refining engine
    // keeps exactly: PSNR inf) passes and in.png (many) does not.
    Picture few = picture;
    for (size_t i = 0; i < few.rgb.size(); i++)
        few.rgb[i] = uint8_t((i / 3 % 8) * 33 + 1);
    WriteFile(dir / "few.png", EncodePngRgb(few));
    WriteFile(dir / "bad.bmp", ReadTestData("bmpsuite/b/badrle.bmp"));
    WriteFile(dir / "exists-256.png", EncodePngRgb(picture));
    WriteFile(dir / "exists.png", EncodePngRgb(picture));
    const struct {
        const char *inputs;
        int status;
    } cases[] = {
        {"few.png", 0},
        {"few.png in.png", 99},               // 99 over 0
        {"in.png few.png", 99},               // whatever the order
        {"in.png exists.png", 3},             // 3 over 99
        {"in.png bad.bmp exists.png", 1},     // 1 over 3 and 99
        {"exists.png bad.bmp few.png", 1},    // 1 over 3
    };
    for (const char *jobs : {"", "-j 3 "}) {
        for (const auto &c : cases) {
            const RunResult r = RunProgram(std::string(jobs) + "-p refine --min-psnr 99 " + c.inputs, dir.path());
            EXPECT_EQ(r.status, c.status) << jobs << c.inputs << ": " << r.err;
            EXPECT_FALSE(Exists(dir / "in-256.png"));
            EXPECT_EQ(Exists(dir / "few-256.png"), std::string(c.inputs).find("few") != std::string::npos);
            unlink((dir / "few-256.png").c_str());
        }
    }
    // A usage error stops the run before any file.
    EXPECT_EQ(RunProgram("--min-psnr 99 -d diffuse few.png bad.bmp", dir.path()).status, 2);
    EXPECT_FALSE(Exists(dir / "few-256.png"));
}

}  // namespace
