// plan.cpp - see plan.h.
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

namespace morvelta {

namespace {

// A place in the file system: an existing file (device and inode), or a
// name in a directory (the directory's device and inode, and the name).
struct Place {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;   // empty for an existing file
    bool known = false;
    bool operator==(const Place &o) const
    {
        return known && o.known && device == o.device && inode == o.inode && name == o.name;
    }
};

Place FilePlace(const struct stat &st)
{
    Place place;
    place.device = st.st_dev;
    place.inode = st.st_ino;
    place.known = true;
    return place;
}

// The entry that writing path would replace: the file or link there, or
// the name in its directory.
Place OutputPlace(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return FilePlace(st);
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Place place;
    if (::stat(directory.c_str(), &st) == 0) {
        place = FilePlace(st);
        place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return place;
}

// What an input name stands for: the entry itself and, through a link,
// the file it leads to; standard input by its descriptor.
std::vector<Place> InputPlaces(const std::string &input)
{
    std::vector<Place> places;
    struct stat st;
    if (input == "-") {
        if (::fstat(0, &st) == 0)
            places.push_back(FilePlace(st));
        return places;
    }
    if (::lstat(input.c_str(), &st) == 0)
        places.push_back(FilePlace(st));
    if (::stat(input.c_str(), &st) == 0)
        places.push_back(FilePlace(st));
    return places;
}

bool Contains(const std::vector<Place> &places, const Place &place)
{
    for (const Place &p : places)
        if (p == place)
            return true;
    return false;
}

// INPUT's name minus its extension, plus the suffix and the format's
// extension, in INPUT's directory.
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

// Refusals for outputs that are other jobs' inputs.
void MarkOutputsThatAreInputs(std::vector<Job> &jobs, const std::vector<Place> &outputs)
{
    std::vector<std::vector<Place>> inputs;
    for (const Job &job : jobs)
        inputs.push_back(InputPlaces(job.input));
    for (size_t i = 0; i < jobs.size(); i++) {
        if (jobs[i].output == "-")
            continue;
        for (size_t j = 0; j < jobs.size(); j++) {
            if (j != i && Contains(inputs[j], outputs[i]) && !Contains(inputs[i], outputs[i])) {
                jobs[i].refusal = "the output of " + jobs[i].input + " is also an input, not replaced";
                break;
            }
        }
    }
}

}  // namespace

int PlanJobs(const Options &options, std::vector<Job> &jobs)
{
    jobs.assign(options.inputs.size(), Job());
    std::vector<Place> outputs(jobs.size());
    const bool terminalOut = ::isatty(1);
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].input = options.inputs[i];
        if (!options.output.empty())
            jobs[i].output = options.output;
        else if (jobs[i].input == "-")
            jobs[i].output = "-";
        else
            jobs[i].output = BesideName(jobs[i].input, options);
        if (jobs[i].output == "-" && terminalOut)
            return Usage("will not write image data to a terminal (redirect standard output, or use -o FILE)");
        if (jobs[i].output != "-")
            outputs[i] = OutputPlace(jobs[i].output);
        for (size_t j = 0; j < i; j++)
            if (jobs[i].output != "-" && (jobs[j].output == jobs[i].output || outputs[j] == outputs[i]))
                return Usage(jobs[j].input + " and " + jobs[i].input + " would both be written to " +
                             jobs[i].output);
    }
    MarkOutputsThatAreInputs(jobs, outputs);
    return kExitOk;
}

}  // namespace morvelta
