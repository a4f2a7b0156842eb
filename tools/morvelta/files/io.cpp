// io.cpp - file input and output with every error checked.
#include "files/io.h"

#include "files/temporaries.h"
#include "shared/buffer.h"
#include "shared/bytes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace morvelta {

namespace {

bool standardOutputClosed = false;

std::string Reason(int code) { return std::strerror(code); }

// What an existing output path is, for WriteWholeFile.
enum class Existing { kNone, kFile, kLink, kInPlace, kStandardOutput, kRefused };

bool IsNullDevice(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    struct stat null;
    if (::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode))
        return st.st_rdev == null.st_rdev;
    return st.st_rdev == makedev(1, 3);
}

const char *KindOf(mode_t mode)
{
    return S_ISDIR(mode) ? "a directory" : S_ISCHR(mode) || S_ISBLK(mode) ? "a device" : S_ISSOCK(mode) ? "a socket"
                                                                                                         : "not a regular file";
}

// lstat of path in st; why holds the reason for kRefused.
Existing Examine(const std::string &path, struct stat &st, std::string &why)
{
    if (::lstat(path.c_str(), &st) != 0)
        return Existing::kNone;
    struct stat target, out;
    const bool hasTarget = ::stat(path.c_str(), &target) == 0;
    if (hasTarget && ::fstat(1, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino &&
        !S_ISREG(st.st_mode)) {
        if (standardOutputClosed) {
            why = "standard output is closed";
            return Existing::kRefused;
        }
        if (!::isatty(1))
            return Existing::kStandardOutput;   // /dev/stdout, /dev/fd/1
        why = "standard output is a terminal, no image data is written to it";
        return Existing::kRefused;
    }
    if (S_ISFIFO(st.st_mode) || (hasTarget && IsNullDevice(target) && (S_ISCHR(st.st_mode) || S_ISLNK(st.st_mode))))
        return Existing::kInPlace;
    if (S_ISREG(st.st_mode))
        return Existing::kFile;
    // A link to a device or a socket stays, even with --force: as root,
    // replacing /dev/stderr or a link like it would break the system.
    if (S_ISLNK(st.st_mode) && hasTarget &&
        (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) || S_ISSOCK(target.st_mode))) {
        why = std::string("a link to ") + KindOf(target.st_mode) + ", not replaced";
        return Existing::kRefused;
    }
    if (S_ISLNK(st.st_mode))
        return Existing::kLink;
    why = std::string(KindOf(st.st_mode)) + ", not replaced";
    return Existing::kRefused;
}

bool WriteAll(int fd, const uint8_t *data, size_t size, int &code)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        if (n == 0) {
            code = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// fsync, its time added to *seconds when seconds is given.
int TimedFsync(int fd, double *seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const int result = ::fsync(fd);
    if (seconds)
        *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool WriteParts(int fd, const std::vector<Span> &parts, int &code)
{
    for (const Span &part : parts)
        if (!WriteAll(fd, part.data, part.size, code))
            return false;
    return true;
}

// Moves tmp to path; without force, only when path does not exist.
bool Publish(const std::string &tmp, const std::string &path, bool force, int &code)
{
    if (force) {
        if (::rename(tmp.c_str(), path.c_str()) == 0)
            return true;
        code = errno;
        return false;
    }
    // link() fails with EEXIST instead of replacing, with no window between
    // a check and the rename.
    if (::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return true;
    }
    code = errno;
    if (code == EEXIST)
        return false;
    // File systems without hard links: check, then rename.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        code = EEXIST;
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    code = errno;
    return false;
}

WriteResult WriteStandardOutput(const std::vector<Span> &parts, std::string &error, double *flushSeconds)
{
    int code = 0;
    if (!WriteParts(1, parts, code)) {
        error = "cannot write to standard output: " + Reason(code);
        return WriteResult::kFailed;
    }
    // Pipes and terminals cannot be synced; a file or device can.
    if (TimedFsync(1, flushSeconds) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        error = "cannot write to standard output: " + Reason(errno);
        return WriteResult::kFailed;
    }
    return WriteResult::kOk;
}

// /dev/null or a FIFO: opened without creating, checked again once open.
WriteResult WriteInPlace(const std::string &path, const std::vector<Span> &parts, std::string &error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    int code = 0;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || IsNullDevice(st))) {
        code = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        error = code ? "cannot open the output: " + Reason(code) : "not a FIFO or /dev/null any more, not written";
        return WriteResult::kFailed;
    }
    const bool ok = WriteParts(fd, parts, code);
    if ((::close(fd) != 0 && ok) || !ok) {
        error = "cannot write the output: " + Reason(ok ? errno : code);
        return WriteResult::kFailed;
    }
    return WriteResult::kOk;
}

