// reduce.h - one image through QUANTIZEDIB.
#ifndef MORVELTA_TOOL_REDUCE_H
#define MORVELTA_TOOL_REDUCE_H

#include "formats/formats.h"
#include "options.h"

#include <morvelta.h>

#include <string>
#include <vector>

namespace morvelta {

struct Reduced {
    std::vector<uint8_t> dib;     // the library's 8-bit DIB, as returned
    IndexedImage image;           // the same palette and indices, rows top to bottom
    unsigned colorsUsed = 0;      // distinct palette entries among the pixels (MeasureReduced)
    double psnr = 0;              // against the input; infinity when identical (MeasureReduced)
};

// Builds the standard packed 24-bit DIB of image: a 40-byte header, no
// colour table, rows bottom-up in memory (positive biHeight: the last row of
// the picture first), each padded to 4 bytes, pixels blue, green, red. The
// library visits the pixels in memory order, and the first colour looked up
// in a histogram cell decides the index of the whole cell, so this order is
// part of the result: it is the order of the same picture's BMP file.
// Returns false when the picture is too large for the library.
bool BuildDib(const Image &image, std::vector<uint8_t> &dib, std::string &error);

// Reduces image with one QUANTIZEDIB call (on image.dib when the reader
// kept the file's own DIB, else on BuildDib's); progress may be null. The
// library's result is copied and released as a host releases it.
bool Reduce(const Image &image, int16_t paletteMethod, int16_t ditherMethod, ProgressProc progress,
            Reduced &out, std::string &error);

// Works out colorsUsed and psnr of a reduction of image: only for --stats
// and the demo, since it is another pass over every pixel.
void MeasureReduced(const Image &image, Reduced &reduced);

// The number of colours of image when it has 256 or fewer and the
// reduction changes at least one of its pixels (which the 5-bit histogram
// does to nearly every such picture); 0 otherwise. One pass that stops as
// soon as the picture shows its 257th colour.
unsigned FewColoursChanged(const Image &image, const Reduced &reduced);

// Encodes a reduced picture in the chosen format.
bool EncodeReduced(const Reduced &reduced, OutputFormat format, std::vector<uint8_t> &bytes,
                   std::string &error);

}  // namespace morvelta

#endif
