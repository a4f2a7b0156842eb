// main.cpp - the morvelta program: options, one job per input, exit status.
#include "cli.h"
#include "io.h"
#include "reduce.h"

#include <morvelta.h>

#include <getopt.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef MORVELTA_TOOL_VERSION
#define MORVELTA_TOOL_VERSION MORVELTA_VERSION
#endif

namespace morvelta {

namespace {

const char kUsage[] =
    "Usage: morvelta [OPTIONS] INPUT... [-o OUTPUT]\n"
    "       morvelta [OPTIONS] demo [DIR]\n"
    "Reduces true-colour images to 256 colours.\n"
    "\n"
    "Inputs: BMP, PNG, JPEG, WebP, binary PPM/PGM, recognised by content; '-' reads\n"
    "standard input. Outputs: 8-bit BMP, indexed PNG or GIF.\n"
    "\n"
    "  -p, --palette METHOD   median-cut (default), popularity or default\n"
    "  -d, --dither METHOD    none (default), ordered or jitter\n"
    "  -o, --output FILE      output for a single input; '-' is standard output\n"
    "  -s, --suffix TEXT      without -o, write INPUT's name minus its extension,\n"
    "                         plus TEXT and the format's extension, beside it\n"
    "                         (default '-256': photo.jpg -> photo-256.png)\n"
    "      --format FORMAT    png, bmp or gif (default: from the -o name, else png)\n"
    "  -f, --force            overwrite existing outputs\n"
    "  -j, --jobs N           reduce N inputs at once (0: one per processor)\n"
    "  -b, --background COLOR colour that alpha is flattened onto: #rrggbb or\n"
    "                         R,G,B (default white)\n"
    "      --max-pixels N     refuse larger images (default 268435456, 256M; a\n"
    "                         suffix M multiplies by 1048576)\n"
    "      --lenient          read damaged JPEG data (what it lost is made up)\n"
    "                         instead of refusing the file\n"
    "  -q, --quiet            no progress lines and no notes\n"
    "  -v, --verbose          say what is done, and every distinct progress text\n"
    "      --stats            print size, methods, colours used, PSNR and time\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "'morvelta demo [DIR]' reduces a built-in test picture with every method and\n"
    "writes the results and an overview to DIR (default out/demo).\n"
    "\n"
    "Exit status: 0 every file done; 1 some file failed (the others are still\n"
    "done); 2 usage error; 3 an output existed and --force was not given. With\n"
    "several files, the largest of these.\n";

enum LongOnly { kFormat = 1000, kMaxPixels, kStats, kVersion, kLenient };

int Usage(const std::string &message)
{
    std::fprintf(stderr, "morvelta: %s\nTry 'morvelta --help' for more information.\n", message.c_str());
    return kExitUsage;
}

bool Lower(const char *text, std::string &out)
{
    out = text;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

bool ParseUnsigned(const char *text, uint64_t &value)
{
    if (!*text || !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    value = v;
    if (*end == 'M' || *end == 'm') {
        if (!MulAdd(value, uint64_t(1) << 20, 0, value))
            return false;
        end++;
    }
    return *end == '\0';
}

bool ParseColor(const char *text, uint8_t rgb[3])
{
    std::string s;
    Lower(text, s);
    if (s == "white") {
        rgb[0] = rgb[1] = rgb[2] = 255;
        return true;
    }
    if (s == "black") {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return true;
    }
    if (!s.empty() && s[0] == '#')
        s.erase(0, 1);
    if (s.size() == 6 && s.find_first_not_of("0123456789abcdef") == std::string::npos) {
        const unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
        rgb[0] = uint8_t(v >> 16);
        rgb[1] = uint8_t(v >> 8);
        rgb[2] = uint8_t(v);
        return true;
    }
    unsigned r, g, b;
    char extra;
    if (std::sscanf(text, "%u,%u,%u%c", &r, &g, &b, &extra) == 3 && r < 256 && g < 256 && b < 256) {
        rgb[0] = uint8_t(r);
        rgb[1] = uint8_t(g);
        rgb[2] = uint8_t(b);
        return true;
    }
    return false;
}

bool FormatFromName(const std::string &name, OutputFormat &format)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext;
    Lower(name.c_str() + dot + 1, ext);
    if (ext == "png")
        format = OutputFormat::kPng;
    else if (ext == "bmp" || ext == "dib")
        format = OutputFormat::kBmp;
    else if (ext == "gif")
        format = OutputFormat::kGif;
    else
        return false;
    return true;
}

std::string BesideName(const std::string &input, const Options &options)
{
    const size_t slash = input.rfind('/');
    const size_t dot = input.rfind('.');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = input;
    if (dot != std::string::npos && dot > start)
        stem = input.substr(0, dot);
    return stem + options.suffix + "." + FormatExtension(options.format);
}

// The option getopt_long just stopped at: a short one by its letter (it
// may stand inside a cluster such as -qx), a long one as written.
std::string OptionName(char **argv, int shortOption)
{
    if (shortOption > 0 && shortOption < 256)
        return std::string("-") + char(shortOption);
    return argv[optind - 1];
}

// Returns kExitOk, or an exit status to leave with at once.
int ParseOptions(int argc, char **argv, Options &options, bool &leave)
{
    static const option kLong[] = {
        {"palette", required_argument, nullptr, 'p'},
        {"dither", required_argument, nullptr, 'd'},
        {"output", required_argument, nullptr, 'o'},
        {"suffix", required_argument, nullptr, 's'},
        {"format", required_argument, nullptr, kFormat},
        {"force", no_argument, nullptr, 'f'},
        {"jobs", required_argument, nullptr, 'j'},
        {"background", required_argument, nullptr, 'b'},
        {"max-pixels", required_argument, nullptr, kMaxPixels},
        {"lenient", no_argument, nullptr, kLenient},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"stats", no_argument, nullptr, kStats},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    leave = false;
    bool outputGiven = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":p:d:o:s:fj:b:qvh", kLong, nullptr)) != -1) {
        std::string value;
        switch (c) {
        case 'p':
            Lower(optarg, value);
            if (value == "median-cut" || value == "mediancut" || value == "median")
                options.palette = PAL_MEDIANCUT;
            else if (value == "popularity")
                options.palette = PAL_POPULARITY;
            else if (value == "default")
                options.palette = PAL_DEFAULT;
            else
                return leave = true, Usage("unknown palette method '" + std::string(optarg) +
                                           "' (median-cut, popularity or default)");
            break;
        case 'd':
            Lower(optarg, value);
            if (value == "none")
                options.dither = DITHER_NONE;
            else if (value == "ordered")
                options.dither = DITHER_ORDERED;
            else if (value == "jitter")
                options.dither = DITHER_JITTER;
            else
                return leave = true, Usage("unknown dither method '" + std::string(optarg) +
                                           "' (none, ordered or jitter)");
            break;
        case 'o':
            if (!*optarg)
                return leave = true, Usage("empty output name");
            options.output = optarg;
            outputGiven = true;
            break;
        case 's':
            options.suffix = optarg;
            break;
        case kFormat:
            Lower(optarg, value);
            if (!FormatFromName("x." + value, options.format) || value == "dib")
                return leave = true, Usage("unknown output format '" + std::string(optarg) + "' (png, bmp or gif)");
            options.formatGiven = true;
            break;
        case 'f':
            options.force = true;
            break;
        case 'j': {
            uint64_t jobs;
            if (!ParseUnsigned(optarg, jobs) || jobs > 256)
                return leave = true, Usage("bad job count '" + std::string(optarg) + "' (0 to 256)");
            options.jobs = jobs ? unsigned(jobs) : std::max(1u, std::thread::hardware_concurrency());
            break;
        }
        case 'b':
            if (!ParseColor(optarg, options.read.background))
                return leave = true, Usage("bad background colour '" + std::string(optarg) + "' (#rrggbb or R,G,B)");
            break;
        case kMaxPixels: {
            uint64_t limit;
            if (!ParseUnsigned(optarg, limit) || limit == 0)
                return leave = true, Usage("bad pixel limit '" + std::string(optarg) + "'");
            options.read.maxPixels = limit;
            break;
        }
        case kLenient:
            options.read.lenient = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        case kStats:
            options.stats = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            leave = true;
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
        case kVersion:
            std::printf("morvelta %s (library %s)\n", MORVELTA_TOOL_VERSION, MORVELTA_VERSION);
            leave = true;
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
        case ':':
            return leave = true, Usage("option '" + OptionName(argv, optopt) + "' needs a value");
        default:
            return leave = true, Usage("unknown option '" + OptionName(argv, optopt) + "'");
        }
    }
    for (int i = optind; i < argc; i++)
        options.inputs.push_back(argv[i]);
    if (options.quiet && options.verbose)
        return leave = true, Usage("--quiet and --verbose exclude each other");
    if (options.inputs.empty())
        return leave = true, Usage("no input file");
    if (options.inputs[0] == "demo")
        return kExitOk;
    if (outputGiven && options.inputs.size() > 1)
        return leave = true, Usage("-o names one output, but there are " +
                                   std::to_string(options.inputs.size()) + " inputs");
    if (std::count(options.inputs.begin(), options.inputs.end(), std::string("-")) > 1)
        return leave = true, Usage("standard input ('-') can be read only once");
    if (outputGiven && !options.formatGiven && options.output != "-" &&
        !FormatFromName(options.output, options.format))
        return leave = true, Usage("cannot tell the format from the name '" + options.output +
                                   "' (use .png, .bmp or .gif, or --format)");
    if (!outputGiven && options.suffix.find('/') != std::string::npos)
        return leave = true, Usage("the suffix may not contain '/'");
    return kExitOk;
}

