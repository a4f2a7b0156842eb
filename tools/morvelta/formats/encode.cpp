// encode.cpp - the GIF writer (giflib) and the BMP writer.
#include "formats.h"
#include "internal.h"

#include <gif_lib.h>

#include <cstring>

namespace morvelta {

namespace {

// Writes indexed pictures as GIF data in memory, reduces their palettes to the colours in use, and
// builds the head of a BMP file from a packed 8-bit DIB. giflib hands over its output piece by
// piece, and the callback appends each piece to the caller's vector, reached through UserData; it
// catches exceptions because none may unwind through giflib's C code. The GIF colour table is
// sized from the picture's colour count, so trimming the palette first can make it smaller. The
// two encoders run inside Guarded and report failures in error, while the palette step does not,
// so its allocation may throw.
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

}  // namespace

bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error)
{
    return Guarded(error, [&] {
        out.clear();
        if (!image.Whole()) {
            error = "bad indexed image";
            return false;
        }
        // GIF stores width and height in 16-bit fields.
        if (image.width > 65535 || image.height > 65535) {
            error = "too large for GIF (at most 65535 x 65535 pixels)";
            return false;
        }
        int code = 0;
        GifFileType *gif = EGifOpen(&out, OnGifWrite, &code);
        if (!gif) {
            error = std::string("cannot start the GIF encoder: ") + GifErrorString(code);
            return false;
        }
        if (image.colors < 1 || image.colors > 256) {
            error = "bad indexed image";
            return false;
        }
        // The smallest colour table that holds the entries: 2^bits.
        int bits = 1;
        // Five colours give 3 bits and a table of 8; a single colour still gets 1 bit and a table
        // of 2.
        while ((1u << bits) < image.colors)
            bits++;
        // giflib wants a power of two entries, so those past image.colors stay zero, which is
        // black.
        GifColorType colors[256] = {};
        for (unsigned i = 0; i < image.colors; i++) {
            colors[i].Red = image.palette[i][0];
            colors[i].Green = image.palette[i][1];
            colors[i].Blue = image.palette[i][2];
        }
        ColorMapObject *map = GifMakeMapObject(1 << bits, colors);
        bool ok = map && EGifPutScreenDesc(gif, int(image.width), int(image.height), bits, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr) == GIF_OK;
        for (uint32_t y = 0; ok && y < image.height; y++) {
            ok = EGifPutLine(gif, const_cast<GifPixelType *>(image.Row(y)), int(image.width)) == GIF_OK;
            if (image.onRows)
                image.onRows(image.onRowsContext, y + 1, image.height);
        }
        // Read now, because EGifCloseFile frees gif. The close runs after a failed row too, to
        // release the encoder, and its own result counts because it still writes the end of the
        // file.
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

// Renumbers the used colours in palette order and merges equal ones. If only 3, 7 and 9 are used
// and 3 and 7 hold the same colour, map sends 3 and 7 to 0 and 9 to 1, and colors becomes 2.
void TrimPalette(IndexedImage &image)
{
    // The indices are rewritten in place below, so rows held elsewhere are first copied into the
    // image's own unpadded storage.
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
    // A picture without pixels keeps one entry, since EncodeGif refuses a count of 0.
    image.colors = count ? count : 1;
}

bool EncodeBmpHead(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &head, std::string &error,
                   const Density &density)
{
    return Guarded(error, [&] {
        // The lower bound is the 40-byte header plus 256 four-byte palette entries; the upper one
        // keeps 14 + dibSize within the 32-bit file size field.
        if (dibSize < 40 + 1024 || dibSize > 0xFFFFFFFFu - 14 || Le32(dib) != 40) {
            error = "bad 8-bit DIB";
            return false;
        }
        head.assign(kBmpHeadBytes, 0);
        head[0] = 'B';
        head[1] = 'M';
        Put32(&head[2], uint32_t(14 + dibSize));
        // The pixels start at byte 1078 of the file.
        Put32(&head[10], 14 + 40 + 256 * 4);
        std::memcpy(&head[14], dib, 40);
        uint32_t x, y;
        // The resolution fields are signed, hence the limit; without a usable density the values
        // copied from dib stay.
        if (PixelsPerMetre(density, x, y) && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            Put32(&head[14 + 24], x);
            Put32(&head[14 + 28], y);
        }
        return true;
    });
}

}  // namespace morvelta
