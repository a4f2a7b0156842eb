// Fuzz target for one file reader of the morvelta program, on arbitrary
// bytes. MORVELTA_FUZZ_FORMAT names the reader by its row of the format
// table ("bmp", "png", ...). Every run checks, and aborts on a violation:
// an accepted file gives a non-empty image of width * height * 3 bytes
// within the pixel limit; a refused file gives a reason; ReadImage gives the
// same answer for bytes of this format, and names it; reading the same bytes again,
// straight into the library's DIB where the reader can, gives the same
// answer and the same picture, and so do reading them with a thread to
// spare and reading them from a buffer that the reader may take over (which
// it leaves as it was, or empty); asked for every frame of an animation, it
// gives a stack of frames on a screen of that picture's size (a GIF's first
// of them that picture). The input is never written.
#include "reading/formats.h"
#include "shared/buffer.h"
#include "shared/dib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef MORVELTA_FUZZ_FORMAT
#error "MORVELTA_FUZZ_FORMAT must name the format"
#endif

namespace {

[[noreturn]] void Violation(const char *what, int line)
{
    std::fprintf(stderr, "fuzz_reader: invariant violated at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Violation(#c, __LINE__))

const morvelta::FileFormat &Fuzzed()
{
    for (const morvelta::FileFormat &format : morvelta::FileFormats())
        if (std::strcmp(format.key, MORVELTA_FUZZ_FORMAT) == 0)
            return format;
    Violation("MORVELTA_FUZZ_FORMAT names no row of the format table", __LINE__);
}

// The reader alone, into a picture held as options ask.
bool ReadFuzzed(const uint8_t *data, size_t size, morvelta::Image &image, std::string &error,
                const morvelta::ReadOptions &options)
{
    const morvelta::PictureSink picture(options);
    return Fuzzed().read(data, size, options, picture, image, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A limit that keeps every run small; the readers must check it before
    // they allocate the pixels.
    morvelta::ReadOptions options;
    options.maxPixels = uint64_t(1) << 20;
    // An exactly sized copy, so that every read past the bytes is caught.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);

    morvelta::Image image;
    std::string error;
    const bool ok = ReadFuzzed(copy, size, image, error, options);
    CHECK(size == 0 || std::memcmp(copy, data, size) == 0);
    if (ok) {
        CHECK(image.width > 0 && image.height > 0);
        CHECK(uint64_t(image.width) * image.height <= options.maxPixels);
        CHECK(image.rgb.size() == size_t(image.width) * image.height * 3);
    } else {
        CHECK(!error.empty());
    }
    if (morvelta::DetectFormat(copy, size) == &Fuzzed()) {
        morvelta::Image whole;
        std::string wholeError;
        const bool read = morvelta::ReadImage("f", copy, size, whole, wholeError, options);
        // ReadImage goes on to orientation and colours, which may fail alone.
        CHECK(read ? ok && whole.format == &Fuzzed() : !wholeError.empty());
        CHECK(ok || (!read && wholeError == "f: " + error));
    }

    // The same picture as the first read, in rgb or as the library's DIB.
    auto samePicture = [&](const morvelta::Image &again) {
        CHECK(again.width == image.width && again.height == image.height);
        if (!again.rgb.empty() || again.dib.empty()) {
            CHECK(again.rgb == image.rgb);
            return;
        }
        CHECK(again.dib.size() == 40 + morvelta::DibStride(image.width) * image.height);
        for (uint32_t y = 0; y < image.height; y++) {
            const uint8_t *row = again.DibRow(y);
            for (size_t x = 0; x < size_t(image.width) * 3; x++)
                CHECK(row[x] == image.rgb[size_t(y) * image.width * 3 + x / 3 * 3 + 2 - x % 3]);
        }
    };
    morvelta::Image again;
    std::string againError;
    options.intoDib = true;
    CHECK(ReadFuzzed(copy, size, again, againError, options) == ok);
    CHECK(againError == error);
    if (ok)
        samePicture(again);

    // And with a second thread, on which the PNG reader inflates a large
    // photograph's image data ahead of libpng.
    morvelta::Image ahead;
    std::string aheadError;
    options.threads = 2;
    CHECK(ReadFuzzed(copy, size, ahead, aheadError, options) == ok);
    CHECK(aheadError == error);
    if (ok)
        samePicture(ahead);
    options.threads = 1;

    // Once more from a buffer that the reader may take over, with the room
    // the program gives a file.
    morvelta::ByteBuffer file;
    file.reserve(size + size / 64 + 4096);
    file.assign(copy, copy + size);
    morvelta::Image taken;
    std::string takenError;
    options.spareFile = &file;
    CHECK(ReadFuzzed(file.data(), file.size(), taken, takenError, options) == ok);
    CHECK(takenError == error);
    if (ok)
        samePicture(taken);
    if (!ok || !file.empty())
        CHECK(file.size() == size && (size == 0 || std::memcmp(file.data(), data, size) == 0));

    // Every frame of an animation: a stack of whole frames on the screen,
    // the first of them the picture read alone; a file of any other format
    // reads as without it.
    morvelta::ReadOptions frames;
    frames.maxPixels = options.maxPixels;
    frames.allFrames = true;
    morvelta::Image all;
    std::string allError;
    if (ReadFuzzed(copy, size, all, allError, frames)) {
        CHECK(uint64_t(all.width) * all.height <= frames.maxPixels);
        CHECK(all.rgb.size() == size_t(all.width) * all.height * 3 && all.alpha.empty());
        const morvelta::Animation &animation = all.animation;
        if (animation.frames.empty()) {
            CHECK(ok && all.rgb == image.rgb);
        } else {
            CHECK(uint64_t(animation.screenHeight) * animation.frames.size() == all.height);
            CHECK(!ok || (all.width == image.width && animation.screenHeight == image.height));
            // A GIF's first frame is drawn as it is drawn alone.
            if (std::strcmp(MORVELTA_FUZZ_FORMAT, "gif") == 0)
                CHECK(ok && std::equal(image.rgb.begin(), image.rgb.end(), all.rgb.begin()));
        }
        for (const morvelta::AnimationFrame &frame : animation.frames)
            CHECK(uint64_t(frame.left) + frame.width <= all.width &&
                  uint64_t(frame.top) + frame.height <= animation.screenHeight);
    } else {
        CHECK(!allError.empty());
    }
    std::free(copy);
    return 0;
}