mode_t NewFileMode()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

// Gives the temporary file the owner, group and mode of the file it
// replaces (or a new file's mode), writes parts, flushes them to disk and
// closes fd; false with the errno value in code. Where the owner or group
// cannot be kept, note says so. Only the permission bits are carried over:
// the kernel clears set-user-ID and set-group-ID when a file is written, and
// a new picture in place of a set-user-ID file must not become one.
bool FillTemporary(int fd, const std::vector<Span> &parts, const struct stat *replaced, int &code,
                   std::string &note, double *flushSeconds)
{
    mode_t mode = NewFileMode();
    if (replaced) {
        mode = replaced->st_mode & 0777;
        struct stat mine;
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != replaced->st_uid || mine.st_gid != replaced->st_gid) &&
            ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
            const bool groupKept = ::fchown(fd, uid_t(-1), replaced->st_gid) == 0;
            note = std::string("the replaced file belonged to user ") + std::to_string(replaced->st_uid) +
                   (groupKept ? "" : " and group " + std::to_string(replaced->st_gid)) +
                   "; the new one is this user's";
        }
    }
    bool ok = ::fchmod(fd, mode) == 0 || (code = errno, false);
    ok = ok && WriteParts(fd, parts, code);
    ok = ok && (TimedFsync(fd, flushSeconds) == 0 || (code = errno, false));
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    return ok;
}

WriteResult WriteReplacing(const std::string &path, const std::vector<Span> &parts, bool force,
                           const struct stat *replaced, std::string &error, std::string &note,
                           double *flushSeconds)
{
    int code = 0;
    std::string tmp;
    const int fd = CreateTemporary(path, tmp, code);
    if (fd < 0) {
        error = "cannot create the output: " + Reason(code);
        return WriteResult::kFailed;
    }
    bool ok = FillTemporary(fd, parts, replaced, code, note, flushSeconds);
    // The path is looked at again just before the rename: what appeared
    // meanwhile is not replaced unless it is a file or link.
    struct stat now;
    std::string why;
    const Existing existing = ok ? Examine(path, now, why) : Existing::kNone;
    if (existing == Existing::kRefused || existing == Existing::kInPlace || existing == Existing::kStandardOutput) {
        ::unlink(tmp.c_str());
        ForgetTemporary(tmp);
        error = why.empty() ? "changed while written, not replaced" : why;
        return WriteResult::kFailed;
    }
    const bool published = ok && Publish(tmp, path, force, code);
    if (!published)
        ::unlink(tmp.c_str());
    ForgetTemporary(tmp);
    if (!published) {
        const bool exists = ok && code == EEXIST;
        error = exists ? "output exists (use --force to overwrite)" : "cannot write the output: " + Reason(code);
        return exists ? WriteResult::kExists : WriteResult::kFailed;
    }
    // Make the new name itself durable too; the file is complete either way.
    const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)TimedFsync(directory, flushSeconds);
        ::close(directory);
    }
    return WriteResult::kOk;
}

// The first bytes of a file that known is asked about.
constexpr size_t kSignatureBytes = 16;

// The most threads that read one file at once. Each thread's share of a
// file in the page cache is a copy into fresh memory, and the faults of
// that memory are most of its cost: on four threads a 36 MB file took
// 3 - 5 ms here, against 10 - 13 ms for faulting the buffer in on eight
// threads and reading it on one; on six or eight threads some runs took
// 17 - 23 ms, the threads waiting on each other in the kernel.
constexpr size_t kMostReadingThreads = 4;
// The least left to read that is worth sharing out.
constexpr size_t kSharedReadBytes = size_t(8) << 20;

// Reads bytes bytes of the regular file fd from offset at into to, in
// shares on up to kMostReadingThreads threads at once (pread at each
// share's own offset, which leaves the descriptor's offset alone). False
// with error set when a read fails, or when the file ends before them (it
// shrank while it was read).
bool ReadInShares(int fd, off_t at, uint8_t *to, size_t bytes, size_t shares, std::string &error)
{
    const size_t share = (bytes + shares - 1) / shares;
    // Per share: 0, the errno of a failed read, or -1 for the file's end.
    std::vector<int> failed(shares, 0);
    RunShared(shares, [&](size_t k) {
        size_t done = k * share;
        const size_t end = std::min(bytes, done + share);
        while (done < end) {
            const ssize_t n = ::pread(fd, to + done, end - done, at + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed[k] = n < 0 ? errno : -1;
                return;
            }
            done += size_t(n);
        }
    });
    for (const int code : failed) {
        if (code == 0)
            continue;
        error = code < 0 ? "the file changed size while it was read" : "read error: " + Reason(code);
        return false;
    }
    return true;
}

