// cli.h - what the parts of the program share: the options, the outcome of
// one file and the statistics.
#ifndef MORVELTA_TOOL_CLI_H
#define MORVELTA_TOOL_CLI_H

#include "formats/formats.h"
#include "progress.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace morvelta {

// Exit status, worst wins.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitExists = 3 };

enum class OutputFormat { kPng, kBmp, kGif };

struct Options {
    int16_t palette = 0;   // PAL_MEDIANCUT
    int16_t dither = 0;    // DITHER_NONE
    std::string output;    // -o; empty: beside the input
    std::string suffix = "-256";
    bool formatGiven = false;
    OutputFormat format = OutputFormat::kPng;
    bool force = false;
    unsigned jobs = 1;
    bool quiet = false;
    bool verbose = false;
    bool stats = false;
    ReadOptions read;
    std::vector<std::string> inputs;
};

const char *PaletteName(int16_t method);
const char *DitherName(int16_t method);
const char *FormatExtension(OutputFormat format);

// Encodes a reduced picture in the chosen format.
struct Reduced;
bool EncodeReduced(const Reduced &reduced, OutputFormat format, std::vector<uint8_t> &bytes,
                   std::string &error);

// One line of the statistics.
struct FileStats {
    std::string name;
    bool done = false;
    uint32_t width = 0, height = 0;
    uint64_t inputBytes = 0, outputBytes = 0;
    int16_t palette = 0, dither = 0;
    unsigned colorsUsed = 0;
    double psnr = 0;
    double seconds = 0;
};

// One file as a sentence, several as a table.
void PrintStats(FILE *to, const std::vector<FileStats> &stats);

// morvelta demo [DIR]
int RunDemo(const Options &options, const std::string &directory, Console &console);

}  // namespace morvelta

#endif
