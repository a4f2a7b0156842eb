// encode.cpp - the GIF writer (giflib around its own LZW step), the BMP
// writer and the palette's trimming.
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

}  // namespace

bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error)
{
    return Guarded(error, [&] {
        out.clear();
        if (!image.Whole()) {
            error = "bad indexed image";
            return false;
        }
        if (image.width > 65535 || image.height > 65535) {
            error = "too large for GIF (at most 65535 x 65535 pixels)";
            return false;
        }
        if (image.colors < 1 || image.colors > 256) {
            error = "bad indexed image";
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
        bool ok = map && EGifPutScreenDesc(gif, int(image.width), int(image.height), bits, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr) == GIF_OK;
        // giflib has written the code size (it writes through OnGifWrite as
        // it goes, keeping nothing back); the image data goes straight after
        // it, then giflib's empty block that ends it. The room is what at
        // most 12 bits a pixel take, only address space until written; a
        // machine that cannot give that much still gets the file, the
        // buffer growing as it fills.
        try {
            if (ok) {
                const size_t pixels = size_t(image.width) * image.height;
                try {
                    out.reserve(out.size() + pixels / 2 * 3 + pixels / 128 + 64);
                } catch (const std::bad_alloc &) {
                }
                CompressLzw(image, std::max(bits, 2), out);
            }
        } catch (const std::bad_alloc &) {
            ok = false;
            gif->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
        }
        ok = ok && EGifPutCodeNext(gif, nullptr) == GIF_OK;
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

void TrimPalette(IndexedImage &image)
{
    if (image.rows) {
        std::vector<uint8_t> indices(size_t(image.width) * image.height);
        for (uint32_t y = 0; y < image.height; y++)
            std::memcpy(&indices[size_t(y) * image.width], image.Row(y), image.width);
        image.indices.swap(indices);
        image.rows = nullptr;
        image.stride = 0;
    }
    bool used[256] = {};
    for (uint8_t index : image.indices)
        used[index] = true;
    uint8_t map[256] = {};
    uint8_t kept[256][3];
    unsigned count = 0;
    for (unsigned i = 0; i < 256; i++) {
        if (!used[i])
            continue;
        unsigned k = 0;
        while (k < count && std::memcmp(kept[k], image.palette[i], 3) != 0)
            k++;
        if (k == count)
            std::memcpy(kept[count++], image.palette[i], 3);
        map[i] = uint8_t(k);
    }
    for (uint8_t &index : image.indices)
        index = map[index];
    std::memset(image.palette, 0, sizeof image.palette);
    std::memcpy(image.palette, kept, size_t(count) * 3);
    image.colors = count ? count : 1;
}

void CutPalette(IndexedImage &image)
{
    unsigned highest = 0;
    for (uint32_t y = 0; y < image.height && highest < 255; y++) {
        const uint8_t *row = image.Row(y);
        for (uint32_t x = 0; x < image.width; x++)
            highest = std::max<unsigned>(highest, row[x]);
    }
    image.colors = std::min(image.colors, highest + 1);
}

bool EncodeBmpHead(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &head, std::string &error,
                   const Density &density)
{
    return Guarded(error, [&] {
        if (dibSize < 40 + 1024 || dibSize > 0xFFFFFFFFu - 14 || Le32(dib) != 40) {
            error = "bad 8-bit DIB";
            return false;
        }
        head.assign(kBmpHeadBytes, 0);
        head[0] = 'B';
        head[1] = 'M';
        Put32(&head[2], uint32_t(14 + dibSize));
        Put32(&head[10], 14 + 40 + 256 * 4);
        std::memcpy(&head[14], dib, 40);
        uint32_t x, y;
        if (PixelsPerMetre(density, x, y) && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            Put32(&head[14 + 24], x);
            Put32(&head[14 + 28], y);
        }
        return true;
    });
}

void ListPieces(EncodedFile &file)
{
    file.parts.clear();
    for (const std::vector<uint8_t> &piece : file.pieces)
        file.parts.push_back(Span{piece.data(), piece.size()});
}

bool WriteGifFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned)
{
    return Guarded(error, [&] {
        file.pieces.assign(1, std::vector<uint8_t>());
        if (!EncodeGif(image, file.pieces[0], error))
            return false;
        ListPieces(file);
        return true;
    });
}

bool WriteBmpFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned)
{
    return Guarded(error, [&] {
        file.pieces.assign(1, std::vector<uint8_t>());
        if (!image.dib || !EncodeBmpHead(image.dib, image.dibSize, file.pieces[0], error, image.density)) {
            if (!image.dib)
                error = "bad 8-bit DIB";
            return false;
        }
        ListPieces(file);
        file.parts.push_back(Span{image.dib + 40, image.dibSize - 40});
        return true;
    });
}

}  // namespace morvelta
