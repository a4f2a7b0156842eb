// png_io.h - what the PNG reader and writer share around libpng.
#ifndef MORVELTA_SHARED_PNG_IO_H
#define MORVELTA_SHARED_PNG_IO_H

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvelta {

// libpng's error callback for a struct whose error pointer is a buffer of
// kPngMessageBytes: the message is kept there, and libpng jumps back to its
// setjmp. Warnings are not shown.
constexpr size_t kPngMessageBytes = 200;
void OnPngError(png_structp png, png_const_charp text);
void OnPngWarning(png_structp png, png_const_charp text);

// Appends a whole chunk (length, type, data, CRC) to out. May throw
// std::bad_alloc.
void PutPngChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size);

}  // namespace morvelta

#endif
