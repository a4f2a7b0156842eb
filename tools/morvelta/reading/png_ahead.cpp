// png_ahead.cpp - a large PNG's image data inflated ahead of libpng, on a
// thread of its own where there is one (see png_ahead.h).
#include "reading/png_ahead.h"

#include "reading/png_read.h"
#include "shared/buffer.h"
#include "shared/bytes.h"
#include "shared/dib.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace morvelta {

namespace {

// The most data a stored deflate block holds.
constexpr size_t kBlock = 65535;
// The inflating thread lets the reading one know of its progress after
// each step of this much data.
constexpr size_t kStep = size_t(128) << 10;
// The reading thread, once it has to wait, waits for this much more than it
// needs (or for the end): the reading is faster than the inflating, so it
// waits often, and each wait ends in a wake-up, which can take long when its
// processor has gone idle (on a virtual machine above all). A megabyte
// makes a 12 MP photo's waits some 36 rather than 280.
constexpr size_t kWake = size_t(1) << 20;

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the CRC of the chunk at c, of length bytes of data, is right.
bool CrcRight(const uint8_t *c, uint32_t length)
{
    return uint32_t(crc32_z(0, c + 4, size_t(4) + length)) == Be32(c + 8 + length);
}

}  // namespace

PngAhead::~PngAhead() { Stop(); }

void PngAhead::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    started_ = false;
}

bool PngAhead::Plan(const uint8_t *data, size_t size, size_t minBytes, unsigned threads)
{
    if (size < 8 + 25 || Be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0 || !CrcRight(data + 8, 13))
        return false;
    const uint8_t *h = data + 16;
    const uint32_t width = Be32(h), height = Be32(h + 4);
    // 8-bit RGB, deflate, the standard filters, not interlaced.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || h[8] != 8 || h[9] != 2 ||
        h[10] != 0 || h[11] != 0 || h[12] != 0 || !DibFits(width, height))
        return false;
    const uint64_t bytes = uint64_t(height) * (uint64_t(width) * 3 + 1);
    if (bytes < minBytes)
        return false;
    // The IDAT chunks are walked again where they lie, not listed: a file of
    // many empty ones would make a long list.
    size_t prefix = 0, suffix = 0;
    bool windowSeen = false;
    for (size_t pos = 33;;) {
        if (size - pos < 12)
            return false;
        const uint8_t *c = data + pos;
        const uint32_t length = Be32(c);
        const uint8_t *type = c + 4;
        if (length > 0x7FFFFFFFu || length > size - pos - 12 || !IsLetter(type[0]) || !IsLetter(type[1]) ||
            !IsLetter(type[2]) || !IsLetter(type[3]))
            return false;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (suffix == 0)
                prefix = pos;
            else if (suffix != pos)
                return false;   // not one run
            // The stream's first byte: deflate with a 32 KiB window. libpng
            // takes the window the stream declares, and zlib judges a
            // distance against a smaller one by what each call has put
            // out, so only with the whole window do both sides agree.
            if (length > 0 && !windowSeen) {
                if (c[8] != 0x78)
                    return false;
                windowSeen = true;
            }
            suffix = pos + 12 + length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (length != 0 || !CrcRight(c, 0))
                return false;
            break;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (suffix != 0 || !CrcRight(c, length))
                return false;
        } else if (!(type[0] & 0x20) || std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "acTL", 4) == 0) {
            return false;   // another critical chunk, IHDR again among them, alpha or an animation
        }
        pos += 12 + size_t(length);
    }
    if (suffix == 0)
        return false;
    room_.resize(morvelta::FlipRoom(width, height, shares_ = morvelta::Shares(40 + DibStride(width) * height, threads)));
    inline_ = threads == 1;
    file_ = data;
    size_ = size;
    width_ = width;
    height_ = height;
    bytes_ = size_t(bytes);
    prefix_ = prefix;
    suffix_ = suffix;
    return true;
}

