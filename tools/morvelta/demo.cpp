// demo.cpp - morvelta demo [DIR]: a built-in true-colour picture reduced
// with every palette method and every dither method.
#include "cli.h"
#include "io.h"
#include "reduce.h"

#include <morvelta.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace morvelta {

namespace {

// Draws one synthetic picture in memory, reduces it with each of the nine palette and dither
// pairs, and writes a PNG per result plus the original and a contact sheet. RunDemo first refuses
// if an output already exists, then draws, so a refusal costs no work. Each result is encoded,
// expanded back to RGB, pasted into the sheet and recorded for the closing table. The exit code is
// shared by all saves and only rises, so one failed result does not stop the others.
constexpr uint32_t kWidth = 384, kHeight = 288;
constexpr double kPi = 3.14159265358979323846;

// Compares before rounding, so the cast to a byte cannot wrap: 293.25 gives 255, -3 gives 0 and
// 254.6 rounds to 255.
uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

void Hsv(double h, double s, double v, uint8_t *rgb)
{
    // The hue is in turns, not degrees: 0.5 becomes 3.0, so sector 3 with f = 0, and full
    // saturation and value give cyan (0, 255, 255). A hue of exactly 1 wraps to 0, which is red.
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
// right), and grey, red, green and blue ramps along the bottom.
Image DrawPicture()
{
    Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgb.resize(size_t(kWidth) * kHeight * 3);
    static const uint8_t kSkin[6][3] = {{255, 224, 196}, {241, 194, 160}, {224, 172, 125},
                                        {198, 134, 90},  {141, 85, 54},   {92, 56, 38}};
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x++) {
            uint8_t *p = &image.rgb[(size_t(y) * kWidth + x) * 3];
            if (y < 160 && x < 192) {
                const double dx = x - 96.0, dy = y - 80.0, r = std::sqrt(dx * dx + dy * dy);
                if (r <= 72) {
                    // atan2 spans -pi to pi, so adding 0.5 turn keeps the hue within 0 to 1; Hsv's
                    // fmod would leave a negative hue negative. Saturation grows from 0 at the
                    // centre, which is white, to 1 at radius 72.
                    Hsv(std::atan2(dy, dx) / (2 * kPi) + 0.5, r / 72.0, 1.0, p);
                } else {
                    p[0] = p[1] = p[2] = Clamp(y * 255.0 / 159.0);
                }
            } else if (y < 160) {
                // t runs from 0 at the top row to 1 at row 159, taking the sky from (40, 90, 180)
                // down to (210, 230, 250).
                const double t = y / 159.0;
                double r = 40 + 170 * t, g = 90 + 140 * t, b = 180 + 70 * t;
                const double cloud = std::sin(x * 0.05) * std::sin(y * 0.09 + x * 0.02) +
                                     0.5 * std::sin(x * 0.13 + y * 0.04);
                if (cloud > 0.6) {
                    // Blends towards near-white in proportion to how far the wave sum exceeds 0.6:
                    // 0.8 gives k = 0.5, and from 1.0 upwards the cloud is opaque. Starting at
                    // zero keeps the cloud edges soft.
                    const double k = std::min(1.0, (cloud - 0.6) * 2.5);
                    r += (250 - r) * k;
                    g += (250 - g) * k;
                    b += (252 - b) * k;
                }
                p[0] = Clamp(r);
                p[1] = Clamp(g);
                p[2] = Clamp(b);
            } else if (y < 240 && x < 192) {
                const uint8_t *skin = kSkin[x / 32];
                // Falls from 1.15 at row 160 to 0.70 at row 239. The brightest tones exceed 255 at
                // the top and rely on Clamp.
                const double shade = 1.15 - 0.45 * (y - 160) / 79.0;
                for (int c = 0; c < 3; c++)
                    p[c] = Clamp(skin[c] * shade);
            } else if (y < 240) {
                // Offsets within this quarter; the branch conditions guarantee x >= 192 and y >=
                // 160, so the unsigned subtraction cannot wrap.
                const uint32_t lx = x - 192, ly = y - 160;
                if (lx < 96) {
                    const double dx = lx - 48.0, dy = ly - 40.0;
                    // The phase grows with the squared distance from the centre, so the rings get
                    // finer outwards.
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
            } else {
                // Rows 240 to 287 give bands 0 to 3, each 12 rows high. Band 0 sets all three
                // channels and so is grey; the others set one channel each.
                const int band = int((y - 240) / 12);
                const uint8_t v = Clamp(x * 255.0 / (kWidth - 1));
                p[0] = band == 0 || band == 1 ? v : 0;
                p[1] = band == 0 || band == 2 ? v : 0;
                p[2] = band == 0 || band == 3 ? v : 0;
            }
        }
    }
    return image;
}

}  // namespace

