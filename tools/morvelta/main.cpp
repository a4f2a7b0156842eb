// main.cpp - the morvelta program: one job per input, run on a few threads,
// and the exit status.
#include "budget.h"
#include "demo.h"
#include "io.h"
#include "options.h"
#include "plan.h"
#include "progress.h"
#include "reduce.h"
#include "stats.h"
#include "temporaries.h"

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
    FileRun(Job &job, const Options &options, Console &console, MemoryBudget &budget)
        : job_(job), options_(options), console_(console), reservation_(budget),
          name_(job.input == "-" ? "(standard input)" : job.input),
          outName_(job.output == "-" ? "(standard output)" : job.output)
    {
        job_.stats.name = name_;
    }

    void Run();

private:
    bool Fail(const std::string &message, int code)
    {
        console_.Message(message);
        job_.code = code;
        return false;
    }
    bool MayWrite();
    bool Read(Image &image);
    bool ReduceImage(const Image &image, StatusLine &status, Reduced &reduced);
    bool Write(const Reduced &reduced, StatusLine &status, std::vector<uint8_t> &bytes);

    Job &job_;
    const Options &options_;
    Console &console_;
    Reservation reservation_;
    const std::string name_, outName_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    uint64_t inputBytes_ = 0;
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

bool FileRun::Read(Image &image)
{
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadWholeFile(job_.input, InputLimit(options_.read.maxPixels), data, error))
        return Fail(name_ + ": " + error, kExitFailed);
    // The memory for the picture is held from its header on, before the
    // reader allocates it; the input itself is already in memory.
    ReadOptions read = options_.read;
    const uint64_t inputBytes = data.size();
    read.reserve = [this, inputBytes](uint64_t width, uint64_t height, std::string &why) {
        return reservation_.Add(EstimatedNeed(width, height, inputBytes), why);
    };
    if (!ReadImage(name_, data.data(), data.size(), image, error, read))
        return Fail(error, kExitFailed);
    inputBytes_ = data.size();
    if (options_.verbose)
        console_.Message(name_ + ": " + image.format + ", " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + " -> " + outName_);
    if (!options_.quiet)
        for (const std::string &note : image.notes)
            console_.Message(name_ + ": " + note);
    return true;
}

bool FileRun::ReduceImage(const Image &image, StatusLine &status, Reduced &reduced)
{
    ProgressScope scope(status.progress());
    std::string error;
    if (!Reduce(image, options_.palette, options_.dither, OnLibraryProgress, reduced, error))
        return Fail(name_ + ": " + error, kExitFailed);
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
    return true;
}

bool FileRun::Write(const Reduced &reduced, StatusLine &status, std::vector<uint8_t> &bytes)
{
    status.Update(1.0, "writing");
    std::string error;
    if (!EncodeReduced(reduced, options_.format, bytes, error))
        return Fail(outName_ + ": " + error, kExitFailed);
    std::string note;
    const WriteResult result = WriteWholeFile(job_.output, bytes, options_.force, error, &note);
    if (!note.empty() && !options_.quiet)
        console_.Message(outName_ + ": " + note);
    switch (result) {
    case WriteResult::kOk: return true;
    case WriteResult::kExists: return Fail(outName_ + ": " + error, kExitExists);
    case WriteResult::kFailed: break;
    }
    return Fail(outName_ + ": " + error, kExitFailed);
}

void FileRun::Run()
{
    if (!MayWrite())
        return;
    StatusLine status(console_, name_, options_.palette == PAL_DEFAULT);
    Reduced reduced;
    std::vector<uint8_t> bytes;
    {
        Image image;   // released before the output is encoded
        if (!Read(image) || !ReduceImage(image, status, reduced))
            return;
    }
    if (!Write(reduced, status, bytes))
        return;
    job_.stats = ReducedStats(name_, reduced, inputBytes_, bytes.size(), options_.palette, options_.dither, start_);
    job_.stats.done = true;
    if (options_.verbose)
        console_.Message(name_ + ": done, " + outName_ + " written");
}

// Runs every job, on up to options.jobs threads at once.
void RunJobs(std::vector<Job> &jobs, const Options &options, Console &console)
{
    MemoryBudget budget(options.maxMemory ? options.maxMemory : DefaultMemoryBudget());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            try {
                FileRun(jobs[i], options, console, budget).Run();
            } catch (...) {
                console.Message(jobs[i].input + ": out of memory");
                jobs[i].code = kExitFailed;
            }
        }
    };
    const unsigned threads = unsigned(std::min<size_t>(options.jobs, jobs.size()));
    if (threads <= 1) {
        worker();
        return;
    }
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back(worker);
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
        if (std::fflush(to) != 0)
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
    Console console(!options.quiet && ::isatty(2), options.verbose);
    if (options.inputs[0] == "demo") {
        if (options.inputs.size() > 2 || !options.output.empty())
            return Usage("demo takes one directory at most, and no -o");
        return RunDemo(options, options.inputs.size() == 2 ? options.inputs[1] : "out/demo", console);
    }
    std::vector<Job> jobs;
    if (const int code = PlanJobs(options, jobs))
        return code;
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
