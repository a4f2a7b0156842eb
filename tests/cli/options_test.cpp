// The options of batches and sizes, run as a user runs them: --trim and
// --optimize against the library's own reduction, --skip-if-larger, --out-dir, --files-from,
// earlier outputs among the inputs, and what -v says.
#include "support.h"

#include <morvelta.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <sys/stat.h>

using namespace clitest;

namespace {

// A picture of exactly the colours given, in vertical bands; colours far
// apart, so that each stays in a histogram cell of its own.
Picture Bands(const std::vector<uint32_t> &colours, uint32_t width = 40, uint32_t height = 9)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t c = colours[(x + y) * colours.size() / (width + height - 1)];
            uint8_t *px = &p.rgb[(size_t(y) * width + x) * 3];
            px[0] = uint8_t(c >> 16);
            px[1] = uint8_t(c >> 8);
            px[2] = uint8_t(c);
        }
    return p;
}

std::vector<uint32_t> Spread(size_t count)
{
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < count; i++)
        colours.push_back(uint32_t((i * 37 % 8) * 32 + 16) << 16 | uint32_t((i * 5 % 8) * 32 + 16) << 8 |
                          uint32_t((i / 8 % 8) * 32 + 16));
    return colours;
}

// The lines without the note that a picture of few colours comes out with
// some of them changed: the reduction's own business, said of many of the
// small pictures here.
std::vector<std::string> WithoutFewColourNotes(const std::vector<std::string> &lines)
{
    std::vector<std::string> kept;
    for (const std::string &line : lines)
        if (line.find(", yet the reduction changes some of them") == std::string::npos)
            kept.push_back(line);
    return kept;
}

// The colour of every pixel of an indexed picture.
Bytes Colours(const Indexed &image)
{
    Bytes rgb;
    for (uint8_t index : image.indices)
        for (int c = 0; c < 3; c++)
            rgb.push_back(size_t(index) * 3 + size_t(c) < image.palette.size() ? image.palette[index * 3 + c] : 0);
    return rgb;
}

size_t DistinctColours(const Indexed &image)
{
    std::set<uint32_t> seen;
    for (uint8_t index : image.indices)
        seen.insert(uint32_t(image.palette[index * 3]) << 16 | uint32_t(image.palette[index * 3 + 1]) << 8 |
                    image.palette[index * 3 + 2]);
    return seen.size();
}

