// The morvelta binary run as a user runs it: outputs against the library's
// own answer, standard input and output, overwriting, failed writes, exit
// status and what is said on standard error.
#include "bytes.h"
#include "reading/image.h"
#include "shared/bytes.h"
#include "support.h"

#include <morvelta.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace clitest;

namespace {

struct Method {
    const char *palette;
    const char *dither;
    int paletteCode;
    int ditherCode;
};

const Method kMethods[] = {
    {"median-cut", "none", PAL_MEDIANCUT, DITHER_NONE},
    {"popularity", "ordered", PAL_POPULARITY, DITHER_ORDERED},
    {"default", "jitter", PAL_DEFAULT, DITHER_JITTER},
    {"median-cut", "jitter", PAL_MEDIANCUT, DITHER_JITTER},
};

void ExpectSameReduction(const Indexed &got, const Indexed &want, const std::string &what)
{
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_TRUE(got.palette == want.palette) << what << ": palette differs";
    EXPECT_TRUE(got.indices == want.indices) << what << ": indices differ";
}

// The field at offset at of a file; 0 past its end.
uint32_t Le32(const Bytes &b, size_t at) { return at + 4 <= b.size() ? mt::Get32(&b[at]) : 0; }

class Program : public ::testing::Test {
protected:
    ScratchDir dir;
    Picture picture = TestPicture(61, 47);
    std::string input = dir / "in.png";
    void SetUp() override { WriteFile(input, EncodePngRgb(picture)); }
};

TEST_F(Program, EveryFormatHoldsTheLibrarysPaletteAndIndices)
{
    for (const Method &m : kMethods) {
        Bytes dib;
        const Indexed want = LibraryReduction(picture, m.paletteCode, m.ditherCode, &dib);
        const std::string what = std::string(m.palette) + "/" + m.dither;
        for (const char *ext : {"png", "gif", "bmp"}) {
            const std::string out = dir / ("out." + std::string(ext));
            const RunResult r = RunProgram(std::string("-p ") + m.palette + " -d " + m.dither + " -f in.png -o out." + ext,
                                           dir.path());
            ASSERT_EQ(r.status, 0) << what << " " << ext << ": " << r.err;
            EXPECT_EQ(r.err, "");
            const Bytes file = ReadFile(out);
            Indexed got;
            std::string why;
            if (std::strcmp(ext, "bmp") == 0) {
                // A 14-byte file header, then the library's DIB unchanged.
                ASSERT_EQ(file.size(), 14 + dib.size()) << what;
                EXPECT_EQ(file[0], 'B');
                EXPECT_EQ(file[1], 'M');
                EXPECT_EQ(Le32(file, 2), file.size());
                EXPECT_EQ(Le32(file, 10), 14u + 40 + 1024);
                EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14)) << what;
                continue;
            }
            ASSERT_TRUE(std::strcmp(ext, "png") == 0 ? DecodeIndexedPng(file, got, why) : DecodeGif(file, got, why))
                << what << " " << ext << ": " << why;
            ExpectSameReduction(got, want, what + " " + ext);
        }
    }
}

TEST_F(Program, ReadsEveryInputFormatToTheSamePixels)
{
    // The same pixels as PPM and as PNG: the same reduction.
    const Indexed want = LibraryReduction(picture, PAL_MEDIANCUT, DITHER_ORDERED);
    WriteFile(dir / "in.ppm", EncodePpm(picture));
    // A PNG named .bmp: the content decides.
    WriteFile(dir / "png-named.bmp", EncodePngRgb(picture));
    for (const char *name : {"in.ppm", "png-named.bmp"}) {
        const RunResult r = RunProgram(std::string("-d ordered -f ") + name + " -o out.png", dir.path());
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "out.png"), got, why)) << why;
        ExpectSameReduction(got, want, name);
    }
}

