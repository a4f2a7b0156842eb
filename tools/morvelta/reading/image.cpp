// image.cpp - the reading entry point and the one place where a reader
// gets its picture's memory.
#include "reading/image.h"

#include "reading/color.h"
#include "reading/formats.h"
#include "reading/orientation.h"
#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace morvelta {

// Takes 64-bit sizes so that a header's raw dimensions can be judged before anything narrows them.
// Returns false with error filled for an empty picture, for one above policy.maxPixels and for one
// whose bytes this machine cannot address.
bool CheckPixels(uint64_t width, uint64_t height, const ReadPolicy &policy, std::string &error)
{
    if (width == 0 || height == 0) {
        error = "empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    uint64_t pixels, bytes;
    // The side limits are tested apart from the product, since a picture one pixel high could meet
    // a generous pixel limit and still have a width that Claim would cut off when storing it in 32
    // bits.
    if (!MulAdd(width, height, 0, pixels) || pixels > policy.maxPixels ||
        width > UINT32_MAX || height > UINT32_MAX) {
        error = "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (limit " + std::to_string(policy.maxPixels) + " pixels, see --max-pixels)";
        return false;
    }
    // Three bytes per pixel, held to half of size_t so that later sums over the picture's size
    // have headroom.
    if (!MulAdd(pixels, 3, 0, bytes) || bytes > SIZE_MAX / 2) {
        error = "image too large for this machine";
        return false;
    }
    return true;
}

const uint8_t *Image::DibRow(uint32_t y) const { return dib.data() + DibRowOffset(width, height, y); }

// The writable row comes with its padding already zeroed, so a caller fills only width * 3 bytes.
// At width 5 that is 15 bytes of a 16-byte stride, and the last one is cleared here.
uint8_t *Image::DibRow(uint32_t y)
{
    uint8_t *row = dib.data() + DibRowOffset(width, height, y);
    std::memset(row + size_t(width) * 3, 0, DibStride(width) - size_t(width) * 3);
    return row;
}

bool DibToRgb(Image &image, std::string &error)
{
    // An empty dib means that the pixels are already in rgb, so a second call does nothing.
    if (image.dib.empty())
        return true;
    return Guarded(error, [&] {
        image.rgb.resize(size_t(image.width) * image.height * 3);
        // The const reference picks the DibRow that only reads; the other overload would write to
        // the padding of every row.
        const Image &held = image;
        for (uint32_t y = 0; y < image.height; y++)
            SwapRedBlue(held.DibRow(y), &image.rgb[size_t(y) * image.width * 3], image.width);
        // Swapping with a temporary gives the memory back, which clear() need not do. It comes
        // last because the rows are read from dib until then.
        ByteBuffer().swap(image.dib);
        return true;
    });
}

// The checks of Begin and BeginInFile; then out is an empty picture of
// these dimensions.
bool PictureSink::Claim(Image &out, uint64_t width, uint64_t height, std::string &error) const
{
    // Both checks come before out is touched, so a refusal leaves it as it was.
    if (!CheckPixels(width, height, options_, error))
        return false;
    if (!part_ && options_.reserve && !options_.reserve(width, height, error))
        return false;
    out.width = uint32_t(width);
    out.height = uint32_t(height);
    out.rgb.clear();
    ByteBuffer().swap(out.dib);
    return true;
}

// Picks where the pixels will live. The DIB is used only if the reader addresses rows by index;
// otherwise rgb gets its capacity but stays at size zero, because NextRow grows it row by row.
bool PictureSink::Begin(Image &out, uint64_t width, uint64_t height, std::string &error, bool byIndex) const
{
    if (!Claim(out, width, height, error))
        return false;
    try {
        if (byIndex && !part_ && options_.intoDib && DibFits(width, height))
            MakeDib(out.width, out.height, out.dib, options_.threads, options_.faultInBytes, room_);
        else
            out.rgb.reserve(size_t(width * height * 3));
    } catch (const std::bad_alloc &) {
        error = "out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    return true;
}

bool PictureSink::BeginFrames(Image &out, uint64_t width, uint64_t height, uint64_t frames, std::string &error) const
{
    const std::string what = std::to_string(frames) + " frames of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels";
    uint64_t stacked = 0;
    // The frames are stacked into one tall picture, so 10 frames of 200 rows need 2000, and the
    // pixel limit in Begin applies to the whole stack.
    if (frames == 0 || !MulAdd(height, frames, 0, stacked)) {
        error = "image too large: " + what;
        return false;
    }
    if (!Begin(out, width, stacked, error)) {
        error = what + " together: " + error;
        return false;
    }
    return Guarded(error, [&] {
        out.animation.screenHeight = uint32_t(height);
        out.animation.frames.assign(size_t(frames), AnimationFrame());
        return true;
    });
}

// Frames must come in order from 0 after BeginFrames, as rows in rgb are appended. transparent is
// only ever raised, so one flag can gather the answer for EndAlpha over all frames.
void PictureSink::AppendFrame(Image &out, uint32_t frame, const uint8_t *rgba, const uint8_t background[3],
                              bool &transparent)
{
    const uint32_t width = out.width, height = out.animation.screenHeight;
    for (uint32_t y = 0; y < height; y++) {
        // The row within the stack: frame 2 of height 100 has its row 5 at 205.
        const uint32_t row = frame * height + y;
        const uint8_t *s = rgba + size_t(y) * width * 4;
        // Within the room BeginFrames reserved: never null.
        uint8_t *d = NextRow(out, row);
        uint8_t *a = out.alpha.empty() ? nullptr : &out.alpha[size_t(row) * width];
        for (uint32_t x = 0; x < width; x++, s += 4, d += 3) {
            transparent = transparent || s[3] != 255;
            // With an alpha plane the colour is stored unblended beside its alpha. Without one,
            // only opaque pixels are copied and the rest are blended with the background below.
            if (a || s[3] == 255) {
                std::memcpy(d, s, 3);
                if (a)
                    a[x] = s[3];
                continue;
            }
            for (int c = 0; c < 3; c++)
                d[c] = Flatten(s[c], s[3], background[c]);
        }
    }
}

// Call it after Begin, which sets the dimensions. If alpha is not kept it succeeds and adds no
// plane, and an empty out.alpha is what tells AppendFrame to flatten.
bool PictureSink::BeginAlpha(Image &out, std::string &error, uint8_t fill) const
{
    if (!KeepsAlpha())
        return true;
    try {
        out.alpha.assign(size_t(out.width) * out.height, fill);
    } catch (const std::bad_alloc &) {
        error = "out of memory for the alpha of " + std::to_string(out.width) + " x " + std::to_string(out.height) +
                " pixels";
        return false;
    }
    return true;
}

// A plane that proved fully opaque is released, and one with transparency stays. Transparency
// without a plane means the pixels were blended, which is noted for the user.
void PictureSink::EndAlpha(Image &out, bool transparent) const
{
    if (!transparent)
        std::vector<uint8_t>().swap(out.alpha);
    else if (out.alpha.empty())
        out.notes.push_back("alpha flattened onto the background colour");
}

// y counts only for a DIB; in rgb the row goes at the end, so callers must go from top to bottom.
// Returns null if rgb cannot grow.
uint8_t *PictureSink::NextRow(Image &out, uint32_t y)
{
    if (BlueFirst(out))
        return out.DibRow(y);
    const size_t at = out.rgb.size();
    try {
        out.rgb.resize(at + size_t(out.width) * 3);
    } catch (...) {
        return nullptr;
    }
    return out.rgb.data() + at;
}

// Turns the file's own buffer into the DIB, saving a second allocation. After kNotTaken out is
// unchanged and the reader can go the usual way; kRefused comes with an error. After kTaken, data
// points into out.dib, whose contents have been rearranged. The caller must make sure that the
// pixels from at onward lie within the file.
PictureSink::Taken PictureSink::TakeFile(Image &out, const uint8_t *data, uint64_t width, uint64_t height,
                                         size_t at, FileRows rows, std::string &error) const
{
    if (part_ || !options_.intoDib || !options_.spareFile || options_.spareFile->data() != data ||
        !DibFits(width, height))
        return Taken::kNotTaken;
    // The header's 40 bytes plus the padded rows: 5 x 2 pixels take 40 + 16 * 2 = 72.
    const size_t dibBytes = 40 + DibStride(uint32_t(width)) * size_t(height);
    if (options_.spareFile->capacity() < dibBytes)
        return Taken::kNotTaken;
    // The room for the work first: once the file is taken over, nothing
    // may fail.
    const size_t shares = Shares(dibBytes, options_.threads);
    std::vector<uint8_t> room;
    if (!Guarded(error, [&] {
            if (rows == FileRows::kRgb)
                room.resize(ArrangeRoom(at, uint32_t(width), uint32_t(height), shares));
            return true;
        }))
        return Taken::kRefused;
    if (!Claim(out, width, height, error))
        return Taken::kRefused;
    // Claim has just emptied out.dib, so spareFile is left with an empty buffer.
    out.dib.swap(*options_.spareFile);
    // Within the capacity: nothing is allocated, moved or written.
    if (out.dib.size() < dibBytes)
        out.dib.resize(dibBytes);
    if (rows == FileRows::kRgb) {
        // The header is written after the rows are arranged, since pixels starting before byte 40
        // would otherwise be overwritten unread.
        ArrangeDib(out.dib.data(), at, out.width, out.height, shares, room.data());
        PutDibHeader(out.dib.data(), out.width, out.height);
    } else {
        // Here the file already holds header and rows as a DIB wants them, so they only slide to
        // the front. The ranges may overlap, hence memmove.
        std::memmove(out.dib.data(), out.dib.data() + at, dibBytes);
    }
    out.dib.resize(dibBytes);
    return Taken::kTaken;
}

// The index is not checked; Finish passes only 2 to 8.
static const char *Turned(int orientation)
{
    static const char *const kTexts[9] = {
        "", "", "mirrored left to right", "turned half round", "mirrored top to bottom",
        "mirrored along its diagonal", "turned a quarter clockwise", "mirrored along its other diagonal",
        "turned a quarter anticlockwise"};
    return kTexts[orientation];
}

// What every reader's picture goes through: the EXIF facts the reader did
// not find elsewhere, then the orientation and the colours as options say.
static bool Finish(Image &image, const ReadPolicy &policy, std::string &error)
{
    return Guarded(error, [&] {
        // An orientation that the reader found in the file's own header
        // (TIFF's) is named by the format, any other by EXIF.
        const char *source = image.orientation ? image.format->name : "EXIF";
        if (!image.exif.empty()) {
            const ExifFacts facts = ParseExif(image.exif.data(), image.exif.size());
            if (image.orientation == 0)
                image.orientation = facts.orientation;
            // JFIF's own density is often only an aspect ratio (1:1), the
            // camera's real one being in EXIF.
            if (image.density.unit == 0 && facts.density.x)
                image.density = facts.density;
        }
        // The frames of an animation are stacked in one picture, which
        // turning would scramble.
        if (policy.autoOrient && image.orientation >= 2 && image.orientation <= 8 && !image.animation.frames.empty()) {
            image.notes.push_back(std::string(source) + " orientation " + std::to_string(image.orientation) +
                                  " not applied to the frames of an animation");
        } else if (policy.autoOrient && image.orientation >= 2 && image.orientation <= 8) {
            // Copied first, so that the note names the orientation applied whatever
            // ApplyOrientation leaves in the image.
            const int orientation = image.orientation;
            if (!ApplyOrientation(image, error))
                return false;
            image.notes.push_back(std::string(source) + " orientation " + std::to_string(orientation) +
                                  " applied: " + Turned(orientation));
        }
        return !policy.colorManagement || ConvertToSrgb(image, error);
    });
}

// Detects the format, lets its reader fill out through a PictureSink, then runs Finish. On failure
// out is an empty Image and error starts with name; on success error is not touched.
bool ReadImage(const std::string &name, const uint8_t *data, size_t size, Image &out,
               std::string &error, const ReadOptions &options)
{
    const FileFormat *format = DetectFormat(data, size);
    std::string reason;
    bool ok = false;
    out = Image();
    if (!format) {
        reason = NotAnImage(data, size);
    } else if (PictureSink picture(options); format->read(data, size, options, picture, out, reason)) {
        // Set before Finish, which reads format->name for its notes.
        out.format = format;
        ok = Finish(out, options, reason);
    }
    if (!ok) {
        out = Image();
        error = name + ": " + (reason.empty() ? std::string("cannot read the image") : reason);
    }
    return ok;
}

}  // namespace morvelta