bool PngAhead::Start(uint8_t *filtered)
{
    tried_ = true;
    filtered_ = filtered;
    if (!filtered)
        return false;
    auto crcsRight = [this] {
        for (size_t pos = prefix_; pos < suffix_; pos += 12 + size_t(Be32(file_ + pos)))
            if (!CrcRight(file_ + pos, Be32(file_ + pos)))
                return false;
        return true;
    };
    if (inline_) {
        // One thread: the CRCs first (a damaged file is not inflated for
        // nothing), then all of the data before libpng reads.
        crcsRight_ = crcsRight();
        if (!crcsRight_)
            return false;
        Inflate();
        started_ = true;
        return true;
    }
    try {
        thread_ = std::thread([this] { Inflate(); });
    } catch (...) {
        return false;
    }
    started_ = true;
    // Checked here while the other thread inflates; a wrong one stops it.
    crcsRight_ = crcsRight();
    if (!crcsRight_)
        stop_ = true;
    return crcsRight_;
}

void PngAhead::Inflate()
{
    // The stream's two header bytes (the first chunk may hold only one),
    // checked as zlib checks them: deflate with a 32 KiB window, the header
    // check right, no preset dictionary.
    size_t pos = prefix_, at = 0;
    uint8_t header[2];
    int got = 0;
    while (got < 2 && pos < suffix_) {
        const size_t length = Be32(file_ + pos);
        while (at < length && got < 2)
            header[got++] = file_[pos + 8 + at++];
        if (at == length) {
            pos += 12 + length;
            at = 0;
        }
    }
    bool good = got == 2 && header[0] == 0x78 && (header[0] * 256 + header[1]) % 31 == 0 && !(header[1] & 0x20);
    bool ended = false;
    // The rest is deflate data and its Adler-32, which ISA-L checks: a wrong
    // one leaves the file to libpng alone (which is told not to check it).
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    size_t produced = 0;
    for (; good && pos < suffix_ && !stop_; pos += 12 + size_t(Be32(file_ + pos)), at = 0) {
        state.next_in = const_cast<uint8_t *>(file_ + pos + 8 + at);
        state.avail_in = uint32_t(Be32(file_ + pos) - at);
        while (good && state.avail_in > 0 && !stop_) {
            // Data after the end of the stream, or more than the rows hold
            // (no room, so no progress), is left to libpng to judge.
            if (ended) {
                good = false;
                break;
            }
            const size_t step = std::min(bytes_ - produced, kStep);
            state.next_out = filtered_ + produced;
            state.avail_out = uint32_t(step);
            const uint32_t before = state.avail_in;
            const int result = isal_inflate(&state);
            const size_t made = step - state.avail_out;
            produced += made;
            ended = state.block_state == ISAL_BLOCK_FINISH;
            good = result == ISAL_DECOMP_OK && (made > 0 || state.avail_in < before || ended);
            Publish(produced, false, false);
        }
    }
    Publish(produced, true, good && ended && produced == bytes_ && !stop_);
}

void PngAhead::Publish(size_t produced, bool done, bool good)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        produced_.store(produced, std::memory_order_release);
        if (done) {
            done_ = true;
            good_ = good;
        }
        wake = wanted_ != 0 && (produced >= wanted_ || done);
    }
    if (wake)
        more_.notify_one();
}

bool PngAhead::WaitFor(size_t end)
{
    if (produced_.load(std::memory_order_acquire) >= end)
        return true;
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = std::min(end + kWake, bytes_);
    more_.wait(lock, [&] { return produced_.load(std::memory_order_relaxed) >= wanted_ || done_; });
    wanted_ = 0;
    return produced_.load(std::memory_order_relaxed) >= end;
}

size_t PngAhead::Blocks() const { return (bytes_ + kBlock - 1) / kBlock; }

