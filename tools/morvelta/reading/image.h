// image.h - the picture a reader makes, the policy it reads by, and the
// reading stage's entry point.
//
// Every reader takes a whole file in memory and fills an Image with 8-bit
// RGB pixels, rows top to bottom. None of them throws: a refused file gives
// false and a one-line reason in error (without the file name; ReadImage
// puts the name in front). Header dimensions are checked against
// ReadOptions::maxPixels before any pixel buffer is allocated, and memory
// in use grows only with the pixels really decoded: a header that promises
// a huge picture over a few bytes costs no more than those bytes give.
#ifndef MORVELTA_READING_IMAGE_H
#define MORVELTA_READING_IMAGE_H

#include "shared/buffer.h"
#include "shared/density.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvelta {

struct FileFormat;

struct ReadOptions {
    uint64_t maxPixels = uint64_t(256) << 20;   // 256 megapixels
    uint8_t background[3] = {255, 255, 255};    // alpha is flattened onto this
    // Called by AllocatePixels with the picture's dimensions once they pass
    // CheckPixels and before anything is allocated for them, so that a
    // caller can hold memory for the image (and wait for it); false refuses
    // the image with the reason in error. Empty: no such check. A reader
    // that gives up one way of reading a file and reads it another asks
    // again for the same picture: the caller holds its memory once.
    std::function<bool(uint64_t width, uint64_t height, std::string &error)> reserve;
    // Damaged image data (a JPEG's corrupt or missing entropy data) is read
    // with a note instead of refused; what the damage lost is made up by
    // the decoder.
    bool lenient = false;
    // Called by the readers that decode row by row (all but BMP and PNM) as
    // rows are done, with the rows done so far and the picture's height;
    // it must not throw.
    void (*onRows)(void *context, uint32_t rowsDone, uint32_t height) = nullptr;
    void *onRowsContext = nullptr;
    // The PNG, JPEG, WebP and PNM readers write the picture straight into
    // Image::dib, the DIB that the library takes, and leave rgb empty (the
    // other readers, and a picture too large for the library, fill rgb).
    bool intoDib = false;
    // The buffer that holds the file (the data a reader is given, all of
    // it), when the caller has no further use for it. With intoDib, the BMP
    // reader (a standard 24-bit DIB) and the PNM reader (8-bit RGB) then
    // arrange the pixels inside it and take it over as Image::dib, so that
    // the picture is never in memory twice; the buffer is left empty. When
    // they do not, it is left as it is. Null: the readers only read data.
    ByteBuffer *spareFile = nullptr;
    // The threads that a fresh picture buffer of several megabytes is
    // faulted in on before the reader decodes into it (FaultIn; 0: one per
    // processor; 1: none, the reader's own thread faults it in page by page
    // as it writes), and the most of it faulted in so (0: none). The
    // decoder may stop at the first rows, so a small file that claims a
    // large picture must make only a share of it present: the program
    // allows 4 times the file's size, which covers a photo's PNG file.
    unsigned threads = 1;
    uint64_t faultInBytes = 0;
    // With intoDib, a large plain PNG photograph has its image data inflated
    // ahead of libpng by ISA-L (png_ahead.h), on a second thread when
    // threads allows one. False: libpng alone reads every PNG file.
    bool readAhead = true;
    // The least room that the buffer of a DIB made by AllocatePixels has
    // (its capacity; 0: the DIB's size), for a reader that lays out more than
    // the DIB there before it is done.
    size_t dibRoom = 0;
    // What ReadImage does after the reader, each with a note when it changes
    // the pixels (off here, so that a reader's own result can be looked at;
    // the program turns both on): turn the picture as its EXIF orientation
    // says, and convert the colours of an ICC profile or PNG gamma to sRGB.
    bool autoOrient = false;
    bool colorManagement = false;
};

