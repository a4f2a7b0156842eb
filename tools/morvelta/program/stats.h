// stats.h - the --stats lines: what was done to each file, and how well.
#ifndef MORVELTA_TOOL_STATS_H
#define MORVELTA_TOOL_STATS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace morvelta {

struct Reduced;

// One line of the statistics.
struct FileStats {
    std::string name;
    bool done = false;
    bool skipped = false;   // not reduced: its name ends with the output suffix
    bool notWritten = false;   // reduced, but the output was larger than the input (--skip-if-larger)
    uint32_t width = 0, height = 0;   // an animation's: its screen's
    size_t frames = 0;                // an animation's frames; 0 for a still picture
    uint64_t inputBytes = 0, outputBytes = 0;
    int16_t palette = 0, dither = 0;
    unsigned colorsUsed = 0;
    double psnr = 0;
    double seconds = 0;
};

// The line of a file reduced and encoded: its size and methods, the colours
// used and PSNR of reduced (after MeasureReduced), the time since start.
// done stays false; the caller sets it once the output is written.
FileStats ReducedStats(const std::string &name, const Reduced &reduced, uint64_t inputBytes,
                       uint64_t outputBytes, int16_t palette, int16_t dither,
                       std::chrono::steady_clock::time_point start);

// One file as a sentence, several as a table.
void PrintStats(FILE *to, const std::vector<FileStats> &stats);

}  // namespace morvelta

#endif