// Pictures of several megabytes, whose file and picture buffers are
// faulted in on helper threads before they are filled, one file at a time
// and two at once, and whose files of more than 8 MiB are read in shares
// on several threads (or on one with -j 1, and from standard input left
// partway through the file): BMP outputs hold the library's own DIB.
TEST_F(Program, LargePicturesReadToTheSamePixels)
{
    // A PPM file's rows move to the DIB's place in its own buffer: up past a
    // short header, down past a long one (a comment), padded row by row.
    const Picture large = TestPicture(2000, 1500, 5), padded = TestPicture(1499, 1100, 6);
    Bytes dib, paddedDib;
    LibraryReduction(large, PAL_MEDIANCUT, DITHER_NONE, &dib);
    LibraryReduction(padded, PAL_MEDIANCUT, DITHER_NONE, &paddedDib);
    WriteFile(dir / "ppm.ppm", EncodePpm(large));
    WriteFile(dir / "png.png", EncodePngRgb(large));
    Bytes commented = EncodePpm(large);
    const std::string comment = "# " + std::string(70, 'c') + "\n";
    commented.insert(commented.begin() + 3, comment.begin(), comment.end());
    WriteFile(dir / "comment.ppm", commented);
    WriteFile(dir / "padded.ppm", EncodePpm(padded));
    const std::string line = "a line\n";
    Bytes mixed(line.begin(), line.end());
    mixed.insert(mixed.end(), commented.begin(), commented.end());
    WriteFile(dir / "mixed", mixed);
    for (const char *args : {"-f ppm.ppm -o ppm.bmp", "-f png.png -o png.bmp", "-f comment.ppm -o comment.bmp",
                             "-f padded.ppm -o padded.bmp", "-j 2 -f --format bmp -s -j2 ppm.ppm png.png",
                             "-j 1 -f ppm.ppm -o ppm-j1.bmp"}) {
        const RunResult r = RunProgram(args, dir.path());
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    }
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && { read -r line; '" MORVELTA_BIN "' -f - -o stdin.bmp; } < mixed"), 0);
    for (const char *out : {"ppm.bmp", "png.bmp", "comment.bmp", "padded.bmp", "ppm-j2.bmp", "png-j2.bmp",
                            "ppm-j1.bmp", "stdin.bmp"}) {
        const Bytes &want = std::strcmp(out, "padded.bmp") == 0 ? paddedDib : dib;
        const Bytes file = ReadFile(dir / out);
        ASSERT_EQ(file.size(), 14 + want.size()) << out;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + 14)) << out;
    }
}

TEST_F(Program, StandardInputAndOutput)
{
    const Indexed want = LibraryReduction(picture, PAL_POPULARITY, DITHER_NONE);
    // '-' in, '-' out: PNG unless --format says otherwise.
    for (const char *args : {"-p popularity - -o -", "-p popularity -", "-p popularity --format gif - -o -"}) {
        const RunResult r = RunProgram(args, dir.path(), input);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
        const Bytes out(r.out.begin(), r.out.end());
        Indexed got;
        std::string why;
        ASSERT_TRUE(std::strstr(args, "gif") ? DecodeGif(out, got, why) : DecodeIndexedPng(out, got, why))
            << args << ": " << why;
        ExpectSameReduction(got, want, args);
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.png"});

    // Standard input that an earlier reader left partway through a file:
    // the rest of the file is the input.
    const Bytes png = ReadFile(input);
    const std::string line = "text\n";
    Bytes mixed(line.size() + png.size());
    std::copy(line.begin(), line.end(), mixed.begin());
    std::copy(png.begin(), png.end(), mixed.begin() + long(line.size()));
    WriteFile(dir / "mixed", mixed);
    ASSERT_EQ(Shell("cd '" + dir.path() + "' && { read -r line; '" MORVELTA_BIN "' -p popularity - -o out.png; } < mixed"), 0);
    Indexed got;
    std::string why;
    ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "out.png"), got, why)) << why;
    ExpectSameReduction(got, want, "after a line read by the shell");
}

