// gif.cpp - GIF reading through giflib, from memory: the first frame, as a
// viewer shows it before the animation moves on, or every frame of an
// animation (ReadPolicy::allFrames), each as the viewer shows it once drawn.
//
// The picture is the logical screen with the first frame drawn on it at its
// place. Where the frame does not cover the screen, and where its pixels
// are transparent, the screen is transparent, as browsers show it (the
// file's background colour index is ignored, as they ignore it): the
// background colour of ReadOptions shows there, like alpha elsewhere. What
// of a frame lies outside the screen is cut off, with a note saying what
// was cut: the picture is the screen's size, as an animation shows it in
// the screen's frame (decoders differ here; some grow the picture). Further
// frames are counted, not decoded, and named in a note. Every frame is
// drawn over what the one before it left as its disposal says: all of it
// (none, or unspecified), its rectangle made transparent (background), or
// its rectangle as it was before it was drawn (previous).
//
// LZW codes are at most 12 bits and stand for at most 4096 pixels, so a
// file holds at most 2731 pixels a byte (4096 * 8 / 12): a header that
// promises more is refused before the picture is allocated.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace morvelta {

namespace {

constexpr uint64_t kMaxPixelsPerByte = 2731;

struct GifSource {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

int ReadProc(GifFileType *gif, GifByteType *buffer, int count)
{
    auto *source = static_cast<GifSource *>(gif->UserData);
    if (count <= 0)
        return 0;
    const size_t n = std::min(size_t(count), source->size - source->pos);
    std::memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return int(n);
}

struct Closer {
    void operator()(GifFileType *gif) const
    {
        int ignored;
        DGifCloseFile(gif, &ignored);
    }
};

std::string GifError(const GifFileType *gif, const char *what)
{
    switch (gif->Error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return std::string("truncated GIF data (") + what + ")";
    case D_GIF_ERR_NOT_ENOUGH_MEM: return "out of memory";
    default: {
        const char *text = GifErrorString(gif->Error);
        return std::string("bad GIF data (") + what + "): " + (text ? text : "unknown error");
    }
    }
}

// What an extension says that the reader keeps: a graphic control
// extension gives the next image's transparency, delay and disposal; an
// application extension "NETSCAPE2.0" (or "ANIMEXTS1.0") the loop count,
// in its sub-block 1. Reads the extension's blocks to its end; false when
// they are damaged.
bool ReadExtension(GifFileType *gif, int code, GifByteType *block, GraphicsControlBlock *control, int32_t *loops)
{
    if (code == GRAPHICS_EXT_FUNC_CODE && control && block && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, control);
    const bool application = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                             (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                              std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
        if (application && loops && block && block[0] >= 3 && block[1] == 1)
            *loops = int32_t(block[2] | block[3] << 8);
    }
    return true;
}

// Skips the image data of the image whose descriptor was just read.
bool SkipImageData(GifFileType *gif)
{
    int codeSize;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK)
        return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK)
            return false;
    return true;
}

// Counts the frames after the first (and, where loops is given, finds the
// loop count); false when the rest of the file is damaged (the first frame
// is whole all the same).
bool CountFrames(GifFileType *gif, unsigned &frames, int32_t *loops = nullptr)
{
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return false;
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK)
                return false;
            frames++;
            if (!SkipImageData(gif))
                return false;
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK || !ReadExtension(gif, code, block, nullptr, loops))
                return false;
            break;
        }
        case TERMINATE_RECORD_TYPE: return true;
        default: return false;
        }
    }
}

// Reads the records up to the next image descriptor, keeping what a
// graphic control extension gives the image (and, where loops is given, the
// loop count). False with the reason in error.
bool ReadToNextImage(GifFileType *gif, GraphicsControlBlock &control, std::string &error, int32_t *loops = nullptr)
{
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            error = GifError(gif, "before the first image");
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            error = "GIF file without an image";
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE) {
            error = "bad GIF record";
            return false;
        }
        int code;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
            error = GifError(gif, "extension");
            return false;
        }
        if (!ReadExtension(gif, code, block, &control, loops)) {
            error = GifError(gif, "extension");
            return false;
        }
    }
    if (DGifGetImageDesc(gif) != GIF_OK) {
        error = GifError(gif, "image descriptor");
        return false;
    }
    return true;
}

