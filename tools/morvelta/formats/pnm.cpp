// pnm.cpp - binary PPM (P6) and PGM (P5), maxval 1 to 65535.
#include "formats.h"
#include "internal.h"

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
        if (!AllocatePixels(out, width, height, options, error))
            return false;
        out.rgb.resize(size_t(out.width) * out.height * 3);
        out.format = "PNM";
        const uint8_t *p = data + pos;
        const size_t count = size_t(out.width) * out.height;
        for (size_t i = 0; i < count; i++) {
            uint8_t rgb[3];
            for (unsigned c = 0; c < channels; c++) {
                const uint32_t v = sampleBytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
                p += sampleBytes;
                if (v > maxval) {
                    error = "sample " + std::to_string(v) + " above the maximum value " + std::to_string(maxval);
                    return false;
                }
                rgb[c] = uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
            }
            uint8_t *d = &out.rgb[i * 3];
            d[0] = rgb[0];
            d[1] = gray ? rgb[0] : rgb[1];
            d[2] = gray ? rgb[0] : rgb[2];
        }
        return true;
    });
}

}  // namespace morvelta
