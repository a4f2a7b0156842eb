// pnm.cpp - binary PPM (P6) and PGM (P5), maxval 1 to 65535.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"
#include "shared/pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvelta {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal header number after white space and comments.
bool HeaderNumber(const uint8_t *data, size_t size, size_t &pos, uint64_t &value)
{
    for (;;) {
        while (pos < size && IsSpace(data[pos]))
            pos++;
        if (pos < size && data[pos] == '#') {
            while (pos < size && data[pos] != '\n' && data[pos] != '\r')
                pos++;
            continue;
        }
        break;
    }
    if (pos >= size || data[pos] < '0' || data[pos] > '9')
        return false;
    value = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
        value = value * 10 + (data[pos] - '0');
        if (value > 0xFFFFFFFFu)
            return false;
        pos++;
    }
    return true;
}

}  // namespace

bool ReadPnm(const uint8_t *data, size_t size, Image &out, std::string &error,
             const ReadOptions &options)
{
    return Guarded(error, [&] {
        out = Image();
        if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
            error = "not a binary PPM or PGM file";
            return false;
        }
        const bool gray = data[1] == '5';
        size_t pos = 2;
        uint64_t width, height, maxval;
        if (!HeaderNumber(data, size, pos, width) || !HeaderNumber(data, size, pos, height) ||
            !HeaderNumber(data, size, pos, maxval)) {
            error = "bad or truncated PNM header";
            return false;
        }
        if (maxval == 0 || maxval > 65535) {
            error = "bad PNM maximum value " + std::to_string(maxval);
            return false;
        }
        if (pos >= size || !IsSpace(data[pos])) {
            error = "bad or truncated PNM header";
            return false;
        }
        pos++;   // exactly one white-space character before the pixels
        if (!CheckPixels(width, height, options, error))
            return false;
        const unsigned sampleBytes = maxval > 255 ? 2 : 1;
        const unsigned channels = gray ? 1 : 3;
        uint64_t need;
        if (!MulAdd(width * height, channels * sampleBytes, 0, need)) {
            error = "image too large";
            return false;
        }
        if (size - pos < need) {
            error = "truncated pixel data: " + std::to_string(size - pos) + " of " + std::to_string(need) +
                    " bytes";
            return false;
        }
        const std::string layout = std::string(gray ? "grey" : "RGB") + ", " + (sampleBytes == 2 ? "16" : "8") +
                                   " bits a sample";
        // 8-bit RGB is laid out as the DIB inside the file's own buffer when
        // there is one to spare: the picture is then in memory once.
        if (!gray && maxval == 255 && DibFits(width, height)) {
            const size_t dibBytes = 40 + DibStride(uint32_t(width)) * size_t(height);
            if (CanAdoptFile(data, options, dibBytes)) {
                // The room for the work first: once the file is taken
                // over, nothing may fail.
                const size_t shares = Shares(dibBytes, options.threads);
                std::vector<uint8_t> room(ArrangeRoom(pos, uint32_t(width), uint32_t(height), shares));
                if (!AdoptFile(out, width, height, options, dibBytes, error))
                    return false;
                out.layout = layout;
                ArrangeDib(out.dib.data(), pos, out.width, out.height, shares, room.data());
                PutDibHeader(out.dib.data(), out.width, out.height);
                out.dib.resize(dibBytes);
                return true;
            }
        }
        if (!AllocatePixels(out, width, height, options, error, true))
            return false;
        const bool bgr = !out.dib.empty();
        if (!bgr)
            out.rgb.resize(size_t(out.width) * out.height * 3);
        out.layout = layout;
        const uint8_t *p = data + pos;
        const size_t rowBytes = size_t(out.width) * 3;
        if (!gray && maxval == 255) {
            // The pixels as they are, or with red and blue swapped.
            if (!bgr)
                std::memcpy(out.rgb.data(), p, rowBytes * out.height);
            for (uint32_t y = 0; bgr && y < out.height; y++)
                SwapRedBlue(p + y * rowBytes, out.DibRow(y), out.width);
            return true;
        }
        // Every sample's 8-bit value, worked out once.
        std::vector<uint8_t> scale(size_t(maxval) + 1);
        for (uint32_t v = 0; v <= maxval; v++)
            scale[v] = uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
        const unsigned first = bgr ? 2 : 0;   // where red goes
        for (uint32_t y = 0; y < out.height; y++) {
            uint8_t *d = bgr ? out.DibRow(y) : &out.rgb[y * rowBytes];
            for (uint32_t x = 0; x < out.width; x++, d += 3) {
                uint8_t rgb[3];
                for (unsigned c = 0; c < channels; c++) {
                    const uint32_t v = sampleBytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
                    p += sampleBytes;
                    if (v > maxval) {
                        error = "sample " + std::to_string(v) + " above the maximum value " + std::to_string(maxval);
                        return false;
                    }
                    rgb[c] = scale[v];
                }
                d[first] = rgb[0];
                d[1] = gray ? rgb[0] : rgb[1];
                d[2 - first] = gray ? rgb[0] : rgb[2];
            }
        }
        return true;
    });
}

}  // namespace morvelta