// A frame's indices within the picture: clipWidth x clipHeight of
// them, rows top to bottom whether the frame is interlaced or not (giflib
// gives an interlaced frame's rows in the order of its passes). Every row of
// the frame is decoded, so that a frame whose data is cut short is refused
// whatever part of it is kept.
bool ReadFrameIndices(GifFileType *gif, uint64_t clipWidth, uint64_t clipHeight, const PictureSink &picture,
                      std::vector<GifPixelType> &indices, std::string &error, bool sayRows = true)
{
    const GifImageDesc &desc = gif->Image;
    const uint64_t frameWidth = uint64_t(desc.Width), frameHeight = uint64_t(desc.Height);
    std::vector<GifPixelType> row(static_cast<size_t>(frameWidth));
    indices.resize(size_t(clipWidth * clipHeight));
    // Interlaced rows: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    uint64_t stored = 0;
    for (int pass = 0; pass < (desc.Interlace ? 4 : 1); pass++) {
        const uint64_t start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
        for (uint64_t y = start; y < frameHeight; y += step, stored++) {
            if (DGifGetLine(gif, row.data(), int(frameWidth)) != GIF_OK) {
                error = GifError(gif, "image data");
                return false;
            }
            if (y < clipHeight && clipWidth > 0)
                std::memcpy(&indices[size_t(y * clipWidth)], row.data(), size_t(clipWidth));
            if (sayRows)
                picture.RowsDone(uint32_t(stored + 1), uint32_t(frameHeight));
        }
    }
    return true;
}

// Draws the frame's indices (clipWidth x clipHeight of them) at its place on
// a canvas of width pixels a row (rgb, and alpha where there is a plane);
// transparent is set where a pixel is. False for an index outside the
// colour table.
bool DrawFrame(const GifImageDesc &desc, const ColorMapObject &map, int transparentIndex, uint64_t clipWidth,
               uint64_t clipHeight, const std::vector<GifPixelType> &indices, uint8_t *rgb, uint8_t *alphaPlane,
               uint64_t width, bool &transparent, std::string &error)
{
    if (clipWidth == 0)
        return true;   // the frame lies wholly outside the screen
    for (uint64_t y = 0; y < clipHeight; y++) {
        const GifPixelType *src = &indices[size_t(y * clipWidth)];
        const size_t at = size_t((uint64_t(desc.Top) + y) * width + uint64_t(desc.Left));
        uint8_t *dst = &rgb[at * 3];
        uint8_t *alpha = alphaPlane ? &alphaPlane[at] : nullptr;
        for (uint64_t x = 0; x < clipWidth; x++, dst += 3) {
            const int index = src[x];
            if (index == transparentIndex) {
                transparent = true;
                continue;
            }
            if (alpha)
                alpha[x] = 255;
            if (index >= map.ColorCount) {
                error = "pixel index " + std::to_string(index) + " outside the palette of " +
                        std::to_string(map.ColorCount) + " entries";
                return false;
            }
            dst[0] = map.Colors[index].Red;
            dst[1] = map.Colors[index].Green;
            dst[2] = map.Colors[index].Blue;
        }
    }
    return true;
}

