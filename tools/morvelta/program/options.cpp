// options.cpp - the option table, the parser built on it and --help.
#include "program/options.h"

#include "program/escape.h"
#include "shared/bytes.h"

#include <morvelta.h>

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef MORVELTA_TOOL_VERSION
// Without a version of its own from the build, the tool reports the library's, and --version then
// shows the same one twice.
#define MORVELTA_TOOL_VERSION MORVELTA_VERSION
#endif

namespace morvelta {

// The order matters: the first entry of a code is its primary name, which help and messages show,
// while later spellings such as "mediancut" are only accepted as input. The first entry of all is
// the one the help marks as the default.
const std::vector<NamedCode> &PaletteNames()
{
    static const std::vector<NamedCode> names = {
        {"median-cut", PAL_MEDIANCUT}, {"mediancut", PAL_MEDIANCUT}, {"median", PAL_MEDIANCUT},
        {"popularity", PAL_POPULARITY}, {"default", PAL_DEFAULT}, {"refine", kPaletteRefine}};
    return names;
}

const std::vector<NamedCode> &DitherNames()
{
    static const std::vector<NamedCode> names = {
        {"none", DITHER_NONE}, {"ordered", DITHER_ORDERED}, {"jitter", DITHER_JITTER}, {"diffuse", kDitherDiffuse}};
    return names;
}

// Builds one entry per extension of each format that has a writer, the default format's first so
// that lists of names begin with it. Formats without a writer are left out, so neither --format
// nor an output name can select them.
const std::vector<NamedCode> &FormatNames()
{
    // The names point into a list that is complete before they are taken.
    static const std::vector<NamedCode> names = [] {
        std::vector<std::string> spellings;
        std::vector<NamedCode> list;
        auto add = [&](const FileFormat &format) {
            if (!format.write)
                return;
            // The code is the format's position in FileFormats(), which SetFormat and
            // FormatFromName use as an index to get back to it. The subtraction needs a reference
            // into that very list; one to a copy would give a meaningless number.
            const int code = int(&format - FileFormats().data());
            // The extensions are words separated by single spaces. For "jpg jpeg" the first pass
            // takes 3 characters and moves on by 4, the second takes 4 and stops at the
            // terminator; both entries get the same code.
            for (const char *at = format.extensions; *at;) {
                const char *end = std::strchr(at, ' ');
                const size_t length = end ? size_t(end - at) : std::strlen(at);
                spellings.emplace_back(at, length);
                // The name stays null for now: spellings may still grow and move its strings,
                // which would leave a pointer taken here dangling.
                list.push_back({nullptr, code});
                at += length + (end ? 1 : 0);
            }
        };
        add(DefaultOutputFormat());
        for (const FileFormat &format : FileFormats())
            if (&format != &DefaultOutputFormat())
                add(format);
        // Static, because the entries keep bare pointers into these strings after the lambda has
        // returned. Both vectors were filled in step, so string i belongs to entry i.
        static const std::vector<std::string> kept = spellings;
        for (size_t i = 0; i < list.size(); i++)
            list[i].name = kept[i].c_str();
        return list;
    }();
    return names;
}

namespace {

// The cast is needed because tolower is undefined for negative values, which a plain char can give
// for bytes above 0x7F, as in a file name.
std::string Lower(const char *text)
{
    std::string out = text;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Compares addresses, not contents, so entry has to be an element of names itself; a copy of one
// would never count as primary.
bool IsPrimary(const std::vector<NamedCode> &names, const NamedCode &entry)
{
    for (const NamedCode &n : names)
        if (n.code == entry.code)
            return &n == &entry;
    return false;
}

// The code of a name typed in any case; with primaryOnly, later spellings
// of a code are not accepted.
bool Lookup(const std::vector<NamedCode> &names, const char *text, bool primaryOnly, int &code)
{
    // Only the typed text is lowered, so the names in the tables have to be in lower case to be
    // found at all.
    const std::string lower = Lower(text);
    for (const NamedCode &n : names) {
        if (lower == n.name && (!primaryOnly || IsPrimary(names, n))) {
            code = n.code;
            return true;
        }
    }
    return false;
}

// A code that is not in the table gets the first name instead of a null pointer, so the table may
// not be empty.
const char *PrimaryName(const std::vector<NamedCode> &names, int code)
{
    for (const NamedCode &n : names)
        if (n.code == code)
            return n.name;
    return names.front().name;
}

// "a, b or c" of the primary names; with markDefault "a (default), b or c".
std::string NameList(const std::vector<NamedCode> &names, bool markDefault)
{
    std::vector<std::string> primary;
    for (const NamedCode &n : names)
        if (IsPrimary(names, n))
            primary.push_back(primary.empty() && markDefault ? std::string(n.name) + " (default)" : n.name);
    std::string text;
    // The last name is joined with "or", the others with commas: the palette methods with
    // markDefault give "median-cut (default), popularity, default or refine".
    for (size_t i = 0; i < primary.size(); i++)
        text += (i == 0 ? "" : i + 1 == primary.size() ? " or " : ", ") + primary[i];
    return text;
}

// A count in decimal, with a suffix K, M or G (multiplying by 1024, 1024^2,
// 1024^3) where units allows it: "M" for pixels, "KMG" for bytes.
bool ParseUnsigned(const char *text, uint64_t &value, const char *units = "M")
{
    // strtoull itself would skip leading blanks and take a sign, turning "-1" into a huge count,
    // so the text has to start with a digit.
    if (!*text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would otherwise be taken for one of this number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    value = v;
    const char unit = char(std::toupper(static_cast<unsigned char>(*end)));
    // The test for a non-zero unit comes first because strchr also finds the terminator of units,
    // and the end of the text would then pass for a suffix. With empty units no suffix is taken.
    if (unit && std::strchr(units, unit)) {
        // "2M" gives 2 shifted by 20 bits, 2097152. K is 10 bits and G 30; a product that MulAdd
        // turns down makes the whole value invalid.
        const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : 30;
        if (!MulAdd(value, uint64_t(1) << shift, 0, value))
            return false;
        end++;
    }
    // The number and its one suffix must be the whole text, so "12x" and "2MB" are refused.
    return *end == '\0';
}

// Takes a name, six hex digits with or without '#', or three decimal numbers, tried in that order.
// rgb is written only when a form matches, so a refused value leaves the earlier colour in place.
bool ParseColor(const char *text, uint8_t rgb[3])
{
    std::string s = Lower(text);
    if (s == "white" || s == "black") {
        rgb[0] = rgb[1] = rgb[2] = s == "white" ? 255 : 0;
        return true;
    }
    if (!s.empty() && s[0] == '#')
        s.erase(0, 1);
    // The length and the digits are checked first, so strtoul cannot meet a sign, a blank or an
    // overflow. "#ff8000" becomes 255, 128, 0.
    if (s.size() == 6 && s.find_first_not_of("0123456789abcdef") == std::string::npos) {
        const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
        rgb[0] = uint8_t(v >> 16);
        rgb[1] = uint8_t(v >> 8);
        rgb[2] = uint8_t(v);
        return true;
    }
    unsigned r, g, b;
    // Catches anything after the third number: "1,2,3x" makes sscanf return 4 and is refused,
    // where without this field it would return 3 and pass.
    char extra;
    if (std::sscanf(text, "%u,%u,%u%c", &r, &g, &b, &extra) == 3 && r < 256 && g < 256 && b < 256) {
        rgb[0] = uint8_t(r);
        rgb[1] = uint8_t(g);
        rgb[2] = uint8_t(b);
        return true;
    }
    return false;
}

// The setters of the option table. Each returns a usage error or "".

std::string SetPalette(Options &options, const char *value)
{
    int code;
    // Every spelling is accepted here, in any case. Whether the method goes with the chosen dither
    // is left to CheckCombination, so -p and -d may come in either order.
    if (!Lookup(PaletteNames(), value, false, code))
        return "unknown palette method '" + std::string(value) + "' (" + NameList(PaletteNames(), false) + ")";
    options.palette = int16_t(code);
    return "";
}

std::string SetDither(Options &options, const char *value)
{
    int code;
    if (!Lookup(DitherNames(), value, false, code))
        return "unknown dither method '" + std::string(value) + "' (" + NameList(DitherNames(), false) + ")";
    options.dither = int16_t(code);
    return "";
}

std::string SetOutput(Options &options, const char *value)
{
    // An empty output means that -o was not given, to CheckCombination and ParseOptions alike, so
    // an empty value has to be refused here or it would be silently ignored.
    if (!*value)
        return "empty output name";
    options.output = value;
    return "";
}

std::string SetSuffix(Options &options, const char *value)
{
    // An empty suffix is accepted, unlike an empty output name: it is a real choice and not the
    // mark of an option left out.
    options.suffix = value;
    return "";
}

std::string SetFormat(Options &options, const char *value)
{
    int code;
    // Only the first spelling of each format is taken, the one the error message lists. The other
    // spellings count just as extensions of an output name, through FormatFromName.
    if (!Lookup(FormatNames(), value, true, code))
        return "unknown output format '" + std::string(value) + "' (" + NameList(FormatNames(), false) + ")";
    options.format = &FileFormats()[size_t(code)];
    // Recorded apart from the format, which has a value either way: it stops ParseOptions from
    // replacing this choice with the one the -o name suggests.
    options.formatGiven = true;
    return "";
}

std::string SetJobs(Options &options, const char *value)
{
    uint64_t jobs;
    if (!ParseUnsigned(value, jobs) || jobs > 256)
        return "bad job count '" + std::string(value) + "' (0 to 256)";
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of one;
    // RunJobs sizes its threads from this value.
    options.jobs = jobs ? unsigned(jobs) : std::max(1u, std::thread::hardware_concurrency());
    return "";
}

std::string SetBackground(Options &options, const char *value)
{
    if (!ParseColor(value, options.read.background))
        return "bad background colour '" + std::string(value) + "' (#rrggbb, R,G,B, white or black)";
    // The colour alone cannot tell whether -b was given, as white may also be asked for by name.
    // FileRun::Read needs to know: with -p refine, alpha is kept only if no background was named.
    options.backgroundGiven = true;
    return "";
}

std::string SetColors(Options &options, const char *value)
{
    uint64_t colors;
    // Empty units refuse a suffix. As the least accepted value is 2, a colour count of 0 is free
    // to mean that --colors was not given, which CheckCombination and FileRun::ReduceImage rely
    // on.
    if (!ParseUnsigned(value, colors, "") || colors < 2 || colors > 256)
        return "bad colour count '" + std::string(value) + "' (2 to 256)";
    options.colors = unsigned(colors);
    return "";
}

// A decibel figure: digits with at most one point, 0 to 200 (a PSNR above
// that is identity in all but name, which the program writes as inf).
std::string SetMinPsnr(Options &options, const char *value)
{
    const std::string text = value;
    // strtod would also accept signs, exponents, "nan" and "inf", so the characters are checked
    // first. That also keeps the figure from being negative, which FileRun takes to mean that
    // there is no floor; 0 is a valid floor.
    const bool shaped = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                        std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    const double db = shaped ? std::strtod(value, nullptr) : -1;
    if (!shaped || db > 200)
        return "bad PSNR '" + text + "' (decibels, 0 to 200)";
    options.minPsnr = db;
    return "";
}

std::string SetMaxPixels(Options &options, const char *value)
{
    uint64_t limit;
    // The default units allow only M, so "256M" is 268435456 pixels and "1G" is refused.
    if (!ParseUnsigned(value, limit) || limit == 0)
        return "bad pixel limit '" + std::string(value) + "'";
    options.read.maxPixels = limit;
    return "";
}

std::string SetMaxMemory(Options &options, const char *value)
{
    uint64_t limit;
    // Zero is refused because RunJobs reads a limit of 0 as a request for the default budget.
    if (!ParseUnsigned(value, limit, "KMG") || limit == 0)
        return "bad memory limit '" + std::string(value) + "'";
    options.maxMemory = limit;
    return "";
}

// A setter and not a flag row, because it counts: -v sets verbose, -vv also raises verbosity to 2,
// where further ones leave it. The value is unnamed since the option takes none and optarg is
// null.
std::string SetVerbose(Options &options, const char *)
{
    options.verbose = true;
    options.verbosity = std::min(options.verbosity + 1, 2);
    return "";
}

std::string SetOutDir(Options &options, const char *value)
{
    // As with -o, empty stands for an option that was not given, so the user may not type it.
    if (!*value)
        return "empty output directory name";
    options.outDir = value;
    return "";
}

std::string SetFilesFrom(Options &options, const char *value)
{
    // An empty name would read as no list at all, and CheckCombination would then complain about
    // missing inputs.
    if (!*value)
        return "empty list file name";
    options.filesFrom = value;
    return "";
}

// The fixed pieces of --help, which HelpText joins: this head, the list of input formats, the text
// that continues that sentence, one entry per row of the option table, and the tail.
const char kUsageHead[] =
    "Usage: morvelta [OPTIONS] INPUT... [-o OUTPUT]\n"
    "       morvelta [OPTIONS] demo [DIR]\n"
    "Reduces true-colour images to 256 colours.\n"
    "\n";

// After the list of the formats read.
const char kUsageFormats[] =
    ", recognised by content;\n"
    "'-' reads standard input. Outputs: 8-bit BMP, indexed PNG or GIF.\n"
    "\n"
    "Before the reduction the picture is turned as its EXIF orientation says and\n"
    "its colours converted to sRGB from an ICC profile or PNG gamma. Outputs carry\n"
    "the input's resolution (PNG, BMP; GIF has no field for it) and PNG outputs an\n"
    "sRGB chunk; all other metadata (EXIF, XMP, text, comments, profiles) is\n"
    "dropped by design. Notes on what changed go to standard error.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "'morvelta demo [DIR]' reduces a built-in test picture with every method and\n"
    "writes the results and an overview to DIR (default out/demo).\n"
    "\n"
    "Exit status: 0 every file done; 1 some file failed (the others are still\n"
    "done); 2 usage error; 3 an output existed and --force was not given; 99 a\n"
    "result's PSNR was below --min-psnr (not written). With several files, the\n"
    "most serious, in the order 2, 1, 3, 99, 0.\n";

// The column where the help texts of the options start.
constexpr size_t kHelpColumn = 25;

// "  -p, --palette METHOD   text", continuation lines under the text.
std::string HelpEntry(const OptionSpec &option)
{
    // Both beginnings are eight characters up to the long name, so options without a letter line
    // up with those that have one.
    std::string head = option.shortName ? std::string("  -") + option.shortName + ", --" : "      --";
    head += option.longName;
    if (option.valueName)
        head += std::string(" ") + option.valueName;
    // "  -p, --palette METHOD" is 22 characters and gets 3 spaces. A head that reaches the column,
    // such as the 27 characters of --no-color-management, gets a single space and its text starts
    // further right.
    head += std::string(head.size() < kHelpColumn ? kHelpColumn - head.size() : 1, ' ');
    // The help text follows straight after the list of names, which is why such rows begin theirs
    // with a semicolon or a space.
    std::string text = option.names ? NameList(*option.names, option.defaultFirst) : "";
    text += option.help;
    std::string lines = head;
    for (char c : text)
        lines += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
    return lines + "\n";
}

// The option getopt_long just stopped at: a short one by its letter (it
// may stand inside a cluster such as -qx), a long one as written.
std::string OptionName(char **argv, int shortOption)
{
    // Long options without a letter report 256 or more and unknown ones 0, so both fall through to
    // the argument as typed.
    if (shortOption > 0 && shortOption < 256)
        return std::string("-") + char(shortOption);
    return argv[optind - 1];
}

// getopt_long's view of the table: the short option string and the long
// options, each long one returning its index past 256 (or its letter).
struct GetoptTables {
    // The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
    // option, which ParseOptions needs to tell them apart.
    std::string shortOptions = ":";
    std::vector<option> longOptions;
};

GetoptTables BuildGetopt()
{
    GetoptTables tables;
    const std::vector<OptionSpec> &table = OptionTable();
    for (size_t i = 0; i < table.size(); i++) {
        const OptionSpec &entry = table[i];
        const int argument = entry.valueName ? required_argument : no_argument;
        if (entry.shortName)
            tables.shortOptions += std::string(1, entry.shortName) + (entry.valueName ? ":" : "");
        // An option with a letter returns it for both spellings, so they share one path. The
        // others return 256 plus their row, clear of every character: "format" is row 4 and gives
        // 260, which FindSpec turns back into row 4.
        tables.longOptions.push_back(
            {entry.longName, argument, nullptr, entry.shortName ? entry.shortName : int(256 + i)});
    }
    // getopt_long has no count of the long options and stops at this all-zero entry; without it
    // the search would run past the end.
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// The inverse of BuildGetopt's numbering. For '?' it finds no row, as no option uses that letter,
// and the null result is how ParseOptions learns of an unknown option.
const OptionSpec *FindSpec(int c)
{
    const std::vector<OptionSpec> &table = OptionTable();
    if (c >= 256 && size_t(c - 256) < table.size())
        return &table[size_t(c - 256)];
    for (const OptionSpec &entry : table)
        if (entry.shortName && entry.shortName == c)
            return &entry;
    return nullptr;
}

int PrintAndLeave(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    // Output to a file or pipe may fail only when the buffer is flushed, so success is reported
    // after that and not after fputs.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
}

// The checks that need the whole command line; returns a usage error or "".
std::string CheckCombination(const Options &options)
{
    const bool outputGiven = !options.output.empty();
    if (options.quiet && options.verbose)
        return "--quiet and --verbose exclude each other";
    // The engines' methods do not mix: the library has no error diffusion,
    // and the refining engine no ordered or jitter dither.
    const bool refine = options.palette == kPaletteRefine;
    if (options.dither == kDitherDiffuse && !refine)
        return "-d diffuse needs -p refine (the library's palettes take none, ordered or jitter)";
    if (refine && (options.dither == DITHER_ORDERED || options.dither == DITHER_JITTER))
        return std::string("-p refine takes -d none or -d diffuse, not ") + DitherName(options.dither);
    if (options.colors && !refine)
        return "--colors needs -p refine (the library's palettes have 256 entries)";
    // Names from a list file are enough, so inputs may still be empty below; each look at
    // inputs[0] has to test for that first.
    if (options.inputs.empty() && options.filesFrom.empty())
        return "no input file";
    // "demo" is the command only as the first input. Its own limits on -o, --out-dir and
    // --files-from are checked in Run, in main.cpp.
    if (options.inputs.empty() || options.inputs[0] != "demo") {
        if (outputGiven && !options.outDir.empty())
            return "-o and --out-dir exclude each other";
        if (outputGiven && !options.filesFrom.empty())
            return "-o names one output, but --files-from lists the inputs";
        // Here '-' is already taken by the list of names, so it cannot be a picture as well.
        if (options.filesFrom == "-" && std::count(options.inputs.begin(), options.inputs.end(), std::string("-")))
            return "standard input ('-') can be read only once";
        // Standard input's result goes to standard output, so a folder for
        // the outputs would be silently ignored.
        if (!options.outDir.empty() && std::count(options.inputs.begin(), options.inputs.end(), std::string("-")))
            return "standard input ('-') is written to standard output, not into --out-dir";
    }
    if (options.inputs.empty())
        return "";
    if (options.inputs[0] == "demo")
        return "";
    if (outputGiven && options.inputs.size() > 1)
        return "-o names one output, but there are " + std::to_string(options.inputs.size()) + " inputs";
    if (std::count(options.inputs.begin(), options.inputs.end(), std::string("-")) > 1)
        return "standard input ('-') can be read only once";
    // Only receives the result of the test below. The options are const here, so ParseOptions
    // looks the name up again to store the format.
    const FileFormat *named;
    if (outputGiven && !options.formatGiven && options.output != "-" && !FormatFromName(options.output, named))
        return "cannot tell the format from the name '" + options.output +
               "' (use .png, .bmp or .gif, or --format)";
    // A known image extension that says another format than --format would
    // give a file that its name misdescribes; a name of no known extension
    // is the user's to choose.
    if (outputGiven && options.formatGiven && options.output != "-") {
        // This search also knows formats that can only be read, which FormatFromName does not, so
        // a name with such an extension is refused as well.
        const FileFormat *known = KnownFormatOfName(options.output);
        if (known && known != options.format)
            return "the output name '" + options.output + "' says " + known->name + ", but --format asks for " +
                   options.format->name;
    }
    if (!outputGiven && options.suffix.find('/') != std::string::npos)
        return "the suffix may not contain '/'";
    return "";
}

}  // namespace

// The one description of the options: BuildGetopt, FindSpec and HelpText all work from it, so a
// new option needs a row here and, if it takes a value, a setter. A row with a value name requires
// a value. A kSet row must have a setter, and a kFlag row a member of either Options or
// ReadOptions, as ParseOptions uses them unchecked. The order of the rows is the order of the
// help.
const std::vector<OptionSpec> &OptionTable()
{
    using S = OptionSpec;
    // Static, since getopt_long's table holds pointers to these names and FindSpec returns the
    // address of a row.
    static const std::vector<OptionSpec> table = {
        {'p', "palette", "METHOD", &PaletteNames(), true,
         ";\nrefine: the refining engine's palette, fitted to\nthe picture (keeps alpha unless -b is given)",
         S::kSet, SetPalette},
        {'d', "dither", "METHOD", &DitherNames(), true,
         ";\nnone or diffuse (error diffusion) with -p refine,\nthe others without it",
         S::kSet, SetDither},
        {'o', "output", "FILE", nullptr, false, "output for a single input; '-' is standard output",
         S::kSet, SetOutput},
        {'s', "suffix", "TEXT", nullptr, false,
         "without -o, write INPUT's name minus its extension,\n"
         "plus TEXT and the format's extension, beside it\n"
         "(default '-256': photo.jpg -> photo-256.png); among\n"
         "several inputs, one whose name ends with TEXT is\n"
         "skipped",
         S::kSet, SetSuffix},
        {0, "format", "FORMAT", &FormatNames(), false,
         " (default: from the -o name, else png);\nan -o name of another image format's extension\nis refused",
         S::kSet, SetFormat},
        {'f', "force", nullptr, nullptr, false, "overwrite existing outputs", S::kFlag, nullptr, &Options::force},
        {'j', "jobs", "N", nullptr, false, "reduce N inputs at once (0: one per processor)", S::kSet, SetJobs},
        {'b', "background", "COLOR", nullptr, false,
         "colour that alpha is flattened onto: #rrggbb,\nR,G,B, white or black (default white)", S::kSet,
         SetBackground},
        {0, "colors", "N", nullptr, false, "with -p refine: palette entries at most, 2 to\n256 (default 256)",
         S::kSet, SetColors},
        {0, "min-psnr", "DB", nullptr, false,
         "write no result whose PSNR against the input is\n"
         "below DB (a note with the PSNR; the file's exit\n"
         "status is 99)",
         S::kSet, SetMinPsnr},
        {0, "max-pixels", "N", nullptr, false,
         "refuse larger images (default 268435456, 256M; a\nsuffix M multiplies by 1048576)", S::kSet,
         SetMaxPixels},
        {0, "max-memory", "N", nullptr, false,
         "bytes that the files in work may take together;\n"
         "a job waits for its share, and a file that alone\n"
         "needs more is refused (default: half of this\n"
         "machine's memory; suffixes K, M, G)",
         S::kSet, SetMaxMemory},
        {0, "lenient", nullptr, nullptr, false,
         "read damaged JPEG data (what it lost is made up)\ninstead of refusing the file", S::kFlag, nullptr, nullptr,
         &ReadOptions::lenient},
        {0, "no-auto-orient", nullptr, nullptr, false,
         "keep the stored pixel order instead of turning\nthe picture as its EXIF orientation says", S::kFlag,
         nullptr, nullptr, &ReadOptions::autoOrient, false},
        {0, "no-color-management", nullptr, nullptr, false,
         "take the pixels as sRGB instead of converting\nthem from an ICC profile or PNG gamma", S::kFlag,
         nullptr, nullptr, &ReadOptions::colorManagement, false},
        {0, "all-frames", nullptr, nullptr, false,
         "every frame of an animated GIF, PNG or WebP,\n"
         "reduced together to one palette and written as a\n"
         "GIF animation with the input's delays, disposal\n"
         "and loop count (needs GIF output); without it, the\n"
         "first frame",
         S::kFlag, nullptr, nullptr, &ReadOptions::allFrames},
        {0, "strip", nullptr, nullptr, false,
         "write no resolution and no sRGB chunk", S::kFlag, nullptr, &Options::strip},
        {0, "skip-if-larger", nullptr, nullptr, false,
         "write no output that would be larger than its\ninput file (a note; the file counts as done)", S::kFlag,
         nullptr, &Options::skipIfLarger},
        {0, "trim", nullptr, nullptr, false,
         "PNG and GIF outputs keep only the palette entries\n"
         "in use, in the fewest bits that hold them (every\n"
         "pixel keeps its colour; ignored for BMP)",
         S::kFlag, nullptr, &Options::trim},
        {0, "optimize", nullptr, nullptr, false,
         "the smallest PNG files, at several times the\n"
         "time: the palette ends at the highest index in\n"
         "use (GIF too), and the row filters and zlib\n"
         "settings that pay are tried; every pixel keeps\n"
         "its index and colour (no effect on BMP)",
         S::kFlag, nullptr, &Options::optimize},
        {0, "out-dir", "DIR", nullptr, false,
         "write the outputs into the existing directory\nDIR, named as beside the inputs", S::kSet, SetOutDir},
        {0, "files-from", "FILE", nullptr, false,
         "read input names from FILE, one a line ('-' is\nstandard input), after those on the command line",
         S::kSet, SetFilesFrom},
        {'q', "quiet", nullptr, nullptr, false, "no progress lines and no notes", S::kFlag, nullptr, &Options::quiet},
        {'v', "verbose", nullptr, nullptr, false,
         "say what is read, how long each stage takes, the\n"
         "colours used and what is written; twice (-vv),\n"
         "also every distinct progress text",
         S::kSet, SetVerbose},
        {0, "stats", nullptr, nullptr, false, "print size, methods, colours used, PSNR and time", S::kFlag,
         nullptr, &Options::stats},
        {'h', "help", nullptr, nullptr, false, "show this help", S::kHelp, nullptr},
        {0, "version", nullptr, nullptr, false, "show the version", S::kVersion, nullptr},
    };
    return table;
}

// Gives the primary name however the user spelled the method: "median" is reported as
// "median-cut".
const char *PaletteName(int16_t method) { return PrimaryName(PaletteNames(), method); }

const char *DitherName(int16_t method) { return PrimaryName(DitherNames(), method); }

// The numbers of the codes do not follow their seriousness, so they are ranked first: of 3 and 1
// the result is 1, a failed file. An unlisted code ranks with a usage error, and on a tie a is
// returned.
int WorseExit(int a, int b)
{
    auto rank = [](int code) {
        switch (code) {
        case kExitOk: return 0;
        case kExitQuality: return 1;
        case kExitExists: return 2;
        case kExitFailed: return 3;
        default: return 4;   // kExitUsage
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

// Finds the format whose extension the name carries, with or without a writer, or null if there is
// none. The pointer is into FileFormats(), so it may be compared with options.format.
const FileFormat *KnownFormatOfName(const std::string &name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/photo" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    const std::string extension = Lower(name.c_str() + dot + 1);
    for (const FileFormat &format : FileFormats()) {
        for (const char *at = format.extensions; *at;) {
            const char *end = std::strchr(at, ' ');
            const size_t length = end ? size_t(end - at) : std::strlen(at);
            // The lengths are compared too, so that "jp" does not pass for the beginning of "jpg".
            if (extension.size() == length && extension.compare(0, length, at, length) == 0)
                return &format;
            at += length + (end ? 1 : 0);
        }
    }
    return nullptr;
}

// Searches the writable formats only, by any of their extensions and in any case, so "A.PNG" works
// like "a.png". format is left untouched when the result is false.
bool FormatFromName(const std::string &name, const FileFormat *&format)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    int code;
    if (!Lookup(FormatNames(), name.c_str() + dot + 1, false, code))
        return false;
    format = &FileFormats()[size_t(code)];
    return true;
}

std::string HelpText()
{
    // The parentheses make a std::string first; the head and "Inputs: " are both character arrays,
    // which cannot be added to each other.
    std::string text = kUsageHead + ("Inputs: " + ListedForHelp()) + kUsageFormats;
    for (const OptionSpec &entry : OptionTable())
        text += HelpEntry(entry);
    return text + kUsageTail;
}

int Usage(const std::string &message)
{
    // The message may quote arguments as typed, so it is escaped whole and control characters in
    // them do not reach the terminal raw.
    std::fprintf(stderr, "morvelta: %s\nTry 'morvelta --help' for more information.\n",
                 Escaped(message).c_str());
    return kExitUsage;
}

// Gives either the finished options or an exit status, when the program is to stop: after help,
// the version or a usage error. Options apply from left to right, so a repeated one overrides its
// earlier value. What depends on several of them waits until all are read.
ParseResult ParseOptions(int argc, char **argv)
{
    const GetoptTables tables = BuildGetopt();
    Options options;
    // Both are on unless switched off: --no-auto-orient and --no-color-management are rows whose
    // flag value is false.
    options.read.autoOrient = true;
    options.read.colorManagement = true;
    // Keeps getopt_long from printing messages of its own beside those of Usage.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, tables.shortOptions.c_str(), tables.longOptions.data(), nullptr)) != -1) {
        if (c == ':')
            return Usage("option '" + OptionName(argv, optopt) + "' needs a value");
        const OptionSpec *entry = FindSpec(c);
        if (!entry)
            return Usage("unknown option '" + OptionName(argv, optopt) + "'");
        // Help and version act at once, so what follows them is not looked at, while an error in
        // an earlier option has already ended the parsing.
        if (entry->action == OptionSpec::kHelp)
            return PrintAndLeave(HelpText());
        if (entry->action == OptionSpec::kVersion)
            return PrintAndLeave(std::string("morvelta ") + MORVELTA_TOOL_VERSION + " (library " +
                                 MORVELTA_VERSION + ")\n");
        if (entry->action == OptionSpec::kFlag) {
            // A flag row points into one of two structures; the row leaves flag null when the
            // member is in ReadOptions.
            if (entry->flag)
                options.*entry->flag = entry->flagValue;
            else
                options.read.*entry->readFlag = entry->flagValue;
            continue;
        }
        const std::string error = entry->apply(options, optarg);
        if (!error.empty())
            return Usage(error);
    }
    // getopt_long by default moves the operands behind the options, so inputs may stand between
    // options; from optind on, only inputs are left, in the order typed.
    for (int i = optind; i < argc; i++)
        options.inputs.push_back(argv[i]);
    const std::string error = CheckCombination(options);
    if (!error.empty())
        return Usage(error);
    // The result needs no check, because CheckCombination has already refused a name that tells no
    // format. This has to come before the test for --all-frames, or -o NAME.gif would be judged by
    // the default format.
    if (!options.output.empty() && (options.inputs.empty() || options.inputs[0] != "demo") && !options.formatGiven && options.output != "-")
        FormatFromName(options.output, options.format);
    // Only a GIF holds the frames; another format would silently get the
    // stack of them as one tall picture.
    if (options.read.allFrames && options.format->key != std::string("gif"))
        return Usage(std::string("--all-frames needs GIF output (-o NAME.gif or --format gif), not ") +
                     options.format->name);
    return options;
}

}  // namespace morvelta
