// gif.cpp - the GIF writer: giflib around its own LZW step, for a still
// picture or an animation.
#include "shared/buffer.h"
#include "shared/bytes.h"
#include "writing/writers.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace morvelta {

namespace {

int OnGifWrite(GifFileType *gif, const GifByteType *bytes, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    try {
        out->insert(out->end(), bytes, bytes + length);
    } catch (...) {
        return 0;   // giflib reports a write error
    }
    return length;
}

// Appends the image data of a GIF picture to out: its pixels (each masked
// to bits bits) as LZW codes in sub-blocks of up to 255 bytes, each behind
// its length, without the code size before them or the empty block after
// them. The codes are exactly giflib's (EGifPutLine's): a clear code
// first; strings added while codes stay below 4095, then a clear code and
// a fresh table; a code widened once the next one to add no longer fits,
// after the code written with the old width. Its dictionary is an open-addressed table of
// (prefix, pixel) keys looked up in the loop itself, where giflib calls
// into its hash table for every pixel: the step takes about three quarters
// of giflib's time on a photograph. The look-ups form one chain, each key
// made from the code the one before found, so the table is kept small
// (64 KiB) and its hash a shift and an exclusive or.
void CompressLzw(const IndexedImage &image, int bits, std::vector<uint8_t> &out)
{
    const uint32_t clear = 1u << bits, end = clear + 1, mask = clear - 1;
    constexpr uint32_t kLastCode = 4095, kSlots = 16384, kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> table(kSlots, kEmpty);   // key << 12 | code
    uint32_t next = end + 1, width = uint32_t(bits) + 1, limit = 1u << width;
    uint64_t pending = 0;   // bits not yet out, the first at bit 0
    unsigned held = 0;
    uint8_t block[256];   // the sub-block being filled, its length first
    unsigned filled = 0;
    auto putByte = [&](uint8_t byte) {
        block[1 + filled++] = byte;
        if (filled == 255) {
            block[0] = 255;
            out.insert(out.end(), block, block + 256);
            filled = 0;
        }
    };
    auto put = [&](uint32_t code) {
        pending |= uint64_t(code) << held;
        held += width;
        for (; held >= 8; held -= 8, pending >>= 8)
            putByte(uint8_t(pending));
        if (next >= limit && code <= kLastCode)
            limit = 1u << ++width;
    };
    auto slotOf = [](uint32_t key) { return (key ^ key >> 8 << 6) & (kSlots - 1); };

    put(clear);
    uint32_t current = image.Row(0)[0] & mask;
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t *row = image.Row(y);
        for (uint32_t x = y == 0 ? 1 : 0; x < image.width; x++) {
            const uint32_t pixel = row[x] & mask, key = current << 8 | pixel;
            uint32_t slot = slotOf(key);
            while (table[slot] != kEmpty && table[slot] >> 12 != key)
                slot = (slot + 1) & (kSlots - 1);
            if (table[slot] != kEmpty) {
                current = table[slot] & 0xFFF;
                continue;
            }
            put(current);
            current = pixel;
            if (next >= kLastCode) {
                put(clear);
                next = end + 1;
                width = uint32_t(bits) + 1;
                limit = 1u << width;
                std::fill(table.begin(), table.end(), kEmpty);
            } else {
                table[slot] = key << 12 | next++;
            }
        }
        if (image.onRows)
            image.onRows(image.onRowsContext, y + 1, image.height);
    }
    put(current);
    put(end);
    if (held > 0)   // the last bits, in a byte of their own
        putByte(uint8_t(pending));
    if (filled > 0) {
        block[0] = uint8_t(filled);
        out.insert(out.end(), block, block + 1 + filled);
    }
}

