// pnm.cpp - binary PPM (P6) and PGM (P5), maxval 1 to 65535.
#include "reading/image.h"
#include "reading/readers.h"
#include "shared/bytes.h"
#include "shared/pixels.h"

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

namespace {

// What the header says, checked: the pixels begin at pos.
struct PnmHeader {
    bool gray = false;
    uint64_t width = 0, height = 0, maxval = 0;
    size_t pos = 2;
    unsigned sampleBytes = 1, channels = 3;
};

// The header, checked against the pixel limit and the file's size. False
// with the reason in error.
bool ReadPnmHeader(const uint8_t *data, size_t size, const ReadPolicy &policy, PnmHeader &h, std::string &error)
{
    if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        error = "not a binary PPM or PGM file";
        return false;
    }
    h.gray = data[1] == '5';
    if (!HeaderNumber(data, size, h.pos, h.width) || !HeaderNumber(data, size, h.pos, h.height) ||
        !HeaderNumber(data, size, h.pos, h.maxval)) {
        error = "bad or truncated PNM header";
        return false;
    }
    if (h.maxval == 0 || h.maxval > 65535) {
        error = "bad PNM maximum value " + std::to_string(h.maxval);
        return false;
    }
    if (h.pos >= size || !IsSpace(data[h.pos])) {
        error = "bad or truncated PNM header";
        return false;
    }
    h.pos++;   // exactly one white-space character before the pixels
    if (!CheckPixels(h.width, h.height, policy, error))
        return false;
    h.sampleBytes = h.maxval > 255 ? 2 : 1;
    h.channels = h.gray ? 1 : 3;
    uint64_t need;
    if (!MulAdd(h.width * h.height, h.channels * h.sampleBytes, 0, need)) {
        error = "image too large";
        return false;
    }
    if (size - h.pos < need) {
        error = "truncated pixel data: " + std::to_string(size - h.pos) + " of " + std::to_string(need) + " bytes";
        return false;
    }
    return true;
}

// Samples of other depths and grey, each to its 8-bit value, into out's
// rgb or DIB. False for a sample above the maximum value.
bool ScaleSamples(const uint8_t *p, const PnmHeader &h, Image &out, std::string &error)
{
    const bool bgr = PictureSink::BlueFirst(out);
    const size_t rowBytes = size_t(out.width) * 3;
    // Every sample's 8-bit value, worked out once.
    std::vector<uint8_t> scale(size_t(h.maxval) + 1);
    for (uint32_t v = 0; v <= h.maxval; v++)
        scale[v] = uint8_t((uint64_t(v) * 255 + h.maxval / 2) / h.maxval);
    const unsigned first = bgr ? 2 : 0;   // where red goes
    for (uint32_t y = 0; y < out.height; y++) {
        uint8_t *d = bgr ? out.DibRow(y) : &out.rgb[y * rowBytes];
        for (uint32_t x = 0; x < out.width; x++, d += 3) {
            uint8_t rgb[3];
            for (unsigned c = 0; c < h.channels; c++) {
                const uint32_t v = h.sampleBytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
                p += h.sampleBytes;
                if (v > h.maxval) {
                    error = "sample " + std::to_string(v) + " above the maximum value " + std::to_string(h.maxval);
                    return false;
                }
                rgb[c] = scale[v];
            }
            d[first] = rgb[0];
            d[1] = h.gray ? rgb[0] : rgb[1];
            d[2 - first] = h.gray ? rgb[0] : rgb[2];
        }
    }
    return true;
}

}  // namespace

bool ReadPnm(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
             Image &out, std::string &error)
{
    return Guarded(error, [&] {
        out = Image();
        PnmHeader h;
        if (!ReadPnmHeader(data, size, policy, h, error))
            return false;
        const std::string layout = std::string(h.gray ? "grey" : "RGB") + ", " + (h.sampleBytes == 2 ? "16" : "8") +
                                   " bits a sample";
        const bool plain = !h.gray && h.maxval == 255;
        // 8-bit RGB is laid out as the DIB inside the file's own buffer when
        // the caller can spare it.
        switch (plain ? picture.TakeFile(out, data, h.width, h.height, h.pos, PictureSink::FileRows::kRgb, error)
                      : PictureSink::Taken::kNotTaken) {
        case PictureSink::Taken::kTaken: out.layout = layout; return true;
        case PictureSink::Taken::kRefused: return false;
        case PictureSink::Taken::kNotTaken: break;
        }
        if (!picture.Begin(out, h.width, h.height, error, true))
            return false;
        const bool bgr = PictureSink::BlueFirst(out);
        if (!bgr)
            out.rgb.resize(size_t(out.width) * out.height * 3);
        out.layout = layout;
        const uint8_t *p = data + h.pos;
        if (!plain)
            return ScaleSamples(p, h, out, error);
        // The pixels as they are, or with red and blue swapped.
        const size_t rowBytes = size_t(out.width) * 3;
        if (!bgr)
            std::memcpy(out.rgb.data(), p, rowBytes * out.height);
        for (uint32_t y = 0; bgr && y < out.height; y++)
            SwapRedBlue(p + y * rowBytes, out.DibRow(y), out.width);
        return true;
    });
}

}  // namespace morvelta
