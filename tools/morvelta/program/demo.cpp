// demo.cpp - morvelta demo [DIR]: a built-in true-colour picture reduced
// with every palette method and every dither method.
#include "program/demo.h"

#include "files/io.h"
#include "program/escape.h"
#include "program/font.h"
#include "program/reduce.h"
#include "program/stats.h"

#include <morvelta.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace morvelta {

namespace {

constexpr uint32_t kWidth = 384, kHeight = 288;
constexpr double kPi = 3.14159265358979323846;

uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

void Hsv(double h, double s, double v, uint8_t *rgb)
{
    h = std::fmod(h, 1.0) * 6;
    const int i = int(h);
    const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i % 6) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    rgb[0] = Clamp(r * 255);
    rgb[1] = Clamp(g * 255);
    rgb[2] = Clamp(b * 255);
}

// The picture, 384 x 288: a hue wheel on a grey ramp (top left), a sky with
// soft clouds (top right), six skin tones shaded light to dark (middle
// left), fine detail: a zone plate, thin lines and a checkerboard (middle
// right), and grey, red, green and blue ramps along the bottom. Each part
// paints one pixel p at (x, y) of its own area.

void PaintHueWheel(uint32_t x, uint32_t y, uint8_t *p)
{
    const double dx = x - 96.0, dy = y - 80.0, r = std::sqrt(dx * dx + dy * dy);
    if (r <= 72) {
        Hsv(std::atan2(dy, dx) / (2 * kPi) + 0.5, r / 72.0, 1.0, p);
    } else {
        p[0] = p[1] = p[2] = Clamp(y * 255.0 / 159.0);
    }
}

void PaintSky(uint32_t x, uint32_t y, uint8_t *p)
{
    const double t = y / 159.0;
    double r = 40 + 170 * t, g = 90 + 140 * t, b = 180 + 70 * t;
    const double cloud = std::sin(x * 0.05) * std::sin(y * 0.09 + x * 0.02) + 0.5 * std::sin(x * 0.13 + y * 0.04);
    if (cloud > 0.6) {
        const double k = std::min(1.0, (cloud - 0.6) * 2.5);
        r += (250 - r) * k;
        g += (250 - g) * k;
        b += (252 - b) * k;
    }
    p[0] = Clamp(r);
    p[1] = Clamp(g);
    p[2] = Clamp(b);
}

void PaintSkin(uint32_t x, uint32_t y, uint8_t *p)
{
    static const uint8_t kSkin[6][3] = {{255, 224, 196}, {241, 194, 160}, {224, 172, 125},
                                        {198, 134, 90},  {141, 85, 54},   {92, 56, 38}};
    const uint8_t *skin = kSkin[x / 32];
    const double shade = 1.15 - 0.45 * (y - 160) / 79.0;
    for (int c = 0; c < 3; c++)
        p[c] = Clamp(skin[c] * shade);
}

void PaintDetail(uint32_t x, uint32_t y, uint8_t *p)
{
    const uint32_t lx = x - 192, ly = y - 160;
    if (lx < 96) {
        const double dx = lx - 48.0, dy = ly - 40.0;
        p[0] = p[1] = p[2] = Clamp(127.5 + 127.5 * std::cos((dx * dx + dy * dy) * 0.02));
    } else if (lx < 144) {
        const bool line = (lx % 4 == 0) || (ly % 5 == 0);
        p[0] = line ? 20 : 230;
        p[1] = line ? 20 : 200;
        p[2] = line ? 120 : 40;
    } else {
        const bool on = ((lx / 2) + (ly / 2)) % 2 == 0;
        p[0] = on ? 255 : 0;
        p[1] = on ? 40 : 160;
        p[2] = on ? 40 : 255;
    }
}

void PaintRamps(uint32_t x, uint32_t y, uint8_t *p)
{
    const int band = int((y - 240) / 12);
    const uint8_t v = Clamp(x * 255.0 / (kWidth - 1));
    p[0] = band == 0 || band == 1 ? v : 0;
    p[1] = band == 0 || band == 2 ? v : 0;
    p[2] = band == 0 || band == 3 ? v : 0;
}

Image DrawPicture()
{
    Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgb.resize(size_t(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x++) {
            uint8_t *p = &image.rgb[(size_t(y) * kWidth + x) * 3];
            if (y < 160)
                (x < 192 ? PaintHueWheel : PaintSky)(x, y, p);
            else if (y < 240)
                (x < 192 ? PaintSkin : PaintDetail)(x, y, p);
            else
                PaintRamps(x, y, p);
        }
    }
    return image;
}

