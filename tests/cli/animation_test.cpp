// Animations with --all-frames: a GIF's frames against a plain compositor
// written here and against ImageMagick's, a WebP's against the pictures
// that its encoder was given; the writer's animation as ImageMagick plays
// it; the program's round trip as gifsicle and ImageMagick see it; and what
// the option refuses.
#include "reading/formats.h"
#include "writing/writers.h"
#include "gif_fixture.h"
#include "support.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using morvelta::Disposal;
using morvelta::Image;
using morvelta::ReadOptions;
using namespace clitest;

namespace {

bool HasNote(const Image &image, const std::string &words)
{
    for (const std::string &note : image.notes)
        if (note.find(words) != std::string::npos)
            return true;
    return false;
}

// Every frame as a viewer composes it, RGBA, stacked: the screen starts
// transparent; each frame's opaque pixels are drawn on what the one before
// left; then its disposal clears its rectangle (2) or puts back what was
// there before it was drawn (3). Transparent pixels are 0, 0, 0, 0.
Bytes Composed(int width, int height, const std::vector<GifFrame> &frames)
{
    Bytes canvas(size_t(width) * height * 4, 0), saved, out;
    for (size_t f = 0; f < frames.size(); f++) {
        const GifFrame &frame = frames[f];
        saved = canvas;
        for (int y = 0; y < frame.height; y++)
            for (int x = 0; x < frame.width; x++) {
                const int sx = frame.left + x, sy = frame.top + y, index = GifIndex(f, x, y);
                if (sx >= width || sy >= height || index == frame.transparent)
                    continue;
                const GifColorType *c = GifColour(frame.localMap, index);
                uint8_t *d = &canvas[(size_t(sy) * width + sx) * 4];
                d[0] = c->Red;
                d[1] = c->Green;
                d[2] = c->Blue;
                d[3] = 255;
            }
        out.insert(out.end(), canvas.begin(), canvas.end());
        for (int y = frame.top; y < std::min(height, frame.top + frame.height); y++)
            for (int x = frame.left; x < std::min(width, frame.left + frame.width); x++) {
                uint8_t *d = &canvas[(size_t(y) * width + x) * 4];
                if (frame.disposal == DISPOSE_BACKGROUND)
                    std::memset(d, 0, 4);
                else if (frame.disposal == DISPOSE_PREVIOUS)
                    std::memcpy(d, &saved[(size_t(y) * width + x) * 4], 4);
            }
    }
    return out;
}

// RGBA with every transparent pixel 0, 0, 0, 0.
Bytes Normalised(Bytes rgba)
{
    for (size_t p = 0; p < rgba.size(); p += 4)
        if (rgba[p + 3] == 0)
            std::memset(&rgba[p], 0, 4);
    return rgba;
}

// The picture as read, RGBA (alpha 255 where none was kept).
Bytes AsRgba(const Image &image)
{
    Bytes out;
    for (size_t p = 0; p < size_t(image.width) * image.height; p++) {
        out.insert(out.end(), image.rgb.begin() + long(p * 3), image.rgb.begin() + long(p * 3 + 3));
        out.push_back(image.alpha.empty() ? 255 : image.alpha[p]);
    }
    return Normalised(out);
}

struct AnimationCase {
    const char *name;
    int width, height;
    std::vector<GifFrame> frames;
    int loops;
    bool whole;   // every frame on the screen, the first covering it: ImageMagick composes it as viewers do
};

// Frames that move over each other with every disposal, transparency and
// local colour tables.
const std::vector<AnimationCase> &AnimationCases()
{
    static const std::vector<AnimationCase> cases = {
        {"every disposal", 24, 18,
         {{0, 0, 24, 18, false, false, -1, DISPOSE_DO_NOT, 5},
          {3, 2, 10, 8, false, true, 4, DISPOSE_BACKGROUND, 7},
          {8, 6, 12, 9, true, false, 9, DISPOSE_PREVIOUS, 20},
          {1, 1, 6, 6, false, false, 2, DISPOSAL_UNSPECIFIED, 0},
          {10, 0, 14, 18, false, true, 11, DISPOSE_BACKGROUND, 65535}},
         0, true},
        {"clears to a transparent screen", 16, 12,
         {{0, 0, 16, 12, false, false, 3, DISPOSE_BACKGROUND, 10},
          {4, 4, 8, 4, false, false, 5, DISPOSE_BACKGROUND, 10},
          {0, 0, 16, 12, false, true, 7, DISPOSE_DO_NOT, 10}},
         5, true},
        {"first frame leaves the screen transparent, one frame lies past it", 20, 10,
         {{5, 2, 6, 5, false, false, -1, DISPOSE_PREVIOUS, 10},
          {12, 4, 12, 9, false, false, -1, DISPOSE_DO_NOT, 10},
          {30, 0, 4, 4, false, false, -1, DISPOSE_DO_NOT, 10}},
         -1, false},
        {"one frame", 9, 7, {{0, 0, 9, 7, false, false, -1, DISPOSAL_UNSPECIFIED, 0}}, -1, true},
    };
    return cases;
}

TEST(ReadGifFrames, EveryFrameIsComposedAsItsDisposalSaysAndAsImageMagickComposesIt)
{
    ScratchDir dir;
    std::vector<std::string> names;
    for (const AnimationCase &c : AnimationCases()) {
        names.push_back("case" + std::to_string(names.size()) + ".gif");
        WriteFile(dir / names.back(), MakeGif(c.width, c.height, c.frames, c.loops));
    }
    for (size_t i = 0; i < names.size(); i++) {
        const AnimationCase &c = AnimationCases()[i];
        SCOPED_TRACE(c.name);
        const Bytes file = ReadFile(dir / names[i]);
        ReadOptions options;
        options.allFrames = true;
        options.keepAlpha = true;
        Image image;
        std::string error;
        ASSERT_TRUE(morvelta::ReadImage("a.gif", file.data(), file.size(), image, error, options)) << error;
        const size_t n = c.frames.size();
        ASSERT_EQ(image.width, unsigned(c.width));
        ASSERT_EQ(image.height, unsigned(c.height) * n);
        ASSERT_EQ(image.animation.screenHeight, unsigned(c.height));
        ASSERT_EQ(image.animation.frames.size(), n);
        EXPECT_EQ(image.animation.loops, c.loops);
        const Bytes expected = Composed(c.width, c.height, c.frames);
        EXPECT_TRUE(AsRgba(image) == expected) << "differs from the frames composed here";
        for (size_t f = 0; f < n; f++) {
            const GifFrame &g = c.frames[f];
            const morvelta::AnimationFrame &got = image.animation.frames[f];
            EXPECT_EQ(got.delay, g.delay);
            EXPECT_EQ(int(got.disposal), g.disposal);
            const bool outside = g.left >= c.width || g.top >= c.height;
            EXPECT_EQ(got.width, outside ? 0u : unsigned(std::min(g.width, c.width - g.left))) << "frame " << f;
            EXPECT_EQ(got.left, outside ? 0u : unsigned(g.left)) << "frame " << f;
        }
        EXPECT_NE(image.layout.find(", " + std::to_string(n) + (n == 1 ? " frame" : " frames")), std::string::npos)
            << image.layout;
        EXPECT_FALSE(HasNote(image, "only the first"));
        if (c.whole) {
            EXPECT_TRUE(Coalesced(dir / names[i], c.width, c.height) == expected) << "differs from ImageMagick's";
        }
        // Flattened, every transparent pixel has the background's colour.
        options.keepAlpha = false;
        ASSERT_TRUE(morvelta::ReadImage("a.gif", file.data(), file.size(), image, error, options)) << error;
        Bytes onWhite;
        for (size_t p = 0; p < expected.size(); p += 4)
            for (int k = 0; k < 3; k++)
                onWhite.push_back(expected[p + 3] ? expected[p + k] : 255);
        EXPECT_TRUE(image.rgb == onWhite);
        EXPECT_TRUE(image.alpha.empty());
    }
}

TEST(ReadGifFrames, DamageEndsTheAnimationAfterItsWholeFramesAndTheFirstFramesRefuses)
{
    const std::vector<GifFrame> frames = {{0, 0, 30, 20, false, false, -1},
                                          {0, 0, 30, 20, false, false, -1},
                                          {0, 0, 30, 20, false, false, -1}};
    const Bytes file = MakeGif(30, 20, frames);
    ReadOptions options;
    options.allFrames = true;
    const Bytes expected = Composed(30, 20, frames);
    // Where the third frame's data starts, found as the end of a file of two.
    const size_t two = MakeGif(30, 20, {frames[0], frames[1]}).size() - 1;
    for (size_t cut : {two + 30, file.size() - 4}) {
        SCOPED_TRACE(cut);
        Image image;
        std::string error;
        ASSERT_TRUE(morvelta::ReadImage("a.gif", file.data(), cut, image, error, options)) << error;
        EXPECT_EQ(image.animation.frames.size(), 2u);
        EXPECT_EQ(image.height, 40u);
        EXPECT_TRUE(AsRgba(image) == Bytes(expected.begin(), expected.begin() + 30 * 40 * 4));
        EXPECT_TRUE(HasNote(image, "the GIF file is damaged after frame 2: its 2 whole frames are read"));
    }
    Image image;
    std::string error;
    EXPECT_FALSE(morvelta::ReadImage("a.gif", file.data(), 400, image, error, options));
    EXPECT_NE(error.find("truncated GIF data"), std::string::npos) << error;
    EXPECT_TRUE(image.rgb.empty());
    // The frames count against the pixel limit together.
    options.maxPixels = 30 * 20 * 2;
    EXPECT_FALSE(morvelta::ReadImage("a.gif", file.data(), file.size(), image, error, options));
    EXPECT_NE(error.find("3 frames of 30 x 20 pixels together: image too large"), std::string::npos) << error;
}

std::vector<std::string> GifsicleInfo(const std::string &path);

// A stack of frames, one index a pixel from a rule, with entry 0
// transparent unless opaque (when the writer leaves a pixel that the screen
// shows already through an entry that no pixel uses).
struct Stack {
    uint32_t width, height;
    std::vector<morvelta::AnimationFrame> frames;
    int (*index)(size_t frame, uint32_t x, uint32_t y);
    bool opaque = false;
};

TEST(WriteGifAnimation, ImageMagickPlaysEveryFrameOfTheStackExactly)
{
    const Stack stacks[] = {
        // A square that moves over a still background, each frame's
        // rectangle what changed: kept, cleared, put back.
        {20, 14,
         {{0, 0, 20, 14, 4, Disposal::kKeep},
          {2, 2, 8, 8, 6, Disposal::kKeep},
          {2, 2, 12, 8, 8, Disposal::kClear},
          {0, 0, 20, 14, 10, Disposal::kRestore}},
         [](size_t f, uint32_t x, uint32_t y) {
             const uint32_t at = 2 + uint32_t(f) * 2;
             return f > 0 && x >= at && x < at + 6 && y >= 2 && y < 8 ? 5 : 1 + int((x / 4 + y / 3) % 3);
         }},
        // Pixels that turn transparent under frames that keep what they
        // drew: the frame before must clear them.
        {12, 9,
         {{0, 0, 12, 9, 3, Disposal::kKeep}, {0, 0, 12, 9, 3, Disposal::kKeep}, {0, 0, 4, 4, 3, Disposal::kKeep}},
         [](size_t f, uint32_t x, uint32_t y) { return (x + y + f) % 3 == 0 ? 0 : int(1 + (x * y + f) % 4); }},
        // A frame of no rectangle at all (it lay outside the screen).
        {7, 5, {{0, 0, 7, 5, 1, Disposal::kKeep}, {0, 0, 0, 0, 2, Disposal::kKeep}},
         [](size_t, uint32_t x, uint32_t) { return int(1 + x % 2); }},
        // Whole frames of no transparency over a still background with
        // noise in it, whose opposite corners change.
        {24, 16,
         {{0, 0, 24, 16, 5, Disposal::kKeep},
          {0, 0, 24, 16, 5, Disposal::kKeep},
          {0, 0, 24, 16, 5, Disposal::kClear},
          {0, 0, 24, 16, 5, Disposal::kKeep}},
         [](size_t f, uint32_t x, uint32_t y) {
             if ((x == 0 && y == 0) || (x == 23 && y == 15))
                 return int(f % 5);
             return x >= 3 * f && x < 3 * f + 5 && y > 4 && y < 12 ? 5 : int((x * 7 + y * 3 + x * y) % 5);
         },
         true},
    };
    ScratchDir dir;
    std::vector<std::string> names;
    std::vector<Bytes> expected;
    for (const Stack &stack : stacks) {
        morvelta::IndexedImage image;
        image.width = stack.width;
        image.height = stack.height * uint32_t(stack.frames.size());
        image.animation.screenHeight = stack.height;
        image.animation.frames = stack.frames;
        image.animation.loops = 0;
        image.colors = 6;
        image.translucent = stack.opaque ? 0 : 1;
        image.alpha[0] = 0;
        for (int i = stack.opaque ? 0 : 1; i < 6; i++)
            image.palette[i][0] = uint8_t(40 * i), image.palette[i][1] = uint8_t(255 - 30 * i), image.palette[i][2] = uint8_t(i);
        Bytes rgba;
        for (size_t f = 0; f < stack.frames.size(); f++)
            for (uint32_t y = 0; y < stack.height; y++)
                for (uint32_t x = 0; x < stack.width; x++) {
                    const int index = stack.index(f, x, y);
                    image.indices.push_back(uint8_t(index));
                    const bool clear = index == 0 && !stack.opaque;
                    for (int c = 0; c < 3; c++)
                        rgba.push_back(clear ? 0 : image.palette[index][c]);
                    rgba.push_back(clear ? 0 : 255);
                }
        std::vector<uint8_t> gif, shared;
        std::string error;
        ASSERT_TRUE(morvelta::EncodeGif(image, gif, error)) << error;
        // Its frames compressed on several threads: the same bytes.
        ASSERT_TRUE(morvelta::EncodeGif(image, shared, error, 3)) << error;
        EXPECT_TRUE(shared == gif);
        names.push_back("stack" + std::to_string(names.size()) + ".gif");
        WriteFile(dir / names.back(), Bytes(gif.begin(), gif.end()));
        expected.push_back(rgba);
    }
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(Coalesced(dir / names[i], stacks[i].width, stacks[i].height) == expected[i])
            << "ImageMagick plays other frames";
        // Frames 2 and 3 of the opaque stack leave its still pixels, through
        // entry 6, the first that no pixel uses; frame 4 draws its whole
        // screen, which frame 3 cleared.
        if (stacks[i].opaque) {
            ASSERT_EQ(GifsicleInfo(dir / names[i]).at(0), "4 images");
            const Bytes listing = ReadFile(dir / (names[i] + ".info"));
            const std::vector<std::string> lines = Lines(std::string(listing.begin(), listing.end()));
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string &line) { return line.find("transparent 6") != std::string::npos; }),
                      2);
        }
    }
}

