// main.cpp - the morvelta program: one job per input, run on a few threads,
// and the exit status.
#include "files/budget.h"
#include "files/io.h"
#include "files/temporaries.h"
#include "program/demo.h"
#include "program/options.h"
#include "program/plan.h"
#include "program/progress.h"
#include "program/reduce.h"
#include "program/stats.h"

#include <morvelta.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace morvelta {

namespace {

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

// What is known before the input is read: the output is not another
// input, standard output is there, and an existing output may be replaced.
bool FileRun::MayWrite()
{
    if (!job_.refusal.empty())
        return Fail(outName_ + ": " + job_.refusal, kExitFailed);
    if (job_.output == "-" && StandardOutputWasClosed())
        return Fail(outName_ + ": standard output is closed", kExitFailed);
    std::string why;
    if (job_.output != "-" && OutputRefused(job_.output, why))
        return Fail(outName_ + ": " + why, kExitFailed);
    if (job_.output != "-" && !options_.force && PathExists(job_.output) && !WrittenInPlace(job_.output))
        return Fail(outName_ + ": output exists (use --force to overwrite)", kExitExists);
    return true;
}

bool FileRun::Read(Image &image, StatusLine &status)
{
    const Clock::time_point start = Clock::now();
    ByteBuffer data;
    std::string error;
    if (!ReadWholeFile(job_.input, InputLimit(options_.read.maxPixels), data, error, IsImageFile, encoders_))
        return Fail(name_ + ": " + error, kExitFailed);
    steps_.file = Since(start);
    status.SetShares(
        MeasuredShares(DetectFormat(data.data(), data.size()), options_.palette, options_.dither, *options_.format));
    status.Stage(0, "reading");
    // The memory for the picture is held from its header on, before the
    // reader allocates it; the input itself is already in memory.
    ReadOptions read = options_.read;
    read.intoDib = true;
    read.threads = encoders_;
    read.faultInBytes = uint64_t(data.size()) * 4;
    const uint64_t inputBytes = data.size();
    read.reserve = [this, inputBytes](uint64_t width, uint64_t height, std::string &why) {
        return reservation_.HoldAtLeast(EstimatedNeed(width, height, inputBytes), why);
    };
    read.onRows = StatusLine::OnRows;
    read.onRowsContext = &status;
    // The file is of no further use once read: a reader may make the picture
    // in its buffer.
    read.spareFile = &data;
    if (!ReadImage(name_, data.data(), data.size(), image, error, read))
        return Fail(error, kExitFailed);
    inputBytes_ = inputBytes;
    readSeconds_ = Since(start);
    steps_.decode = readSeconds_ - steps_.file;
    if (options_.verbose) {
        std::string what = name_ + ": " + image.format->name + ", " + std::to_string(image.width) + " x " +
                           std::to_string(image.height);
        if (!image.layout.empty())
            what += ", " + image.layout;
        console_.Message(what + ", " + std::to_string(inputBytes_) + " bytes -> " + outName_);
    }
    if (!options_.quiet)
        for (const std::string &note : image.notes)
            console_.Message(name_ + ": " + note);
    return true;
}

bool FileRun::ReduceImage(const Image &image, StatusLine &status, Reduced &reduced)
{
    const Clock::time_point start = Clock::now();
    status.Stage(1, "counting colours");
    ProgressScope scope(status.progress());
    std::string error;
    if (!Reduce(image, options_.palette, options_.dither, OnLibraryProgress, reduced, error, encoders_))
        return Fail(name_ + ": " + error, kExitFailed);
    reduceSeconds_ = Since(start);   // the library's call, not the measures below
    steps_.dib = reduced.seconds.dib;
    steps_.library = reduced.seconds.library;
    if (!options_.strip) {
        reduced.image.density = image.density;
        reduced.image.srgb = true;
    }
    if (!options_.quiet) {
        if (const unsigned colours = FewColoursChanged(image, reduced))
            console_.Message(name_ + ": the picture has only " + std::to_string(colours) +
                             (colours == 1 ? " colour" : " colours") +
                             ", yet the reduction changes some of them");
    }
    if (options_.stats)
        MeasureReduced(image, reduced);
    else if (options_.verbose)
        CountColoursUsed(reduced, encoders_);
    return true;
}

// -v: the methods, the colours used and the time of each stage; the last
// one, writing, is named by what it did.
void FileRun::SayDone(const Reduced &reduced, const char *written, double writeSeconds)
{
    if (!options_.verbose)
        return;
    char times[320];
    const auto &s = steps_;
    std::snprintf(times, sizeof times,
                  "read %.3f s, reduced %.3f s, %s %.3f s; file %.3f s, decode %.3f s, DIB %.3f s, library %.3f s, "
                  "encode %.3f s, write %.3f s, flush to disk %.3f s",
                  readSeconds_, reduceSeconds_, written, writeSeconds, s.file, s.decode, s.dib, s.library, s.encode,
                  s.write, s.flush);
    console_.Message(name_ + ": " + PaletteName(options_.palette) + ", dither " + DitherName(options_.dither) +
                     ", " + std::to_string(reduced.colorsUsed) + " colours used; " + times);
}

bool FileRun::Write(Reduced &reduced, StatusLine &status, EncodedFile &file)
{
    const Clock::time_point start = Clock::now();
    status.Stage(2, "writing");
    if (options_.trim && options_.format->trims)
        TrimPalette(reduced.image);
    reduced.image.onRows = StatusLine::OnRowsWritten;
    reduced.image.onRowsContext = &status;
    std::string error;
    if (!options_.format->write(reduced.image, file, error, encoders_))
        return Fail(outName_ + ": " + error, kExitFailed);
    steps_.encode = Since(start);
    const std::vector<Span> &parts = file.parts;
    for (const Span &part : parts)
        outputBytes_ += part.size;
    status.StageDone(0.95, "writing");
    if (options_.skipIfLarger && outputBytes_ > inputBytes_) {
        SayDone(reduced, "encoded", Since(start));
        Note(name_, "not written: the output would take " + std::to_string(outputBytes_) +
                        " bytes, more than the input's " + std::to_string(inputBytes_) + " (--skip-if-larger)");
        notWritten_ = true;
        return true;
    }
    std::string note;
    const WriteResult result = WriteWholeFile(job_.output, parts, options_.force, error, &note, &steps_.flush);
    steps_.write = Since(start) - steps_.encode - steps_.flush;
    if (!note.empty() && !options_.quiet)
        console_.Message(outName_ + ": " + note);
    switch (result) {
    case WriteResult::kOk:
        SayDone(reduced, "written", Since(start));
        if (options_.verbose)
            console_.Message(outName_ + ": written, " + std::to_string(outputBytes_) + " bytes, " +
                             std::to_string(reduced.image.colors) + " palette entries");
        return true;
    case WriteResult::kExists: return Fail(outName_ + ": " + error, kExitExists);
    case WriteResult::kFailed: break;
    }
    return Fail(outName_ + ": " + error, kExitFailed);
}

void FileRun::Run()
{
    if (!job_.skipped.empty()) {
        Note(name_, job_.skipped);
        job_.stats.skipped = true;
        return;
    }
    if (!MayWrite())
        return;
    StatusLine status(console_, name_, options_.palette == PAL_DEFAULT, index_, count_);
    Reduced reduced;
    EncodedFile file;
    {
        Image image;   // released before the output is encoded
        if (!Read(image, status) || !ReduceImage(image, status, reduced))
            return;
    }
    if (!Write(reduced, status, file))
        return;
    job_.stats = ReducedStats(name_, reduced, inputBytes_, outputBytes_, options_.palette, options_.dither, start_);
    job_.stats.done = true;
    job_.stats.notWritten = notWritten_;
}

// Runs every job, on up to options.jobs threads at once.
void RunJobs(std::vector<Job> &jobs, const Options &options, Console &console)
{
    MemoryBudget budget(options.maxMemory ? options.maxMemory : DefaultMemoryBudget());
    std::atomic<size_t> next{0};
    const unsigned threads = unsigned(std::min<size_t>(options.jobs, jobs.size()));
    // Files reduced at once share the processors for their PNG encoding.
    const unsigned encoders = threads <= 1 ? 0 : std::max(1u, Processors() / threads);
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            try {
                FileRun(jobs[i], options, console, budget, i + 1, jobs.size(), encoders).Run();
            } catch (...) {
                console.Message(jobs[i].input + ": out of memory");
                jobs[i].code = kExitFailed;
            }
        }
    };
    if (threads <= 1) {
        worker();
        return;
    }
    // This thread is one of the workers; a thread that cannot be started
    // (a process limit) means fewer jobs at once, never an abort with jobs
    // half done.
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++) {
        try {
            pool.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    worker();
    for (std::thread &t : pool)
        t.join();
}

// The worst exit status of the jobs, after the statistics if asked for
// (on standard error when standard output carries an image).
int Finish(const std::vector<Job> &jobs, const Options &options)
{
    int code = kExitOk;
    bool toStandardOutput = false;
    std::vector<FileStats> stats;
    for (const Job &job : jobs) {
        code = std::max(code, job.code);
        toStandardOutput = toStandardOutput || job.output == "-";
        stats.push_back(job.stats);
    }
    if (options.stats) {
        FILE *to = toStandardOutput ? stderr : stdout;
        PrintStats(to, stats);
        if (std::fflush(to) != 0 || std::ferror(to))
            code = std::max<int>(code, kExitFailed);
    }
    return code;
}

int Run(int argc, char **argv)
{
    ParseResult parsed = ParseOptions(argc, argv);
    if (const int *code = std::get_if<int>(&parsed))
        return *code;
    const Options &options = std::get<Options>(parsed);
    Console console(!options.quiet && ::isatty(2), options.verbosity >= 2);
    if (!options.inputs.empty() && options.inputs[0] == "demo") {
        if (options.inputs.size() > 2 || !options.output.empty())
            return Usage("demo takes one directory at most, and no -o");
        if (!options.outDir.empty() || !options.filesFrom.empty())
            return Usage("demo takes no --out-dir or --files-from");
        return RunDemo(options, options.inputs.size() == 2 ? options.inputs[1] : "out/demo", console);
    }
    std::vector<Job> jobs;
    if (const int code = PlanJobs(options, jobs))
        return code;
    if (options.trim && !options.format->trims && !options.quiet && !jobs.empty())
        console.Message(std::string("--trim is ignored for ") + options.format->name +
                        " outputs, which keep the library's DIB");
    RunJobs(jobs, options, console);
    return Finish(jobs, options);
}

}  // namespace

}  // namespace morvelta

int main(int argc, char **argv)
{
    morvelta::OpenClosedStandardDescriptors();
    // Write errors are reported, not a reason to be killed.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    morvelta::StartSignalThread();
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