size_t PngAhead::BlockBytes(size_t block) const { return std::min(kBlock, bytes_ - block * kBlock); }

void PngAhead::Enter(Phase phase)
{
    phase_ = phase;
    at_ = 0;
    const bool first = block_ == 0, last = block_ + 1 == Blocks();
    const size_t data = BlockBytes(block_);
    partBytes_ = 0;
    if (phase == Phase::kHead) {
        PutBe32(part_, uint32_t((first ? 2 : 0) + 5 + data + (last ? 4 : 0)));
        std::memcpy(part_ + 4, "IDAT", 4);
        partBytes_ = 8;
        if (first) {   // the stream's header: deflate, a 32 KiB window
            part_[partBytes_++] = 0x78;
            part_[partBytes_++] = 0x01;
        }
        part_[partBytes_++] = last ? 1 : 0;   // a stored block, the last one or not
        part_[partBytes_++] = uint8_t(data);
        part_[partBytes_++] = uint8_t(data >> 8);
        part_[partBytes_++] = uint8_t(~data);
        part_[partBytes_++] = uint8_t(~data >> 8);
    } else if (phase == Phase::kTail) {
        partBytes_ = last ? 8 : 4;
        std::memset(part_, 0, partBytes_);
    }
}

bool PngAhead::Read(uint8_t *out, size_t length)
{
    while (length > 0) {
        size_t n = 0;
        switch (phase_) {
        case Phase::kPrefix:
            n = std::min(length, prefix_ - at_);
            std::memcpy(out, file_ + at_, n);
            break;
        case Phase::kHead:
        case Phase::kTail:
            n = std::min(length, partBytes_ - at_);
            std::memcpy(out, part_ + at_, n);
            break;
        case Phase::kData: {
            if (!started_ || !crcsRight_)
                return false;
            const size_t begin = block_ * kBlock + at_;
            n = std::min(length, BlockBytes(block_) - at_);
            if (!WaitFor(begin + n))
                return false;
            std::memcpy(out, filtered_ + begin, n);
            break;
        }
        case Phase::kSuffix:
            n = std::min(length, size_ - suffix_ - at_);
            if (n == 0)
                return false;
            std::memcpy(out, file_ + suffix_ + at_, n);
            break;
        }
        out += n;
        length -= n;
        at_ += n;
        switch (phase_) {
        case Phase::kPrefix:
            if (at_ == prefix_)
                Enter(Phase::kHead);
            break;
        case Phase::kHead:
            if (at_ == partBytes_)
                Enter(Phase::kData);
            break;
        case Phase::kData:
            if (at_ == BlockBytes(block_))
                Enter(Phase::kTail);
            break;
        case Phase::kTail:
            if (at_ == partBytes_) {
                if (block_ + 1 < Blocks()) {
                    block_++;
                    Enter(Phase::kHead);
                } else {
                    Enter(Phase::kSuffix);
                }
            }
            break;
        case Phase::kSuffix: break;
        }
    }
    return true;
}

bool PngAhead::Finish()
{
    if (!started_)
        return false;
    if (thread_.joinable())
        thread_.join();
    return crcsRight_ && good_;
}