// Reads fd to its end into data: a regular file straight into room for its
// whole size and one byte more (which shows it growing), a large one in
// shares on several threads, a stream into room that doubles as it fills.
bool ReadLoop(int fd, bool regular, uint64_t expected, uint64_t limit, ByteBuffer &data,
              std::string &error, FirstBytesTest known, unsigned threads)
{
    size_t used = 0;
    bool formatChecked = !known;
    for (;;) {
        if (used == data.size()) {
            uint64_t room = regular && used < expected ? expected + 1
                                                       : std::max<uint64_t>(uint64_t(1) << 16, uint64_t(used) * 2);
            if (limit < UINT64_MAX)
                room = std::min(room, limit + 1);
            data.resize(size_t(std::max<uint64_t>(room, used + 1)));
        }
        // The first read is short, so that a file of no image format costs
        // no more than it.
        const size_t want = formatChecked ? data.size() - used : std::min<size_t>(data.size() - used, 1 << 16);
        const ssize_t n = ::read(fd, data.data() + used, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "read error: " + Reason(errno);
            return false;
        }
        if (n == 0)
            break;
        used += size_t(n);
        if (uint64_t(used) > limit) {
            error = "input larger than " + std::to_string(limit) +
                    " bytes, the most read for --max-pixels (8 bytes a pixel plus 64 MiB)";
            return false;
        }
        if (regular && uint64_t(used) > expected) {
            error = "the file changed size while it was read";
            return false;
        }
        if (!formatChecked && used >= kSignatureBytes) {
            formatChecked = true;
            if (!known(data.data(), used))
                break;   // the reader names what it is not
            // The rest of a large file, all but the byte beyond its end,
            // is read at once in shares; the loop then reads that byte.
            const size_t rest = data.size() > used ? data.size() - used - 1 : 0;
            const size_t shares = std::min(kMostReadingThreads, Shares(rest, threads));
            const off_t at = regular && uint64_t(used) + rest == expected && rest >= kSharedReadBytes && shares > 1
                                 ? ::lseek(fd, 0, SEEK_CUR)
                                 : off_t(-1);
            if (at >= 0) {
                if (!ReadInShares(fd, at, data.data() + used, rest, shares, error))
                    return false;
                used += rest;
                if (::lseek(fd, at + off_t(rest), SEEK_SET) < 0) {
                    error = "read error: " + Reason(errno);
                    return false;
                }
            } else if (regular && data.size() > used) {
                FaultIn(data.data() + used, data.size() - used, threads);
            }
        }
    }
    data.resize(used);
    if (known && regular && formatChecked && !known(data.data(), used))
        return true;
    if (regular && uint64_t(used) != expected) {
        error = "the file changed size while it was read";
        return false;
    }
    return true;
}

}  // namespace

void OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd < 3; fd++) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == 1)
            standardOutputClosed = true;
        // The lowest free descriptor is fd itself: 0 to fd - 1 are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool StandardOutputWasClosed() { return standardOutputClosed; }

std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

uint64_t InputLimit(uint64_t maxPixels)
{
    uint64_t limit;
    return MulAdd(maxPixels, 8, uint64_t(64) << 20, limit) ? limit : UINT64_MAX;
}

// Opens path for reading, or takes standard input for "-", and fills st:
// the descriptor, or -1 with error when it cannot be opened. ok is false,
// with error, when it is a directory or cannot be examined.
static int OpenInput(const std::string &path, struct stat &st, bool &ok, std::string &error)
{
    const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open: " + Reason(errno);
        return -1;
    }
    ok = ::fstat(fd, &st) == 0 || (error = "cannot read: " + Reason(errno), false);
    if (ok && S_ISDIR(st.st_mode))
        ok = (error = "is a directory", false);
    return fd;
}