// The image just described: its colour table, and where it lies on the
// screen (its clipped extent). The first image also decides the screen,
// which is checked against the limits and the file's size; a later one is
// checked against the file's size alone. False with the reason in error.
struct Placed {
    const ColorMapObject *map = nullptr;
    uint64_t left = 0, top = 0, frameWidth = 0, frameHeight = 0, clipWidth = 0, clipHeight = 0;
};
bool PlaceImage(GifFileType *gif, size_t size, const ReadPolicy &policy, bool first, uint64_t &width,
                uint64_t &height, Placed &placed, std::string &error)
{
    const GifImageDesc &desc = gif->Image;
    placed.map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!placed.map || !placed.map->Colors || placed.map->ColorCount <= 0) {
        error = "GIF image without a colour table";
        return false;
    }
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0) {
        error = "empty GIF image (" + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + ")";
        return false;
    }
    placed.frameWidth = uint64_t(desc.Width);
    placed.frameHeight = uint64_t(desc.Height);
    placed.left = uint64_t(desc.Left);
    placed.top = uint64_t(desc.Top);
    // The picture is the logical screen; a screen of no width or height,
    // which some writers leave, takes the first frame's extent instead.
    if (first) {
        width = gif->SWidth > 0 ? uint64_t(gif->SWidth) : placed.left + placed.frameWidth;
        height = gif->SHeight > 0 ? uint64_t(gif->SHeight) : placed.top + placed.frameHeight;
        if (!CheckPixels(width, height, policy, error))
            return false;
    }
    uint64_t most = 0;
    const bool huge = !MulAdd(size, kMaxPixelsPerByte, 0, most);
    const uint64_t framePixels = placed.frameWidth * placed.frameHeight;
    if (!huge && ((first && width * height > most) || framePixels > most)) {
        const bool frame = !first || width * height <= most;
        error = "truncated GIF data: " + std::to_string(size) + " bytes cannot hold " +
                std::to_string(frame ? placed.frameWidth : width) + " x " +
                std::to_string(frame ? placed.frameHeight : height) + " pixels";
        return false;
    }
    placed.clipWidth = placed.left < width ? std::min(placed.frameWidth, width - placed.left) : 0;
    placed.clipHeight = placed.top < height ? std::min(placed.frameHeight, height - placed.top) : 0;
    return true;
}

std::string CutNote(const Placed &placed, uint64_t width, uint64_t height)
{
    return "GIF frame of " + std::to_string(placed.frameWidth) + " x " + std::to_string(placed.frameHeight) +
           " at " + std::to_string(placed.left) + ", " + std::to_string(placed.top) + " cut to the screen of " +
           std::to_string(width) + " x " + std::to_string(height);
}

std::string Layout(const GifFileType *gif, const Placed &placed)
{
    return "palette of " + std::to_string(placed.map->ColorCount) +
           (gif->Image.Interlace ? " colours, interlaced" : " colours");
}

bool DecodeGif(GifFileType *gif, size_t size, Image &out, const ReadPolicy &policy, const PictureSink &picture,
               std::string &error)
{
    GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    uint64_t width = 0, height = 0;
    Placed placed;
    if (!ReadToNextImage(gif, control, error) || !PlaceImage(gif, size, policy, true, width, height, placed, error))
        return false;
    // The memory is asked for first; the room that Begin reserves for the
    // screen is touched only once the frame's data has been decoded.
    std::vector<GifPixelType> indices;
    if (!picture.Begin(out, width, height, error) ||
        !ReadFrameIndices(gif, placed.clipWidth, placed.clipHeight, picture, indices, error))
        return false;
    // Where alpha is kept the screen starts transparent, and the frame's
    // opaque pixels are drawn on it.
    if (!picture.BeginAlpha(out, error, 0))
        return false;
    out.rgb.resize(size_t(width * height * 3));
    for (size_t i = 0; i < out.rgb.size(); i += 3)
        std::memcpy(&out.rgb[i], policy.background, 3);
    bool transparent = placed.clipWidth != width || placed.clipHeight != height;
    if (!DrawFrame(gif->Image, *placed.map, control.TransparentColor, placed.clipWidth, placed.clipHeight, indices,
                   out.rgb.data(), out.alpha.empty() ? nullptr : out.alpha.data(), width, transparent, error))
        return false;
    if (placed.clipWidth != placed.frameWidth || placed.clipHeight != placed.frameHeight)
        out.notes.push_back(CutNote(placed, width, height));
    picture.RowsDone(uint32_t(height), uint32_t(height));
    out.layout = Layout(gif, placed);
    picture.EndAlpha(out, transparent);
    unsigned frames = 1;
    const bool whole = CountFrames(gif, frames);
    if (frames > 1)
        out.notes.push_back("animated GIF: only the first of " + std::to_string(frames) + " frames is read");
    if (!whole)
        out.notes.push_back("the GIF file is damaged after its first frame");
    return true;
}