TEST(Trim, KeepsEveryPixelsColourInTheSmallestPaletteAndDepth)
{
    ScratchDir dir;
    // The expected palette sizes come from the library's own reduction:
    // its distinct colours among the entries in use.
    for (size_t count : {1, 2, 3, 4, 5, 16, 17, 64}) {
        for (int dither : {DITHER_NONE, DITHER_ORDERED}) {
            SCOPED_TRACE(std::to_string(count) + " colours, dither " + std::to_string(dither));
            const Picture picture = Bands(Spread(count));
            WriteFile(dir / "in.ppm", EncodePpm(picture));
            const Indexed want = LibraryReduction(picture, PAL_MEDIANCUT, dither);
            const size_t used = DistinctColours(want);
            const std::string d = dither == DITHER_NONE ? "none" : "ordered";
            for (const char *ext : {"png", "gif"}) {
                const RunResult r = RunProgram("-q --trim -f -d " + d + " in.ppm -o out." + ext, dir.path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                Indexed got;
                std::string why;
                const Bytes file = ReadFile(dir / ("out." + std::string(ext)));
                ASSERT_TRUE(ext[0] == 'p' ? DecodeIndexedPng(file, got, why) : DecodeGif(file, got, why)) << why;
                EXPECT_TRUE(Colours(got) == Colours(want)) << ext << ": a pixel changed colour";
                if (ext[0] == 'p') {
                    EXPECT_EQ(got.palette.size(), used * 3) << "PNG palette";
                    EXPECT_EQ(got.depth, used <= 2 ? 1 : used <= 4 ? 2 : used <= 16 ? 4 : 8);
                } else {
                    size_t table = 2;
                    while (table < used)
                        table *= 2;
                    EXPECT_EQ(got.palette.size(), table * 3) << "GIF colour table";
                }
            }
        }
    }
}

TEST(Trim, LeavesBmpTheLibrarysDibWithANote)
{
    ScratchDir dir;
    WriteFile(dir / "in.ppm", EncodePpm(Bands(Spread(3))));
    RunResult r = RunProgram("in.ppm -o plain.bmp", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunProgram("--trim in.ppm -o trimmed.bmp", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("morvelta: --trim is ignored for BMP outputs, which keep the library's DIB\n"), 0u) << r.err;
    EXPECT_EQ(ReadFile(dir / "trimmed.bmp"), ReadFile(dir / "plain.bmp"));
    r = RunProgram("-q --trim in.ppm -o quiet.bmp", dir.path());
    EXPECT_EQ(r.err, "");
}

// --optimize against the library's reduction of the same picture: every
// index as it returned them, its entries up to the highest index in use (a
// PNG in the fewest bits that hold them, a GIF in the smallest table), no
// more bytes than without it, and the same bytes whatever the number of
// threads; without it the PNG keeps all 256 entries. The pictures: a few
// colours (popularity puts them low in the table, median cut at its end),
// and photographs of one piece (level 9 without --optimize) and of three
// (level 6), plain and dithered.
TEST(Optimize, KeepsTheLibrarysIndicesAndItsEntriesUpToTheHighestInUse)
{
    ScratchDir dir;
    struct Case {
        Picture picture;
        int palette, dither;
        const char *name;
    };
    const Case cases[] = {
        {Bands(Spread(5)), PAL_POPULARITY, DITHER_NONE, "5 colours, popularity"},
        {Bands(Spread(5)), PAL_MEDIANCUT, DITHER_NONE, "5 colours, median cut"},
        {TestPicture(300, 200, 4), PAL_DEFAULT, DITHER_NONE, "300 x 200, default palette"},
        {TestPicture(1200, 500, 5), PAL_MEDIANCUT, DITHER_ORDERED, "1200 x 500, median cut, ordered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Indexed want = LibraryReduction(c.picture, c.palette, c.dither);
        const size_t entries = size_t(*std::max_element(want.indices.begin(), want.indices.end())) + 1;
        const Bytes wantPalette(want.palette.begin(), want.palette.begin() + ptrdiff_t(entries * 3));
        const std::string d = std::string(c.dither == DITHER_NONE ? "none" : "ordered") + " -p " +
                              (c.palette == PAL_POPULARITY ? "popularity" : c.palette == PAL_DEFAULT ? "default" : "median-cut");
        WriteFile(dir / "in.ppm", EncodePpm(c.picture));
        RunResult r = RunProgram("-q -f -d " + d + " in.ppm -o plain.png", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunProgram("-q -f --optimize -d " + d + " in.ppm -o opt.png", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunProgram("-q -f --optimize -d " + d + " in.ppm -o opt.gif", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes plain = ReadFile(dir / "plain.png"), optimized = ReadFile(dir / "opt.png");
        std::string why;
        Indexed got;
        ASSERT_TRUE(DecodeIndexedPng(plain, got, why)) << why;
        EXPECT_TRUE(got.indices == want.indices);
        EXPECT_TRUE(got.palette == want.palette) << "all 256 entries without --optimize";
        ASSERT_TRUE(DecodeIndexedPng(optimized, got, why)) << why;
        EXPECT_TRUE(got.indices == want.indices);
        EXPECT_TRUE(got.palette == wantPalette) << got.palette.size() / 3 << " entries, " << entries << " wanted";
        EXPECT_EQ(got.depth, entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8);
        EXPECT_LE(optimized.size(), plain.size());
        ASSERT_TRUE(DecodeGif(ReadFile(dir / "opt.gif"), got, why)) << why;
        EXPECT_TRUE(got.indices == want.indices);
        size_t table = 2;
        while (table < entries)
            table *= 2;
        ASSERT_EQ(got.palette.size(), table * 3);
        EXPECT_TRUE(Bytes(got.palette.begin(), got.palette.begin() + ptrdiff_t(entries * 3)) == wantPalette);

        // Eight files at once, each written on fewer threads than one alone.
        std::string inputs;
        for (int i = 0; i < 8; i++) {
            WriteFile(dir / ("copy" + std::to_string(i) + ".ppm"), EncodePpm(c.picture));
            inputs += " copy" + std::to_string(i) + ".ppm";
        }
        for (const char *option : {"", "--optimize "}) {
            r = RunProgram(std::string("-q -f -j 8 -s -out ") + option + "-d " + d + inputs, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            for (int i = 0; i < 8; i++)
                EXPECT_TRUE(ReadFile(dir / ("copy" + std::to_string(i) + "-out.png")) == (*option ? optimized : plain))
                    << option << "copy " << i << " differs from the file written alone";
        }
    }
}

TEST(SkipIfLarger, WritesOnlyWhatIsNotLargerThanTheInput)
{
    ScratchDir dir;
    // A tiny PPM grows into any PNG; a noisy PNG shrinks into 256 colours.
    WriteFile(dir / "tiny.ppm", EncodePpm(Bands(Spread(2), 2, 2)));
    WriteFile(dir / "noisy.png", EncodePngRgb(TestPicture(120, 90, 3)));
    const size_t tinyBytes = ReadFile(dir / "tiny.ppm").size();
    RunResult r = RunProgram("--skip-if-larger tiny.ppm noisy.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("morvelta: tiny.ppm: not written: the output would take "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" bytes, more than the input's " + std::to_string(tinyBytes) + " (--skip-if-larger)\n"),
              std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "tiny-256.png"));
    ASSERT_TRUE(Exists(dir / "noisy-256.png"));
    EXPECT_LT(ReadFile(dir / "noisy-256.png").size(), ReadFile(dir / "noisy.png").size());
    // Quiet: no note, the same outcome.
    r = RunProgram("-q -f --skip-if-larger tiny.ppm", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exists(dir / "tiny-256.png"));
    // -v and --stats say what was made and that it was not written.
    r = RunProgram("-v --stats --skip-if-larger tiny.ppm", dir.path());
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> said = WithoutFewColourNotes(Lines(r.err));
    ASSERT_EQ(said.size(), 3u) << r.err;
    EXPECT_NE(said[1].find(" s, encoded "), std::string::npos) << said[1];
    EXPECT_EQ(said[2].find("morvelta: tiny.ppm: not written"), 0u) << said[2];
    EXPECT_NE(r.out.find(" bytes not written, palette median-cut"), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(dir / "tiny-256.png"));
    // A file that is not written is never replaced either.
    WriteFile(dir / "tiny-256.png", Bytes{'o', 'l', 'd'});
    r = RunProgram("-q -f --skip-if-larger tiny.ppm", dir.path());
    EXPECT_EQ(ReadFile(dir / "tiny-256.png"), (Bytes{'o', 'l', 'd'}));
}

// One command line over a fixed set of files: its exit status, the start
// of its standard error, and which files exist afterwards.
struct BatchCase {
    const char *args;
    int status;
    const char *err;    // standard error begins with this ("" for none at all)
    std::vector<const char *> made;      // files that must exist after
    std::vector<const char *> notMade;   // and files that must not
};

class Batch : public ::testing::Test {
protected:
    ScratchDir dir;
    Picture picture = TestPicture(31, 23, 7);
    void SetUp() override
    {
        ASSERT_EQ(mkdir((dir / "od").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        const Bytes png = EncodePngRgb(picture);
        for (const char *name : {"a.png", "b.png", "sub/a.png", "sub/c.png", "x-256.png"})
            WriteFile(dir / name, png);
        const std::string list = "a.png\n\nsub/c.png\r\nx-256.png";
        WriteFile(dir / "list", Bytes(list.begin(), list.end()));
        WriteFile(dir / "empty", Bytes{});
        // A list longer than one read, whose first bytes are no image.
        std::string longList(70000, '\n');
        longList += "b.png\n";
        WriteFile(dir / "long", Bytes(longList.begin(), longList.end()));
        // A line longer than any path can be: the list is refused whole.
        std::string huge = "a.png\n" + std::string(1 << 20, 'n') + "\nb.png\n";
        WriteFile(dir / "huge", Bytes(huge.begin(), huge.end()));
        // One byte past the limit, at the end of the list: refused too.
        const std::string over = "a.png\n" + std::string(4096, 'n');
        WriteFile(dir / "over", Bytes(over.begin(), over.end()));
    }
};

TEST_F(Batch, OutputDirectoriesListsAndEarlierOutputs)
{
    const BatchCase cases[] = {
        {"--out-dir od a.png sub/c.png", 0, "", {"od/a-256.png", "od/c-256.png"}, {"a-256.png", "sub/c-256.png"}},
        {"--out-dir od/ --format gif sub/c.png", 0, "", {"od/c-256.gif"}, {}},
        {"--out-dir od a.png sub/a.png", 2, "morvelta: a.png and sub/a.png would both be written to od/a-256.png",
         {}, {"od/a-256.png"}},
        {"--out-dir nowhere a.png", 1, "morvelta: nowhere: --out-dir needs an existing directory", {}, {}},
        {"--out-dir a.png b.png", 1, "morvelta: a.png: --out-dir needs an existing directory", {}, {"b-256.png"}},
        {"--out-dir od -o x.png a.png", 2, "morvelta: -o and --out-dir exclude each other", {}, {"x.png"}},
        {"--files-from list", 0, "morvelta: x-256.png: skipped: the name already ends with the suffix '-256'",
         {"a-256.png", "sub/c-256.png"}, {"x-256-256.png"}},
        {"--files-from list --out-dir od b.png", 0, "morvelta: x-256.png: skipped",
         {"od/a-256.png", "od/b-256.png", "od/c-256.png"}, {"od/x-256-256.png"}},
        {"--files-from - < list", 0, "morvelta: x-256.png: skipped", {"a-256.png", "sub/c-256.png"}, {}},
        {"--files-from empty", 0, "", {}, {}},
        {"--files-from long", 0, "", {"b-256.png"}, {}},
        {"--files-from - < long", 0, "", {"b-256.png"}, {}},
        {"--files-from huge", 1,
         "morvelta: huge: cannot read the list of inputs: line 2 is a name of more than 4095 bytes (the system's "
         "limit on a path), starting 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...'\n",
         {}, {"a-256.png", "b-256.png"}},
        {"--files-from over", 1, "morvelta: over: cannot read the list of inputs: line 2 is a name of more than 4095",
         {}, {"a-256.png"}},
        {"--files-from - < huge", 1, "morvelta: (standard input): cannot read the list of inputs: line 2 is a name",
         {}, {"a-256.png", "b-256.png"}},
        {"--files-from missing", 1, "morvelta: missing: cannot read the list of inputs: cannot open", {}, {}},
        {"--files-from - -", 2, "morvelta: standard input ('-') can be read only once", {}, {}},
        {"--files-from list -o x.png", 2, "morvelta: -o names one output, but --files-from lists the inputs",
         {}, {}},
        // An earlier output: skipped among others, reduced when alone.
        {"-q a.png x-256.png", 0, "", {"a-256.png"}, {"x-256-256.png"}},
        {"x-256.png", 0, "", {"x-256-256.png"}, {}},
        // Only the suffix in use counts, and an empty one never.
        {"-s -x a.png x-256.png", 0, "", {"a-x.png", "x-256-x.png"}, {}},
        {"-s '' --format gif a.png x-256.png", 0, "", {"a.gif", "x-256.gif"}, {}},
        {"--out-dir od demo", 2, "morvelta: demo takes no --out-dir or --files-from", {}, {"od/overview.png"}},
        // Two inputs that would give one output: nothing is written.
        {"a.png ./a.png", 2, "morvelta: a.png and ./a.png would both be written to ./a-256.png", {}, {"a-256.png"}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.args);
        // Each case starts from the fixture's files only.
        for (const char *out : {"a-256.png", "b-256.png", "sub/c-256.png", "x-256-256.png", "od/a-256.png",
                                "od/b-256.png", "od/c-256.png", "od/c-256.gif", "a-x.png", "x-256-x.png", "a.gif",
                                "x-256.gif"})
            unlink((dir / out).c_str());
        const std::string args = c.args;
        const size_t redirect = args.find(" < ");
        const RunResult r = redirect == std::string::npos
                                ? RunProgram(args, dir.path())
                                : RunProgram(args.substr(0, redirect), dir.path(), dir / args.substr(redirect + 3));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.err == '\0')
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
        for (const char *name : c.made)
            EXPECT_TRUE(Exists(dir / name)) << name << " missing";
        for (const char *name : c.notMade)
            EXPECT_FALSE(Exists(dir / name)) << name << " written";
    }
}

TEST_F(Batch, AnInputSkippedForItsSuffixIsNeverReplaced)
{
    // x.png and x-256.png: the second is skipped for its suffix, yet it is
    // named as an input, so the first one's output may not replace it, with
    // --force or without, under its own name or through a link.
    WriteFile(dir / "x.png", EncodePngRgb(TestPicture(31, 23, 8)));
    WriteFile(dir / "c.png", EncodePngRgb(TestPicture(31, 23, 9)));
    WriteFile(dir / "cX.png", EncodePngRgb(TestPicture(31, 23, 10)));
    ASSERT_EQ(symlink("x-256.png", (dir / "y-256.png").c_str()), 0);
    const Bytes before = ReadFile(dir / "x-256.png"), beforeX = ReadFile(dir / "cX.png");
    struct Case {
        const char *args, *err;
    } const cases[] = {
        {"-f x.png x-256.png", "morvelta: x-256.png: the output of x.png is also an input, not replaced\n"},
        {"x.png x-256.png", "morvelta: x-256.png: the output of x.png is also an input, not replaced\n"},
        {"-f x.png y-256.png", "morvelta: x-256.png: the output of x.png is also an input, not replaced\n"},
        {"-s X -f c.png cX.png", "morvelta: cX.png: the output of c.png is also an input, not replaced\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunProgram(std::string("-q ") + c.args, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile(dir / "x-256.png"), before);
        EXPECT_EQ(ReadFile(dir / "cX.png"), beforeX);
        EXPECT_FALSE(Exists(dir / "x-256-256.png"));
        EXPECT_FALSE(Exists(dir / "cXX.png"));
    }
    // Named alone, an earlier output is an input like any other.
    const RunResult r = RunProgram("-f -s X cX.png", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(dir / "cXX.png"));
}

TEST(Verbose, AFewLinesAFileAndTheLibrarysTextsOnlyTwice)
{
    ScratchDir dir;
    const Picture picture = TestPicture(61, 47, 2);
    WriteFile(dir / "in.png", EncodePngRgb(picture));
    const size_t inBytes = ReadFile(dir / "in.png").size();
    const size_t colours = DistinctColours(LibraryReduction(picture, PAL_POPULARITY, DITHER_ORDERED));
    RunResult r = RunProgram("-v -p popularity -d ordered in.png -o out.png", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "morvelta: in.png: PNG, 61 x 47, RGB, 8 bits, " + std::to_string(inBytes) + " bytes -> out.png");
    EXPECT_EQ(lines[1].find("morvelta: in.png: popularity, dither ordered, " + std::to_string(colours) +
                            " colours used; read "), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" s, reduced "), std::string::npos);
    EXPECT_NE(lines[1].find(" s, written "), std::string::npos);
    EXPECT_EQ(lines[2], "morvelta: out.png: written, " + std::to_string(ReadFile(dir / "out.png").size()) +
                            " bytes, 256 palette entries");
    // -vv (and -v -v) adds the library's texts, each once.
    for (const char *twice : {"-vv", "-v --verbose"}) {
        r = RunProgram(std::string(twice) + " -f in.png -o out.png", dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> all = Lines(r.err);
        EXPECT_GT(all.size(), 10u) << twice;
        EXPECT_EQ(std::count(all.begin(), all.end(), "morvelta: in.png: Building new palette..."), 1) << twice;
    }
    r = RunProgram("-v -q in.png -o out2.png", dir.path());
    EXPECT_EQ(r.status, 2);
    // The notes of the file come after what was read.
    const Bytes alpha(size_t(picture.width) * picture.height, 128);
    WriteFile(dir / "alpha.png", EncodePngRgb(picture, &alpha));
    r = RunProgram("-v alpha.png -o alpha-out.png", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> noted = Lines(r.err);
    ASSERT_EQ(noted.size(), 4u) << r.err;
    EXPECT_EQ(noted[0].find("morvelta: alpha.png: PNG, 61 x 47, RGB with alpha, 8 bits, "), 0u) << noted[0];
    EXPECT_EQ(noted[1].find("morvelta: alpha.png: "), 0u) << noted[1];
    EXPECT_NE(noted[1].find("alpha flattened onto the background colour"), std::string::npos) << noted[1];
}

}  // namespace
