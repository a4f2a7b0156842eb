// gif_fixture.cpp - GIF files written with giflib, and Pillow's decode.
#include "gif_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace clitest {

// giflib calls this for each chunk it writes. UserData is the Bytes pointer that MakeGif hands to
// EGifOpen, and returning the full length tells giflib that nothing was cut short.
int WriteToBytes(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The result stays in 0..15, so it fits the 16-entry tables. Frame 1 at x 2, y 3 gives 6 + 15 + 7
// + 6 = 34, so index 2. The step of 7 per frame changes every pixel from one frame to the next.
uint8_t GifIndex(size_t f, int x, int y) { return uint8_t((x * 3 + y * 5 + int(f) * 7 + x * y) % 16); }

// Returns a pointer into static tables, which each call refills with the same values, so earlier
// pointers stay good. The index must be 0..15. Index 2 is (32, 237, 10) in the global table and
// (6, 30, 198) in the local one.
const GifColorType *GifColour(bool local, int index)
{
    static GifColorType global[16], localColours[16];
    for (int i = 0; i < 16; i++) {
        global[i] = {GifByteType(i * 16), GifByteType(255 - i * 9), GifByteType(i * 5)};
        localColours[i] = {GifByteType(i * 3), GifByteType(i * 15), GifByteType(200 - i)};
    }
    return local ? &localColours[index] : &global[index];
}

// A negative loops leaves out the loop extension, while 0 still writes one.
Bytes MakeGif(int screenWidth, int screenHeight, const std::vector<GifFrame> &frames, int loops)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, WriteToBytes, &error);
    EXPECT_NE(gif, nullptr);
    GifColorType colours[16];
    for (int i = 0; i < 16; i++)
        colours[i] = *GifColour(false, i);
    ColorMapObject *global = GifMakeMapObject(16, colours);
    // Selects GIF89a, which the extension blocks need. It must come before the screen descriptor,
    // since that call writes the header.
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, screenWidth, screenHeight, 4, 3, global), GIF_OK);
    if (loops >= 0) {
        // The loop count goes low byte first: 300 becomes 44, 1.
        const uint8_t count[3] = {1, uint8_t(loops & 255), uint8_t(loops >> 8)};
        EXPECT_EQ(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), GIF_OK);
        EXPECT_EQ(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), GIF_OK);
        EXPECT_EQ(EGifPutExtensionBlock(gif, 3, count), GIF_OK);
        EXPECT_EQ(EGifPutExtensionTrailer(gif), GIF_OK);
    }
    for (size_t f = 0; f < frames.size(); f++) {
        const GifFrame &frame = frames[f];
        // A graphics control block applies to the image that follows it, so it is written before
        // the image descriptor.
        GraphicsControlBlock control = {frame.disposal, false, frame.delay, frame.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        GifColorType localColours[16];
        for (int i = 0; i < 16; i++)
            localColours[i] = *GifColour(true, i);
        // With no local table the frame's indices refer to the global one.
        ColorMapObject *local = frame.localMap ? GifMakeMapObject(16, localColours) : nullptr;
        EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local),
                  GIF_OK);
        // Rows go in the order of the passes when interlaced.
        std::vector<int> order;
        if (frame.interlaced) {
            // giflib does not reorder rows itself. A height of 10 gives 0, 8, then 4, then 2, 6,
            // then 1, 3, 5, 7, 9.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < frame.height; y += step)
                    order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; y++)
                order.push_back(y);
        }
        for (int y : order) {
            std::vector<GifPixelType> line(size_t(frame.width));
            // x and y count from the frame's own corner, not the screen's, and y is the real row
            // even when interlaced.
            for (int x = 0; x < frame.width; x++)
                line[size_t(x)] = GifIndex(f, x, y);
            EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
        }
        GifFreeMapObject(local);
        // giflib keeps its own copy of a local table and loses it at the
        // next frame.
        GifFreeMapObject(gif->Image.ColorMap);
        // EGifCloseFile frees any table still set here, so a stale pointer would be freed twice.
        gif->Image.ColorMap = nullptr;
    }
    GifFreeMapObject(global);
    // Closing writes the GIF trailer, so out is complete only after this call.
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return out;
}

// Results keep the order of names. A bad image sets only its own why, but a missing Python or
// failed command fails the test and returns every entry unfilled.
std::vector<PillowImage> PillowRgba(const ScratchDir &dir, const std::vector<std::string> &names, bool frames)
{
    std::vector<PillowImage> out(names.size());
    const std::string python = MORVELTA_PILLOW_PYTHON;
    if (python.empty()) {
        ADD_FAILURE() << "no python3 with Pillow (python3-pil) was found when the build was configured";
        return out;
    }
    std::string command = "'" + python + "' '" MORVELTA_SOURCE_DIR "/tests/cli/pillow_decode.py'";
    if (frames)
        command += " --frames";
    for (const std::string &name : names)
        command += " '" + (dir / name) + "'";
    if (Shell(command) != 0) {
        ADD_FAILURE() << "Pillow's decode failed: " << command;
        return out;
    }
    for (size_t i = 0; i < names.size(); i++) {
        const Bytes file = ReadFile(dir / (names[i] + ".rgba"));
        const std::string text(file.begin(), file.end());
        const size_t line = text.find('\n');
        // Without a newline, line is npos and substr keeps the whole text as the reason.
        if (text.rfind("error ", 0) == 0 || line == std::string::npos) {
            out[i].why = text.substr(0, line);
            continue;
        }
        // n stays 1 without frames, because the shorter format reads only two numbers.
        unsigned w = 0, h = 0, n = 1;
        std::sscanf(text.c_str(), frames ? "%u %u %u" : "%u %u", &w, &h, &n);
        // The pixels start after the header's newline. Four frames of 2 x 3 need 96 bytes, and
        // starting with size_t keeps the product out of 32-bit arithmetic.
        if (file.size() - line - 1 != size_t(w) * h * n * 4) {
            out[i].why = "short RGBA data";
            continue;
        }
        out[i].width = w;
        out[i].height = h;
        out[i].frames = n;
        out[i].rgba.assign(file.begin() + long(line + 1), file.end());
    }
    return out;
}

// Coalescing makes each frame a full canvas, and the frames come back end to end. Any failure is
// reported to the test and gives empty Bytes.
Bytes Coalesced(const std::string &path, uint32_t width, uint32_t height)
{
    // Debian's ImageMagick, by its own path: another convert may come first.
    const std::string convert = "/usr/bin/convert";
    if (!Exists(convert)) {
        ADD_FAILURE() << convert << " is missing (scripts/setup.sh installs imagemagick)";
        return {};
    }
    if (Shell(convert + " '" + path + "' -coalesce 'rgba:" + path + ".rgba' 2>/dev/null") != 0) {
        ADD_FAILURE() << "ImageMagick cannot read " << path;
        return {};
    }
    Bytes rgba = ReadFile(path + ".rgba");
    // Only whole frames pass: at 4 x 2 a frame is 32 bytes, so 96 bytes are three frames.
    if (rgba.empty() || rgba.size() % (size_t(width) * height * 4) != 0) {
        ADD_FAILURE() << "ImageMagick's frames of " << path << " are not of " << width << " x " << height;
        return {};
    }
    // Fully transparent pixels become all zero, so whatever colour ImageMagick left under them
    // cannot affect a byte comparison.
    for (size_t p = 0; p < rgba.size(); p += 4)
        if (rgba[p + 3] == 0)
            std::memset(&rgba[p], 0, 4);
    return rgba;
}

}  // namespace clitest