// Writes one image of the file: its graphic control extension (where
// control is given), its descriptor at left, top, and the pixels of
// picture (the rows of the image's rectangle) as image data, or the image
// data already compressed from them when compressed is given. False when
// giflib refuses, with the reason in gif->Error.
bool PutImage(GifFileType *gif, const IndexedImage &picture, uint32_t left, uint32_t top, int bits,
              const GraphicsControlBlock *control, std::vector<uint8_t> &out,
              const std::vector<uint8_t> *compressed = nullptr)
{
    if (control) {
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_OK)
            return false;
    }
    if (EGifPutImageDesc(gif, int(left), int(top), int(picture.width), int(picture.height), false, nullptr) != GIF_OK)
        return false;
    // giflib has written the code size (it writes through OnGifWrite as
    // it goes, keeping nothing back); the image data goes straight after
    // it, then giflib's empty block that ends it. The room is what at
    // most 12 bits a pixel take, only address space until written; a
    // machine that cannot give that much still gets the file, the
    // buffer growing as it fills.
    try {
        if (compressed) {
            out.insert(out.end(), compressed->begin(), compressed->end());
        } else {
            const size_t pixels = size_t(picture.width) * picture.height;
            try {
                out.reserve(out.size() + pixels / 2 * 3 + pixels / 128 + 64);
            } catch (const std::bad_alloc &) {
            }
            CompressLzw(picture, std::max(bits, 2), out);
        }
    } catch (const std::bad_alloc &) {
        gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
        return false;
    }
    return EGifPutCodeNext(gif, nullptr) == GIF_OK;
}

// A rectangle that grows to hold the pixels added to it.
struct Box {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;   // right and bottom past the end