struct Job {
    std::string input;
    std::string output;
    int code = kExitOk;
    FileStats stats;
};

void ProcessFile(Job &job, const Options &options, Console &console)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string name = job.input == "-" ? "(standard input)" : job.input;
    const std::string outName = job.output == "-" ? "(standard output)" : job.output;
    job.stats.name = name;
    auto fail = [&](const std::string &message, int code) {
        console.Message(message);
        job.code = code;
    };
    if (job.output != "-" && !options.force && PathExists(job.output))
        return fail(outName + ": output exists (use --force to overwrite)", kExitExists);

    FileProgress progress;
    progress.console = &console;
    progress.name = name;
    progress.defaultPalette = options.palette == PAL_DEFAULT;
    progress.slot = console.AddStatus(name);
    struct SlotGuard {
        Console &console;
        int slot;
        ~SlotGuard() { console.RemoveStatus(slot); }
    } guard{console, progress.slot};

    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(job.input, data, error))
        return fail(name + ": " + error, kExitFailed);
    Image image;
    if (!ReadImage(name, data.data(), data.size(), image, error, options.read))
        return fail(error, kExitFailed);
    job.stats.inputBytes = data.size();
    std::vector<uint8_t>().swap(data);
    if (options.verbose) {
        console.Message(name + ": " + image.format + ", " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " -> " + outName);
        for (const std::string &note : image.notes)
            console.Message(name + ": note: " + note);
    }

    Reduced reduced;
    {
        ProgressScope scope(progress);
        if (!Reduce(image, options.palette, options.dither, OnLibraryProgress, reduced, error))
            return fail(name + ": " + error, kExitFailed);
        if (options.stats)
            MeasureReduced(image, reduced);
    }
    console.UpdateStatus(progress.slot, 1.0, "writing");
    std::vector<uint8_t> bytes;
    if (!EncodeReduced(reduced, options.format, bytes, error))
        return fail(outName + ": " + error, kExitFailed);
    switch (WriteWholeFile(job.output, bytes, options.force, error)) {
    case WriteResult::kOk: break;
    case WriteResult::kExists: return fail(outName + ": " + error, kExitExists);
    case WriteResult::kFailed: return fail(outName + ": " + error, kExitFailed);
    }
    job.stats.done = true;
    job.stats.width = image.width;
    job.stats.height = image.height;
    job.stats.outputBytes = bytes.size();
    job.stats.palette = options.palette;
    job.stats.dither = options.dither;
    job.stats.colorsUsed = reduced.colorsUsed;
    job.stats.psnr = reduced.psnr;
    job.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.verbose)
        console.Message(name + ": done, " + outName + " written");
}

