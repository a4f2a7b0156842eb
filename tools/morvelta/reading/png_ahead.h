// png_ahead.h - a large PNG's image data inflated ahead of libpng, on a
// thread of its own where there is one.
//
// Inflating a photograph's image data is three quarters of the time libpng
// takes to read it, and libpng does it with zlib on the thread that reads
// the rows, between the rows. Here ISA-L, about twice as fast as zlib,
// inflates the whole stream into the far end of the picture's own buffer:
// on a second thread while libpng reads, or, with one thread, before it.
// libpng reads the file with that data stored (in deflate's uncompressed
// blocks) in place of the compressed data: it still reads every chunk,
// undoes the filters and gives the rows, but its own inflating is a copy.
// On two threads both together take about as long as the inflating alone.
// Every thread count takes the same files this way, so whether a file is
// read never depends on the threads.
//
// Only a plain case takes this way: 8-bit RGB, not interlaced, not
// animated, no tRNS, the IDAT chunks one run up to an IEND, every critical
// chunk one of IHDR, PLTE, IDAT and IEND with the right CRC, a zlib header
// of deflate with the whole 32 KiB window. Whatever goes wrong on the way
// (damaged or extra data, a wrong Adler-32, a thread that cannot start),
// the caller reads the file again as libpng alone does, so that every
// error and every warning is libpng's own. What ISA-L refuses and zlib
// takes is so read as libpng alone reads it; what ISA-L takes and zlib
// refuses (zlib is the stricter about Huffman codes that leave codes
// unused, which no encoder writes) is read here, where libpng alone (a
// smaller file, or ReadOptions::readAhead off) would refuse it.
#ifndef MORVELTA_FORMATS_PNG_AHEAD_H
#define MORVELTA_FORMATS_PNG_AHEAD_H

#include "reading/image.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvelta {

// What the way ahead made of a PNG file.
enum class AheadResult {
    kDone,       // read: out holds the picture
    kNotTaken,   // not a file for it, or one it gave up on: read it with libpng alone
    kFailed,     // refused before the image data, as libpng alone refuses it (error says why)
};

// The one door to the way ahead for the PNG reader: a file that it takes
// (a plain photograph read into the library's DIB, ReadOptions::intoDib and
// readAhead) is read here; out is left empty unless it is done. Built
// without it (MORVELTA_PNG_READ_AHEAD=OFF), every file is not taken. When
// it gives up after the picture's memory was asked for, the reading with
// libpng alone asks for it again (see ReadOptions::reserve).
#if MORVELTA_PNG_READ_AHEAD
AheadResult ReadPngAhead(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
                         Image &out, std::string &error);
#else
inline AheadResult ReadPngAhead(const uint8_t *, size_t, const ReadPolicy &, const PictureSink &, Image &,
                                std::string &)
{
    return AheadResult::kNotTaken;
}
#endif

#if MORVELTA_PNG_READ_AHEAD
class PngAhead {
public:
    PngAhead() = default;
    PngAhead(const PngAhead &) = delete;
    PngAhead &operator=(const PngAhead &) = delete;
    // Stops the thread and waits for it.
    ~PngAhead();

    // Whether the whole PNG file at data (which must stay there) is one this
    // way takes (see above), with at least minBytes of image data. The room
    // for FlipDibRows on Shares() threads, up to threads (0: one per
    // processor), is then made here. May throw std::bad_alloc.
    bool Plan(const uint8_t *data, size_t size, size_t minBytes, unsigned threads);
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // The image data inflated: Height() rows of 1 + 3 * Width() bytes.
    size_t Bytes() const { return bytes_; }
    size_t Shares() const { return shares_; }
    uint8_t *Room() { return room_.data(); }

    // Starts the thread (with one thread planned: inflates here first),
    // which inflates the image data into filtered (room for Bytes()), and
    // checks the CRCs of the IDAT chunks on this one.
    // After a false (filtered null, no thread, or a CRC wrong) every Read
    // fails.
    bool Start(uint8_t *filtered);
    // Whether Start was called.
    bool Tried() const { return tried_; }
    // The next length bytes of the file as libpng reads it here (the image
    // data stored), waiting for the inflated data they hold. False once
    // the inflating has failed or the file has no more bytes.
    bool Read(uint8_t *out, size_t length);
    // Waits for the thread: true when every CRC was right and the stream
    // inflated to exactly Bytes() and ended with the last IDAT chunk.
    bool Finish();
    // Stops the thread and waits for it; Read and Finish fail from then on.
    void Stop();

private:
    enum class Phase { kPrefix, kHead, kData, kTail, kSuffix };
    void Inflate();
    void Publish(size_t produced, bool done, bool good);
    bool WaitFor(size_t end);
    void Enter(Phase phase);
    size_t Blocks() const;
    size_t BlockBytes(size_t block) const;

    const uint8_t *file_ = nullptr;
    size_t size_ = 0;
    uint32_t width_ = 0, height_ = 0;
    size_t bytes_ = 0, shares_ = 1;
    size_t prefix_ = 0;   // where the first IDAT chunk starts
    size_t suffix_ = 0;   // where the chunk after the last one starts
    std::vector<uint8_t> room_;

    // Read's place in the file as libpng sees it: the bytes before the
    // IDAT chunks, then for each block of stored data an IDAT chunk's head
    // (length, type, the stream's header before the first block, the
    // block's header), its data and its tail (the stream's checksum after
    // the last block, which libpng does not check, and the chunk's CRC,
    // which it is told not to check), then the bytes after the IDAT chunks.
    Phase phase_ = Phase::kPrefix;
    size_t block_ = 0;   // the block of the head, data or tail
    size_t at_ = 0;      // bytes of the part read so far
    uint8_t part_[17];   // a head or tail
    size_t partBytes_ = 0;

    uint8_t *filtered_ = nullptr;
    bool tried_ = false, started_ = false, crcsRight_ = false;
    bool inline_ = false;   // one thread: Start inflates before it returns
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::atomic<size_t> produced_{0};   // inflated bytes so far
    bool done_ = false;                 // under mutex_: the thread has stopped
    size_t wanted_ = 0;                 // under mutex_: Read waits on more_ for this much (0: no wait)
    bool good_ = false;                 // under mutex_ once done_: inflated in full
    std::atomic<bool> stop_{false};
};
#endif

}  // namespace morvelta

#endif