// The screen as a viewer keeps it between frames: colours and alpha (0 or
// 255), transparent before the first frame.
struct Canvas {
    uint64_t width = 0;
    std::vector<uint8_t> rgb, alpha;

    // Copies (or, with back, restores) a rectangle of the canvas to or from
    // saved.
    void Keep(const AnimationFrame &r, std::vector<uint8_t> &saved, bool back)
    {
        if (!back)
            saved.resize(size_t(r.width) * r.height * 4);
        uint8_t *at = saved.data();
        for (uint32_t y = r.top; y < r.top + r.height; y++, at += size_t(r.width) * 4) {
            uint8_t *colours = &rgb[(size_t(y) * width + r.left) * 3], *alphas = &alpha[size_t(y) * width + r.left];
            if (back) {
                std::memcpy(colours, at, size_t(r.width) * 3);
                std::memcpy(alphas, at + size_t(r.width) * 3, r.width);
            } else {
                std::memcpy(at, colours, size_t(r.width) * 3);
                std::memcpy(at + size_t(r.width) * 3, alphas, r.width);
            }
        }
    }
    void Clear(const AnimationFrame &r)
    {
        for (uint32_t y = r.top; y < r.top + r.height; y++)
            std::memset(&alpha[size_t(y) * width + r.left], 0, r.width);
    }
};

