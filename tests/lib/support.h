// Shared pieces of the library tests: building packed 24-bit DIBs, recording
// progress texts, releasing results, host-laid-out work records, and a small
// reference of the output format and the mapping rules that expected outputs
// are derived from.
#ifndef MORVELTA_TESTS_LIB_SUPPORT_H
#define MORVELTA_TESTS_LIB_SUPPORT_H

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "morvelta.h"

namespace mt {

struct Rgb {
    int r, g, b;
};
inline bool operator==(const Rgb &a, const Rgb &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!=(const Rgb &a, const Rgb &b) { return !(a == b); }
inline std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

using Palette = std::array<Rgb, 256>;

// A 5-bit cell coordinate on the 8-bit scale: v * 255 / 31, truncated.
inline int Scale(int v) { return v * 255 / 31; }
inline Rgb ScaleCell(int r5, int g5, int b5) { return {Scale(r5), Scale(g5), Scale(b5)}; }
inline int Cell(int r5, int g5, int b5) { return r5 << 10 | g5 << 5 | b5; }

// A histogram cell and its pixel count.
struct CellCount {
    int r5, g5, b5;
    int32_t count;
};

// The eight cube corners in palette order, on the 8-bit scale.
extern const Rgb kCorners[8];
// The same in 5-bit cell coordinates.
extern const Rgb kCornerCells[8];

// Entries 0..7 the corners, every other entry fill.
Palette CornerPalette(Rgb fill);
// The palette arrays of a record.
Palette PaletteOf(const QuantWork &work);
void SetPalette(QuantWork &work, const Palette &palette);

// An image: |height| rows of width pixels, in memory order.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Rgb> pixels;
};
Image MakeImage(int32_t width, int32_t height, std::vector<Rgb> pixels);

// A packed 24-bit DIB of the image. headerBytes is biSize (40, or larger
// with the extra header bytes zero); clrUsed entries of junk colour table
// follow the header; every row's padding bytes hold padByte.
std::vector<uint8_t> MakeDib24(const Image &image, uint32_t clrUsed = 0, uint8_t padByte = 0xCC,
                               uint32_t headerBytes = 40);

// Little-endian field access.
uint32_t Get32(const uint8_t *p);
void Put32(uint8_t *p, uint32_t v);
inline void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The progress texts recorded by RecordText since the last ClearTexts().
std::vector<std::string> &Texts();
void MORVELTA_CALL RecordText(const char *text);
inline void ClearTexts() { Texts().clear(); }

// "splitting box 9" .. "splitting box 255".
std::vector<std::string> SplittingTexts();
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts);

// Releases a result the way a host does.
void FreeDib(void *dib);
// Copies bytes bytes of a result and releases it; an empty vector for null.
std::vector<uint8_t> TakeDib(void *dib, size_t bytes);

// QUANTIZEDIB on dib with RecordText as the callback or none (texts
// cleared first); returns the whole output (OutputBytes of the input's
// geometry), empty for null, and checks that nothing else stays allocated.
std::vector<uint8_t> RunQuantize(const std::vector<uint8_t> &dib, int paletteMethod,
                                 int ditherMethod, bool withCallback);

// The 8-bit output for the given geometry, palette and pixel indices
// (|height| rows of width indices).
std::vector<uint8_t> ExpectedDib8(int32_t width, int32_t height, const Palette &palette,
                                  const std::vector<uint8_t> &indices);
inline size_t OutputStride(int32_t width) { return size_t(width + 3) / 4 * 4; }
inline size_t OutputBytes(int32_t width, int32_t height)
{
    return 1064 + OutputStride(width) * size_t(height < 0 ? -int64_t(height) : height);
}

// Reference of the mapping rules: each pixel in memory order, dithered as
// ditherMethod says, then the palette entry nearest to the first colour seen
// in its cell. Returns the indices.
std::vector<uint8_t> ReferenceMap(const Image &image, const Palette &palette, int ditherMethod);
// Nearest entry by squared distance, the lowest index on a tie.
int ReferenceNearest(const Palette &palette, Rgb c);
// The jitter of one pixel at (x, y), from the tables.
Rgb ReferenceJitter(int32_t x, int32_t y, Rgb c);
// Offsets of the jitter: the generator's outputs modulo 1024.
std::array<int, 1024> ReferenceJitterOffsets();

// Pixel counts per cell of an image, saturated at 65535.
std::vector<uint32_t> CountsOf(const Image &image);

// The median cut worked through from its rules on the given cell counts
// (32768 of them; the corner cells' counts are ignored). boxes, when given,
// receives the 256 final boxes (the corner boxes' means left 0).
Palette ReferenceMedianCut(std::vector<uint32_t> counts, std::vector<ColorBox> *boxes = nullptr);

// The built-in default palette, from its rule.
Palette ReferenceDefaultPalette();

// A work record laid out by the host: squares filled, a calloc'd table of
// 32768 entries, nodes from the host's heap (tests/common/host_heap.h). The
// destructor frees every node and the table.
struct HostRecord {
    QuantWork work;
    HostRecord();
    ~HostRecord();
    HostRecord(const HostRecord &) = delete;
    HostRecord &operator=(const HostRecord &) = delete;
    // Gives the cell a node of the given count (index -1).
    void SetCount(int r5, int g5, int b5, int32_t count);
    ColorNode *Node(int cell) const { return work.histogram[cell]; }
    int NodeCount() const;
};
std::unique_ptr<HostRecord> NewHostRecord();

}  // namespace mt

#endif