// Of the options, only force and verbose matter here; the palette and dither choices are ignored
// because every combination is run.
int RunDemo(const Options &options, const std::string &directory, Console &console)
{
    std::string error;
    if (!MakeDirectories(directory, error)) {
        console.Message(error);
        return kExitFailed;
    }
    const int16_t palettes[3] = {PAL_MEDIANCUT, PAL_POPULARITY, PAL_DEFAULT};
    const int16_t dithers[3] = {DITHER_NONE, DITHER_ORDERED, DITHER_JITTER};
    // Used both by the existence check and by the loop that writes, so the names checked are the
    // names written.
    auto resultName = [&](uint32_t row, uint32_t column) {
        return std::string(PaletteName(palettes[row])) + "-" + DitherName(dithers[column]);
    };
    // Checks all eleven outputs before anything is written, so an existing file found here leaves
    // the directory's files untouched.
    if (!options.force) {
        std::vector<std::string> names = {"original", "overview"};
        for (uint32_t row = 0; row < 3; row++)
            for (uint32_t column = 0; column < 3; column++)
                names.push_back(resultName(row, column));
        for (const std::string &name : names) {
            if (PathExists(directory + "/" + name + ".png")) {
                console.Message(directory + "/" + name + ".png: output exists (use --force to overwrite)");
                return kExitExists;
            }
        }
    }
    const Image picture = DrawPicture();
    int code = kExitOk;
    auto save = [&](const std::string &path, const std::vector<uint8_t> &bytes) {
        std::string why;
        // Passes force on again because a file may appear after the check above; that case is
        // reported as kExists.
        const WriteResult result = WriteWholeFile(path, bytes, options.force, why);
        if (result != WriteResult::kOk) {
            console.Message(path + ": " + why);
            // The worst status wins: kExitExists (3) is kept even if a later file fails with
            // kExitFailed (1).
            code = std::max<int>(code, result == WriteResult::kExists ? kExitExists : kExitFailed);
            return false;
        }
        if (options.verbose)
            console.Message(path + ": written");
        return true;
    };

    // The overview: the original in the top left corner, then one row per
    // palette method and one column per dither method.
    const uint32_t gap = 8, columns = 4, rows = 3;
    // Gaps surround every cell, hence one more gap than cells: 4 * 384 + 5 * 8 = 1576 wide and 3 *
    // 288 + 4 * 8 = 896 high.
    const uint32_t overviewWidth = columns * kWidth + (columns + 1) * gap;
    const uint32_t overviewHeight = rows * kHeight + (rows + 1) * gap;
    // Grey 96 shows through in the gaps, in the two cells below the original and in the cell of
    // any result that fails.
    std::vector<uint8_t> overview(size_t(overviewWidth) * overviewHeight * 3, 96);
    auto place = [&](uint32_t column, uint32_t row, const uint8_t *rgb) {
        for (uint32_t y = 0; y < kHeight; y++) {
            // The size_t operand comes first so that the offset is computed in that type. Column 1
            // of row 0 starts 8 + 392 = 400 pixels in.
            uint8_t *d = &overview[((size_t(gap) + row * (kHeight + gap) + y) * overviewWidth + gap +
                                    column * (kWidth + gap)) * 3];
            std::memcpy(d, rgb + size_t(y) * kWidth * 3, size_t(kWidth) * 3);
        }
    };
    place(0, 0, picture.rgb.data());

    std::vector<uint8_t> bytes;
    if (!EncodeRgbPng(kWidth, kHeight, picture.rgb.data(), bytes, error)) {
        console.Message(directory + "/original.png: " + error);
        return kExitFailed;
    }
    // The return value is dropped on purpose: a failed write is already in code, and the remaining
    // pictures are still produced.
    save(directory + "/original.png", bytes);

    std::vector<FileStats> stats;
    for (uint32_t row = 0; row < 3; row++) {
        for (uint32_t column = 0; column < 3; column++) {
            const std::string name = resultName(row, column);
            const std::string path = directory + "/" + name + ".png";
            const auto start = std::chrono::steady_clock::now();
            FileProgress progress;
            progress.console = &console;
            progress.name = name;
            progress.defaultPalette = palettes[row] == PAL_DEFAULT;
            progress.slot = console.AddStatus(name);
            Reduced reduced;
            bool ok;
            {
                // The scope covers the library call and the measuring, and ends before
                // RemoveStatus takes the slot away. It must not outlive progress.
                ProgressScope scope(progress);
                ok = Reduce(picture, palettes[row], dithers[column], OnLibraryProgress, reduced, error);
                if (ok)
                    MeasureReduced(picture, reduced);
            }
            console.RemoveStatus(progress.slot);
            if (!ok || !EncodePng(reduced.image, bytes, error)) {
                console.Message(path + ": " + error);
                code = std::max<int>(code, kExitFailed);
                // Skips the sheet and the table for this pair only; its cell stays grey.
                continue;
            }
            std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
            // Indices are one per pixel without row padding, so index i maps straight to the three
            // bytes at i * 3.
            for (size_t i = 0; i < reduced.image.indices.size(); i++)
                std::memcpy(&rgb[i * 3], reduced.image.palette[reduced.image.indices[i]], 3);
            place(column + 1, row, rgb.data());
            FileStats s;
            s.name = path;
            // A result that could not be written still gets a table row, with done false.
            s.done = save(path, bytes);
            s.width = kWidth;
            s.height = kHeight;
            s.inputBytes = picture.rgb.size();
            s.outputBytes = bytes.size();
            s.palette = palettes[row];
            s.dither = dithers[column];
            s.colorsUsed = reduced.colorsUsed;
            s.psnr = reduced.psnr;
            // The clock started before Reduce, so this also includes measuring, encoding,
            // expanding and writing the file.
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            stats.push_back(s);
        }
    }
    if (!EncodeRgbPng(overviewWidth, overviewHeight, overview.data(), bytes, error)) {
        console.Message(directory + "/overview.png: " + error);
        return kExitFailed;
    }
    save(directory + "/overview.png", bytes);
    std::printf("%s/overview.png: the original (top left), then rows median-cut, popularity, default\n"
                "and columns dither none, ordered, jitter\n",
                directory.c_str());
    PrintStats(stdout, stats);
    // Output to stdout may be buffered, so a write error can surface only at this flush.
    if (std::fflush(stdout) != 0)
        code = std::max<int>(code, kExitFailed);
    return code;
}

}  // namespace morvelta