// The palette methods of the overview's rows and the dither methods of its
// columns, top to bottom and left to right: the order of the results too.
// The library's three palettes take its three dithers; the last row is the
// refining engine, which has two, and shows in its third column what it
// does with few colours.
constexpr int kRows = 4;
const int16_t kRowPalettes[kRows] = {PAL_MEDIANCUT, PAL_POPULARITY, PAL_DEFAULT, kPaletteRefine};
const int16_t kColumnDithers[3] = {DITHER_NONE, DITHER_ORDERED, DITHER_JITTER};
const int16_t kRefineDithers[3] = {DITHER_NONE, kDitherDiffuse, kDitherDiffuse};
const unsigned kRefineColors[3] = {256, 256, 16};

// One result: a palette method with a dither method (and for the refining
// engine a number of colours), DIR/NAME.png.
struct DemoCase {
    int16_t palette, dither;
    unsigned colors;
    std::string name;   // "median-cut-none", "refine-diffuse-16"
};

std::vector<DemoCase> DemoCases()
{
    std::vector<DemoCase> cases;
    for (int16_t palette : kRowPalettes) {
        for (int column = 0; column < 3; column++) {
            const bool refine = palette == kPaletteRefine;
            const int16_t dither = refine ? kRefineDithers[column] : kColumnDithers[column];
            const unsigned colors = refine ? kRefineColors[column] : 256;
            std::string name = std::string(PaletteName(palette)) + "-" + DitherName(dither);
            if (colors != 256)
                name += "-" + std::to_string(colors);
            cases.push_back({palette, dither, colors, name});
        }
    }
    return cases;
}

// The overview: the original in the top left corner, then one row per
// palette method and one column per dither method, on a grey ground, every
// part labelled in the program's own font: the dither methods above the
// columns (and again above the refining engine's row, whose columns are its
// own), the palette methods left of the rows, the PSNR and the PNG size
// under each result, and a legend in the three cells under the original.
class Overview {
public:
    static constexpr int kScale = 2;                  // font pixels are 2 x 2
    static constexpr int kLine = (kGlyphHeight + 2) * kScale;
    static constexpr int kMargin = 12, kGap = 12;
    static constexpr int kHeader = kLine + 8;         // above the cells
    static constexpr int kLabels = 156;               // between the original and the results
    static constexpr int kCaption = kLine + 6;        // under each cell
    static constexpr int kColumnX[4] = {kMargin, kMargin + int(kWidth) + kLabels,
                                        kMargin + 2 * int(kWidth) + kLabels + kGap,
                                        kMargin + 3 * int(kWidth) + kLabels + 2 * kGap};
    static constexpr uint32_t kOverviewWidth = uint32_t(kColumnX[3]) + kWidth + kMargin;
    static constexpr uint32_t kOverviewHeight =
        uint32_t(kMargin + 2 * kHeader + kRows * (int(kHeight) + kCaption) + (kRows - 1) * kGap + kMargin);

    Overview() : rgb_(size_t(kOverviewWidth) * kOverviewHeight * 3, kGround)
    {
        Text(kColumnX[0], kMargin, "original");
        for (int column = 1; column < 4; column++) {
            const std::string label = std::string("dither ") + DitherName(kColumnDithers[column - 1]);
            Text(kColumnX[column] + (int(kWidth) - TextWidth(label, kScale)) / 2, kMargin, label);
            std::string refine = std::string("dither ") + DitherName(kRefineDithers[column - 1]);
            if (kRefineColors[column - 1] != 256)
                refine += ", " + std::to_string(kRefineColors[column - 1]) + " colours";
            Text(kColumnX[column] + (int(kWidth) - TextWidth(refine, kScale)) / 2, RowY(kRows - 1) - kHeader + 4,
                 refine);
        }
        for (int row = 0; row < kRows; row++) {
            const int y = RowY(row) + int(kHeight) / 2 - kLine;
            const std::string name = PaletteName(kRowPalettes[row]);
            const int right = kColumnX[1] - 10;
            Text(right - TextWidth("palette", kScale), y, "palette");
            Text(right - TextWidth(name, kScale), y + kLine, name);
        }
        Legend(1, {"How to read this:", "", "rows: the palette method,", "  median-cut, popularity or",
                   "  default (the built-in one)", "", "columns: the dither method,", "  none, ordered or jitter"});
        Legend(2, {"Under each result:", "", "its PSNR against the", "original in dB (higher is", "closer), and the size of",
                   "its PNG file", "", "the library's results have", "256 palette entries"});
        Legend(3, {"The last row:", "", "-p refine, the refining", "engine: dither none, then",
                   "diffuse (error diffusion),", "then diffuse with only 16", "colours (--colors 16)"});
    }

