// main.cpp - the morvelta program: one job per input, run on a few threads,
// and the exit status.
#include "files/budget.h"
#include "files/io.h"
#include "files/temporaries.h"
#include "program/demo.h"
#include "program/file_run.h"
#include "program/options.h"
#include "program/plan.h"
#include "program/progress.h"
#include "program/stats.h"
#include "shared/buffer.h"

#include <morvelta.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace morvelta {

namespace {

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
    // These settings are also the whole reason why Reduce faults in, on
    // several threads, a heap block the size of the library's result just
    // before QUANTIZEDIB (FaultInResultBlock in reduce.cpp): freed below the
    // mapping threshold, the block stays in this thread's heap and is what
    // the library's allocation is given next, its pages already there. With
    // other thresholds, or another C library, that step would only cost time.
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
