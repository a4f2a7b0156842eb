// file_run.h - one job of the program: a file read, reduced and written,
// step by step.
#ifndef MORVELTA_TOOL_FILE_RUN_H
#define MORVELTA_TOOL_FILE_RUN_H

#include "files/budget.h"
#include "program/options.h"
#include "program/plan.h"
#include "program/progress.h"
#include "program/reduce.h"
#include "reading/image.h"
#include "writing/writers.h"

#include <chrono>
#include <string>

namespace morvelta {

// The reduction of one file, step by step; each step that fails has said
// why and set the job's exit status.
class FileRun {
public:
    // encoders: the threads a PNG output may be compressed on (0: all).
    FileRun(Job &job, const Options &options, Console &console, MemoryBudget &budget, size_t index, size_t count,
            unsigned encoders)
        : job_(job), options_(options), console_(console), reservation_(budget),
          name_(job.input == "-" ? "(standard input)" : job.input),
          outName_(job.output == "-" ? "(standard output)" : job.output), index_(index), count_(count),
          encoders_(encoders)
    {
        job_.stats.name = name_;
    }

    void Run();

private:
    using Clock = std::chrono::steady_clock;
    bool Fail(const std::string &message, int code)
    {
        console_.Message(message);
        job_.code = code;
        return false;
    }
    void Note(const std::string &name, const std::string &text)
    {
        if (!options_.quiet)
            console_.Message(name + ": " + text);
    }
    static double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
    bool MayWrite();
    bool Read(Image &image, StatusLine &status);
    bool ReduceImage(const Image &image, StatusLine &status, Reduced &reduced);
    bool Write(Reduced &reduced, StatusLine &status, EncodedFile &file);
    void SayDone(const Reduced &reduced, const char *written, double writeSeconds);

    Job &job_;
    const Options &options_;
    Console &console_;
    Reservation reservation_;
    const std::string name_, outName_;
    const size_t index_, count_;
    const unsigned encoders_;
    const Clock::time_point start_ = Clock::now();
    uint64_t inputBytes_ = 0, outputBytes_ = 0;
    double readSeconds_ = 0, reduceSeconds_ = 0;
    // The steps within those, for -v: the flush is the wait for the output
    // to reach the disk, apart from the writing.
    struct {
        double file = 0, decode = 0, dib = 0, library = 0, encode = 0, write = 0, flush = 0;
    } steps_;
    bool notWritten_ = false;   // --skip-if-larger kept the output back
};

}  // namespace morvelta

#endif