namespace {

// The file as libpng reads it here: through the way ahead, its image data
// stored.
struct AheadSource {
    PngWarnings warnings;
    PngAhead *ahead;
    char message[kPngMessageBytes];
};

void ReadThroughAhead(png_structp png, png_bytep buffer, png_size_t length)
{
    if (!static_cast<AheadSource *>(png_get_io_ptr(png))->ahead->Read(buffer, length))
        png_error(png, "truncated PNG data");
}

// Starts the inflating into the far end of the DIB's buffer, grown for it:
// each row is written below the data still to be read (row y ends at 40 +
// y * stride + 3 * width, and the data from row y + 1 on starts at least as
// far on). False when the picture is not the one planned, or the thread
// does not start; Start(nullptr) fails too, but marks the attempt.
bool StartAhead(PngAhead &ahead, const PngHeader &header, const RowFormat &format, int passes, Image &out)
{
    const size_t dibBytes = out.dib.size();
    const bool fits = format.bgr && passes == 1 && format.channels == 3 && format.swap &&
                      header.width == ahead.Width() && header.height == ahead.Height() && NoThrow([&] {
                          out.dib.resize(std::max(dibBytes, 40 + ahead.Bytes()));
                          return true;
                      });
    return ahead.Start(fits ? out.dib.data() + out.dib.size() - ahead.Bytes() : nullptr);
}

// Reads the file that ahead planned: libpng reads it with the image data
// stored, writing the rows to their places in the DIB top to bottom, red
// first, and they are turned at the end.
bool DecodeAhead(size_t size, Image &out, std::string &error, const ReadPolicy &policy, const PictureSink &picture,
                 PngAhead &ahead)
{
    AheadSource source = {{"", 0}, &ahead, "cannot read the PNG data"};
    png_structp png = nullptr;
    png_infop info = nullptr;
    if (!CreatePngRead(png, info, source.message, error))
        return false;
    PngHeader header;
    RowFormat format;
    int passes = 1;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = source.message;
        return false;
    }
    png_set_read_fn(png, &source, ReadThroughAhead);
    PreparePngRead(png, false);
    // The CRCs of the critical chunks, and so of the stored image data, are
    // PngAhead's to check.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
    png_read_info(png, info);
    if (!ClaimPngPicture(png, info, size, out, policy, picture, header, source.message) ||
        !SetUpPngRows(png, info, header, out, policy, format, passes, source.message))
        png_longjmp(png, 1);
    const size_t dibBytes = out.dib.size();
    if (!StartAhead(ahead, header, format, passes, out)) {
        snprintf(source.message, sizeof source.message, "cannot read the PNG data ahead");
        png_longjmp(png, 1);
    }
    const size_t stride = DibStride(header.width);
    for (png_uint_32 y = 0; y < header.height; y++) {
        png_read_row(png, out.dib.data() + 40 + size_t(y) * stride, nullptr);
        picture.RowsDone(y + 1, header.height);
    }
    png_read_end(png, info);
    if (!ahead.Finish()) {
        snprintf(source.message, sizeof source.message, "cannot read the PNG data ahead");
        png_longjmp(png, 1);
    }
    FlipDibRows(out.dib.data(), header.width, header.height, ahead.Shares(), ahead.Room());
    out.dib.resize(dibBytes);
    return FinishPngPicture(png, info, header, picture, false, out, error);
}

}  // namespace

AheadResult ReadPngAhead(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
                         Image &out, std::string &error)
{
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_IGNORE_ADLER32)
    // The stored stream's checksum is not made: libpng must not check it
    // (ISA-L has checked the file's own).
    constexpr size_t kAheadBytes = size_t(1) << 20;
    if (!picture.ReadAhead())
        return AheadResult::kNotTaken;
    PngAhead ahead;
    // Every thread count takes the same files this way, so that whether a
    // file is read never depends on the threads.
    const bool planned = NoThrow([&] {
        return ahead.Plan(data, size, kAheadBytes, picture.Threads() == 0 ? Processors() : picture.Threads());
    });
    if (!planned)
        return AheadResult::kNotTaken;   // or no room for the last step
    if (DecodeAhead(size, out, error, policy, picture.WithRoom(40 + ahead.Bytes()), ahead))
        return AheadResult::kDone;
    ahead.Stop();
    // Nothing differs from libpng alone before the image data.
    if (!ahead.Tried())
        return AheadResult::kFailed;
    out = Image();
    error.clear();
    return AheadResult::kNotTaken;
#else
    (void)data, (void)size, (void)policy, (void)picture, (void)out, (void)error;
    return AheadResult::kNotTaken;
#endif
}

}  // namespace morvelta
