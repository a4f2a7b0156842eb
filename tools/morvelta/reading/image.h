// image.h - the reading stage's entry point (ReadImage), the picture a
// reader makes, the policy it reads by, and the PictureSink through which
// it gets the picture's memory from its caller.
//
// Every reader takes a whole file in memory and fills an Image with 8-bit
// RGB pixels, rows top to bottom, in the layout its PictureSink chose. None
// of them throws: a refused file gives false and a one-line reason in error
// (without the file name; ReadImage puts the name in front). Header
// dimensions are checked against ReadPolicy::maxPixels before any pixel
// buffer is allocated, and memory in use grows only with the pixels really
// decoded: a header that promises a huge picture over a few bytes costs no
// more than those bytes give.
#ifndef MORVELTA_READING_IMAGE_H
#define MORVELTA_READING_IMAGE_H

#include "shared/animation.h"
#include "shared/buffer.h"
#include "shared/density.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvelta {

struct FileFormat;

// What a reader reads by: what the user asked for, and nothing of how the
// picture is held (that is its PictureSink's).
struct ReadPolicy {
    uint64_t maxPixels = uint64_t(256) << 20;   // 256 megapixels
    uint8_t background[3] = {255, 255, 255};    // alpha is flattened onto this
    // Damaged image data (a JPEG's corrupt or missing entropy data) is read
    // with a note instead of refused; what the damage lost is made up by
    // the decoder.
    bool lenient = false;
    // What ReadImage does after the reader, each with a note when it changes
    // the pixels (off here, so that a reader's own result can be looked at;
    // the program turns both on): turn the picture as its EXIF orientation
    // says, and convert the colours of an ICC profile or PNG gamma to sRGB.
    bool autoOrient = false;
    bool colorManagement = false;
    // A picture with alpha keeps it in Image::alpha instead of being
    // flattened onto background (its colours then stay as stored, not
    // premultiplied); a picture without alpha leaves Image::alpha empty.
    bool keepAlpha = false;
    // An animated GIF, PNG or WebP gives every frame, composed as the file
    // says, stacked as one picture (Image::animation), whose pixels count
    // against maxPixels together; false: its first frame alone, with a
    // note. Any other file is read as it would be without it.
    bool allFrames = false;
};

// What a caller of ReadImage asks for: the policy, and how the picture is
// to be held, which the readers never see but through the PictureSink made
// from it.
struct ReadOptions : ReadPolicy {
    // Called with the picture's dimensions once they pass CheckPixels and
    // before anything is allocated for them, so that a caller can hold
    // memory for the image (and wait for it); false refuses the image with
    // the reason in error. Empty: no such check. A reader that gives up one
    // way of reading a file and reads it another asks again for the same
    // picture: the caller holds its memory once.
    std::function<bool(uint64_t width, uint64_t height, std::string &error)> reserve;
    // Called as rows are done (by the readers that decode row by row: all
    // but BMP and PNM), with the rows done so far and the picture's height;
    // it must not throw.
    void (*onRows)(void *context, uint32_t rowsDone, uint32_t height) = nullptr;
    void *onRowsContext = nullptr;
    // The picture is held as Image::dib, the DIB that the library takes,
    // where its reader writes rows in any order (PNG, JPEG, WebP, PNM, the
    // standard 24-bit BMP), rgb being empty; the other readers, and a
    // picture too large for the library, fill rgb.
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
    // The readers that work on a large picture on several threads (PNM's
    // arrangement, the PNG read-ahead) take as many.
    unsigned threads = 1;
    uint64_t faultInBytes = 0;
    // With intoDib, a large plain PNG photograph has its image data inflated
    // ahead of libpng by ISA-L (png_ahead.h), on a second thread when
    // threads allows one. False: libpng alone reads every PNG file.
    bool readAhead = true;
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
    // With ReadPolicy::keepAlpha, the alpha of a picture that has alpha:
    // width * height bytes, rows top to bottom, 255 opaque; its colours (in
    // rgb or dib) are then as stored, not flattened. Empty otherwise, and
    // whatever turns the picture turns it too.
    std::vector<uint8_t> alpha;
    // The picture as the packed 24-bit DIB that the library takes (see
    // MakeDib), handed to it as it is: the file's own DIB when it is a
    // bottom-up 24-bit BMP with a 40-byte header, its pixels right after its
    // colour table, all of them in the file (rgb holds the picture too); or
    // the rows that a reader wrote there (ReadOptions::intoDib), rgb being
    // empty. Empty otherwise; whatever changes the pixels keeps it in step
    // or clears it.
    ByteBuffer dib;
    // With ReadPolicy::allFrames, an animation's frames: the picture stacks them,
    // width x animation.screenHeight each, in rgb (and alpha). Empty
    // otherwise.
    Animation animation;