// What a PNG file says of its colours besides an ICC profile: its gAMA
// value (100000 times the gamma, 0 when there is none), its cHRM
// chromaticities (white, red, green, blue as x, y; 100000 times the value)
// and whether it has an sRGB chunk (which stands for the sRGB profile,
// whatever else is there).
struct PngColor {
    uint32_t gamma = 0;
    bool hasChromaticities = false;
    uint32_t chromaticities[8] = {};
    bool srgb = false;
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;          // width * height * 3, rows top to bottom
    const FileFormat *format = nullptr;   // its row (formats.h), set by ReadImage
    std::vector<std::string> notes;    // what was changed, said unless -q
    std::string layout;                // what the file stores, for -v: "RGB, 8 bits", ...
    // What the file says about the picture beyond its pixels, as stored:
    // the EXIF data (a TIFF structure, without JPEG's "Exif\0\0" prefix),
    // the ICC profile, and the pixel density (see Density). ReadImage acts
    // on the orientation and the colours as ReadOptions say.
    std::vector<uint8_t> exif;
    std::vector<uint8_t> icc;
    Density density;
    // The EXIF/TIFF orientation: 0 none stated, else 1 to 8 (1: as stored).
    // A reader that finds it in its own header (TIFF) sets it; ReadImage
    // takes it from exif otherwise.
    int orientation = 0;
    PngColor pngColor;
    // The picture as the packed 24-bit DIB that the library takes (see
    // MakeDib), handed to it as it is: the file's own DIB when it is a
    // bottom-up 24-bit BMP with a 40-byte header, its pixels right after its
    // colour table, all of them in the file (rgb holds the picture too); or
    // the rows that a reader wrote there (ReadOptions::intoDib), rgb being
    // empty. Empty otherwise; whatever changes the pixels keeps it in step
    // or clears it.
    ByteBuffer dib;

    // Row y of the picture (0 at the top) in dib, for a reader to fill with
    // width pixels of blue, green and red; its padding is cleared here.
    uint8_t *DibRow(uint32_t y);
    const uint8_t *DibRow(uint32_t y) const;
};

// Moves a picture held in dib to rgb, for the steps that work on rgb.
bool DibToRgb(Image &image, std::string &error);

// Reads any supported format, chosen by content (formats.h); error is
// "name: reason".
bool ReadImage(const std::string &name, const uint8_t *data, size_t size, Image &out,
               std::string &error, const ReadOptions &options = ReadOptions());

// Checks the header dimensions: non-zero, within the pixel limit, and a
// pixel buffer that this machine can address.
bool CheckPixels(uint64_t width, uint64_t height, const ReadOptions &options, std::string &error);
// CheckPixels, then options.reserve, then sets out.width and out.height and
// makes room for the whole picture in out.rgb, which it leaves empty: the
// room is reserved, not touched, so that a reader which appends rows as it
// decodes them uses memory only for the rows that the file really holds.
// Readers that write rows out of order resize out.rgb once the data is known
// to be there. Every reader gets its picture's memory here (or in the
// file's own buffer, from AdoptFile), and nowhere else. Returns false, with the reason in error, when CheckPixels or the
// reserve hook refuses or there is no memory for the picture.
// A reader that writes its rows with DibRow passes dibRows: with
// options.intoDib, and a picture that DibFits, the room is made in out.dib
// (MakeDib) instead, and out.rgb stays empty.
bool AllocatePixels(Image &out, uint64_t width, uint64_t height, const ReadOptions &options,
                    std::string &error, bool dibRows = false);
// Whether a reader given data may build a DIB of dibBytes in
// options.spareFile (see there): it holds data, with room for dibBytes.
bool CanAdoptFile(const uint8_t *data, const ReadOptions &options, size_t dibBytes);
// As AllocatePixels with dibRows, but the picture's DIB is the file's own
// buffer, which out.dib takes over from options.spareFile (CanAdoptFile
// said yes) and grows to dibBytes within its room if it is shorter. The
// file's bytes stay where they are, at out.dib.data() (data is no longer
// to be used). The reader then moves its pixels into place (the rows of
// DibRowOffset), writes the 40-byte header last, since the file's own
// header may lie where it goes, and cuts out.dib to dibBytes. Returns false, with the reason in error, when CheckPixels or the reserve
// hook refuses; the file's buffer is then not touched.
bool AdoptFile(Image &out, uint64_t width, uint64_t height, const ReadOptions &options, size_t dibBytes,
               std::string &error);

}  // namespace morvelta

#endif