bool ReadWholeFile(const std::string &path, uint64_t limit, ByteBuffer &data, std::string &error, FirstBytesTest known,
                   unsigned threads)
{
    const bool standardInput = path == "-";
    struct stat st;
    bool ok = false;
    const int fd = OpenInput(path, st, ok, error);
    if (fd < 0)
        return false;
    const bool regular = ok && S_ISREG(st.st_mode);
    if (ok && regular && uint64_t(st.st_size) > limit)
        ok = (error = "input of " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) +
                      " read for --max-pixels (8 bytes a pixel plus 64 MiB)",
              false);
    data.clear();
    try {
        // Room for the whole file, one byte more (see ReadLoop) and a little
        // more again: a reader may lay a picture out as a DIB in the file's
        // own buffer, which pads every row to 4 bytes. The room is only
        // address space until it is written.
        if (ok && regular)
            data.reserve(size_t(st.st_size) + 1 + size_t(st.st_size) / 64 + 4096);
        // Standard input may be a file that an earlier reader of the same
        // descriptor left partway through: what is left is from there on.
        uint64_t expected = uint64_t(st.st_size);
        if (ok && regular && standardInput) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at > 0)
                expected = uint64_t(at) < expected ? expected - uint64_t(at) : 0;
        }
        ok = ok && ReadLoop(fd, regular, expected, limit, data, error, known, threads);
    } catch (...) {
        error = "out of memory reading the file";
        ok = false;
    }
    if (!standardInput)
        ::close(fd);
    if (!ok)
        ByteBuffer().swap(data);
    return ok;
}

bool ReadNameList(const std::string &path, size_t maxName, uint64_t maxTotal, std::vector<std::string> &names,
                  std::string &error)
{
    const bool standardInput = path == "-";
    struct stat st;
    bool ok = false;
    const int fd = OpenInput(path, st, ok, error);
    if (fd < 0)
        return false;
    std::string line;
    uint64_t total = 0, lineNumber = 1;
    bool tooLong = false;   // the line in hand passed maxName; its start is kept
    char piece[65536];
    // A line is kept to one byte past maxName, for a carriage return there;
    // a name still past maxName without it is too long.
    auto endLine = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > maxName) {
            tooLong = true;
            ok = false;
            return;
        }
        if (!line.empty())
            names.push_back(line);
        line.clear();
        ++lineNumber;
    };
    while (ok) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = (error = "cannot read: " + Reason(errno), false);
            break;
        }
        if (got == 0) {
            endLine();
            break;
        }
        total += uint64_t(got);
        if (total > maxTotal) {
            ok = (error = "a list of more than " + std::to_string(maxTotal) + " bytes", false);
            break;
        }
        for (ssize_t i = 0; i < got && ok; i++) {
            if (piece[i] == '\n') {
                endLine();
            } else if (line.size() < maxName + 1) {
                // One byte past the limit is kept: a carriage return there
                // may still end the line within it.
                line += piece[i];
            } else {
                tooLong = true;
                ok = false;
            }
        }
    }
    if (tooLong)
        error = "line " + std::to_string(lineNumber) + " is a name of more than " + std::to_string(maxName) +
                " bytes (the system's limit on a path), starting '" + line.substr(0, 40) + "...'";
    if (!standardInput)
        ::close(fd);
    return ok;
}

bool PathExists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool WrittenInPlace(const std::string &path)
{
    struct stat st;
    std::string why;
    const Existing existing = Examine(path, st, why);
    return existing == Existing::kInPlace || existing == Existing::kStandardOutput;
}

bool OutputRefused(const std::string &path, std::string &why)
{
    struct stat st;
    return Examine(path, st, why) == Existing::kRefused;
}

WriteResult WriteWholeFile(const std::string &path, const std::vector<Span> &parts, bool force,
                           std::string &error, std::string *note, double *flushSeconds)
{
    if (flushSeconds)
        *flushSeconds = 0;
    if (path == "-")
        return WriteStandardOutput(parts, error, flushSeconds);
    struct stat st;
    std::string ignored;
    switch (Examine(path, st, error)) {
    case Existing::kNone:
        return WriteReplacing(path, parts, false, nullptr, error, note ? *note : ignored, flushSeconds);
    case Existing::kStandardOutput: return WriteStandardOutput(parts, error, flushSeconds);
    case Existing::kInPlace: return WriteInPlace(path, parts, error);
    case Existing::kRefused: return WriteResult::kFailed;
    case Existing::kFile:
    case Existing::kLink: break;
    }
    if (!force) {
        error = "output exists (use --force to overwrite)";
        return WriteResult::kExists;
    }
    return WriteReplacing(path, parts, true, S_ISREG(st.st_mode) ? &st : nullptr, error, note ? *note : ignored,
                          flushSeconds);
}

bool MakeDirectories(const std::string &path, std::string &error)
{
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            error = partial + ": cannot create the directory: " + Reason(errno);
            return false;
        }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": not a directory";
        return false;
    }
    return true;
}

}  // namespace morvelta
