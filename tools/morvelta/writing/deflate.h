// deflate.h - an indexed PNG's image data compressed on several threads.
#ifndef MORVELTA_WRITING_DEFLATE_H
#define MORVELTA_WRITING_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {

// The zlib level the writers use for a picture of pixels pixels when the
// smallest file is not asked for: fixed thresholds, so that a picture's
// bytes never depend on the machine.
int PngLevel(uint64_t pixels);

// The IDAT chunks of an 8-bit indexed picture (rows of width indices, top
// to bottom, the first at first and each next one stride bytes on),
// appended to chunks, each one whole, in the order of the file: compressed
// on up to threads threads (0: one per processor this process may use), in
// pieces of a size that depends only on the picture's dimensions, so that
// the bytes are the same for any number of threads. Every row is filtered
// with None at PngLevel, or, when smallest is set, with the filters and
// zlib settings that make the fewest bytes among those tried (several times
// the time). False, with the reason in error, when memory runs out; chunks
// may then hold some of them.
bool IndexedIdat(const uint8_t *first, ptrdiff_t stride, uint32_t width, uint32_t height, unsigned threads,
                 bool smallest, std::vector<std::vector<uint8_t>> &chunks, std::string &error);

}  // namespace morvelta

#endif