    // Row y of the picture (0 at the top) in dib, for a reader to fill with
    // width pixels of blue, green and red; its padding is cleared here.
    uint8_t *DibRow(uint32_t y);
    const uint8_t *DibRow(uint32_t y) const;
};

// Moves a picture held in dib to rgb, for the steps that work on rgb.
bool DibToRgb(Image &image, std::string &error);

// The reading stage's entry point: reads any supported format, chosen by
// content (formats.h), into out as options ask; error is "name: reason".
bool ReadImage(const std::string &name, const uint8_t *data, size_t size, Image &out,
               std::string &error, const ReadOptions &options = ReadOptions());

// Checks the header dimensions: non-zero, within the pixel limit, and a
// pixel buffer that this machine can address.
bool CheckPixels(uint64_t width, uint64_t height, const ReadPolicy &policy, std::string &error);

// The picture that a reader writes into, held as its caller decided
// (ReadOptions): the one place where a reader gets its picture's memory,
// and where the caller's budget is asked first. A reader asks with Begin
// (or, for a picture it lays out in the file's own buffer, BeginInFile),
// writes the rows where Begin put them (NextRow; or Image::dib, blue first,
// when it is not empty, else Image::rgb), and says how far it is with
// RowsDone. It never throws.
class PictureSink {
public:
    explicit PictureSink(const ReadOptions &options) : options_(options) {}