    bool Empty() const { return right == 0; }
    void Add(uint32_t x, uint32_t y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
    }
    bool Holds(uint32_t x, uint32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A frame as it is to be written: its rectangle and disposal, the pixels
// that it leaves (as the skip entry) where it has any, and its image data
// compressed both ways.
struct PlannedFrame {
    Box box;
    Disposal disposal = Disposal::kUnspecified;
    uint16_t delay = 0;
    std::vector<uint8_t> leaving;   // the rectangle's pixels with those left as skip; empty: none left
    std::vector<uint8_t> plain, leaves;
    bool failed = false;            // no memory to compress it
};

// The screen that a viewer keeps as the frames are written (shown: a
// palette index a pixel, -1 transparent), and how each frame is written.
struct FramePlanner {
    const IndexedImage &image;
    uint32_t width, height;
    int transparent, skip;
    std::vector<int16_t> shown;

    const uint8_t *Row(size_t frame, uint32_t y) const { return image.Row(uint32_t(frame * height + y)); }

    // Frame k's rectangle, disposal and left pixels, then the screen as
    // the frame leaves it for the next.
    void Plan(size_t k, PlannedFrame &plan)
    {
        const AnimationFrame &frame = image.animation.frames[k];
        Box box;
        for (uint32_t y = 0; y < height; y++) {
            const uint8_t *pixels = Row(k, y);
            const int16_t *screen = &shown[size_t(y) * width];
            const bool rows = y >= frame.top && y - frame.top < frame.height;
            for (uint32_t x = 0; x < width; x++) {
                const bool inside = rows && x >= frame.left && x - frame.left < frame.width;
                if ((screen[x] < 0) != (pixels[x] == transparent) ||
                    (inside && screen[x] >= 0 && screen[x] != pixels[x]))
                    box.Add(x, y);
            }
        }
        if (box.Empty())
            box.Add(0, 0);   // a frame that changes nothing still takes its time
        Disposal disposal = frame.disposal;
        // What the next frame finds: where it is transparent, so must the
        // screen be.
        if (transparent >= 0 && k + 1 < image.animation.frames.size()) {
            bool clear = false;
            Box grown = box;
            for (uint32_t y = 0; y < height; y++) {
                const uint8_t *pixels = Row(k, y), *next = Row(k + 1, y);
                const int16_t *screen = &shown[size_t(y) * width];
                for (uint32_t x = 0; x < width; x++) {
                    if (next[x] != transparent)
                        continue;
                    int left = screen[x];
                    if (box.Holds(x, y))
                        left = disposal == Disposal::kClear     ? -1
                               : disposal == Disposal::kRestore ? screen[x]
                               : pixels[x] != transparent       ? pixels[x]
                                                                : screen[x];
                    if (left >= 0) {
                        clear = true;
                        grown.Add(x, y);
                    }
                }
            }
            if (clear) {
                disposal = Disposal::kClear;
                box = grown;
            }
        }
        plan.box = box;
        plan.disposal = disposal;
        plan.delay = frame.delay;
        plan.leaving.clear();
        if (skip >= 0) {
            const uint32_t w = box.right - box.left;
            plan.leaving.resize(size_t(w) * (box.bottom - box.top));
            bool any = false;
            for (uint32_t y = box.top; y < box.bottom; y++) {
                const uint8_t *pixels = Row(k, y) + box.left;
                const int16_t *screen = &shown[size_t(y) * width + box.left];
                uint8_t *to = &plan.leaving[size_t(y - box.top) * w];
                for (uint32_t x = 0; x < w; x++) {
                    const bool same = screen[x] == pixels[x];
                    any = any || same;
                    to[x] = same ? uint8_t(skip) : pixels[x];
                }
            }
            if (!any)
                plan.leaving.clear();
        }
        for (uint32_t y = box.top; y < box.bottom; y++) {
            const uint8_t *pixels = Row(k, y);
            int16_t *screen = &shown[size_t(y) * width];
            for (uint32_t x = box.left; x < box.right; x++) {
                if (disposal == Disposal::kClear)
                    screen[x] = -1;
                else if (disposal != Disposal::kRestore && pixels[x] != transparent)
                    screen[x] = pixels[x];
            }
        }
    }

    // The frame's rectangle as it is, and with the pixels it leaves.
    IndexedImage View(size_t k, const PlannedFrame &plan) const
    {
        IndexedImage view;
        view.width = plan.box.right - plan.box.left;
        view.height = plan.box.bottom - plan.box.top;
        view.rows = Row(k, plan.box.top) + plan.box.left;
        view.stride = image.rows ? image.stride : ptrdiff_t(width);
        return view;
    }
    void Compress(size_t k, PlannedFrame &plan, int bits) const
    {
        try {
            plan.plain.clear();
            plan.leaves.clear();
            IndexedImage view = View(k, plan);
            CompressLzw(view, std::max(bits, 2), plan.plain);
            if (!plan.leaving.empty()) {
                view.rows = plan.leaving.data();
                view.stride = ptrdiff_t(view.width);
                CompressLzw(view, std::max(bits, 2), plan.leaves);
            }
        } catch (...) {
            plan.failed = true;
        }
    }
};

// The frames of image.animation, each with its own disposal, written over
// the least rectangle that shows the frame as the stack holds it. A
// frame's rectangle holds the pixels of the input's rectangle whose index
// the screen has wrong (what did not change is left out), and every pixel
// whose transparency the screen has wrong: a pixel that the frame before
// cleared and this one fills (a flattened picture is opaque where the
// file's screen was cleared), and the first frame's whole screen. A pixel
// that only a cleared screen can show transparent, the frame before it
// draws and clears: its disposal becomes "background" for that. Outside
// its input's rectangle a frame leaves the pixels as the frames before it
// drew them: the same colour, reduced there, so that a still background
// does not flicker with the dither. Within its rectangle, a pixel that
// the screen shows already is written as a transparent one, which leaves
// it, where that takes fewer bytes: the transparent entry is the picture's
// own, or else a free one of the colour table, an entry that no pixel
// uses. The frames are planned in order, then compressed a batch at a time
// on up to threads threads (0: one per processor), and written in order.
bool PutFrames(GifFileType *gif, const IndexedImage &image, int bits, int transparent, unsigned threads,
               std::vector<uint8_t> &out)
{
    const Animation &animation = image.animation;
    const size_t count = animation.frames.size();
    if (animation.loops >= 0) {
        const uint8_t loops[3] = {1, uint8_t(animation.loops & 0xFF), uint8_t(animation.loops >> 8 & 0xFF)};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK || EGifPutExtensionBlock(gif, 3, loops) != GIF_OK ||
            EGifPutExtensionTrailer(gif) != GIF_OK)
            return false;
    }
    FramePlanner planner{image, image.width, animation.screenHeight, transparent, transparent, {}};
    planner.shown.assign(size_t(image.width) * animation.screenHeight, -1);
    if (planner.skip < 0) {
        bool used[256] = {};
        for (uint32_t y = 0; y < image.height; y++) {
            const uint8_t *pixels = image.Row(y);
            for (uint32_t x = 0; x < image.width; x++)
                used[pixels[x]] = true;
        }
        for (int i = 0; i < (1 << bits) && planner.skip < 0; i++)
            planner.skip = used[i] ? -1 : i;
    }
    const size_t shares = std::max<size_t>(1, std::min<size_t>(threads ? threads : Processors(), count));
    std::vector<PlannedFrame> batch(shares * 4);
    for (size_t first = 0; first < count; first += batch.size()) {
        const size_t n = std::min(batch.size(), count - first);
        for (size_t i = 0; i < n; i++)
            planner.Plan(first + i, batch[i]);
        RunShared(std::min(shares, n), [&](size_t t) {
            for (size_t i = t; i < n; i += std::min(shares, n))
                planner.Compress(first + i, batch[i], bits);
        });
        for (size_t i = 0; i < n; i++) {
            PlannedFrame &plan = batch[i];
            if (plan.failed) {
                gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
                return false;
            }
            // The picture's own transparent entry is declared whatever the
            // frame holds; a free one only where the frame leaves pixels.
            const bool leaves = !plan.leaves.empty() && plan.leaves.size() < plan.plain.size();
            const int declared = leaves ? planner.skip : transparent;
            GraphicsControlBlock control = {int(plan.disposal), false, int(plan.delay),
                                            declared >= 0 ? declared : NO_TRANSPARENT_COLOR};
            if (!PutImage(gif, planner.View(first + i, plan), plan.box.left, plan.box.top, bits, &control, out,
                          leaves ? &plan.leaves : &plan.plain))
                return false;
        }
        if (image.onRows)
            image.onRows(image.onRowsContext, uint32_t((first + n) * animation.screenHeight), image.height);
    }
    return true;
}

// Whether image.animation describes the picture: frames that stack up to
// its height, on a screen that GIF holds, each within it.
bool FramesFit(const IndexedImage &image)
{
    const Animation &animation = image.animation;
    if (animation.screenHeight == 0 || animation.screenHeight > 65535 || animation.loops > 65535 ||
        uint64_t(animation.screenHeight) * animation.frames.size() != image.height)
        return false;
    for (const AnimationFrame &frame : animation.frames)
        if (uint64_t(frame.left) + frame.width > image.width ||
            uint64_t(frame.top) + frame.height > animation.screenHeight)
            return false;
    return true;
}

}  // namespace

bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error, unsigned threads)
{
    return Guarded(error, [&] {
        out.clear();
        const bool animated = !image.animation.frames.empty();
        if (!image.Whole() || image.colors < 1 || image.colors > 256 || (animated && !FramesFit(image))) {
            error = "bad indexed image";
            return false;
        }
        const uint32_t screenHeight = animated ? image.animation.screenHeight : image.height;
        if (image.width > 65535 || screenHeight > 65535) {
            error = "too large for GIF (at most 65535 x 65535 pixels)";
            return false;
        }
        int code = 0;
        GifFileType *gif = EGifOpen(&out, OnGifWrite, &code);
        if (!gif) {
            error = std::string("cannot start the GIF encoder: ") + GifErrorString(code);
            return false;
        }
        // The smallest colour table that holds the entries: 2^bits.
        int bits = 1;
        while ((1u << bits) < image.colors)
            bits++;
        GifColorType colors[256] = {};
        for (unsigned i = 0; i < image.colors; i++) {
            colors[i].Red = image.palette[i][0];
            colors[i].Green = image.palette[i][1];
            colors[i].Blue = image.palette[i][2];
        }
        ColorMapObject *map = GifMakeMapObject(1 << bits, colors);
        // GIF has one transparent colour at most, given by a graphic control
        // extension (which makes the file GIF89a); the caller has cut any
        // other alpha to 0 or 255, so only a first entry of alpha 0 is left.
        const bool transparent = image.translucent >= 1 && image.alpha[0] == 0;
        if (transparent || animated)   // the header, written with the screen, says GIF89a
            EGifSetGifVersion(gif, true);
        bool ok = map && EGifPutScreenDesc(gif, int(image.width), int(screenHeight), bits, 0, map) == GIF_OK;
        if (ok && animated) {
            try {
                ok = PutFrames(gif, image, bits, transparent ? 0 : -1, threads, out);
            } catch (const std::bad_alloc &) {
                ok = false;
                gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
            }
        } else if (ok) {
            GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, 0};
            ok = PutImage(gif, image, 0, 0, bits, transparent ? &control : nullptr, out);
        }
        const int writeError = gif->Error;
        GifFreeMapObject(map);
        int closeError = 0;
        const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
        if (!ok || !closed) {
            error = std::string("cannot write the GIF data: ") +
                    (GifErrorString(!ok ? writeError : closeError) ? GifErrorString(!ok ? writeError : closeError)
                                                                   : "unknown error");
            return false;
        }
        return true;
    });
}

bool WriteGifFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads)
{
    return Guarded(error, [&] {
        file.pieces.assign(1, std::vector<uint8_t>());
        if (!EncodeGif(image, file.pieces[0], error, threads))
            return false;
        ListPieces(file);
        return true;
    });
}

}  // namespace morvelta