// Every frame of an animation, for ReadPolicy::allFrames. The file is read
// twice: first to count its frames, so that the picture that stacks them is
// asked for whole before any of it is made, then to draw each frame on the
// canvas as a viewer does (after the previous frame's disposal) and to
// append the canvas to the stack. A frame whose data is damaged ends the
// animation with the frames before it, and a note; the first frame's
// damage refuses the file.
bool DecodeGifFrames(const uint8_t *data, size_t size, Image &out, const ReadPolicy &policy,
                     const PictureSink &picture, std::string &error)
{
    uint64_t width = 0, height = 0;
    unsigned frames = 1;
    int32_t loops = -1;
    bool whole = true;
    {
        GifSource source = {data, size, 0};
        int status = 0;
        std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, ReadProc, &status));
        GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        Placed placed;
        if (!gif) {
            error = status == D_GIF_ERR_NOT_ENOUGH_MEM ? "out of memory" : "truncated GIF header";
            return false;
        }
        if (!ReadToNextImage(gif.get(), control, error, &loops) ||
            !PlaceImage(gif.get(), size, policy, true, width, height, placed, error))
            return false;
        whole = SkipImageData(gif.get()) && CountFrames(gif.get(), frames, &loops);
    }
    if (!picture.BeginFrames(out, width, height, frames, error) || !picture.BeginAlpha(out, error, 0))
        return false;
    GifSource source = {data, size, 0};
    int status = 0;
    std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, ReadProc, &status));
    if (!gif) {
        error = "out of memory";
        return false;
    }
    Canvas canvas;
    canvas.width = width;
    canvas.rgb.assign(size_t(width * height * 3), 0);
    canvas.alpha.assign(size_t(width * height), 0);
    std::vector<GifPixelType> indices;
    std::vector<uint8_t> saved;
    bool transparent = false;
    unsigned done = 0, cut = 0;
    std::string damage, firstCut;
    for (; done < frames; done++) {
        GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        Placed placed;
        std::string why;
        if (!ReadToNextImage(gif.get(), control, why) ||
            !PlaceImage(gif.get(), size, policy, done == 0, width, height, placed, why) ||
            !ReadFrameIndices(gif.get(), placed.clipWidth, placed.clipHeight, picture, indices, why, false)) {
            damage = why;
            break;
        }
        AnimationFrame &frame = out.animation.frames[done];
        if (placed.clipWidth && placed.clipHeight) {   // else it lies outside, and stays 0 x 0
            frame.left = uint32_t(placed.left);
            frame.top = uint32_t(placed.top);
            frame.width = uint32_t(placed.clipWidth);
            frame.height = uint32_t(placed.clipHeight);
        }
        frame.delay = uint16_t(std::clamp(control.DelayTime, 0, 65535));
        frame.disposal = control.DisposalMode >= 0 && control.DisposalMode <= 3 ? Disposal(control.DisposalMode)
                                                                                : Disposal::kUnspecified;
        if (frame.disposal == Disposal::kRestore)
            canvas.Keep(frame, saved, false);
        bool frameTransparent = false;
        if (!DrawFrame(gif->Image, *placed.map, control.TransparentColor, placed.clipWidth, placed.clipHeight,
                       indices, canvas.rgb.data(), canvas.alpha.data(), width, frameTransparent, why)) {
            damage = why;
            break;
        }
        if (placed.clipWidth != placed.frameWidth || placed.clipHeight != placed.frameHeight) {
            if (cut++ == 0)
                firstCut = CutNote(placed, width, height);
        }
        if (done == 0)
            out.layout = Layout(gif.get(), placed);
        // The canvas as this frame leaves it on the screen, appended to the
        // stack, with its alpha where alpha is kept.
        for (uint32_t y = 0; y < height; y++) {
            const uint32_t row = uint32_t(done * height + y);
            uint8_t *to = PictureSink::NextRow(out, row);
            const uint8_t *colours = &canvas.rgb[size_t(y) * width * 3], *alphas = &canvas.alpha[size_t(y) * width];
            if (!to) {
                error = "out of memory";
                return false;
            }
            std::memcpy(to, colours, size_t(width) * 3);
            if (!out.alpha.empty())
                std::memcpy(&out.alpha[size_t(row) * width], alphas, size_t(width));
            // A transparent pixel has the background's colour, kept alpha
            // or not, as the first frame alone has.
            for (uint32_t x = 0; x < width; x++) {
                if (alphas[x] == 0) {
                    transparent = true;
                    std::memcpy(to + size_t(x) * 3, policy.background, 3);
                }
            }
        }
        picture.RowsDone(done + 1, frames);
        // What the frame leaves for the next one.
        if (frame.disposal == Disposal::kClear)
            canvas.Clear(frame);
        else if (frame.disposal == Disposal::kRestore)
            canvas.Keep(frame, saved, true);
    }
    if (done == 0) {
        error = damage;
        return false;
    }
    if (done < frames) {
        whole = false;
        out.height = uint32_t(done * height);
        out.rgb.resize(size_t(out.height) * width * 3);
        if (!out.alpha.empty())
            out.alpha.resize(size_t(out.height) * width);
        out.animation.frames.resize(done);
    }
    out.animation.loops = loops;
    if (cut == 1)
        out.notes.push_back(firstCut);
    else if (cut > 1)
        out.notes.push_back(std::to_string(cut) + " GIF frames cut to the screen of " + std::to_string(width) +
                            " x " + std::to_string(height) + ", the first: " + firstCut);
    if (!whole)
        out.notes.push_back("the GIF file is damaged after frame " + std::to_string(done) + ": its " +
                            std::to_string(done) + (done == 1 ? " whole frame is" : " whole frames are") + " read");
    out.layout += ", " + std::to_string(done) + (done == 1 ? " frame" : " frames");
    picture.EndAlpha(out, transparent);
    return true;
}

}  // namespace

bool ReadGif(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) {
            error = "not a GIF file";
            return false;
        }
        if (picture.AllFrames()) {
            if (!DecodeGifFrames(data, size, out, policy, picture, error)) {
                out = Image();
                return false;
            }
            return true;
        }
        GifSource source = {data, size, 0};
        int status = 0;
        std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, ReadProc, &status));
        if (!gif) {
            error = status == D_GIF_ERR_NOT_ENOUGH_MEM ? "out of memory" : "truncated GIF header";
            return false;
        }
        if (!DecodeGif(gif.get(), size, out, policy, picture, error)) {
            out = Image();
            return false;
        }
        return true;
    });
}

}  // namespace morvelta
