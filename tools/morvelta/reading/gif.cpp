// gif.cpp - GIF reading through giflib, from memory: the first frame, as a
// viewer shows it before the animation moves on.
//
// The picture is the logical screen with the first frame drawn on it at its
// place. Where the frame does not cover the screen, and where its pixels
// are transparent, the screen is transparent, as browsers show it (the
// file's background colour index is ignored, as they ignore it): the
// background colour of ReadOptions shows there, like alpha elsewhere. What
// of a frame lies outside the screen is cut off, with a note saying what
// was cut: the picture is the screen's size, as an animation shows it in
// the screen's frame (decoders differ here; some grow the picture). Further
// frames are counted, not decoded, and named in a note.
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

// Skips the data blocks of an extension.
bool SkipExtension(GifFileType *gif, GifByteType *block)
{
    while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
    return true;
}

// Counts the frames after the first; false when the rest of the file is
// damaged (the first frame is whole all the same).
bool CountFrames(GifFileType *gif, unsigned &frames)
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
            int codeSize;
            GifByteType *block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) != GIF_OK)
                return false;
            while (block)
                if (DGifGetCodeNext(gif, &block) != GIF_OK)
                    return false;
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK || !SkipExtension(gif, block))
                return false;
            break;
        }
        case TERMINATE_RECORD_TYPE: return true;
        default: return false;
        }
    }
}

// Reads the records up to the first image descriptor, keeping the
// transparency that a graphic control extension gives it. False with the
// reason in error.
bool ReadToFirstImage(GifFileType *gif, GraphicsControlBlock &control, std::string &error)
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
        // The graphic control extension before an image gives its transparency.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            DGifExtensionToGCB(block[0], block + 1, &control);
        if (!SkipExtension(gif, block)) {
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

// The first frame's indices within the picture: clipWidth x clipHeight of
// them, rows top to bottom whether the frame is interlaced or not (giflib
// gives an interlaced frame's rows in the order of its passes). Every row of
// the frame is decoded, so that a frame whose data is cut short is refused
// whatever part of it is kept.
bool ReadFrameIndices(GifFileType *gif, uint64_t clipWidth, uint64_t clipHeight, const PictureSink &picture,
                      std::vector<GifPixelType> &indices, std::string &error)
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
            picture.RowsDone(uint32_t(stored + 1), uint32_t(frameHeight));
        }
    }
    return true;
}

// Draws the frame's indices (clipWidth x clipHeight of them) at its place on
// out, a picture of the screen filled with the background (and, where alpha
// is kept, transparent alpha); transparent is set where a pixel is. False
// for an index outside the colour table.
bool DrawFrame(const GifImageDesc &desc, const ColorMapObject &map, int transparentIndex, uint64_t clipWidth,
               uint64_t clipHeight, const std::vector<GifPixelType> &indices, Image &out, bool &transparent,
               std::string &error)
{
    const uint64_t width = out.width;
    if (clipWidth == 0)
        return true;   // the frame lies wholly outside the screen
    for (uint64_t y = 0; y < clipHeight; y++) {
        const GifPixelType *src = &indices[size_t(y * clipWidth)];
        const size_t at = size_t((uint64_t(desc.Top) + y) * width + uint64_t(desc.Left));
        uint8_t *dst = &out.rgb[at * 3];
        uint8_t *alpha = out.alpha.empty() ? nullptr : &out.alpha[at];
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

bool DecodeGif(GifFileType *gif, size_t size, Image &out, const ReadPolicy &policy, const PictureSink &picture,
               std::string &error)
{
    GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    if (!ReadToFirstImage(gif, control, error))
        return false;
    const GifImageDesc &desc = gif->Image;
    const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) {
        error = "GIF image without a colour table";
        return false;
    }
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0) {
        error = "empty GIF image (" + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + ")";
        return false;
    }
    const uint64_t frameWidth = uint64_t(desc.Width), frameHeight = uint64_t(desc.Height);
    // The picture is the logical screen; a screen of no width or height,
    // which some writers leave, takes the frame's extent instead.
    const uint64_t left = uint64_t(desc.Left), top = uint64_t(desc.Top);
    const uint64_t width = gif->SWidth > 0 ? uint64_t(gif->SWidth) : left + frameWidth;
    const uint64_t height = gif->SHeight > 0 ? uint64_t(gif->SHeight) : top + frameHeight;
    if (!CheckPixels(width, height, policy, error))
        return false;
    uint64_t most = 0;
    const bool huge = !MulAdd(size, kMaxPixelsPerByte, 0, most);
    if (!huge && (width * height > most || frameWidth * frameHeight > most)) {
        const bool frame = width * height <= most;
        error = "truncated GIF data: " + std::to_string(size) + " bytes cannot hold " +
                std::to_string(frame ? frameWidth : width) + " x " + std::to_string(frame ? frameHeight : height) +
                " pixels";
        return false;
    }
    // What of the frame lies on the screen.
    const uint64_t clipWidth = left < width ? std::min(frameWidth, width - left) : 0;
    const uint64_t clipHeight = top < height ? std::min(frameHeight, height - top) : 0;
    // The memory is asked for first; the room that Begin reserves for the
    // screen is touched only once the frame's data has been decoded.
    std::vector<GifPixelType> indices;
    if (!picture.Begin(out, width, height, error) ||
        !ReadFrameIndices(gif, clipWidth, clipHeight, picture, indices, error))
        return false;
    // Where alpha is kept the screen starts transparent, and the frame's
    // opaque pixels are drawn on it.
    if (!picture.BeginAlpha(out, error, 0))
        return false;
    out.rgb.resize(size_t(width * height * 3));
    for (size_t i = 0; i < out.rgb.size(); i += 3)
        std::memcpy(&out.rgb[i], policy.background, 3);
    bool transparent = clipWidth != width || clipHeight != height;
    if (!DrawFrame(desc, *map, control.TransparentColor, clipWidth, clipHeight, indices, out, transparent, error))
        return false;
    if (clipWidth != frameWidth || clipHeight != frameHeight)
        out.notes.push_back("GIF frame of " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight) +
                            " at " + std::to_string(left) + ", " + std::to_string(top) + " cut to the screen of " +
                            std::to_string(width) + " x " + std::to_string(height));
    picture.RowsDone(uint32_t(height), uint32_t(height));
    out.layout = "palette of " + std::to_string(map->ColorCount) + (desc.Interlace ? " colours, interlaced" : " colours");
    picture.EndAlpha(out, transparent);
    unsigned frames = 1;
    const bool whole = CountFrames(gif, frames);
    if (frames > 1)
        out.notes.push_back("animated GIF: only the first of " + std::to_string(frames) + " frames is read");
    if (!whole)
        out.notes.push_back("the GIF file is damaged after its first frame");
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
