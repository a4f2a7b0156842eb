// io.cpp - file input and output with every error checked.
#include "io.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvelta {

namespace {

// The temporary files being written, for the signal handler; a slot holds
// a malloc'd name or null.
constexpr int kTemporarySlots = 512;
std::atomic<char *> temporaries[kTemporarySlots];

void OnSignal(int signal)
{
    for (auto &slot : temporaries)
        if (char *name = slot.load())
            ::unlink(name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Registers a temporary file for the lifetime of the object.
class Temporary {
public:
    explicit Temporary(const char *name)
    {
        char *copy = ::strdup(name);
        for (int i = 0; copy && i < kTemporarySlots; i++) {
            char *expected = nullptr;
            if (temporaries[i].compare_exchange_strong(expected, copy)) {
                slot_ = i;
                return;
            }
        }
        std::free(copy);   // no room: the file is still removed on every error
    }
    ~Temporary()
    {
        if (slot_ >= 0)
            std::free(temporaries[slot_].exchange(nullptr));
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

private:
    int slot_ = -1;
};

std::string Reason(int code) { return std::strerror(code); }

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

std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

}  // namespace

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, std::string &error)
{
    const bool standardInput = path == "-";
    const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + Reason(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        if (!standardInput)
            ::close(fd);
        return false;
    }
    data.clear();
    try {
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            data.reserve(size_t(st.st_size));
        uint8_t buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = "read error: " + Reason(errno);
                if (!standardInput)
                    ::close(fd);
                return false;
            }
            if (n == 0)
                break;
            data.insert(data.end(), buffer, buffer + n);
        }
    } catch (...) {
        error = "out of memory reading the file";
        if (!standardInput)
            ::close(fd);
        return false;
    }
    if (!standardInput)
        ::close(fd);
    return true;
}

void RemoveTemporariesOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

bool PathExists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

WriteResult WriteStandardOutput(const std::vector<uint8_t> &bytes, std::string &error)
{
    int code = 0;
    if (!WriteAll(1, bytes.data(), bytes.size(), code)) {
        error = "cannot write to standard output: " + Reason(code);
        return WriteResult::kFailed;
    }
    // Pipes and terminals cannot be synced; a file or device can.
    if (::fsync(1) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
        error = "cannot write to standard output: " + Reason(errno);
        return WriteResult::kFailed;
    }
    return WriteResult::kOk;
}

// Creates an empty temporary file beside path; its name in tmp, the
// descriptor returned, or -1 with the errno value in code.
int CreateTemporary(const std::string &path, std::string &tmp, int &code)
{
    tmp = DirectoryOf(path) + "/." + BaseOf(path) + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        code = errno;
    tmp = name.data();
    return fd;
}

// Gives the temporary file the mode of a new file, writes bytes, flushes
// them to disk and closes fd; false with the errno value in code.
bool FillTemporary(int fd, const std::vector<uint8_t> &bytes, int &code)
{
    // mkstemp makes the file 0600; give it the mode a new file would get.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 || (code = errno, false);
    ok = ok && WriteAll(fd, bytes.data(), bytes.size(), code);
    ok = ok && (::fsync(fd) == 0 || (code = errno, false));
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    return ok;
}

}  // namespace

WriteResult WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, bool force,
                           std::string &error)
{
    if (path == "-")
        return WriteStandardOutput(bytes, error);
    if (!force && PathExists(path)) {
        error = "output exists (use --force to overwrite)";
        return WriteResult::kExists;
    }
    int code = 0;
    std::string tmp;
    const int fd = CreateTemporary(path, tmp, code);
    if (fd < 0) {
        error = "cannot create the output: " + Reason(code);
        return WriteResult::kFailed;
    }
    const Temporary registered(tmp.c_str());
    if (!FillTemporary(fd, bytes, code)) {
        ::unlink(tmp.c_str());
        error = "cannot write the output: " + Reason(code);
        return WriteResult::kFailed;
    }
    if (!Publish(tmp, path, force, code)) {
        ::unlink(tmp.c_str());
        if (code == EEXIST) {
            error = "output exists (use --force to overwrite)";
            return WriteResult::kExists;
        }
        error = "cannot write the output: " + Reason(code);
        return WriteResult::kFailed;
    }
    // Make the new name itself durable too; the file is complete either way.
    const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    return WriteResult::kOk;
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
