/*
 * Works out where things stand in a packed DIB, checks a 24-bit input and writes the header of its
 * 8-bit output. The pixel address is built in steps: entry count, then table bytes, then header
 * plus table. DibCheckInput gathers the results in a DibInput, and DibWriteOutputHeader takes that
 * record as already checked.
 */
#include "dib.h"

namespace {

void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

uint16_t DibColorCount(const void *dib)
{
    const bool info = DibHeaderSize(dib) == 40;
    if (info) {
        uint32_t used = DibReadU32(dib, DIB_CLR_USED);
        if (used != 0)
            return uint16_t(used);
    }
    switch (DibReadU16(dib, info ? DIB_BIT_COUNT : DIB_CORE_BIT_COUNT)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

uint16_t DibColorTableBytes(const void *dib)
{
    const unsigned entryBytes = DibHeaderSize(dib) == 40 ? 4 : 3;
    // With 8 bits and no colours-used value, a 40-byte header gives 256 * 4 = 1024 bytes, a
    // 12-byte one 256 * 3 = 768.
    return uint16_t(DibColorCount(dib) * entryBytes);
}

const uint8_t *DibPixelData(const void *dib)
{
    const uint16_t headerBytes = uint16_t(DibHeaderSize(dib));
    return static_cast<const uint8_t *>(dib) + headerBytes + DibColorTableBytes(dib);
}

uint8_t *DibPixelData(void *dib)
{
    return const_cast<uint8_t *>(DibPixelData(static_cast<const void *>(dib)));
}

bool DibCheckInput(const void *dib, DibInput *input)
{
    // biSize first: a header shorter than 40 bytes may end before the
    // bit count.
    if (!dib || DibHeaderSize(dib) < 40 || DibBitCount(dib) != 24)
        return false;
    const int64_t width = DibWidth(dib);
    const int64_t height = DibHeight(dib);
    if (width < 0)
        return false;
    // The rounding term is part of the limit, so DibStride24 can repeat the sum in 32 bits. The
    // widest input that passes is 89478484 pixels, whose sum is exactly INT32_MAX.
    const int64_t stride24Bits = width * 24 + 31;
    if (stride24Bits > INT32_MAX)
        return false;
    // Negated in 64 bits because a height of -2^31 has no positive 32-bit counterpart.
    const int64_t rows = height < 0 ? -height : height;
    const int64_t outStride = ((width * 8 + 31) / 32) * 4;
    const uint64_t outImage = uint64_t(rows) * uint64_t(outStride);
    if (outImage > UINT32_MAX)
        return false;
    const uint64_t block = outImage + OUTPUT_PIXEL_OFFSET;
    const uint64_t inPixels = uint64_t(rows) * uint64_t((stride24Bits / 32) * 4);
    if (block > SIZE_MAX || inPixels > SIZE_MAX / 2)
        return false;

    input->width = int32_t(width);
    input->height = int32_t(height);
    input->rows = uint32_t(rows);
    input->inStride = DibStride24(int32_t(width));
    input->outStride = int32_t(outStride);
    input->outImageBytes = uint32_t(outImage);
    input->outBlockBytes = size_t(block);
    input->pixels = DibPixelData(dib);
    return true;
}

void DibWriteOutputHeader(uint8_t *out, const DibInput &input)
{
    PutU32(out + DIB_SIZE, OUTPUT_HEADER_BYTES);
    PutU32(out + DIB_WIDTH, uint32_t(input.width));
    PutU32(out + DIB_HEIGHT, uint32_t(input.height));
    // Only the low byte of this field and the next is written; their high bytes rely on the zero
    // fill.
    out[DIB_PLANES] = 1;
    out[DIB_BIT_COUNT] = 8;
    PutU32(out + DIB_SIZE_IMAGE, input.outImageBytes);
    PutU32(out + DIB_CLR_USED, 256);
    PutU32(out + DIB_CLR_IMPORTANT, 256);
}
