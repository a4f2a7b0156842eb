// encode.cpp - the GIF writer (giflib) and the BMP writer.
#include "formats.h"
#include "internal.h"

#include <gif_lib.h>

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

}  // namespace

bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error)
{
    return Guarded(error, [&] {
        out.clear();
        if (image.indices.size() != size_t(image.width) * image.height || !image.width || !image.height) {
            error = "bad indexed image";
            return false;
        }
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
        GifColorType colors[256];
        for (int i = 0; i < 256; i++) {
            colors[i].Red = image.palette[i][0];
            colors[i].Green = image.palette[i][1];
            colors[i].Blue = image.palette[i][2];
        }
        ColorMapObject *map = GifMakeMapObject(256, colors);
        bool ok = map && EGifPutScreenDesc(gif, int(image.width), int(image.height), 8, 0, map) == GIF_OK &&
                  EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr) == GIF_OK;
        for (uint32_t y = 0; ok && y < image.height; y++)
            ok = EGifPutLine(gif, const_cast<GifPixelType *>(&image.indices[size_t(y) * image.width]),
                             int(image.width)) == GIF_OK;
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

bool EncodeBmp(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &out, std::string &error,
               const Density &density)
{
    return Guarded(error, [&] {
        if (dibSize < 40 + 1024 || dibSize > 0xFFFFFFFFu - 14) {
            error = "bad 8-bit DIB";
            return false;
        }
        out.assign(14 + dibSize, 0);
        out[0] = 'B';
        out[1] = 'M';
        Put32(&out[2], uint32_t(14 + dibSize));
        Put32(&out[10], 14 + Le32(dib) + 256 * 4);
        std::memcpy(&out[14], dib, dibSize);
        uint32_t x, y;
        if (PixelsPerMetre(density, x, y) && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            Put32(&out[14 + 24], x);
            Put32(&out[14 + 28], y);
        }
        return true;
    });
}

}  // namespace morvelta
