// webp.cpp - WebP reading through libwebp: still images, and the first
// frame of an animation (with a note, the rest of it left out) or, on
// request (ReadPolicy::allFrames), every frame.
//
// A still picture without alpha that goes to the library's DIB is decoded
// straight into it. Otherwise libwebp decodes into memory of its own that
// it gets with malloc and so does not touch before it writes it; the rows
// are then copied into the picture one by one, their alpha kept or
// flattened. A header that promises a huge picture over a few
// bytes costs only what the decoder gets to before it fails.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>

namespace morvelta {

namespace {

// Appends rows of 3 or 4 channels (in the picture's order: RGB(A), or
// BGR(A) for out.dib) to out.rgb (whose room PictureSink::Begin reserved) or
// puts them in out.dib, their alpha in out.alpha where the picture keeps
// it (PictureSink::BeginAlpha), else flattened onto the background.
void AppendRows(const uint8_t *pixels, int stride, bool alpha, Image &out, const ReadPolicy &policy,
                bool &transparent)
{
    const size_t channels = alpha ? 4 : 3;
    const bool bgr = PictureSink::BlueFirst(out);
    for (uint32_t y = 0; y < out.height; y++) {
        const uint8_t *s = pixels + size_t(y) * size_t(stride);
        // Within the room Begin reserved: never null.
        uint8_t *d = PictureSink::NextRow(out, y);
        uint8_t *a = out.alpha.empty() ? nullptr : &out.alpha[size_t(y) * out.width];
        for (uint32_t x = 0; x < out.width; x++, s += channels, d += 3) {
            if (!alpha || s[3] == 255 || a) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                if (a && s[3] != 255) {
                    transparent = true;
                    a[x] = s[3];
                }
                continue;
            }
            transparent = true;
            for (int c = 0; c < 3; c++)
                d[c] = Flatten(s[c], s[3], policy.background[bgr ? 2 - c : c]);
        }
    }
}

// Rows of the canvas (of out's size) with a frame of RGBA (BGRA for
// out.dib) at (left, top), appended as AppendRows does; the canvas is
// transparent elsewhere, where the background colour shows.
void PlaceFrame(const uint8_t *pixels, int stride, uint32_t left, uint32_t top, uint32_t frameWidth,
                uint32_t frameHeight, Image &out, const ReadPolicy &policy, bool &transparent)
{
    const bool bgr = PictureSink::BlueFirst(out);
    uint8_t background[3];
    for (int c = 0; c < 3; c++)
        background[c] = policy.background[bgr ? 2 - c : c];
    if (frameWidth != out.width || frameHeight != out.height)
        transparent = true;
    for (uint32_t y = 0; y < out.height; y++) {
        // Within the room Begin reserved: never null.
        uint8_t *d = PictureSink::NextRow(out, y);
        uint8_t *a = out.alpha.empty() ? nullptr : &out.alpha[size_t(y) * out.width];
        const bool inside = y >= top && y - top < frameHeight;
        const uint8_t *s = inside ? pixels + size_t(y - top) * size_t(stride) : nullptr;
        for (uint32_t x = 0; x < out.width; x++, d += 3) {
            if (!inside || x < left || x - left >= frameWidth) {
                std::memcpy(d, background, 3);
                if (a)
                    a[x] = 0;
                continue;
            }
            const uint8_t *p = s + size_t(x - left) * 4;
            if (p[3] == 255 || a) {
                std::memcpy(d, p, 3);
                if (a && p[3] != 255) {
                    transparent = true;
                    a[x] = p[3];
                }
                continue;
            }
            transparent = true;
            for (int c = 0; c < 3; c++)
                d[c] = Flatten(p[c], p[3], background[c]);
        }
    }
}

// The first frame of an animation, as the animation shows it: drawn on
// the canvas, which is transparent where the frame does not cover it. The
// first frame of an animation is always drawn on a cleared canvas, without
// blending, so it is decoded here alone, at its own size, and placed:
// libwebp's animation decoder would make two canvases of its own (the
// frame drawn and the one before) before a byte of the picture could be
// reserved. The demuxer reads only the chunk headers; the picture is
// reserved (PictureSink::Begin) before anything of the canvas's size is
// allocated.
bool ReadFirstFrame(const uint8_t *data, size_t size, Image &out, std::string &error,
                    const ReadPolicy &policy, const PictureSink &picture, bool &transparent)
{
    WebPData whole = {data, size};
    WebPDemuxer *demux = WebPDemux(&whole);
    if (!demux) {
        error = "bad or truncated animated WebP data";
        return false;
    }
    struct Release {
        WebPDemuxer *d;
        WebPIterator *frame = nullptr;
        ~Release()
        {
            if (frame)
                WebPDemuxReleaseIterator(frame);
            WebPDemuxDelete(d);
        }
    } release{demux};
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    WebPIterator frame;
    if (frames == 0 || !WebPDemuxGetFrame(demux, 1, &frame)) {
        error = "bad or truncated animated WebP data";
        return false;
    }
    release.frame = &frame;
    // The demuxer has checked that the frame lies on the canvas.
    const uint32_t left = uint32_t(frame.x_offset), top = uint32_t(frame.y_offset);
    const uint32_t frameWidth = uint32_t(frame.width), frameHeight = uint32_t(frame.height);
    if (frame.width <= 0 || frame.height <= 0 || left > width || frameWidth > width - left || top > height ||
        frameHeight > height - top) {
        error = "bad animated WebP frame";
        return false;
    }
    if (!picture.Begin(out, width, height, error, true) || !picture.BeginAlpha(out, error))
        return false;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "cannot start the WebP decoder";
        return false;
    }
    config.output.colorspace = PictureSink::BlueFirst(out) ? MODE_BGRA : MODE_RGBA;
    config.options.use_threads = 0;
    if (WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) != VP8_STATUS_OK) {
        WebPFreeDecBuffer(&config.output);
        error = "bad or truncated animated WebP data";
        return false;
    }
    struct Free {
        WebPDecBuffer *b;
        ~Free() { WebPFreeDecBuffer(b); }
    } free{&config.output};
    const WebPRGBABuffer &rgba = config.output.u.RGBA;
    if (config.output.width != frame.width || config.output.height != frame.height || !rgba.rgba) {
        error = "unexpected WebP output layout";
        return false;
    }
    PlaceFrame(rgba.rgba, rgba.stride, left, top, frameWidth, frameHeight, out, policy, transparent);
    picture.RowsDone(height, height);
    out.notes.push_back("animated WebP: only the first of " + std::to_string(frames) + " frames is read");
    return true;
}

