// options.h - the program's command line: one table of options, methods and
// formats, read by the parser and by --help.
#ifndef MORVELTA_TOOL_OPTIONS_H
#define MORVELTA_TOOL_OPTIONS_H

#include "reading/formats.h"
#include "reading/image.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace morvelta {

// Exit status, worst wins.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitExists = 3 };

struct Options {
    int16_t palette = 0;   // PAL_MEDIANCUT
    int16_t dither = 0;    // DITHER_NONE
    std::string output;    // -o; empty: beside the input
    std::string suffix = "-256";
    bool formatGiven = false;
    const FileFormat *format = &DefaultOutputFormat();   // a row with a writer
    bool force = false;
    unsigned jobs = 1;
    bool quiet = false;
    bool verbose = false;     // -v or more
    int verbosity = 0;        // 1: -v, a few lines a file; 2: -vv, also every progress text
    bool stats = false;
    bool strip = false;       // --strip: no resolution and no sRGB chunk in the outputs
    uint64_t maxMemory = 0;   // --max-memory; 0: half of the machine's memory
    ReadOptions read;
    bool skipIfLarger = false;   // --skip-if-larger
    bool trim = false;           // --trim
    bool optimize = false;       // --optimize
    std::string outDir;          // --out-dir; empty: beside the inputs
    std::string filesFrom;       // --files-from; "-" is standard input
    std::vector<std::string> inputs;
};

// A name a user may type for a method or format, and what it stands for.
// The first entry of a table with a given code is that code's own name (the
// one printed); later entries with the same code are accepted spellings.
struct NamedCode {
    const char *name;
    int code;
};
const std::vector<NamedCode> &PaletteNames();
const std::vector<NamedCode> &DitherNames();
// The output formats' extensions, the default's first; codes are indices
// into FileFormats().
const std::vector<NamedCode> &FormatNames();

const char *PaletteName(int16_t method);
const char *DitherName(int16_t method);

// The output format that a file name's extension asks for (.png, .bmp,
// .dib, .gif, any case); false when the name says none of them.
bool FormatFromName(const std::string &name, const FileFormat *&format);

// One option of the command line: how it is written, its value and what
// --help says of it (continuation lines separated by '\n'; a table of names
// in front of the text when names is set).
struct OptionSpec {
    char shortName;              // 0: long only
    const char *longName;
    const char *valueName;       // null: takes no value
    const std::vector<NamedCode> *names;   // null, or the names listed first
    bool defaultFirst;           // the first name is marked "(default)"
    const char *help;
    enum Action { kSet, kFlag, kHelp, kVersion } action;
    // For kSet: applies the value (null for an option without one) to
    // options; returns a usage error, or "" when the value is good.
    std::string (*apply)(Options &options, const char *value);
    // For kFlag (an option without a value): the member of Options, or of
    // its reading policy, that it sets to flagValue.
    bool Options::*flag = nullptr;
    bool ReadOptions::*readFlag = nullptr;
    bool flagValue = true;
};
const std::vector<OptionSpec> &OptionTable();

// The whole text of --help.
std::string HelpText();

// What the command line asks for: the options to run with, or the exit
// status to leave with at once (after --help, --version or a usage error,
// whose message has been printed).
using ParseResult = std::variant<Options, int>;
ParseResult ParseOptions(int argc, char **argv);

// Prints a usage error with the pointer to --help; returns kExitUsage.
int Usage(const std::string &message);

}  // namespace morvelta

#endif
