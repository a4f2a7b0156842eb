// plan.h - the jobs of a command line: which input goes to which output,
// and what may not be written.
#ifndef MORVELTA_TOOL_PLAN_H
#define MORVELTA_TOOL_PLAN_H

#include "program/options.h"
#include "program/stats.h"

#include <string>
#include <vector>

namespace morvelta {

// One input and what became of it.
struct Job {
    std::string input;
    std::string output;
    // Set when the output must not be written: it is another job's input.
    std::string refusal;
    // Set when the input is not reduced at all (its name already ends with
    // the output suffix): the note that says so. Such a job counts as done.
    std::string skipped;
    int code = kExitOk;
    FileStats stats;
};

// The jobs of the command line, or a usage error (returned as its exit
// status, with the message printed): image data for a terminal, or two
// inputs that would be written to one output, by name or by the file or
// directory entry the names lead to. The inputs are those of the command
// line, then those of the --files-from list (a list that cannot be read,
// or an --out-dir that is no directory, fails the run: kExitFailed). With
// --out-dir every output goes there, named as beside its input. An input
// whose name already ends with the output suffix (photo-256.png) is
// skipped, unless it is the only input: it is most likely an earlier
// output, and reducing it again would write photo-256-256.png. Inputs and outputs are compared by
// device and inode: an output that is another job's input gets a refusal,
// so that no input is replaced before it is read; an output that is its own
// input (an in-place run with --force) is allowed, since a job reads its
// input whole before it writes.
int PlanJobs(const Options &options, std::vector<Job> &jobs);

}  // namespace morvelta

#endif
