// writers.h - the indexed picture that the writers take, and one encoder
// into memory per output format.
#ifndef MORVELTA_WRITING_WRITERS_H
#define MORVELTA_WRITING_WRITERS_H

#include "shared/animation.h"
#include "shared/buffer.h"
#include "shared/density.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {

// An 8-bit indexed picture: 256 palette entries and one index per pixel,
// rows top to bottom, width bytes each: in indices, or, when rows is set,
// held elsewhere (the library's result), the first at rows and each next
// one stride bytes on (stride is negative for rows stored bottom-up).
struct IndexedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t palette[256][3] = {};      // red, green, blue
    // The alpha of the first translucent entries (the rest are opaque):
    // the PNG encoder writes them as its tRNS chunk, cut after the last one;
    // the GIF encoder takes a single entry of alpha 0 as its transparent
    // colour. The refining engine puts such entries first.
    uint8_t alpha[256] = {};
    unsigned translucent = 0;
    std::vector<uint8_t> indices;
    // The palette entries the PNG and GIF encoders write: all 256, as the
    // library returns them, or fewer after TrimPalette.
    unsigned colors = 256;
    // Called by the PNG and GIF encoders after each row, with the rows
    // written so far and the height; it must not throw.
    void (*onRows)(void *context, uint32_t rowsDone, uint32_t height) = nullptr;
    void *onRowsContext = nullptr;
    Density density;                   // written where the format holds it (PNG pHYs)
    bool srgb = false;                 // PNG: an sRGB chunk says the colours are sRGB
    // PNG: the smallest image data among the filters and compression
    // settings tried, at several times the time (--optimize).
    bool optimize = false;
    // The frames of an animation that the picture stacks (animation.h): the
    // GIF encoder writes them as one; the others take the stack as a still
    // picture.
    Animation animation;
    const uint8_t *rows = nullptr;
    ptrdiff_t stride = 0;
    // The library's 8-bit DIB (dibSize bytes) that rows lie in, when they
    // do: the BMP writer writes it as it is.
    const uint8_t *dib = nullptr;
    size_t dibSize = 0;

    const uint8_t *Row(uint32_t y) const
    {
        return rows ? rows + ptrdiff_t(y) * stride : indices.data() + size_t(y) * width;
    }
    // Whether there are pixels, and all of them.
    bool Whole() const
    {
        return width && height && (rows ? stride != 0 : indices.size() == size_t(width) * height);
    }
};

// Keeps only the palette entries that the pixels use, one for each distinct
// colour (and alpha), in the order of their indices, and renumbers the
// pixels to match: every pixel keeps exactly its colour. colors becomes the
// number left; the translucent entries stay first.
// EncodePng then writes a palette of that many entries in the fewest bits a
// pixel that hold them (1, 2, 4 or 8); EncodeGif the smallest colour table,
// 2 to 256 entries and a power of two, that holds them. Rows held elsewhere
// are copied into indices first.
void TrimPalette(IndexedImage &image);

// Ends the palette after the highest index that a pixel uses, leaving the
// indices and the entries before it as they are; EncodePng and EncodeGif
// then write that many entries, in fewer bits a pixel when they allow.
void CutPalette(IndexedImage &image);

// Encoders into memory; false with a reason in error. EncodePng compresses
// a picture of 8 bits a pixel on up to threads threads (0: one per
// processor this process may use); its bytes are the same for any number.
bool EncodePng(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error, unsigned threads = 0);
// A file in memory as pieces, to be written one after the other.
using FilePieces = std::vector<std::vector<uint8_t>>;
// EncodePng, the file left in pieces as they were made (for a picture of 8
// bits a pixel, every IDAT chunk on its own, as its thread compressed it),
// so that nothing is copied to join them.
bool EncodePngPieces(const IndexedImage &image, FilePieces &pieces, std::string &error, unsigned threads = 0);
// EncodeGif writes an animation (image.animation) as a GIF89a animation
// with one colour table, every frame with its delay and disposal and the
// loop count, such that a viewer shows frame k as the rows of frame k in
// the stack, each pixel the stack's colour there or, outside the rectangle
// that the frame had in its file, that of an earlier frame of the same
// place; transparent exactly where the stack is. A frame leaves the pixels
// that the screen shows already through a transparent entry where that
// takes fewer bytes: the picture's own, or one that no pixel uses.
// An animation's frames are compressed on up to threads threads (0: one per
// processor); the bytes are the same for any number.
bool EncodeGif(const IndexedImage &image, std::vector<uint8_t> &out, std::string &error, unsigned threads = 1);
// A BMP file is the packed 8-bit DIB behind a 14-byte file header, with the
// resolution fields (biXPelsPerMeter, biYPelsPerMeter) set from density
// when it is in units of length. Its first kBmpHeadBytes bytes, the file
// header and the DIB's own 40-byte header, go to head; the rest of the file
// is the DIB's bytes after its header, written from where they are.
constexpr size_t kBmpHeadBytes = 14 + 40;
bool EncodeBmpHead(const uint8_t *dib, size_t dibSize, std::vector<uint8_t> &head, std::string &error,
                   const Density &density = Density());
// A file as a writer leaves it: the pieces it made, and parts, every byte
// of the file in order, pointing into pieces or at bytes held elsewhere
// (a BMP's pixels in the library's result), to be written as they are.
struct EncodedFile {
    FilePieces pieces;
    std::vector<Span> parts;
};
// The writer of one output format (see formats.h): false with a reason in
// error. threads is what EncodePng takes. A writer that cannot keep a
// trimmed palette (BMP) writes the library's DIB whatever TrimPalette did.
using Writer = bool (*)(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads);
bool WritePngFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads);
bool WriteGifFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads);
// Needs image.dib.
bool WriteBmpFile(const IndexedImage &image, EncodedFile &file, std::string &error, unsigned threads);
// Points file.parts at every piece, in order. May throw std::bad_alloc.
void ListPieces(EncodedFile &file);

// A true-colour PNG (for the demo's original and overview pictures).
bool EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t *rgb, std::vector<uint8_t> &out,
                  std::string &error);

}  // namespace morvelta

#endif