// Every frame of an animation (ReadPolicy::allFrames), each as libwebp's
// animation decoder composes it (blended over what the frame before left,
// after that one's disposal), stacked. The demuxer reads the chunk headers
// and gives each frame's rectangle, disposal and duration; the stack is
// reserved (PictureSink::BeginFrames) before the decoder makes its two
// canvases. A WebP loop count counts the plays (0: for ever), a GIF's the
// plays after the first.
bool ReadAllFrames(const uint8_t *data, size_t size, Image &out, std::string &error, const ReadPolicy &policy,
                   const PictureSink &picture, bool &transparent)
{
    const WebPData whole = {data, size};
    struct Release {
        WebPDemuxer *demux;
        WebPAnimDecoder *decoder = nullptr;
        WebPIterator *frame = nullptr;
        ~Release()
        {
            if (frame)
                WebPDemuxReleaseIterator(frame);
            WebPAnimDecoderDelete(decoder);
            WebPDemuxDelete(demux);
        }
    } release{WebPDemux(&whole)};
    WebPDemuxer *demux = release.demux;
    if (!demux) {
        error = "bad or truncated animated WebP data";
        return false;
    }
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    const uint32_t plays = WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT);
    if (frames == 0) {
        error = "bad or truncated animated WebP data";
        return false;
    }
    if (!picture.BeginFrames(out, width, height, frames, error) || !picture.BeginAlpha(out, error))
        return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error = "cannot start the WebP decoder";
        return false;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    release.decoder = WebPAnimDecoderNew(&whole, &options);
    WebPIterator frame;
    if (!release.decoder || !WebPDemuxGetFrame(demux, 1, &frame)) {
        error = "bad or truncated animated WebP data";
        return false;
    }
    release.frame = &frame;
    for (uint32_t k = 0; k < frames; k++) {
        uint8_t *canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(release.decoder, &canvas, &timestamp) || !canvas) {
            error = "bad or truncated animated WebP data";
            return false;
        }
        if (k > 0 && !WebPDemuxNextFrame(&frame)) {
            error = "bad animated WebP frame";
            return false;
        }
        AnimationFrame &to = out.animation.frames[k];
        // The demuxer has checked that the frame lies on the canvas.
        to.left = uint32_t(frame.x_offset);
        to.top = uint32_t(frame.y_offset);
        to.width = uint32_t(frame.width);
        to.height = uint32_t(frame.height);
        to.delay = uint16_t(std::min(65535, (std::max(frame.duration, 0) + 5) / 10));
        to.disposal = frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? Disposal::kClear : Disposal::kKeep;
        PictureSink::AppendFrame(out, k, canvas, policy.background, transparent);
        picture.RowsDone(k + 1, frames);
    }
    out.animation.loops = plays == 0 ? 0 : plays == 1 ? -1 : int32_t(plays - 1);
    return true;
}

