// png_read.h - the steps of reading a PNG with libpng that the plain
// reading (png.cpp) and the read-ahead (png_ahead.cpp) share.
//
// libpng reports errors by longjmp, back to the setjmp of the function that
// created its structures. The steps here hold only plain data while they
// call libpng, so that a jump through them skips no destructor; each says
// when it may jump.
#ifndef MORVELTA_READING_PNG_READ_H
#define MORVELTA_READING_PNG_READ_H

#include "reading/image.h"
#include "shared/png_io.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvelta {

// libpng's warnings about a file: the first one and how many. Every
// source that libpng reads through here starts with one, so that the
// warning callback finds it behind the io pointer.
struct PngWarnings {
    char first[kPngMessageBytes];
    unsigned count;
};

// The file that libpng reads from memory (the plain reading's read
// function), and where its error callback leaves the message.
struct PngSource {
    PngWarnings warnings;
    const uint8_t *data;
    size_t size;
    size_t pos;
    char message[kPngMessageBytes];
};
// libpng's read function over a PngSource (its io pointer).
void ReadPngSource(png_structp png, png_bytep buffer, png_size_t length);

// libpng's structures for reading, its errors' messages left in message.
// False (error set) when there is no memory for them.
bool CreatePngRead(png_structp &png, png_infop &info, char (&message)[kPngMessageBytes], std::string &error);

// The chunk limits and the ancillary chunks skipped unread, as every PNG is
// read here, and the warnings kept (PngWarnings, behind the io pointer,
// which must be set first); the image data's Adler-32 is checked unless
// checkSum is false (the read-ahead's stored stream has none, its inflater
// having checked the file's; a lenient reading of a file whose sum is
// wrong).
void PreparePngRead(png_structp png, bool checkSum);

// What IHDR says.
struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
};

// After png_read_info: the header, checked against the pixel limit and the
// file's size (deflate packs at most 1032 bytes into one, so a file much
// smaller than its rows need is cut short), then the picture's memory
// (PictureSink::Begin, into the DIB where the caller asked for it). False with the reason
// in message; calls nothing that jumps.
bool ClaimPngPicture(png_structp png, png_infop info, size_t fileSize, Image &out, const ReadPolicy &policy,
                     const PictureSink &picture,
                     PngHeader &header, char (&message)[kPngMessageBytes]);

// What one decoded row becomes: libpng gives 3 or 4 channels (after its own
// expansion, in the picture's order: blue first for the DIB), or, for
// palette images, one index a pixel that is checked and looked up here,
// since libpng would draw an index past the palette black.
struct RowFormat {
    uint32_t width;
    size_t channels;          // 1 (palette indices), 3 or 4
    png_colorp palette;
    int paletteCount;
    png_bytep paletteAlpha;   // tRNS, or null
    int alphaCount;
    bool bgr;                 // the picture's pixels are blue, green, red
    bool swap;                // 3 channels from libpng in RGB, for a BGR picture
    uint8_t background[3];    // in the picture's order
};

// libpng's transformations for the picture out (blue first when it is held
// in its DIB), then png_read_update_info: format describes the rows libpng
// gives, passes how many times each row comes. False with the reason in
// message (a palette image without a palette, an unexpected layout); libpng
// may jump.
bool SetUpPngRows(png_structp png, png_infop info, const PngHeader &header, const Image &out,
                  const ReadPolicy &policy, RowFormat &format, int &passes, char (&message)[kPngMessageBytes]);

// What the file says beyond its pixels: the ICC profile (inflated by
// libpng, within the chunk limit), gAMA, cHRM, sRGB, the density and EXIF.
// No libpng call here can fail; the copies may throw.
void KeepDescription(png_structp png, png_infop info, Image &out);

// The end of a reading once png_read_end is done: the description kept,
// libpng's structures destroyed, the end of the alpha (PictureSink::EndAlpha),
// libpng's warnings as a note, and the layout. False (error set) only when memory runs out.
bool FinishPngPicture(png_structp png, png_infop info, const PngHeader &header, const PictureSink &picture,
                      bool transparent, Image &out, std::string &error);

// -v's description of the file's layout: "RGB, 8 bits", "palette, 4 bits,
// interlaced".
std::string PngLayout(const PngHeader &header);

// Runs body, which may allocate, and reports whether it did not throw: no
// exception may unwind through libpng.
template <class Body>
bool NoThrow(Body body)
{
    try {
        return body();
    } catch (...) {
        return false;
    }
}

}  // namespace morvelta

#endif
