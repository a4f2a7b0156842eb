// deflate.cpp - the IDAT chunks of an indexed PNG, compressed on several
// threads.
//
// The image data (each row behind its filter byte) is cut into pieces of
// whole rows, about kPieceBytes each. Every piece is compressed on its own
// as raw deflate data, primed with the 32 KiB of image data before it, and
// ends with a sync flush (an empty stored block, so the next piece starts
// on a byte); the last one ends the stream. One after the other they are
// one zlib stream, whose checksum is combined from the pieces' own. The
// pieces depend only on the width and height, never on the number of
// threads, and what is tried for one piece depends only on its own data,
// so neither do the bytes of the file.
#include "writing/deflate.h"

#include "shared/buffer.h"
#include "shared/bytes.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace morvelta {

int PngLevel(uint64_t pixels)
{
    // Measured once on reduced photographs, graphics and the demo's
    // pictures, one piece a thread (bench/png_size.py): up to half a
    // megapixel, level 9 makes files 1 to 20% smaller than level 4 (graphics
    // and flat pictures gain the most) for at most about 70 ms more; up to
    // 4 megapixels level 6 still saves 1 to 4% at twice level 4's time,
    // where level 9 would cost up to five times it; above that level 4
    // saves the time that a large picture's conversion is mostly spent on,
    // for about 1% more bytes.
    constexpr uint64_t kLevel9Pixels = uint64_t(1) << 19, kLevel6Pixels = uint64_t(1) << 22;
    if (pixels <= kLevel9Pixels)
        return 9;
    if (pixels <= kLevel6Pixels)
        return 6;
    return 4;
}

namespace {

constexpr size_t kPieceBytes = size_t(256) << 10;
constexpr size_t kWindowBytes = size_t(32) << 10;

// How one piece is compressed.
struct Setting {
    int level;
    int memLevel;
    int strategy;
};

// What the smallest file is made with: every piece compressed with each
// of these, the smallest kept. Measured on reduced photographs, graphics
// and dithered pictures: a smaller memLevel ends deflate's blocks sooner
// and fits their codes to the part of the picture they hold (up to 6% on
// dithered ones), and run lengths alone suit pictures of a few long runs
// (a field of stars). The others measured (memLevel 8, 6 and 4, the
// filtered strategy, levels 6 to 8) saved under 0.5% on every picture.
constexpr Setting kTried[] = {
    {9, 9, Z_DEFAULT_STRATEGY},
    {9, 7, Z_DEFAULT_STRATEGY},
    {9, 5, Z_DEFAULT_STRATEGY},
    {9, 9, Z_RLE},
};
// How the filterings are compared before that, at a quarter of the time.
constexpr Setting kScreen = {6, 9, Z_DEFAULT_STRATEGY};

// The PNG filter types, and the choice of the one that makes the row's
// bytes smallest as signed numbers.
enum Filtering { kNone, kSub, kUp, kAverage, kPaeth, kAdaptive };

struct Rows {
    const uint8_t *first;
    ptrdiff_t stride;
    size_t width;   // bytes of one row
    const uint8_t *Row(uint64_t y) const { return first + ptrdiff_t(y) * stride; }
};

// Copies the image data from offset from to offset to (rows behind their
// filter byte None) into out.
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
        std::memcpy(out, rows.Row(row) + ptrdiff_t(column - 1), n);
        out += n;
        from += n;
    }
}

uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Row row filtered with type (kNone to kPaeth) into out: its type byte,
// then width bytes. above is the row before, or null for the first.
void FilterRow(int type, const uint8_t *row, const uint8_t *above, size_t width, uint8_t *out)
{
    *out++ = uint8_t(type);
    for (size_t x = 0; x < width; x++) {
        const int a = x ? row[x - 1] : 0, b = above ? above[x] : 0, c = x && above ? above[x - 1] : 0;
        const int predicted = type == kSub ? a : type == kUp ? b : type == kAverage ? (a + b) / 2
                              : type == kPaeth ? Paeth(a, b, c) : 0;
        out[x] = uint8_t(row[x] - predicted);
    }
}