int Run(int argc, char **argv)
{
    Options options;
    bool leave;
    const int parsed = ParseOptions(argc, argv, options, leave);
    if (leave)
        return parsed;
    Console console(!options.quiet && ::isatty(2), options.verbose);
    if (options.inputs[0] == "demo") {
        if (options.inputs.size() > 2 || !options.output.empty())
            return Usage("demo takes one directory at most, and no -o");
        return RunDemo(options, options.inputs.size() == 2 ? options.inputs[1] : "out/demo", console);
    }

    std::vector<Job> jobs(options.inputs.size());
    bool toStandardOutput = false;
    const bool terminalOut = ::isatty(1);
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].input = options.inputs[i];
        if (!options.output.empty())
            jobs[i].output = options.output;
        else if (jobs[i].input == "-")
            jobs[i].output = "-";
        else
            jobs[i].output = BesideName(jobs[i].input, options);
        toStandardOutput = toStandardOutput || jobs[i].output == "-";
        if (jobs[i].output == "-" && terminalOut)
            return Usage("will not write image data to a terminal (redirect standard output, or use -o FILE)");
        for (size_t j = 0; j < i; j++)
            if (jobs[j].output == jobs[i].output && jobs[i].output != "-")
                return Usage(jobs[j].input + " and " + jobs[i].input + " would both be written to " +
                             jobs[i].output);
    }

    const unsigned threads = unsigned(std::min<size_t>(options.jobs, jobs.size()));
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            try {
                ProcessFile(jobs[i], options, console);
            } catch (...) {
                console.Message(jobs[i].input + ": out of memory");
                jobs[i].code = kExitFailed;
            }
        }
    };
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; t++)
            pool.emplace_back(worker);
        for (std::thread &t : pool)
            t.join();
    }

    int code = kExitOk;
    std::vector<FileStats> stats;
    for (const Job &job : jobs) {
        code = std::max(code, job.code);
        stats.push_back(job.stats);
    }
    if (options.stats) {
        FILE *to = toStandardOutput ? stderr : stdout;
        PrintStats(to, stats);
        if (std::fflush(to) != 0)
            code = std::max<int>(code, kExitFailed);
    }
    return code;
}

}  // namespace