    // The original, and its caption.
    void PlaceOriginal(const uint8_t *rgb)
    {
        Place(0, 0, rgb);
        Caption(0, 0, std::to_string(kWidth) + " x " + std::to_string(kHeight) + ", true colour");
    }
    // The picture of a reduction, back in true colour, with its PSNR and
    // the size of its PNG file under it.
    void Place(uint32_t column, uint32_t row, const IndexedImage &image, double psnr, size_t pngBytes)
    {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (uint32_t y = 0, i = 0; y < image.height; y++)
            for (uint32_t x = 0; x < image.width; x++, i++)
                std::memcpy(&rgb[size_t(i) * 3], image.palette[image.Row(y)[x]], 3);
        Place(column, row, rgb.data());
        char text[64];
        if (std::isinf(psnr))
            std::snprintf(text, sizeof text, "PSNR inf, %zu bytes", pngBytes);
        else
            std::snprintf(text, sizeof text, "PSNR %.2f dB, %zu bytes", psnr, pngBytes);
        Caption(column, row, text);
    }
    const uint8_t *rgb() const { return rgb_.data(); }

private:
    static constexpr uint8_t kGround = 96;

    // The refining engine's row has a header of its own above it.
    static int RowY(uint32_t row)
    {
        return kMargin + kHeader + int(row) * (int(kHeight) + kCaption + kGap) + (int(row) == kRows - 1 ? kHeader : 0);
    }

    void Place(uint32_t column, uint32_t row, const uint8_t *rgb)
    {
        for (uint32_t y = 0; y < kHeight; y++) {
            uint8_t *d = &rgb_[((size_t(RowY(row)) + y) * kOverviewWidth + size_t(kColumnX[column])) * 3];
            std::memcpy(d, rgb + size_t(y) * kWidth * 3, size_t(kWidth) * 3);
        }
    }
    void Text(int x, int y, const std::string &text, const uint8_t *color = kInk)
    {
        DrawText(rgb_.data(), int(kOverviewWidth), int(kOverviewHeight), x, y, text, kScale, color);
    }
    void Caption(uint32_t column, uint32_t row, const std::string &text)
    {
        Text(kColumnX[column], RowY(row) + int(kHeight) + 5, text);
    }
    // A darker panel in the place of the original's column, one line of
    // text under another.
    void Legend(uint32_t row, const std::vector<std::string> &lines)
    {
        for (uint32_t y = 0; y < kHeight; y++)
            std::memset(&rgb_[((size_t(RowY(row)) + y) * kOverviewWidth + size_t(kColumnX[0])) * 3], 64,
                        size_t(kWidth) * 3);
        for (size_t i = 0; i < lines.size(); i++)
            Text(kColumnX[0] + 12, RowY(row) + 12 + int(i) * kLine, lines[i], i == 0 ? kHeading : kInk);
    }

    static constexpr uint8_t kInk[3] = {240, 240, 240};
    static constexpr uint8_t kHeading[3] = {255, 214, 110};
    std::vector<uint8_t> rgb_;
};

constexpr int Overview::kColumnX[4];
constexpr uint8_t Overview::kInk[3];
constexpr uint8_t Overview::kHeading[3];

// One run of the demo: where it writes, what it says and the worst outcome.
class Demo {
public:
    Demo(const Options &options, const std::string &directory, Console &console)
        : options_(options), directory_(directory), console_(console)
    {
    }

    int Run();

private:
    std::string PathOf(const std::string &name) const { return directory_ + "/" + name + ".png"; }
    bool OutputsFree();
    bool Save(const std::string &path, const std::vector<uint8_t> &bytes);
    bool SaveRgb(const std::string &name, uint32_t width, uint32_t height, const uint8_t *rgb);
    void ReduceCase(const DemoCase &demoCase, uint32_t row, uint32_t column);
    void Worse(int code) { code_ = std::max(code_, code); }