TEST_F(Program, NeverOverwritesWithoutForce)
{
    const Bytes old = {'o', 'l', 'd'};
    WriteFile(dir / "out.png", old);
    RunResult r = RunProgram("in.png -o out.png", dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "morvelta: out.png: output exists (use --force to overwrite)\n");
    EXPECT_EQ(ReadFile(dir / "out.png"), old);

    // The input itself as the output is an existing file like any other.
    const Bytes original = ReadFile(input);
    r = RunProgram("in.png -o in.png", dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(input), original);

    r = RunProgram("--force in.png -o out.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Indexed got;
    std::string why;
    EXPECT_TRUE(DecodeIndexedPng(ReadFile(dir / "out.png"), got, why)) << why;
}

TEST_F(Program, SeveralInputsAreAllDoneAndTheWorstStatusWins)
{
    WriteFile(dir / "b.ppm", EncodePpm(TestPicture(20, 30, 2)));
    WriteFile(dir / "bad.bmp", ReadTestData("bmpsuite/b/badrle.bmp"));
    for (const char *jobs : {"", "-j 3 "}) {
        SCOPED_TRACE(jobs);
        RunResult r = RunProgram(std::string(jobs) + "in.png bad.bmp b.ppm", dir.path());
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("morvelta: bad.bmp: ", 0), 0u) << lines[0];
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "in-256.png"), got, why)) << why;
        ExpectSameReduction(got, LibraryReduction(picture, PAL_MEDIANCUT, DITHER_NONE), "in-256.png");
        ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / "b-256.png"), got, why)) << why;
        ExpectSameReduction(got, LibraryReduction(TestPicture(20, 30, 2), PAL_MEDIANCUT, DITHER_NONE), "b-256.png");

        // Now the outputs exist: the failed file's 1 is more serious than
        // the existing outputs' 3, and nothing is replaced.
        const Bytes before = ReadFile(dir / "b-256.png");
        r = RunProgram(std::string(jobs) + "in.png bad.bmp b.ppm", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Lines(r.err).size(), 3u) << r.err;
        EXPECT_EQ(ReadFile(dir / "b-256.png"), before);
        unlink((dir / "in-256.png").c_str());
        unlink((dir / "b-256.png").c_str());
    }
    // A suffix and a format of one's choice.
    RunResult r = RunProgram("-s .small --format gif in.png b.ppm", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(dir / "in.small.gif"));
    EXPECT_TRUE(Exists(dir / "b.small.gif"));
}