// WebPDecode of a still image, the file given to the decoder a part at a
// time so that the rows decoded so far can be reported (PictureSink::RowsDone).
// Given a part, the decoder cannot know where the file ends: the RIFF
// container must end within it, as WebPDecode checks of a whole file.
VP8StatusCode DecodeInSteps(const uint8_t *data, size_t size, WebPDecoderConfig &config, const PictureSink &picture)
{
    if (size < 12 || uint64_t(Le32(data + 4)) + 8 > size)
        return VP8_STATUS_NOT_ENOUGH_DATA;
    WebPIDecoder *decoder = WebPIDecode(nullptr, 0, &config);
    if (!decoder)
        return VP8_STATUS_OUT_OF_MEMORY;
    const uint32_t height = uint32_t(config.input.height);
    const size_t step = std::max<size_t>(size / 32, 64 << 10);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t given = 0; given < size && status == VP8_STATUS_SUSPENDED;) {
        given = std::min(size, given + step);
        status = WebPIUpdate(decoder, data, given);
        int rows = 0;
        if (picture.WantsRows() && status == VP8_STATUS_SUSPENDED &&
            WebPIDecGetRGB(decoder, &rows, nullptr, nullptr, nullptr) && rows > 0)
            picture.RowsDone(std::min(uint32_t(rows), height), height);
    }
    WebPIDelete(decoder);
    if (status == VP8_STATUS_OK)
        picture.RowsDone(height, height);
    return status;
}

// The ICC profile and the EXIF data of an extended-format file, as the
// demuxer finds them (each chunk's size checked against the file).
void KeepChunks(const uint8_t *data, size_t size, Image &out)
{
    WebPData whole = {data, size};
    WebPDemuxer *demux = WebPDemux(&whole);
    if (!demux)
        return;
    struct Release {
        WebPDemuxer *d;
        ~Release() { WebPDemuxDelete(d); }
    } release{demux};
    const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        out.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        const uint8_t *bytes = chunk.chunk.bytes;
        size_t length = chunk.chunk.size;
        // Some writers keep JPEG's "Exif\0\0" in front of the TIFF data.
        if (length >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
            bytes += 6;
            length -= 6;
        }
        out.exif.assign(bytes, bytes + length);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

}  // namespace

bool ReadWebp(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
              Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            error = "cannot start the WebP decoder";
            return false;
        }
        const VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
            error = "truncated WebP data";
            return false;
        }
        if (status != VP8_STATUS_OK) {
            error = "bad WebP header";
            return false;
        }
        bool transparent = false;
        if (config.input.has_animation && picture.AllFrames()) {
            if (!ReadAllFrames(data, size, out, error, policy, picture, transparent))
                return false;
        } else if (config.input.has_animation) {
            if (!ReadFirstFrame(data, size, out, error, policy, picture, transparent))
                return false;
        } else {
            const int width = config.input.width, height = config.input.height;
            if (width <= 0 || height <= 0) {
                error = "bad WebP dimensions";
                return false;
            }
            if (!picture.Begin(out, uint64_t(width), uint64_t(height), error, true))
                return false;
            const bool alpha = config.input.has_alpha != 0, bgr = PictureSink::BlueFirst(out);
            if (alpha && !picture.BeginAlpha(out, error))
                return false;
            config.output.colorspace = alpha ? (bgr ? MODE_BGRA : MODE_RGBA) : (bgr ? MODE_BGR : MODE_RGB);
            config.options.use_threads = 0;
            // A picture without alpha in the DIB is decoded straight into
            // it, turned upside down as the DIB's rows go, so that it is
            // never in memory twice.
            const bool direct = !alpha && bgr;
            if (direct) {
                const size_t stride = DibStride(uint32_t(width));
                config.output.is_external_memory = 1;
                config.output.u.RGBA.rgba = out.dib.data() + DibRowOffset(uint32_t(width), uint32_t(height),
                                                                          uint32_t(height - 1));
                config.output.u.RGBA.stride = int(stride);
                config.output.u.RGBA.size = stride * size_t(height);
                config.options.flip = 1;
            }
            if (DecodeInSteps(data, size, config, picture) != VP8_STATUS_OK) {
                WebPFreeDecBuffer(&config.output);
                error = "bad or truncated WebP data";
                return false;
            }
            struct Release {
                WebPDecBuffer *b;
                ~Release() { WebPFreeDecBuffer(b); }
            } release{&config.output};
            const WebPRGBABuffer &rgba = config.output.u.RGBA;
            if (config.output.width != width || config.output.height != height || !rgba.rgba) {
                error = "unexpected WebP output layout";
                return false;
            }
            if (direct) {
                for (uint32_t y = 0; y < uint32_t(height); y++)
                    out.DibRow(y);   // clears the row's padding
            } else {
                AppendRows(rgba.rgba, rgba.stride, alpha, out, policy, transparent);
            }
        }
        out.layout = transparent ? "RGB with alpha" : "RGB";
        if (!out.animation.frames.empty())
            out.layout += ", " + std::to_string(out.animation.frames.size()) + " frames";
        KeepChunks(data, size, out);
        picture.EndAlpha(out, transparent);
        return true;
    });
}

}  // namespace morvelta