// The whole image data filtered as filtering says, into data. May throw
// std::bad_alloc.
void FilterAll(const Rows &rows, uint32_t height, Filtering filtering, std::vector<uint8_t> &data)
{
    const size_t line = rows.width + 1;
    uint64_t bytes;
    if (!MulAdd(line, height, 0, bytes) || bytes > SIZE_MAX)
        throw std::bad_alloc();
    data.resize(size_t(bytes));
    std::vector<uint8_t> trial(filtering == kAdaptive ? line : 0);
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *row = rows.Row(y), *above = y ? rows.Row(y - 1) : nullptr;
        uint8_t *out = &data[line * y];
        if (filtering != kAdaptive) {
            FilterRow(filtering, row, above, rows.width, out);
            continue;
        }
        uint64_t best = UINT64_MAX;
        for (int type = kNone; type <= kPaeth; type++) {
            FilterRow(type, row, above, rows.width, trial.data());
            uint64_t sum = 0;
            for (size_t x = 1; x < line; x++)
                sum += uint64_t(std::abs(int(int8_t(trial[x]))));
            if (sum < best) {
                best = sum;
                std::memcpy(out, trial.data(), line);
            }
        }
    }
}

// The zlib stream's header: a 32 KiB window, and the level of its first
// piece in the two bits that say how hard the compressor tried.
void PutHeader(uint8_t *p, int level)
{
    const unsigned tried = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    p[0] = 0x78;
    p[1] = uint8_t(tried << 6);
    p[1] = uint8_t(p[1] + (31 - (unsigned(p[0]) << 8 | p[1]) % 31) % 31);
}

struct Piece {
    uint64_t begin = 0, end = 0;   // offsets in the image data
    // Its IDAT chunk, whole: length, type, the zlib header (the first
    // piece), its deflate data, the stream's checksum (the last piece, put
    // in once every piece is done) and the chunk's CRC.
    std::vector<uint8_t> chunk;
    uint32_t adler = 1;            // adler32 of its image data
    uint32_t crc = 0;              // the CRC of the chunk so far (the last: without the checksum)
};

// Deflates input (primed bytes before it are the dictionary) with setting
// into chunk, from offset head on, leaving tail bytes free at the end;
// false when zlib fails or memory runs out.
bool Deflate(const uint8_t *input, size_t inputBytes, size_t primed, const Setting &setting, bool last, size_t head,
             size_t tail, std::vector<uint8_t> &chunk)
{
    z_stream z = {};
    if (deflateInit2(&z, setting.level, Z_DEFLATED, -15, setting.memLevel, setting.strategy) != Z_OK)
        return false;
    bool ok = primed == 0 || deflateSetDictionary(&z, input - primed, uInt(primed)) == Z_OK;
    try {
        // A sync flush adds at most 5 bytes, and the bound is rarely reached.
        chunk.resize(ok ? head + deflateBound(&z, uLong(inputBytes)) + 16 + tail : 0);
    } catch (...) {
        ok = false;
    }
    int result = Z_STREAM_ERROR;
    if (ok) {
        z.next_in = const_cast<uint8_t *>(input);
        z.avail_in = uInt(inputBytes);
        z.next_out = chunk.data() + head;
        z.avail_out = uInt(chunk.size() - head - tail);
        result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    ok = ok && z.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0);
    deflateEnd(&z);
    if (ok)
        chunk.resize(chunk.size() - z.avail_out);
    return ok;
}

// The data to compress: filtered, the whole image data in memory, or, when
// that is null, rows filtered with None as they are copied.
struct Source {
    Rows rows;
    const uint8_t *filtered;
    const Setting *settings;   // tried in turn, the first smallest kept
    size_t settingCount;
};

bool Compress(const Source &source, Piece &piece, bool last, std::vector<uint8_t> &scratch,
              std::vector<uint8_t> &trial)
{
    const uint64_t primed = std::min<uint64_t>(piece.begin, kWindowBytes);
    const size_t inputBytes = size_t(piece.end - piece.begin);
    const uint8_t *input;
    if (source.filtered) {
        input = source.filtered + piece.begin;
    } else {
        try {
            scratch.resize(size_t(primed) + inputBytes);
        } catch (...) {
            return false;
        }
        CopyData(source.rows, piece.begin - primed, piece.end, scratch.data());
        input = scratch.data() + primed;
    }
    piece.adler = uint32_t(adler32_z(1, input, inputBytes));

    const size_t head = 8 + (piece.begin == 0 ? 2 : 0), tail = 4 + (last ? 4 : 0);
    int level = 0;
    for (size_t i = 0; i < source.settingCount; i++) {
        std::vector<uint8_t> &out = i == 0 ? piece.chunk : trial;
        if (!Deflate(input, inputBytes, size_t(primed), source.settings[i], last, head, tail, out))
            return false;
        if (i == 0 || out.size() < piece.chunk.size()) {
            level = source.settings[i].level;
            if (i > 0)
                piece.chunk.swap(out);
        }
    }
    uint8_t *p = piece.chunk.data();
    const size_t length = piece.chunk.size() - 12;
    PutBe32(p, uint32_t(length));
    std::memcpy(p + 4, "IDAT", 4);
    if (piece.begin == 0)
        PutHeader(p + 8, level);
    piece.crc = uint32_t(crc32_z(0, p + 4, 4 + length - (last ? 4 : 0)));
    if (!last)
        PutBe32(p + 8 + length, piece.crc);
    return true;
}

