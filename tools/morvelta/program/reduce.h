// reduce.h - one image through QUANTIZEDIB.
#ifndef MORVELTA_TOOL_REDUCE_H
#define MORVELTA_TOOL_REDUCE_H

#include "program/options.h"
#include "reading/image.h"
#include "shared/buffer.h"
#include "writing/writers.h"

#include <morvelta.h>

#include <string>
#include <vector>

namespace morvelta {

// One reduction. It holds the library's result until it is destroyed, and
// so is not copied.
struct Reduced {
    Reduced() = default;
    Reduced(const Reduced &) = delete;
    Reduced &operator=(const Reduced &) = delete;
    ~Reduced();

    void *result = nullptr;       // the library's 8-bit DIB, as returned (locked)
    const uint8_t *dib = nullptr; // its bytes
    size_t dibSize = 0;
    IndexedImage image;           // the same palette, its rows those of dib
    unsigned colorsUsed = 0;      // distinct palette entries among the pixels (MeasureReduced)
    double psnr = 0;              // against the input; infinity when identical (MeasureReduced)
    struct {
        double dib = 0, library = 0, result = 0;   // building the DIB, QUANTIZEDIB, taking its result
    } seconds;
};

// Builds the packed 24-bit DIB of image's rgb (see MakeDib, which faults a
// large one in on threads threads); false when the picture is too large
// for the library.
bool BuildDib(const Image &image, ByteBuffer &dib, std::string &error, unsigned threads = 1);

// Reduces image with one QUANTIZEDIB call (on image.dib when the reader
// kept the file's own DIB or wrote the picture there, else on BuildDib's);
// progress may be null. out keeps the library's result, and releases it as
// a host releases it. With threads other than 1, the memory that the
// library's result will take is faulted in on that many threads first (0:
// one per processor), where the C library hands freed memory back.
bool Reduce(const Image &image, int16_t paletteMethod, int16_t ditherMethod, ProgressProc progress,
            Reduced &out, std::string &error, unsigned threads = 1);

// Works out colorsUsed and psnr of a reduction of image: only for --stats
// and the demo, since it is another pass over every pixel and its colour.
void MeasureReduced(const Image &image, Reduced &reduced);
// Works out colorsUsed alone, from the indices (for -v): a pass over a
// third of the bytes, with no arithmetic, its rows shared out over up to
// threads threads (0: one per processor) when the picture is large.
void CountColoursUsed(Reduced &reduced, unsigned threads = 1);

// The number of colours of image when it has 256 or fewer and the
// reduction changes at least one of its pixels (which the 5-bit histogram
// does to nearly every such picture); 0 otherwise. One pass that stops as
// soon as the picture shows its 257th colour.
unsigned FewColoursChanged(const Image &image, const Reduced &reduced);

}  // namespace morvelta

#endif
