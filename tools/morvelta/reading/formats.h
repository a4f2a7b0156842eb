// formats.h - the one table of the file formats the program knows: a row
// per format, walked by detection, the readers' dispatch, the message for
// a file of no format, --help, --format and output names, the progress
// bar's weights, the fuzz targets and their seeds (fuzz/CMakeLists.txt and
// fuzz/make-seeds.sh read the rows' keys from formats.cpp).
//
// Adding an input format is its reader (a file of reading/, declared in
// readers.h), its row in formats.cpp and its fixtures; a row with a writer
// is an output format too.
#ifndef MORVELTA_READING_FORMATS_H
#define MORVELTA_READING_FORMATS_H

#include "reading/image.h"
#include "writing/writers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvelta {

// Reads a whole file in memory (see image.h).
using Reader = bool (*)(const uint8_t *data, size_t size, const ReadPolicy &policy, const PictureSink &picture,
                        Image &out, std::string &error);

struct FileFormat {
    // The fuzz target's name (fuzz_KEY) and its seeds' folder (fuzz/corpus/KEY).
    const char *key;
    // As -v and the messages name it: "PNG".
    const char *name;
    // As the list of formats read names it, in the message for a file of no
    // format and, unless helpListed says otherwise, in --help.
    const char *listed;
    const char *helpListed;
    // The file name extensions, lower case, separated by spaces; for a
    // format that is written, the first is its outputs' own and every one
    // is a name that --format and an -o name take.
    const char *extensions;
    // Whether the first bytes of a file (at least the first 16 when there
    // are so many) are this format's.
    bool (*recognises)(const uint8_t *data, size_t size);
    Reader read;
    // Null: the format is only read.
    Writer write;
    // Whether --trim makes this format's outputs keep only the entries in
    // use (false: they keep the library's DIB as it is).
    bool trims;
    // The message for a file that looks like this format but is a kind of
    // it that is not read, or "" (null: no such kinds).
    std::string (*notRead)(const uint8_t *data, size_t size);
    // The seconds a megapixel that reading (the file taken into memory
    // too) and writing take, for the shares of the progress bar; only their
    // ratios matter.
    double readSeconds, writeSeconds;
};

// Every row, in the order in which the program lists them.
const std::vector<FileFormat> &FileFormats();

// The format of a file from its first bytes, or null.
const FileFormat *DetectFormat(const uint8_t *data, size_t size);
// Whether the first bytes of a file are of a format read, for the file
// reading, which knows no formats.
bool IsImageFile(const uint8_t *data, size_t size);
// Why a file of no format read is refused: "empty file", a kind of a
// format that is not read, or the list of the formats read.
std::string NotAnImage(const uint8_t *data, size_t size);

// The format written when nothing names one (PNG).
const FileFormat &DefaultOutputFormat();
// The first of a format's extensions, its outputs' own.
std::string OutputExtension(const FileFormat &format);
// "BMP, PNG, ..., TIFF" as --help lists the formats read.
std::string ListedForHelp();

}  // namespace morvelta

#endif
