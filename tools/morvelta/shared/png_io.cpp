// png_io.cpp - libpng's error callbacks and PNG chunks.
#include "shared/png_io.h"

#include <zlib.h>

#include <cstdio>

namespace morvelta {

void OnPngError(png_structp png, png_const_charp text)
{
    // Copied before the jump, which abandons the stack frames text may point into; a longer
    // message is cut to 199 characters.
    std::snprintf(static_cast<char *>(png_get_error_ptr(png)), kPngMessageBytes, "%s", text);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

namespace {

void PutBe32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

void PutPngChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size)
{
    PutBe32(out, uint32_t(size));
    // The CRC covers type and data but not the length, so it starts here; with no data it covers
    // the type alone.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    PutBe32(out, uint32_t(crc32_z(0, out.data() + start, out.size() - start)));
}

}  // namespace morvelta