// gifsicle's account of an animation: its frame count, loop count, and each
// frame's disposal and delay, without sizes or colour tables.
std::vector<std::string> GifsicleInfo(const std::string &path)
{
    const std::string listing = path + ".info";
    if (Shell("gifsicle --info '" + path + "' > '" + listing + "' 2>&1") != 0) {
        ADD_FAILURE() << "gifsicle --info failed (scripts/setup.sh installs gifsicle)";
        return {};
    }
    const Bytes text = ReadFile(listing);
    std::vector<std::string> facts;
    for (const std::string &line : Lines(std::string(text.begin(), text.end()))) {
        if (line.rfind("* ", 0) == 0)   // "* NAME 5 images": the count
            facts.push_back(line.substr(line.rfind(' ', line.rfind(' ') - 1) + 1));
        else if (line.find("loop") != std::string::npos || line.find("delay") != std::string::npos ||
                 line.find("disposal") != std::string::npos)
            facts.push_back(line);
    }
    return facts;
}

TEST(AllFrames, AnAnimatedGifStaysAnimatedWithItsTimingAndPlaysAsTheStackReduced)
{
    ScratchDir dir;
    for (size_t i = 0; i < AnimationCases().size(); i++) {
        const AnimationCase &c = AnimationCases()[i];
        if (!c.whole)
            continue;
        SCOPED_TRACE(c.name);
        WriteFile(dir / "in.gif", MakeGif(c.width, c.height, c.frames, c.loops));
        // The refining engine keeps a picture of few colours exactly, alpha
        // too: the animation plays as the input did.
        RunResult run = RunProgram("-p refine --all-frames -v --stats -f in.gif -o out.gif", dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const size_t n = c.frames.size();
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(run.out.rfind("in.gif: " + size + ", " + std::to_string(n) + (n == 1 ? " frame, " : " frames, "), 0),
                  0u)
            << run.out;
        EXPECT_NE(run.err.find("in.gif: GIF, " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                               ", palette of 16 colours"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(std::to_string(n) + (n == 1 ? " frame," : " frames,")), std::string::npos) << run.err;
        const std::vector<std::string> info = GifsicleInfo(dir / "in.gif");
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(GifsicleInfo(dir / "out.gif"), info);
        EXPECT_EQ(info[0], std::to_string(n) + (n == 1 ? " image" : " images"));
        // The library's engine: one call on the stack of the frames as
        // ImageMagick composes them on white, written as a still picture,
        // gives what the animation shows.
        run = RunProgram("--all-frames -f in.gif -o median.gif", dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes input = Coalesced(dir / "in.gif", c.width, c.height);
        ASSERT_EQ(input.size(), size_t(c.width) * c.height * 4 * n);
        EXPECT_TRUE(Coalesced(dir / "out.gif", c.width, c.height) == input) << "refine: not the input's frames";
        Bytes stack = {'P', '6', '\n'};
        const std::string head = std::to_string(c.width) + " " + std::to_string(c.height * int(n)) + "\n255\n";
        stack.insert(stack.end(), head.begin(), head.end());
        for (size_t p = 0; p < input.size(); p += 4)
            for (int k = 0; k < 3; k++)
                stack.push_back(input[p + 3] ? input[p + k] : 255);
        WriteFile(dir / "stack.ppm", stack);
        run = RunProgram("-q -f stack.ppm -o stack.gif", dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<PillowImage> still = PillowRgba(dir, {"stack.gif"});
        ASSERT_TRUE(still[0].why.empty()) << still[0].why;
        EXPECT_TRUE(Coalesced(dir / "median.gif", c.width, c.height) == still[0].rgba)
            << "median cut: not the stack's reduction";
    }
}

TEST(AllFrames, NeedsGifOutputAndLeavesOtherInputsStill)
{
    ScratchDir dir;
    WriteFile(dir / "in.gif", MakeGif(8, 6, {{0, 0, 8, 6, false, false, -1}, {0, 0, 8, 6, false, false, -1}}));
    for (const char *args : {"--all-frames -o out.png in.gif", "--all-frames in.gif",
                             "--all-frames --format bmp -o out.dat in.gif", "--all-frames -o - in.gif"}) {
        SCOPED_TRACE(args);
        const RunResult run = RunProgram(args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--all-frames needs GIF output (-o NAME.gif or --format gif), not "), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(ListDir(dir.path()).size(), 1u);
    // To standard output with --format gif; a still input gives a still GIF.
    RunResult run = RunProgram("--all-frames --format gif -o - in.gif", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    WriteFile(dir / "piped.gif", Bytes(run.out.begin(), run.out.end()));
    EXPECT_EQ(GifsicleInfo(dir / "piped.gif").at(0), "2 images");
    WriteFile(dir / "still.ppm", Bytes{'P', '6', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3, 4, 5, 6});
    run = RunProgram("--all-frames -o still.gif still.ppm", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(GifsicleInfo(dir / "still.gif").at(0), "1 image");
    // Without it, the first frame, with the note.
    run = RunProgram("-o first.gif in.gif", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("animated GIF: only the first of 2 frames is read"), std::string::npos) << run.err;
    EXPECT_EQ(GifsicleInfo(dir / "first.gif").at(0), "1 image");
}

// An animated WebP, lossless, of full-canvas RGBA pictures, each shown for
// its duration (milliseconds); the encoder cuts them into rectangles with
// their own blending and disposal.
Bytes AnimatedWebp(int width, int height, const std::vector<Bytes> &pictures, const std::vector<int> &durations,
                   int loopCount)
{
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    options.anim_params.loop_count = loopCount;
    options.allow_mixed = 0;
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(width, height, &options);
    EXPECT_NE(encoder, nullptr);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    config.exact = 1;
    int timestamp = 0;
    for (size_t f = 0; f < pictures.size(); f++) {
        WebPPicture picture;
        EXPECT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        EXPECT_TRUE(WebPPictureImportRGBA(&picture, pictures[f].data(), width * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
        WebPPictureFree(&picture);
        timestamp += durations[f];
    }
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    WebPAnimEncoderDelete(encoder);
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return file;
}

TEST(AllFrames, AnAnimatedWebpGivesThePicturesItsEncoderWasGivenAndPlaysThemAsAGif)
{
    // A still background with a square that moves, turns transparent and
    // comes back: the encoder blends some frames and clears others.
    const int width = 21, height = 13;
    std::vector<Bytes> pictures;
    for (int f = 0; f < 5; f++) {
        Bytes rgba;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const bool square = x >= 2 + 3 * f && x < 8 + 3 * f && y >= 3 && y < 9;
                const bool hole = f == 2 && x < 4;
                const uint8_t colour[4] = {uint8_t(square ? 250 : 20 + 10 * (x / 7)), uint8_t(square ? 30 : 90 + y),
                                           uint8_t(square ? 40 : 160), uint8_t(hole ? 0 : 255)};
                rgba.insert(rgba.end(), colour, colour + 4);
            }
        pictures.push_back(Normalised(rgba));
    }
    const std::vector<int> durations = {100, 40, 1000, 70, 30};
    ScratchDir dir;
    WriteFile(dir / "in.webp", AnimatedWebp(width, height, pictures, durations, 4));
    const Bytes file = ReadFile(dir / "in.webp");
    ReadOptions options;
    options.allFrames = true;
    options.keepAlpha = true;
    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("in.webp", file.data(), file.size(), image, error, options)) << error;
    Bytes expected;
    for (const Bytes &picture : pictures)
        expected.insert(expected.end(), picture.begin(), picture.end());
    EXPECT_TRUE(AsRgba(image) == expected);
    ASSERT_EQ(image.animation.frames.size(), 5u);
    EXPECT_EQ(image.animation.loops, 3);   // four plays: three after the first
    for (size_t f = 0; f < 5; f++)
        EXPECT_EQ(image.animation.frames[f].delay, durations[f] / 10);
    EXPECT_EQ(image.layout, "RGB with alpha, 5 frames");

    const RunResult run = RunProgram("-p refine --all-frames -f in.webp -o out.gif", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Coalesced(dir / "out.gif", width, height) == expected);
    const std::vector<std::string> info = GifsicleInfo(dir / "out.gif");
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[0], "5 images");
    EXPECT_NE(info[1].find("loop count 3"), std::string::npos) << info[1];
}

TEST(AllFrames, AnApngIsComposedAsPillowComposesItAndPlaysAsAGif)
{
    // tests/data/animations/make_apng.py wrote it: every disposal and blend
    // operation, translucent pixels blended over the frame before.
    const std::string path = TestData("animations/frames.png");
    ASSERT_TRUE(Exists(path)) << path;
    ScratchDir dir;
    const Bytes file = ReadFile(path);
    WriteFile(dir / "in.png", file);
    const std::vector<PillowImage> pillow = PillowRgba(dir, {"in.png"}, true);
    ASSERT_TRUE(pillow[0].why.empty()) << pillow[0].why;
    ASSERT_EQ(pillow[0].frames, 5u);
    ReadOptions options;
    options.allFrames = true;
    options.keepAlpha = true;
    Image image;
    std::string error;
    ASSERT_TRUE(morvelta::ReadImage("in.png", file.data(), file.size(), image, error, options)) << error;
    ASSERT_EQ(image.width, 21u);
    ASSERT_EQ(image.height, 13u * 5);
    const Bytes got = AsRgba(image), expected = Normalised(pillow[0].rgba);
    ASSERT_EQ(got.size(), expected.size());
    // Pillow blends a translucent pixel over the frame before as a paste
    // through its alpha (alpha too): the one such pixel, 200, 100, 0 at
    // alpha 100 over the opaque background 20, 90, 160 in frame 4, is
    // compared with the blend that the format gives, an opaque pixel.
    const size_t blended = ((3 * 13 + 4) * 21 + 18) * 4;
    const uint8_t over[4] = {uint8_t((200 * 100 + 20 * 155 + 127) / 255), uint8_t((100 * 100 + 90 * 155 + 127) / 255),
                             uint8_t((0 * 100 + 160 * 155 + 127) / 255), 255};
    EXPECT_TRUE(std::equal(over, over + 4, &got[blended]))
        << int(got[blended]) << " " << int(got[blended + 1]) << " " << int(got[blended + 2]) << " "
        << int(got[blended + 3]);
    Bytes others = got;
    std::copy(&expected[blended], &expected[blended + 4], &others[blended]);
    EXPECT_TRUE(others == expected) << "unlike Pillow's frames";
    const int delays[] = {10, 4, 100, 7, 3};
    const Disposal disposals[] = {Disposal::kKeep, Disposal::kClear, Disposal::kRestore, Disposal::kKeep,
                                  Disposal::kClear};
    for (size_t f = 0; f < 5; f++) {
        EXPECT_EQ(image.animation.frames[f].delay, delays[f]);
        EXPECT_EQ(image.animation.frames[f].disposal, disposals[f]);
    }
    EXPECT_EQ(image.animation.loops, 3);
    EXPECT_EQ(image.layout, "RGB with alpha, 8 bits, 5 frames");
    // Cut anywhere: refused, as without the option.
    for (size_t length = 0; length < file.size(); length++)
        ASSERT_FALSE(morvelta::ReadImage("in.png", file.data(), length, image, error, options)) << length;

    // Its opaque and transparent pixels play as they were.
    const RunResult run = RunProgram("-p refine --all-frames -f in.png -o out.gif", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes played = Coalesced(dir / "out.gif", 21, 13);
    ASSERT_EQ(played.size(), got.size());
    for (size_t p = 0; p < got.size(); p += 4)
        if (got[p + 3] == 0 || got[p + 3] == 255) {
            ASSERT_TRUE(std::equal(&got[p], &got[p + 4], &played[p])) << "pixel " << p / 4;
        }
    EXPECT_EQ(GifsicleInfo(dir / "out.gif").at(0), "5 images");
}

}  // namespace