    const Options &options_;
    const std::string directory_;
    Console &console_;
    const Image picture_ = DrawPicture();
    Overview overview_;
    std::vector<FileStats> stats_;
    int code_ = kExitOk;
};

// Without --force, none of the demo's files may exist yet.
bool Demo::OutputsFree()
{
    if (options_.force)
        return true;
    std::vector<std::string> names = {"original", "overview"};
    for (const DemoCase &demoCase : DemoCases())
        names.push_back(demoCase.name);
    for (const std::string &name : names) {
        if (PathExists(PathOf(name))) {
            console_.Message(PathOf(name) + ": output exists (use --force to overwrite)");
            Worse(kExitExists);
            return false;
        }
    }
    return true;
}

bool Demo::Save(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::string why;
    const WriteResult result = WriteWholeFile(path, bytes, options_.force, why);
    if (result != WriteResult::kOk) {
        console_.Message(path + ": " + why);
        Worse(result == WriteResult::kExists ? kExitExists : kExitFailed);
        return false;
    }
    if (options_.verbose)
        console_.Message(path + ": written");
    return true;
}

// The original and the overview, in true colour. A picture that cannot be
// encoded ends the demo.
bool Demo::SaveRgb(const std::string &name, uint32_t width, uint32_t height, const uint8_t *rgb)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!EncodeRgbPng(width, height, rgb, bytes, error)) {
        console_.Message(PathOf(name) + ": " + error);
        Worse(kExitFailed);
        return false;
    }
    Save(PathOf(name), bytes);
    return true;
}

void Demo::ReduceCase(const DemoCase &demoCase, uint32_t row, uint32_t column)
{
    const std::string path = PathOf(demoCase.name);
    const auto start = std::chrono::steady_clock::now();
    Reduced reduced;
    std::string error;
    bool ok;
    {
        StatusLine status(console_, demoCase.name, demoCase.palette == PAL_DEFAULT);
        ProgressScope scope(status.progress());
        ok = demoCase.palette == kPaletteRefine
                 ? ReduceRefine(picture_, demoCase.colors, demoCase.dither == kDitherDiffuse, reduced, error)
                 : Reduce(picture_, demoCase.palette, demoCase.dither, OnLibraryProgress, reduced, error);
        if (ok)
            MeasureReduced(picture_, reduced);
        reduced.image.srgb = !options_.strip;   // as the program marks its PNG outputs
        if (options_.optimize) {
            CutPalette(reduced.image);
            reduced.image.optimize = true;
        }
    }
    std::vector<uint8_t> bytes;
    if (!ok || !EncodePng(reduced.image, bytes, error)) {
        console_.Message(path + ": " + error);
        Worse(kExitFailed);
        return;
    }
    overview_.Place(column + 1, row, reduced.image, reduced.psnr, bytes.size());
    FileStats s = ReducedStats(path, reduced, picture_.rgb.size(), bytes.size(), demoCase.palette,
                               demoCase.dither, start);
    s.done = Save(path, bytes);
    stats_.push_back(s);
}

int Demo::Run()
{
    std::string error;
    if (!MakeDirectories(directory_, error)) {
        console_.Message(error);
        return kExitFailed;
    }
    if (!OutputsFree())
        return code_;
    overview_.PlaceOriginal(picture_.rgb.data());
    if (!SaveRgb("original", kWidth, kHeight, picture_.rgb.data()))
        return code_;
    const std::vector<DemoCase> cases = DemoCases();
    for (size_t i = 0; i < cases.size(); i++)
        ReduceCase(cases[i], uint32_t(i / 3), uint32_t(i % 3));
    if (!SaveRgb("overview", Overview::kOverviewWidth, Overview::kOverviewHeight, overview_.rgb()))
        return code_;
    std::printf("%s/overview.png: the original (top left), then rows median-cut, popularity, default\n"
                "and columns dither none, ordered, jitter; the last row refine with dither none,\n"
                "diffuse, and diffuse at 16 colours\n",
                Escaped(directory_).c_str());
    PrintStats(stdout, stats_);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Worse(kExitFailed);
    return code_;
}

}  // namespace

int RunDemo(const Options &options, const std::string &directory, Console &console)
{
    return Demo(options, directory, console).Run();
}

}  // namespace morvelta