TEST_F(Program, UsageErrorsExitWithTwo)
{
    const char *cases[] = {
        "",                          // no input
        "-p octree in.png",          // unknown method
        "-d floyd in.png",
        "--no-such-option in.png",
        "in.png -j",                 // missing value
        "-j many in.png",
        "in.png in.png -o out.png",  // -o with several inputs
        "in.png -o out.tiff",        // no format from the name
        "--format jpeg in.png",
        "- - -o out.png",            // standard input twice
        "in.png in.bmp",             // both would be in-256.png
        "-b purple in.png",
        "-qx in.png",                // unknown letter in a cluster
        "--out-dir . in.png -",      // standard input's result is not written into a folder
    };
    for (const char *args : cases) {
        const RunResult r = RunProgram(args, dir.path());
        EXPECT_EQ(r.status, 2) << "'" << args << "'";
        EXPECT_EQ(r.err.rfind("morvelta: ", 0), 0u) << "'" << args << "': " << r.err;
    }
    EXPECT_EQ(RunProgram("-qx in.png", dir.path()).err,
              "morvelta: unknown option '-x'\nTry 'morvelta --help' for more information.\n");
    EXPECT_EQ(RunProgram("-b purple in.png", dir.path()).err,
              "morvelta: bad background colour 'purple' (#rrggbb, R,G,B, white or black)\n"
              "Try 'morvelta --help' for more information.\n");
    EXPECT_EQ(RunProgram("--out-dir . -", dir.path()).err,
              "morvelta: standard input ('-') is written to standard output, not into --out-dir\n"
              "Try 'morvelta --help' for more information.\n");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.png"});
    RunResult r = RunProgram("--help", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status: 0 every file done; 1 some file failed"), std::string::npos);
    r = RunProgram("--version", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "morvelta " MORVELTA_VERSION " (library " MORVELTA_VERSION ")\n");
}

TEST_F(Program, AFailedWriteLeavesNothingBehind)
{
    // A directory that is really a file.
    WriteFile(dir / "file", Bytes{'x'});
    RunResult r = RunProgram("in.png -o file/out.png", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("morvelta: file/out.png: cannot create the output: ", 0), 0u) << r.err;
    // A full disk: standard output on /dev/full.
    r.status = Shell("cd '" + dir.path() + "' && '" MORVELTA_BIN "' in.png -o - >/dev/full 2>err.txt");
    EXPECT_EQ(r.status, 1);
    const Bytes err = ReadFile(dir / "err.txt");
    EXPECT_NE(std::string(err.begin(), err.end()).find("No space left on device"), std::string::npos);
    unlink((dir / "err.txt").c_str());
    // A file size limit stops the write half-way: no output and no
    // temporary file stay.
    WriteFile(dir / "big.ppm", EncodePpm(TestPicture(300, 300, 3)));
    mkdir((dir / "out").c_str(), 0755);
    r.status = Shell("cd '" + dir.path() + "' && ulimit -f 8 && '" MORVELTA_BIN
                     "' big.ppm -o out/big.bmp 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ListDir(dir / "out").empty());
}

TEST_F(Program, RefusedInputsAreNamedOnOneLine)
{
    for (const std::string &name : ListTestData("bmpsuite/b")) {
        const RunResult r = RunProgram("-o out.png '" + TestData("bmpsuite/b/" + name) + "'", dir.path());
        EXPECT_EQ(r.status, 1) << name;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << name << ": " << r.err;
        EXPECT_EQ(lines[0].rfind("morvelta: " + TestData("bmpsuite/b/" + name) + ": ", 0), 0u) << lines[0];
    }
    EXPECT_FALSE(Exists(dir / "out.png"));
    const RunResult r = RunProgram("--max-pixels 1000 in.png -o out.png", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvelta: in.png: image too large: 61 x 47 pixels (limit 1000 pixels, see --max-pixels)\n");
    WriteFile(dir / "cut.ppm", Bytes{'P', '6', ' ', '4', ' ', '4', ' ', '2', '5', '5', '\n', 1, 2, 3});
    EXPECT_EQ(RunProgram("cut.ppm", dir.path()).err, "morvelta: cut.ppm: truncated pixel data: 3 of 48 bytes\n");
}

TEST_F(Program, QuietUnlessAskedAndVerboseTextsAreDistinct)
{
    // Standard error is no terminal here: no status lines at all.
    RunResult r = RunProgram("in.png -o a.png", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    Bytes alpha(size_t(picture.width) * picture.height, 128);
    WriteFile(dir / "alpha.png", EncodePngRgb(picture, &alpha));
    r = RunProgram("-vv alpha.png -o b.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "morvelta: alpha.png: alpha flattened onto the background colour"),
              lines.end()) << r.err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "morvelta: alpha.png: Building new palette..."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "morvelta: alpha.png: splitting box 255"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "morvelta: alpha.png: Building new Image, 100%"), 1);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_NE(lines[i], lines[i - 1]);
}

TEST_F(Program, ATerminalGetsStatusLinesThatAreRateLimitedAndCleared)
{
    if (Shell("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    WriteFile(dir / "big.ppm", EncodePpm(TestPicture(600, 400, 4)));
    auto onTerminal = [&](const std::string &args) {
        const std::string capture = dir / "screen.txt";
        EXPECT_EQ(Shell("script -qec \"cd '" + dir.path() + "' && '" MORVELTA_BIN "' " + args +
                        "\" /dev/null </dev/null >'" + capture + "'"), 0);
        const Bytes screen = ReadFile(capture);
        unlink(capture.c_str());
        return std::string(screen.begin(), screen.end());
    };
    const auto started = std::chrono::steady_clock::now();
    const std::string screen = onTerminal("-f big.ppm -o a.png");
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started).count() / 100;
    EXPECT_NE(screen.find("big.ppm ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("% mapping pixels"), std::string::npos);
    // Over a thousand progress texts, but only a few redraws.
    size_t redraws = 0;
    for (size_t at = 0; (at = screen.find("\x1b[J", at)) != std::string::npos; at++)
        redraws++;
    // At most one a tenth of a second, and one more for each new stage
    // (reading, counting, the palette, mapping, writing) and for the end:
    // 60 when the run takes no longer than a healthy one, more on a slow
    // machine only as the run is longer.
    EXPECT_GT(redraws, 0u);
    EXPECT_LT(redraws, size_t(std::max<long long>(60, tenths + 20)));
    // The last thing on the screen clears the status line away.
    EXPECT_EQ(screen.substr(screen.size() - 3), "\x1b[J");
    EXPECT_EQ(onTerminal("-q -f big.ppm -o a.png"), "");
}

TEST_F(Program, AlphaIsFlattenedOntoTheBackgroundBeforeTheReduction)
{
    Bytes alpha(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < alpha.size(); i++)
        alpha[i] = uint8_t(i * 13);
    WriteFile(dir / "alpha.png", EncodePngRgb(picture, &alpha));
    const uint8_t background[3] = {0x20, 0x80, 0xF0};
    Picture flat = picture;
    for (size_t i = 0; i < alpha.size(); i++)
        for (int c = 0; c < 3; c++)
            flat.rgb[i * 3 + c] = uint8_t((picture.rgb[i * 3 + c] * alpha[i] + background[c] * (255 - alpha[i]) + 127) / 255);
    for (const char *option : {"-b '#2080f0'", "--background 32,128,240"}) {
        const RunResult r = RunProgram(std::string(option) + " -f -d ordered alpha.png -o out.gif", dir.path());
        ASSERT_EQ(r.status, 0) << option << ": " << r.err;
        Indexed got;
        std::string why;
        ASSERT_TRUE(DecodeGif(ReadFile(dir / "out.gif"), got, why)) << why;
        ExpectSameReduction(got, LibraryReduction(flat, PAL_MEDIANCUT, DITHER_ORDERED), option);
    }
}

TEST_F(Program, StatsReportOneFileOrATable)
{
    RunResult r = RunProgram("--stats -p default in.png -o a.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const Indexed want = LibraryReduction(picture, PAL_DEFAULT, DITHER_NONE);
    Bytes used(256, 0);
    for (uint8_t i : want.indices)
        used[i] = 1;
    const int colours = int(std::count(used.begin(), used.end(), 1));
    EXPECT_NE(r.out.find("in.png: 61 x 47, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("palette default, dither none, " + std::to_string(colours) + " colours used, PSNR "),
              std::string::npos) << r.out;

    WriteFile(dir / "b.ppm", EncodePpm(picture));
    // A 24-bit BMP with a colour table of 16 entries before its rows (which
    // a 24-bit picture does not use): the same pixels as the others.
    const uint32_t stride = (picture.width * 3 + 3) / 4 * 4, table = 16 * 4;
    const uint32_t offset = 14 + 40 + table, fileSize = offset + stride * picture.height;
    Bytes bmp(fileSize, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    mt::Put32(&bmp[2], fileSize);
    mt::Put32(&bmp[10], offset);
    mt::Put32(&bmp[14], 40);
    mt::Put32(&bmp[18], picture.width);
    mt::Put32(&bmp[22], picture.height);
    mt::Put16(&bmp[26], 1);
    mt::Put16(&bmp[28], 24);
    mt::Put32(&bmp[34], stride * picture.height);
    mt::Put32(&bmp[46], 16);
    for (uint32_t i = 0; i < table; i++)
        bmp[54 + i] = uint8_t(0x11 * (i % 16));
    for (uint32_t y = 0; y < picture.height; y++)
        for (uint32_t x = 0; x < picture.width; x++)
            for (int c = 0; c < 3; c++)
                bmp[offset + (picture.height - 1 - y) * stride + x * 3 + c] =
                    picture.rgb[(size_t(y) * picture.width + x) * 3 + 2 - c];
    WriteFile(dir / "c.bmp", bmp);
    r = RunProgram("--stats in.png b.ppm c.bmp", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind("file", 0), 0u);
    EXPECT_NE(lines[0].find("PSNR dB"), std::string::npos);
    // The same pixels: the same size, output, methods, colours and PSNR.
    auto fields = [](const std::string &line) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        return f;
    };
    const std::vector<std::string> a = fields(lines[1]), b = fields(lines[2]), c = fields(lines[3]);
    ASSERT_EQ(a.size(), 9u) << lines[1];
    ASSERT_EQ(b.size(), 9u) << lines[2];
    ASSERT_EQ(c.size(), 9u) << lines[3];
    for (size_t i : {1, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(a[i], b[i]) << i;
        EXPECT_EQ(a[i], c[i]) << i;
    }
    EXPECT_EQ(a[1], "61x47");
}

TEST_F(Program, DemoWritesEveryMethodAndAnOverview)
{
    const RunResult r = RunProgram("demo shown", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files = ListDir(dir / "shown");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "default-jitter.png", "default-none.png", "default-ordered.png", "median-cut-jitter.png",
                         "median-cut-none.png", "median-cut-ordered.png", "original.png", "overview.png",
                         "popularity-jitter.png", "popularity-none.png", "popularity-ordered.png",
                         "refine-diffuse-16.png", "refine-diffuse.png", "refine-none.png"}));
    EXPECT_NE(r.out.find("PSNR dB"), std::string::npos);
    // Each result is the library's reduction of the original.
    const RunResult again = RunProgram("-p popularity -d ordered shown/original.png -o check.png", dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir / "check.png"), ReadFile(dir / "shown/popularity-ordered.png"));
    const RunResult refined = RunProgram("-p refine -d diffuse --colors 16 shown/original.png -o check.png -f", dir.path());
    ASSERT_EQ(refined.status, 0) << refined.err;
    EXPECT_EQ(ReadFile(dir / "check.png"), ReadFile(dir / "shown/refine-diffuse-16.png"));
    // Run twice: the outputs exist.
    EXPECT_EQ(RunProgram("demo shown", dir.path()).status, 3);
    EXPECT_EQ(RunProgram("--force demo shown", dir.path()).status, 0);
}

// The overview, taken apart: where each picture of the demo sits in it,
// and text (pixels off the ground's colour) in the places of the labels.
class Overview {
public:
    uint32_t width = 0, height = 0;
    Bytes rgb;

    // The top left corner of the only place where the picture appears
    // whole, or (-1, -1).
    std::pair<int, int> Find(const Picture &p) const
    {
        std::pair<int, int> at(-1, -1);
        int found = 0;
        for (uint32_t y = 0; y + p.height <= height; y++)
            for (uint32_t x = 0; x + p.width <= width; x++)
                if (Holds(p, x, y) && found++ == 0)
                    at = {int(x), int(y)};
        return found == 1 ? at : std::make_pair(-1, -1);
    }
    // The pixels of the rectangle that are not of its commonest colour,
    // its ground: those of the text on it.
    size_t Marked(int x, int y, int w, int h) const
    {
        std::map<uint32_t, size_t> counts;
        size_t all = 0;
        for (int j = std::max(y, 0); j < std::min(y + h, int(height)); j++)
            for (int i = std::max(x, 0); i < std::min(x + w, int(width)); i++, all++) {
                const uint8_t *px = &rgb[(size_t(j) * width + size_t(i)) * 3];
                counts[uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]]++;
            }
        size_t ground = 0;
        for (const auto &c : counts)
            ground = std::max(ground, c.second);
        return all - ground;
    }
    Bytes Area(int x, int y, int w, int h) const
    {
        Bytes area;
        for (int j = y; j < y + h; j++)
            area.insert(area.end(), rgb.begin() + long((size_t(j) * width + size_t(x)) * 3),
                        rgb.begin() + long((size_t(j) * width + size_t(x + w)) * 3));
        return area;
    }

private:
    bool Holds(const Picture &p, uint32_t x, uint32_t y) const
    {
        for (uint32_t j = 0; j < p.height; j++)
            if (std::memcmp(&rgb[(size_t(y + j) * width + x) * 3], &p.rgb[size_t(j) * p.width * 3],
                            size_t(p.width) * 3) != 0)
                return false;
        return true;
    }
};

TEST_F(Program, DemoOverviewPlacesAndLabelsEveryPicture)
{
    const RunResult r = RunProgram("demo shown", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    morvelta::Image image;
    std::string error;
    const Bytes file = ReadFile(dir / "shown/overview.png");
    ASSERT_TRUE(morvelta::ReadImage("overview", file.data(), file.size(), image, error)) << error;
    Overview overview;
    overview.width = image.width;
    overview.height = image.height;
    overview.rgb = image.rgb;
    // The pictures, in true colour.
    std::map<std::string, Picture> pictures;
    const std::vector<std::string> palettes = {"median-cut", "popularity", "default"};
    const std::vector<std::string> dithers = {"none", "ordered", "jitter"};
    morvelta::Image original;
    const Bytes originalPng = ReadFile(dir / "shown/original.png");
    ASSERT_TRUE(morvelta::ReadImage("original", originalPng.data(), originalPng.size(), original, error)) << error;
    pictures["original"] = {original.width, original.height, original.rgb};
    for (const std::string &p : palettes)
        for (const std::string &d : dithers) {
            Indexed indexed;
            ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / ("shown/" + p + "-" + d + ".png")), indexed, error)) << error;
            Picture result{indexed.width, indexed.height, {}};
            for (uint8_t index : indexed.indices)
                result.rgb.insert(result.rgb.end(), &indexed.palette[index * 3u], &indexed.palette[index * 3u + 3]);
            pictures[p + "-" + d] = result;
        }
    // The refining engine's row, in the same columns.
    const std::vector<std::string> refined = {"refine-none", "refine-diffuse", "refine-diffuse-16"};
    for (const std::string &name : refined) {
        Indexed indexed;
        ASSERT_TRUE(DecodeIndexedPng(ReadFile(dir / ("shown/" + name + ".png")), indexed, error)) << error;
        Picture result{indexed.width, indexed.height, {}};
        for (uint8_t index : indexed.indices)
            result.rgb.insert(result.rgb.end(), &indexed.palette[index * 3u], &indexed.palette[index * 3u + 3]);
        pictures[name] = result;
    }
    // Every picture whole, once: the original at the top left, the results
    // in rows of one palette method and columns of one dither method.
    std::map<std::string, std::pair<int, int>> at;
    for (const auto &named : pictures) {
        at[named.first] = overview.Find(named.second);
        ASSERT_GE(at[named.first].first, 0) << named.first << " is not in the overview, whole and once";
    }
    const int w = int(pictures["original"].width), h = int(pictures["original"].height);
    std::vector<int> rowY, columnX;
    for (size_t i = 0; i < 3; i++) {
        rowY.push_back(at[palettes[i] + "-none"].second);
        columnX.push_back(at["median-cut-" + dithers[i]].first);
        for (size_t k = 0; k < 3; k++) {
            EXPECT_EQ(at[palettes[i] + "-" + dithers[k]].second, rowY[i]) << palettes[i] << " row";
            EXPECT_EQ(at[palettes[k] + "-" + dithers[i]].first, columnX[i]) << dithers[i] << " column";
        }
        if (i > 0) {
            EXPECT_GT(rowY[i], rowY[i - 1] + h);
            EXPECT_GT(columnX[i], columnX[i - 1] + w);
        }
    }
    const int refineY = at["refine-none"].second;
    EXPECT_GT(refineY, rowY[2] + h);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(at[refined[i]].second, refineY) << refined[i];
        EXPECT_EQ(at[refined[i]].first, columnX[i]) << refined[i];
    }
    EXPECT_EQ(at["original"].second, rowY[0]);
    EXPECT_LT(at["original"].first + w, columnX[0]);

    // Text under each picture, the captions of the results all different
    // (each gives its own PSNR and size); above each column; left of each
    // row; and in the two legend cells under the original.
    const int caption = rowY[1] - rowY[0] - h;
    std::set<Bytes> captions;
    for (const auto &place : at) {
        EXPECT_GT(overview.Marked(place.second.first, place.second.second + h, w, caption), 50u)
            << "no caption under " << place.first;
        if (place.first != "original")
            captions.insert(overview.Area(place.second.first, place.second.second + h, w, caption));
    }
    EXPECT_EQ(captions.size(), 12u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_GT(overview.Marked(columnX[i], 0, w, rowY[0]), 50u) << "no heading above " << dithers[i];
        const int left = at["original"].first + w;
        EXPECT_GT(overview.Marked(left, rowY[i], columnX[0] - left, h), 50u) << "no label left of " << palettes[i];
    }
    for (size_t i = 1; i < 3; i++)
        EXPECT_GT(overview.Marked(at["original"].first, rowY[i], w, h), 500u) << "no legend in row " << i;
    // The refining engine's row: its own headings above its columns, its
    // label, and a legend beside it.
    for (size_t i = 0; i < 3; i++)
        EXPECT_GT(overview.Marked(columnX[i], rowY[2] + h + caption, w, refineY - rowY[2] - h - caption), 50u)
            << "no heading above " << refined[i];
    const int left = at["original"].first + w;
    EXPECT_GT(overview.Marked(left, refineY, columnX[0] - left, h), 50u) << "no label left of refine";
    EXPECT_GT(overview.Marked(at["original"].first, refineY, w, h), 500u) << "no legend beside refine";
}

}  // namespace
