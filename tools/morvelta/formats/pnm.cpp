// pnm.cpp - binary PPM (P6) and PGM (P5), maxval 1 to 65535.
#include "formats.h"
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvelta {

namespace {

// Reads a binary PPM or PGM picture from memory. The header's numbers are parsed one after another
// through a shared position, which ends up at the first pixel byte, and the sizes are checked
// before anything is allocated. The pixels then go one of three ways: 8-bit RGB is rearranged
// inside the file's own buffer, or copied with red and blue swapped where needed, and all else is
// scaled to 8 bits sample by sample.
bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal header number after white space and comments.
bool HeaderNumber(const uint8_t *data, size_t size, size_t &pos, uint64_t &value)
{
    // Loops because a comment may be followed by more white space or another comment. The line end
    // that closes a comment is left for the next round to skip as white space.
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
        // Tested after each digit, so value is at most 32 bits before the next multiplication and
        // cannot wrap: 4294967296 fails at its last digit.
        if (value > 0xFFFFFFFFu)
            return false;
        pos++;
    }
    return true;
}

// The shares of ArrangeDib's pairs of rows: no more than there are pairs,
// and as many rows of room as fit 1 MiB (one at least), as a single thread
// had before.
size_t PairShares(uint32_t width, uint32_t height, size_t shares)
{
    const size_t rowBytes = size_t(width) * 3;
    return std::max<size_t>(1, std::min({shares, size_t(height / 2), (size_t(1) << 20) / rowBytes}));
}

// The room ArrangeDib needs for a picture of width x height whose rows are
// at offset at, on up to shares threads.
size_t ArrangeRoom(size_t at, uint32_t width, uint32_t height, size_t shares)
{
    const size_t rowBytes = size_t(width) * 3, shift = at > 40 ? at - 40 : 40 - at;
    return PairShares(width, height, shares) * rowBytes +
           (DibStride(width) == rowBytes ? MoveShares(rowBytes * height, shift, shares) * shift : 0);
}

// Turns 8-bit RGB rows, top to bottom from offset at in buffer, into the
// rows of a DIB in the same buffer: bottom to top from offset 40, blue
// first, each padded to DibStride. First every row moves to its row's place
// in top-to-bottom order; then the rows trade places in pairs, red and
// blue swapped on the way. Unpadded rows move as one block, and the pairs
// are shared out, over up to shares threads; room is ArrangeRoom's bytes.
void ArrangeDib(uint8_t *buffer, size_t at, uint32_t width, uint32_t height, size_t shares, uint8_t *room)
{
    const size_t rowBytes = size_t(width) * 3, stride = DibStride(width);
    auto from = [&](uint32_t y) { return buffer + at + size_t(y) * rowBytes; };
    auto to = [&](uint32_t y) { return buffer + 40 + size_t(y) * stride; };
    const size_t pairShares = PairShares(width, height, shares);
    if (stride == rowBytes) {
        MoveBytes(to(0), from(0), rowBytes * height, shares, room + pairShares * rowBytes);
    } else {
        // How far a row moves grows with y, so the rows that move up go
        // first, the last one first, then those that move down, the first
        // one first: no row is written over before it has moved.
        uint32_t up = 0;
        while (up < height && to(up) <= from(up))
            up++;
        for (uint32_t y = height; y-- > up;)
            std::memmove(to(y), from(y), rowBytes);
        for (uint32_t y = 0; y < up; y++)
            std::memmove(to(y), from(y), rowBytes);
        for (uint32_t y = 0; y < height; y++)
            std::memset(to(y) + rowBytes, 0, stride - rowBytes);
    }
    // Each share of the pairs swaps through a row of its own.
    const uint32_t pairs = height / 2;
    RunShared(pairShares, [&](size_t k) {
        uint8_t *row = room + k * rowBytes;
        for (uint32_t y = uint32_t(pairs * k / pairShares); y < pairs * (k + 1) / pairShares; y++) {
            uint8_t *top = to(y), *bottom = to(height - 1 - y);
            SwapRedBlue(top, row, width);
            SwapRedBlue(bottom, top, width);
            std::memcpy(bottom, row, rowBytes);
        }
    });
    if (height % 2)
        SwapRedBlue(to(height / 2), to(height / 2), width);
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
        // Zero would be a divisor in the scaling below, and a sample has two bytes at most.
        if (maxval == 0 || maxval > 65535) {
            error = "bad PNM maximum value " + std::to_string(maxval);
            return false;
        }
        // HeaderNumber stops at the first byte that is no digit. That byte must be white space, so
        // a comment directly after the maximum value is refused.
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
        // Both sides passed HeaderNumber's 32-bit limit, so width * height fits 64 bits; only the
        // factor of up to 6 bytes a pixel can overflow.
        if (!MulAdd(width * height, channels * sampleBytes, 0, need)) {
            error = "image too large";
            return false;
        }
        // pos is at most size here, so the subtraction cannot wrap. Bytes beyond the pixels are
        // accepted and ignored.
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
                out.format = "PNM";
                out.layout = layout;
                ArrangeDib(out.dib.data(), pos, out.width, out.height, shares, room.data());
                // Written after the rows are arranged, since pixels can start inside these 40
                // bytes: "P6\n640 480\n255\n" is only 15 bytes long.
                PutDibHeader(out.dib.data(), out.width, out.height);
                out.dib.resize(dibBytes);
                return true;
            }
        }
        if (!AllocatePixels(out, width, height, options, error, true))
            return false;
        // Whether AllocatePixels made a DIB decides the channel order and the destination from
        // here on.
        const bool bgr = !out.dib.empty();
        if (!bgr)
            out.rgb.resize(size_t(out.width) * out.height * 3);
        out.format = "PNM";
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
        // Adding half of maxval rounds to nearest: for 512 of 1023, (130560 + 511) / 1023 gives
        // 128, where plain division gives 127.
        for (uint32_t v = 0; v <= maxval; v++)
            scale[v] = uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
        const unsigned first = bgr ? 2 : 0;   // where red goes
        for (uint32_t y = 0; y < out.height; y++) {
            uint8_t *d = bgr ? out.DibRow(y) : &out.rgb[y * rowBytes];
            for (uint32_t x = 0; x < out.width; x++, d += 3) {
                uint8_t rgb[3];
                for (unsigned c = 0; c < channels; c++) {
                    // Two-byte samples are stored high byte first: 0x01 0x02 is 258.
                    const uint32_t v = sampleBytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
                    p += sampleBytes;
                    // Keeps the index inside scale, which has maxval + 1 entries.
                    if (v > maxval) {
                        error = "sample " + std::to_string(v) + " above the maximum value " + std::to_string(maxval);
                        return false;
                    }
                    rgb[c] = scale[v];
                }
                // With first at 2 the bytes go out as blue, green, red. Grey fills only rgb[0], so
                // the other two entries must not be read for it.
                d[first] = rgb[0];
                d[1] = gray ? rgb[0] : rgb[1];
                d[2 - first] = gray ? rgb[0] : rgb[2];
            }
        }
        return true;
    });
}

}  // namespace morvelta
