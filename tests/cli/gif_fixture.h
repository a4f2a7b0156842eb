// gif_fixture.h - GIF files written here with giflib, frame by frame, and
// Pillow's decode of files as an independent reference
// (tests/cli/pillow_decode.py, run at test time) and ImageMagick's.
#ifndef MORVELTA_TESTS_CLI_GIF_FIXTURE_H
#define MORVELTA_TESTS_CLI_GIF_FIXTURE_H

#include "support.h"

#include <gif_lib.h>

#include <string>
#include <vector>

namespace clitest {

struct GifFrame {
    int left, top, width, height;
    bool interlaced;
    bool localMap;
    int transparent;      // the transparent index, or -1
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay = 10;       // hundredths of a second
};

// giflib's output function: appends to the Bytes in gif->UserData.
int WriteToBytes(GifFileType *gif, const GifByteType *data, int length);

// The index of frame pixel (x, y) of frame f: every index of a 16-entry map.
uint8_t GifIndex(size_t f, int x, int y);
// Entry index of the global or a local colour table (16 entries each).
const GifColorType *GifColour(bool local, int index);

// A GIF89a file of the frames on a screen of that size, each frame's pixels
// GifIndex, with a graphic control extension before each; loops >= 0 adds
// the loop extension with that count.
Bytes MakeGif(int screenWidth, int screenHeight, const std::vector<GifFrame> &frames, int loops = -1);

// Pillow's 8-bit RGBA decode of each file: its first frame, or with frames
// set every frame as Pillow composes it (frames of them, stacked top to
// bottom); empty where Pillow refused the file (the reason in why).
struct PillowImage {
    uint32_t width = 0, height = 0, frames = 1;
    Bytes rgba;
    std::string why;
};
std::vector<PillowImage> PillowRgba(const ScratchDir &dir, const std::vector<std::string> &names,
                                    bool frames = false);

// Every frame of an animation of a screen of width x height as ImageMagick
// composes it (-coalesce), 8-bit RGBA stacked top to bottom, every
// transparent pixel 0, 0, 0, 0; empty, after a test failure, when
// ImageMagick cannot read it. (Pillow clears a frame whose disposal is
// "background" to a colour where viewers clear it to transparent.)
Bytes Coalesced(const std::string &path, uint32_t width, uint32_t height);

}  // namespace clitest

#endif