    // CheckPixels, then the caller's reservation, then sets out.width and
    // out.height and makes room for the whole picture in out.rgb, which it
    // leaves empty: the room is reserved, not touched, so that a reader
    // which appends rows as it decodes them uses memory only for the rows
    // that the file really holds. Readers that write rows out of order
    // resize out.rgb once the data is known to be there. A reader that can
    // write its rows in any order (with DibRow) passes byIndex: where the
    // caller asked for the library's DIB and the picture fits it, the room
    // is made in out.dib (MakeDib) instead, and out.rgb stays empty. False,
    // with the reason in error, when CheckPixels or the reservation refuses
    // or there is no memory for the picture.
    bool Begin(Image &out, uint64_t width, uint64_t height, std::string &error, bool byIndex = false) const;
    // Appends frame frame of an animation begun with BeginFrames, the whole
    // screen as 8-bit RGBA (not premultiplied), to the stack: its alpha to
    // out.alpha where it is kept, else flattened onto background; transparent
    // is set where a pixel is not opaque.
    static void AppendFrame(Image &out, uint32_t frame, const uint8_t *rgba, const uint8_t background[3],
                            bool &transparent);
    // Whether the caller asked for every frame of an animation.
    bool AllFrames() const { return options_.allFrames; }
    // Begin for an animation of frames frames of width x height each,
    // stacked in rgb: out.animation gets the screen's height, and frames
    // empty frames for the reader to describe. The limits and the caller's
    // reservation are for the whole stack. False as Begin is, the reason
    // naming the frames.
    bool BeginFrames(Image &out, uint64_t width, uint64_t height, uint64_t frames, std::string &error) const;
    // For a file whose bytes hold the whole picture, from offset at of data
    // on, as rows: where the caller can spare the file's buffer (it holds
    // data, with room for the DIB) and asked for the library's DIB, the
    // picture is laid out as that DIB inside the buffer, which out.dib takes
    // over, so that the picture is in memory once (kTaken); the buffer is
    // then left empty, and data no longer to be used. kNotTaken: the reader
    // reads the picture as it would otherwise (Begin), the buffer untouched.
    // kRefused, with the reason in error: CheckPixels or the reservation
    // refuses, or there is no memory for the work; the buffer untouched.
    enum class FileRows {
        kRgb,   // unpadded rows of 8-bit RGB, top to bottom
        kDib,   // the packed 24-bit DIB that MakeDib lays out
    };
    enum class Taken { kTaken, kNotTaken, kRefused };
    Taken TakeFile(Image &out, const uint8_t *data, uint64_t width, uint64_t height, size_t at, FileRows rows,
                   std::string &error) const;
    // Whether out, begun here, holds its pixels blue first (in the
    // library's DIB); else they are red first, in rgb.
    static bool BlueFirst(const Image &out) { return !out.dib.empty(); }
    // Row y of out, begun here, for a reader whose rows come top to bottom:
    // in the DIB (its padding cleared), or appended to rgb, within the room
    // that Begin reserved. Null when rgb cannot grow, which that room rules
    // out.
    static uint8_t *NextRow(Image &out, uint32_t y);
    // Whether the caller hears of rows done, for a reader that must work
    // to tell how many are.
    bool WantsRows() const { return options_.onRows != nullptr; }
    // Rows done so far, of height.
    void RowsDone(uint32_t rowsDone, uint32_t height) const
    {
        if (options_.onRows)
            options_.onRows(options_.onRowsContext, rowsDone, height);
    }
    // Whether the caller asked for the library's DIB, and how many threads a
    // reader may share a large picture's work out over (0: one per
    // processor).
    bool IntoDib() const { return options_.intoDib; }
    unsigned Threads() const { return options_.threads; }
    // Whether the PNG read-ahead may be taken (png_ahead.h).
    bool ReadAhead() const { return options_.intoDib && options_.readAhead; }
    // The same picture with the least room that a DIB made by Begin has (its
    // capacity), for a reader that lays out more than the DIB there before
    // it is done.
    PictureSink WithRoom(size_t bytes) const
    {
        PictureSink room(*this);
        room.room_ = bytes;
        return room;
    }
    // Whether a reader keeps the alpha it finds (BeginAlpha) instead of
    // flattening it onto the background: as the policy says, and always for
    // a part (Part), whose alpha its whole picture's reader composites.
    bool KeepsAlpha() const { return options_.keepAlpha || part_; }
    // For a picture begun here whose file stores alpha: where alpha is
    // kept, makes out.alpha, a byte a pixel set to fill (255: opaque), for
    // the reader to write as it writes the colours; else does nothing, and
    // the reader flattens. The caller's reservation is for the picture's
    // dimensions, and a caller that keeps alpha counts its byte a pixel
    // there. False, with the reason in error, when there is no memory for
    // the plane.
    bool BeginAlpha(Image &out, std::string &error, uint8_t fill = 255) const;
    // The end of a picture whose reader called BeginAlpha: transparent
    // tells whether any pixel was not opaque. A plane that stayed opaque is
    // dropped, so that Image::alpha is empty for every opaque picture;
    // flattened alpha gets its note.
    void EndAlpha(Image &out, bool transparent) const;
    // A picture of rows appended to rgb and no reservation, for a part of
    // a picture whose memory is held already (an APNG's first frame, drawn
    // on the canvas), which keeps its alpha for that picture's reader.
    PictureSink Part() const
    {
        PictureSink part(*this);
        part.part_ = true;
        return part;
    }

private:
    bool Claim(Image &out, uint64_t width, uint64_t height, std::string &error) const;

    const ReadOptions &options_;
    size_t room_ = 0;
    bool part_ = false;
};

}  // namespace morvelta

#endif
