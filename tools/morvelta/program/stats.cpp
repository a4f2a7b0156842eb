// stats.cpp - the --stats sentence and table.
#include "program/stats.h"

#include "program/escape.h"
#include "program/options.h"
#include "program/reduce.h"

#include <algorithm>
#include <cmath>

namespace morvelta {

namespace {

// An infinite PSNR, which is what a zero error gives, is spelled out here because printf may write
// infinity in more than one way.
std::string Psnr(double psnr)
{
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

// "12 frames" after the lead for an animation, else "".
std::string Frames(const FileStats &s, const char *lead)
{
    return s.frames ? lead + std::to_string(s.frames) + (s.frames == 1 ? " frame" : " frames") : "";
}

void PrintSentence(FILE *to, const FileStats &s)
{
    const std::string name = Escaped(s.name);
    // Without done the sizes and figures may be unset, so only the name and the reason are
    // printed.
    if (!s.done) {
        std::fprintf(to, "%s: %s\n", name.c_str(), s.skipped ? "skipped" : "failed");
        return;
    }
    // The strings behind the c_str() calls are temporaries, which live until this call ends. The
    // casts make the 64-bit counts match %llu on every platform.
    std::fprintf(to,
                 "%s: %u x %u%s, %llu bytes -> %llu bytes%s, palette %s, dither %s, %u colours used, "
                 "PSNR %s dB, %.3f s\n",
                 name.c_str(), s.width, s.height, Frames(s, ", ").c_str(), (unsigned long long)s.inputBytes,
                 (unsigned long long)s.outputBytes, s.notWritten ? " not written" : "", PaletteName(s.palette), DitherName(s.dither),
                 s.colorsUsed, Psnr(s.psnr).c_str(), s.seconds);
}

void PrintTable(FILE *to, const std::vector<FileStats> &stats)
{
    std::vector<std::string> names;
    // Starts at the length of the heading "file", so the column is never narrower than its title.
    // Widths are taken from the escaped names, as those are what is printed.
    size_t nameWidth = 4;
    for (const FileStats &s : stats) {
        names.push_back(Escaped(s.name));
        nameWidth = std::max(nameWidth, names.back().size());
    }
    // The column widths here must stay equal to those of the row format below, or the headings no
    // longer stand over their values.
    std::fprintf(to, "%-*s %11s %10s %10s %-10s %-7s %7s %8s %8s\n", int(nameWidth), "file", "size",
                 "in bytes", "out bytes", "palette", "dither", "colours", "PSNR dB", "time s");
    for (size_t i = 0; i < stats.size(); i++) {
        const FileStats &s = stats[i];
        const char *name = names[i].c_str();
        if (!s.done) {
            // The word takes the place of the size, in the same 11 columns, and the rest of the
            // row stays empty.
            std::fprintf(to, "%-*s %11s\n", int(nameWidth), name, s.skipped ? "skipped" : "failed");
            continue;
        }
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        // The two optional texts come last, after the fixed columns, so that they cannot shift
        // them.
        std::fprintf(to, "%-*s %11s %10llu %10llu %-10s %-7s %7u %8s %8.3f%s%s\n", int(nameWidth), name,
                     size.c_str(), (unsigned long long)s.inputBytes, (unsigned long long)s.outputBytes,
                     PaletteName(s.palette), DitherName(s.dither), s.colorsUsed, Psnr(s.psnr).c_str(),
                     s.seconds, s.notWritten ? " not written" : "", Frames(s, "  ").c_str());
    }
}

}  // namespace

FileStats ReducedStats(const std::string &name, const Reduced &reduced, uint64_t inputBytes,
                       uint64_t outputBytes, int16_t palette, int16_t dither,
                       std::chrono::steady_clock::time_point start)
{
    FileStats s;
    s.name = name;
    const Animation &animation = reduced.image.animation;
    s.width = reduced.image.width;
    // With frames present, the height reported is the animation's screen height, not that of the
    // image; the width comes from the image either way.
    s.height = animation.frames.empty() ? reduced.image.height : animation.screenHeight;
    s.frames = animation.frames.size();
    s.inputBytes = inputBytes;
    s.outputBytes = outputBytes;
    s.palette = palette;
    s.dither = dither;
    s.colorsUsed = reduced.colorsUsed;
    s.psnr = reduced.psnr;
    // The time ends at this call, so work the caller does afterwards is not counted.
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

void PrintStats(FILE *to, const std::vector<FileStats> &stats)
{
    // An empty list goes to the table too and prints just the headings.
    if (stats.size() == 1)
        PrintSentence(to, stats[0]);
    else
        PrintTable(to, stats);
}

}  // namespace morvelta
