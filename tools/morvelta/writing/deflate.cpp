// deflate.cpp - the IDAT chunks of an indexed PNG, compressed on several
// threads.
//
// The image data (each row behind its filter byte 0) is cut into pieces of
// whole rows, about kPieceBytes each. Every piece is compressed on its own
// as raw deflate data, primed with the 32 KiB of image data before it, and
// ends with a sync flush (an empty stored block, so the next piece starts
// on a byte); the last one ends the stream. One after the other they are
// one zlib stream, whose checksum is combined from the pieces' own. The
// pieces depend only on the width and height, never on the number of
// threads, so neither do the bytes of the file.
#include "writing/deflate.h"

#include "shared/buffer.h"
#include "shared/bytes.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace morvelta {

namespace {

constexpr size_t kPieceBytes = size_t(256) << 10;
constexpr size_t kWindowBytes = size_t(32) << 10;
// Level 4 is twice as fast as zlib's default 6, and its files of reduced
// photographs are within 1% of the size.
constexpr int kLevel = 4;

struct Rows {
    const uint8_t *first;
    ptrdiff_t stride;
    size_t width;   // bytes of one row
};

// Copies the image data from offset from to offset to (rows with their
// filter bytes) into out.
void CopyData(const Rows &rows, uint64_t from, uint64_t to, uint8_t *out)
{
    const uint64_t line = rows.width + 1;
    while (from < to) {
        const uint64_t row = from / line;
        uint64_t column = from % line;
        if (column == 0) {
            *out++ = 0;   // filter type None
            from++;
            column = 1;
        }
        const size_t n = size_t(std::min<uint64_t>(line - column, to - from));
        std::memcpy(out, rows.first + ptrdiff_t(row) * rows.stride + ptrdiff_t(column - 1), n);
        out += n;
        from += n;
    }
}

// The zlib stream's header: a 32 KiB window and a fast level.
constexpr uint8_t kHeader[2] = {0x78, 0x5E};

struct Piece {
    uint64_t begin = 0, end = 0;   // offsets in the image data
    // Its IDAT chunk, whole: length, type, the zlib header (the first
    // piece), its deflate data, the stream's checksum (the last piece, put
    // in once every piece is done) and the chunk's CRC.
    std::vector<uint8_t> chunk;
    uint32_t adler = 1;            // adler32 of its image data
    uint32_t crc = 0;              // the CRC of the chunk so far (the last: without the checksum)
};

bool Compress(const Rows &rows, Piece &piece, bool last, std::vector<uint8_t> &scratch)
{
    const uint64_t primed = std::min<uint64_t>(piece.begin, kWindowBytes);
    const size_t inputBytes = size_t(piece.end - piece.begin);
    try {
        scratch.resize(size_t(primed) + inputBytes);
    } catch (...) {
        return false;
    }
    CopyData(rows, piece.begin - primed, piece.end, scratch.data());
    const uint8_t *input = scratch.data() + primed;
    piece.adler = uint32_t(adler32_z(1, input, inputBytes));

    z_stream z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = primed == 0 || deflateSetDictionary(&z, scratch.data(), uInt(primed)) == Z_OK;
    const size_t head = 8 + (piece.begin == 0 ? 2 : 0), tail = 4 + (last ? 4 : 0);
    try {
        // A sync flush adds at most 5 bytes, and the bound is rarely reached.
        piece.chunk.resize(ok ? head + deflateBound(&z, uLong(inputBytes)) + 16 + tail : 0);
    } catch (...) {
        ok = false;
    }
    int result = Z_STREAM_ERROR;
    if (ok) {
        z.next_in = const_cast<uint8_t *>(input);
        z.avail_in = uInt(inputBytes);
        z.next_out = piece.chunk.data() + head;
        z.avail_out = uInt(piece.chunk.size() - head - tail);
        result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    ok = ok && z.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0);
    deflateEnd(&z);
    if (!ok)
        return false;
    piece.chunk.resize(piece.chunk.size() - z.avail_out);
    uint8_t *p = piece.chunk.data();
    const size_t length = piece.chunk.size() - 12;
    PutBe32(p, uint32_t(length));
    std::memcpy(p + 4, "IDAT", 4);
    if (piece.begin == 0)
        std::memcpy(p + 8, kHeader, 2);
    piece.crc = uint32_t(crc32_z(0, p + 4, 4 + length - (last ? 4 : 0)));
    if (!last)
        PutBe32(p + 8 + length, piece.crc);
    return true;
}

}  // namespace

bool IndexedIdat(const uint8_t *first, ptrdiff_t stride, uint32_t width, uint32_t height, unsigned threads,
                 std::vector<std::vector<uint8_t>> &chunks, std::string &error)
{
    const Rows rows = {first, stride, width};
    const uint64_t line = uint64_t(width) + 1;
    const uint64_t rowsPerPiece = std::max<uint64_t>(1, kPieceBytes / line);
    std::vector<Piece> pieces(size_t((height + rowsPerPiece - 1) / rowsPerPiece));
    for (size_t i = 0; i < pieces.size(); i++) {
        pieces[i].begin = i * rowsPerPiece * line;
        pieces[i].end = std::min<uint64_t>(height, (i + 1) * rowsPerPiece) * line;
    }

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<uint8_t> scratch;
        for (size_t i; !failed && (i = next++) < pieces.size();) {
            if (!Compress(rows, pieces[i], i + 1 == pieces.size(), scratch))
                failed = true;
        }
    };
    if (threads == 0)
        threads = Processors();
    threads = unsigned(std::min<size_t>(threads, pieces.size()));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; t++) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;   // fewer threads; the pieces and so the bytes are the same
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    if (failed) {
        error = "out of memory compressing the image data";
        return false;
    }

    // The last chunk ends the stream with its checksum, combined from the
    // pieces' own, and only then gets its CRC.
    uint32_t adler = 1;
    for (const Piece &piece : pieces)
        adler = uint32_t(adler32_combine(adler, piece.adler, z_off_t(piece.end - piece.begin)));
    std::vector<uint8_t> &last = pieces.back().chunk;
    uint8_t *tail = last.data() + last.size() - 8;
    PutBe32(tail, adler);
    PutBe32(tail + 4, uint32_t(crc32_z(pieces.back().crc, tail, 4)));
    try {
        chunks.reserve(chunks.size() + pieces.size());
    } catch (...) {
        error = "out of memory compressing the image data";
        return false;
    }
    for (Piece &piece : pieces)
        chunks.push_back(std::move(piece.chunk));
    return true;
}

}  // namespace morvelta
