// io.h - reading inputs whole and writing outputs safely.
#ifndef MORVELTA_TOOL_IO_H
#define MORVELTA_TOOL_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {

// Reads a whole file, or standard input for "-".
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &data, std::string &error);

enum class WriteResult { kOk, kFailed, kExists };

// Writes bytes to path ("-" is standard output). A file is written to a
// temporary file beside it, flushed to disk and renamed into place, so a
// failure leaves neither a partial file nor a changed existing one. Without
// force an existing path is never replaced.
WriteResult WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, bool force,
                           std::string &error);

// Removes the temporary files of writes in progress when the program is
// interrupted (SIGINT, SIGTERM, SIGHUP), then dies of the signal as usual.
void RemoveTemporariesOnSignals();

// Whether path names an existing file (or anything else that is there).
bool PathExists(const std::string &path);

// Creates a directory and its parents.
bool MakeDirectories(const std::string &path, std::string &error);

}  // namespace morvelta

#endif