const char *PaletteName(int16_t method)
{
    return method == PAL_POPULARITY ? "popularity" : method == PAL_DEFAULT ? "default" : "median-cut";
}

const char *DitherName(int16_t method)
{
    return method == DITHER_ORDERED ? "ordered" : method == DITHER_JITTER ? "jitter" : "none";
}

const char *FormatExtension(OutputFormat format)
{
    return format == OutputFormat::kBmp ? "bmp" : format == OutputFormat::kGif ? "gif" : "png";
}

bool EncodeReduced(const Reduced &reduced, OutputFormat format, std::vector<uint8_t> &bytes,
                   std::string &error)
{
    switch (format) {
    case OutputFormat::kBmp: return EncodeBmp(reduced.dib.data(), reduced.dib.size(), bytes, error);
    case OutputFormat::kGif: return EncodeGif(reduced.image, bytes, error);
    case OutputFormat::kPng: break;
    }
    return EncodePng(reduced.image, bytes, error);
}

static std::string Psnr(double psnr)
{
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

void PrintStats(FILE *to, const std::vector<FileStats> &stats)
{
    if (stats.size() == 1) {
        const FileStats &s = stats[0];
        if (!s.done) {
            std::fprintf(to, "%s: failed\n", s.name.c_str());
            return;
        }
        std::fprintf(to,
                     "%s: %u x %u, %llu bytes -> %llu bytes, palette %s, dither %s, %u colours used, "
                     "PSNR %s dB, %.3f s\n",
                     s.name.c_str(), s.width, s.height, (unsigned long long)s.inputBytes,
                     (unsigned long long)s.outputBytes, PaletteName(s.palette), DitherName(s.dither),
                     s.colorsUsed, Psnr(s.psnr).c_str(), s.seconds);
        return;
    }
    size_t nameWidth = 4;
    for (const FileStats &s : stats)
        nameWidth = std::max(nameWidth, s.name.size());
    std::fprintf(to, "%-*s %11s %10s %10s %-10s %-7s %7s %8s %8s\n", int(nameWidth), "file", "size",
                 "in bytes", "out bytes", "palette", "dither", "colours", "PSNR dB", "time s");
    for (const FileStats &s : stats) {
        if (!s.done) {
            std::fprintf(to, "%-*s %11s\n", int(nameWidth), s.name.c_str(), "failed");
            continue;
        }
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        std::fprintf(to, "%-*s %11s %10llu %10llu %-10s %-7s %7u %8s %8.3f\n", int(nameWidth), s.name.c_str(),
                     size.c_str(), (unsigned long long)s.inputBytes, (unsigned long long)s.outputBytes,
                     PaletteName(s.palette), DitherName(s.dither), s.colorsUsed, Psnr(s.psnr).c_str(),
                     s.seconds);
    }
}

}  // namespace morvelta

int main(int argc, char **argv)
{
    // Write errors are reported, not a reason to be killed.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    morvelta::RemoveTemporariesOnSignals();
#if defined(__GLIBC__)
    // Every file needs a few image-sized buffers. Kept in the heap once freed,
    // the next file of the same thread reuses them: no fresh pages to fault
    // in and no unmapping, which stalls every other thread with --jobs.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    try {
        return morvelta::Run(argc, argv);
    } catch (...) {
        std::fputs("morvelta: out of memory\n", stderr);
        return morvelta::kExitFailed;
    }
}
