// encode.cpp - the BMP writer and the palette's trimming.
#include "shared/bytes.h"
#include "writing/writers.h"

#include <algorithm>
#include <cstring>

namespace morvelta {

// Reduces an indexed picture's palette and lays out a BMP file around a DIB already in memory.
// TrimPalette renumbers the pixels so that unused and duplicate entries disappear, while
// CutPalette leaves pixels alone and only lowers the counts. WriteBmpFile has EncodeBmpHead build
// the headers, lists them through ListPieces, then adds the rest of the DIB by pointer, so
// image.dib must outlive the use of file.parts.
void TrimPalette(IndexedImage &image)
{
    // The indices are rewritten in place further down, so rows held elsewhere are first packed
    // into the image's own buffer, without stride.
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
    // An entry is its colour and its alpha; the translucent entries come
    // first and keep their order, so the kept ones still do.
    auto alphaOf = [&](unsigned i) { return i < image.translucent ? image.alpha[i] : uint8_t(255); };
    uint8_t map[256] = {};
    uint8_t kept[256][4];
    unsigned count = 0, translucent = 0;
    for (unsigned i = 0; i < 256; i++) {
        if (!used[i])
            continue;
        const uint8_t entry[4] = {image.palette[i][0], image.palette[i][1], image.palette[i][2], alphaOf(i)};
        unsigned k = 0;
        while (k < count && std::memcmp(kept[k], entry, 4) != 0)
            k++;
        // With entries 2, 5 and 9 used and 9 equal to 2, the map becomes 2 to 0, 5 to 1 and 9 to
        // 0, and count ends at 2.
        if (k == count) {
            std::memcpy(kept[count++], entry, 4);
            translucent += entry[3] != 255;
        }
        map[i] = uint8_t(k);
    }
    for (uint8_t &index : image.indices)
        index = map[index];
    std::memset(image.palette, 0, sizeof image.palette);
    std::memset(image.alpha, 0, sizeof image.alpha);
    for (unsigned k = 0; k < count; k++) {
        std::memcpy(image.palette[k], kept[k], 3);
        if (k < translucent)
            image.alpha[k] = kept[k][3];
    }
    image.translucent = translucent;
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
    // A highest index of 9 turns 16 colours into 10, and 12 translucent entries into 10.
    image.colors = std::min(image.colors, highest + 1);
    image.translucent = std::min(image.translucent, image.colors);
}

bool EncodeBmpHead(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &head, std::string &error,
                   const Density &density)
{
    return Guarded(error, [&] {
        // The size is tested before Le32 reads the header; the upper bound keeps 14 + dibSize
        // within the file size's 32 bits.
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
        // Otherwise the resolution copied from the DIB stays: BMP stores these fields as signed
        // 32-bit numbers.
        if (PixelsPerMetre(density, x, y) && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            Put32(&head[14 + 24], x);
            Put32(&head[14 + 28], y);
        }
        return true;
    });
}

void ListPieces(EncodedFile &file)
{
    // The spans point into the pieces, so changing a piece afterwards calls for listing them
    // again.
    file.parts.clear();
    for (const std::vector<uint8_t> &piece : file.pieces)
        file.parts.push_back(Span{piece.data(), piece.size()});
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
        // The DIB's first 40 bytes are already in the head; the palette and pixels follow
        // uncopied.
        file.parts.push_back(Span{image.dib + 40, image.dibSize - 40});
        return true;
    });
}

}  // namespace morvelta
