// io.h - reading inputs whole and writing outputs safely.
#ifndef MORVELTA_TOOL_IO_H
#define MORVELTA_TOOL_IO_H

#include "shared/buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their place (and messages meant
// for standard error never land in an output). Call first in main.
void OpenClosedStandardDescriptors();
// Whether descriptor 1 was closed when the program started.
bool StandardOutputWasClosed();

// The directory of path: what comes before its last slash ("/" for a
// name just under the root), or "." for a bare name.
std::string DirectoryOf(const std::string &path);

// The most bytes read of one input for a pixel limit: 8 bytes a pixel
// (more than any format read needs for its largest picture) plus 64 MiB of
// headers and metadata.
uint64_t InputLimit(uint64_t maxPixels);

// Whether the first bytes of a file (16, or all of a shorter one) may begin
// a file that is worth reading whole.
using FirstBytesTest = bool (*)(const uint8_t *data, size_t size);

// Reads a whole file, or standard input for "-", with plain reads. Refused
// (false and a reason in error): a directory; anything larger than limit
// bytes (a file from its size, a stream once it passes the limit); a file
// that changes size while it is read. With known (the program passes the
// format table's test), reading stops after the first bytes when known says
// no, so that /dev/zero or a stream of noise ends at once; data then holds
// those bytes, for the reader to name the format it is not. Without it (a
// list of names), the whole file is read. Once the first bytes pass, the
// room for the rest of a regular file is faulted in on up to threads threads
// (FaultIn), or a large one read in shares on several.
bool ReadWholeFile(const std::string &path, uint64_t limit, ByteBuffer &data, std::string &error,
                   FirstBytesTest known = nullptr, unsigned threads = 1);

// Reads a list of names, one a line, from path or standard input for "-",
// a piece at a time: a final line without a newline counts, a carriage
// return before the newline is dropped, empty lines are skipped. No name is
// held beyond maxName bytes: a longer line refuses the whole list (false,
// and error says which line and how it starts), as does a list of more than
// maxTotal bytes or one that cannot be read.
bool ReadNameList(const std::string &path, size_t maxName, uint64_t maxTotal, std::vector<std::string> &names,
                  std::string &error);

enum class WriteResult { kOk, kFailed, kExists };

// Writes parts, one after the other, to path ("-" is standard output). A regular file is written
// to a temporary file beside it, flushed to disk and renamed into place, so
// a failure leaves neither a partial file nor a changed existing one; an
// existing file is replaced only with force, keeping its mode, and its
// owner and group where this process may set them (else note says so). A
// symbolic link is replaced itself (with force), its target untouched.
// /dev/null, the file that standard output is (/dev/stdout) and FIFOs are
// written into as they are. Any other device node, socket or directory is
// refused, with or without force.
// flushSeconds, when given, receives the time spent waiting for the bytes
// to reach the disk.
WriteResult WriteWholeFile(const std::string &path, const std::vector<Span> &parts, bool force,
                           std::string &error, std::string *note = nullptr, double *flushSeconds = nullptr);
// The same for a file of one buffer.
inline WriteResult WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, bool force,
                                  std::string &error, std::string *note = nullptr, double *flushSeconds = nullptr)
{
    return WriteWholeFile(path, std::vector<Span>{{bytes.data(), bytes.size()}}, force, error, note, flushSeconds);
}

// Whether path names an existing file (or anything else that is there).
bool PathExists(const std::string &path);

// Whether an existing path is one WriteWholeFile writes into as it is
// (/dev/null, standard output's file, a FIFO): no replacing, so no --force.
bool WrittenInPlace(const std::string &path);

// Whether an existing path is one that WriteWholeFile refuses to write
// (a device other than /dev/null, a socket, a directory), and why.
bool OutputRefused(const std::string &path, std::string &why);

// Creates a directory and its parents.
bool MakeDirectories(const std::string &path, std::string &error);

}  // namespace morvelta

#endif