// Compresses every piece of source on up to threads threads; false when
// memory runs out.
bool CompressAll(const Source &source, std::vector<Piece> &pieces, unsigned threads)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<uint8_t> scratch, trial;
        for (size_t i; !failed && (i = next++) < pieces.size();) {
            if (!Compress(source, pieces[i], i + 1 == pieces.size(), scratch, trial))
                failed = true;
        }
    };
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
    return !failed;
}

uint64_t TotalBytes(const std::vector<Piece> &pieces)
{
    uint64_t total = 0;
    for (const Piece &piece : pieces)
        total += piece.chunk.size();
    return total;
}

// The smallest image data, into pieces, which hold the data made without
// trying (unfiltered at PngLevel), kept unless something tried is smaller:
// the filtering that makes the fewest bytes at kScreen (kNone first, kept
// on a tie), every piece of it made with each setting of kTried. Filters
// rarely pay on indices, whose numbers are not colours, but they do on
// gradients and dithers over a palette in order: Up or the per-row choice
// by 25 to 38% on a gradient, Sub by 11% on its ordered dither; Average and
// Paeth for every row won on no picture measured. One buffer holds the
// filtered data at a time, and none is needed for kNone. False when memory
// runs out.
bool CompressSmallest(const Rows &rows, uint32_t height, std::vector<Piece> &pieces, unsigned threads)
{
    std::vector<Piece> trial = pieces;
    std::vector<uint8_t> filtered;
    auto sourceOf = [&](Filtering filtering, const Setting *settings, size_t count) {
        if (filtering != kNone)
            FilterAll(rows, height, filtering, filtered);
        return Source{rows, filtering == kNone ? nullptr : filtered.data(), settings, count};
    };
    Filtering best = kNone;
    uint64_t bestBytes = UINT64_MAX;
    try {
        for (Filtering filtering : {kNone, kAdaptive, kUp, kSub}) {
            if (!CompressAll(sourceOf(filtering, &kScreen, 1), trial, threads))
                return false;
            if (TotalBytes(trial) < bestBytes) {
                bestBytes = TotalBytes(trial);
                best = filtering;
            }
        }
        if (!CompressAll(sourceOf(best, kTried, std::size(kTried)), trial, threads))
            return false;
    } catch (...) {
        return false;
    }
    if (TotalBytes(trial) < TotalBytes(pieces))
        pieces.swap(trial);
    return true;
}

}  // namespace

bool IndexedIdat(const uint8_t *first, ptrdiff_t stride, uint32_t width, uint32_t height, unsigned threads,
                 bool smallest, std::vector<std::vector<uint8_t>> &chunks, std::string &error)
{
    const Rows rows = {first, stride, width};
    const uint64_t line = uint64_t(width) + 1;
    const uint64_t rowsPerPiece = std::max<uint64_t>(1, kPieceBytes / line);
    std::vector<Piece> pieces(size_t((height + rowsPerPiece - 1) / rowsPerPiece));
    for (size_t i = 0; i < pieces.size(); i++) {
        pieces[i].begin = i * rowsPerPiece * line;
        pieces[i].end = std::min<uint64_t>(height, (i + 1) * rowsPerPiece) * line;
    }
    if (threads == 0)
        threads = Processors();
    const Setting fast = {PngLevel(uint64_t(width) * height), 8, Z_DEFAULT_STRATEGY};
    const bool ok = CompressAll(Source{rows, nullptr, &fast, 1}, pieces, threads) &&
                    (!smallest || CompressSmallest(rows, height, pieces, threads));
    if (!ok) {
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
