// plan.cpp - see plan.h.
#include "program/plan.h"

#include "files/io.h"
#include "program/escape.h"

#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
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
    // An order among known places, for maps of them.
    bool operator<(const Place &o) const
    {
        return std::tie(device, inode, name) < std::tie(o.device, o.inode, o.name);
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
    const std::string directory = DirectoryOf(path);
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

// INPUT's name minus its extension (a dot that starts the file name is no
// extension's).
std::string Stem(const std::string &input)
{
    const size_t slash = input.rfind('/');
    const size_t dot = input.rfind('.');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return dot != std::string::npos && dot > start ? input.substr(0, dot) : input;
}

// INPUT's stem plus the suffix and the format's extension, in INPUT's
// directory, or with --out-dir in that directory.
std::string BesideName(const std::string &input, const Options &options)
{
    std::string name = Stem(input) + options.suffix + "." + OutputExtension(*options.format);
    if (options.outDir.empty())
        return name;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const bool endsInSlash = options.outDir.back() == '/';
    return options.outDir + (endsInSlash ? "" : "/") + name;
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void Failure(const std::string &message) { std::fprintf(stderr, "morvelta: %s\n", Escaped(message).c_str()); }

// The names of the --files-from list, one a line (see ReadNameList). They
// are file names only: "-" is the file ./-, and "demo" a file. A name can be
// no longer than the system's limit on a path, so a longer line is no name.
bool ReadList(const std::string &list, std::vector<std::string> &names)
{
    std::string error;
    std::vector<std::string> listed;
    if (!ReadNameList(list, PATH_MAX - 1, uint64_t(64) << 20, listed, error)) {
        Failure((list == "-" ? std::string("(standard input)") : list) + ": cannot read the list of inputs: " + error);
        return false;
    }
    for (std::string &name : listed)
        names.push_back(name == "-" ? "./-" : std::move(name));
    return true;
}

// Refusals for outputs that are other jobs' inputs.
void MarkOutputsThatAreInputs(std::vector<Job> &jobs, const std::vector<Place> &outputs)
{
    std::vector<std::vector<Place>> inputs;
    std::map<Place, size_t> readers;   // how many jobs read each place
    for (const Job &job : jobs) {
        // A skipped input is still an input: nothing may replace it.
        inputs.push_back(InputPlaces(job.input));
        for (const Place &place : std::set<Place>(inputs.back().begin(), inputs.back().end()))
            readers[place]++;
    }
    for (size_t i = 0; i < jobs.size(); i++) {
        if (jobs[i].output == "-" || !outputs[i].known)
            continue;
        // A job may replace its own input (-s '' -f), but not a file that
        // another job reads too, through the same name or another.
        const auto found = readers.find(outputs[i]);
        const size_t others = found == readers.end() ? 0 : found->second - (Contains(inputs[i], outputs[i]) ? 1 : 0);
        if (others > 0)
            jobs[i].refusal = "the output of " + jobs[i].input + " is also an input, not replaced";
    }
}

}  // namespace

int PlanJobs(const Options &options, std::vector<Job> &jobs)
{
    std::vector<std::string> inputs = options.inputs;
    if (!options.filesFrom.empty() && !ReadList(options.filesFrom, inputs))
        return kExitFailed;
    struct stat st;
    if (!options.outDir.empty() && (::stat(options.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        Failure(options.outDir + ": --out-dir needs an existing directory");
        return kExitFailed;
    }
    jobs.assign(inputs.size(), Job());
    std::vector<Place> outputs(jobs.size());
    // The first job to write each output, by name and by place.
    std::map<std::string, size_t> byName;
    std::map<Place, size_t> byPlace;
    const bool terminalOut = ::isatty(1);
    for (size_t i = 0; i < jobs.size(); i++) {
        jobs[i].input = inputs[i];
        if (options.output.empty() && !options.suffix.empty() && inputs.size() > 1 && inputs[i] != "-" &&
            EndsWith(Stem(inputs[i]), options.suffix)) {
            jobs[i].skipped = "skipped: the name already ends with the suffix '" + options.suffix +
                              "' (name it alone to reduce it)";
            continue;
        }
        if (!options.output.empty())
            jobs[i].output = options.output;
        else if (jobs[i].input == "-")
            jobs[i].output = "-";
        else
            jobs[i].output = BesideName(jobs[i].input, options);
        if (jobs[i].output == "-" && terminalOut)
            return Usage("will not write image data to a terminal (redirect standard output, or use -o FILE)");
        if (jobs[i].output == "-")
            continue;
        outputs[i] = OutputPlace(jobs[i].output);
        auto named = byName.emplace(jobs[i].output, i);
        auto placed = outputs[i].known ? byPlace.emplace(outputs[i], i) : std::make_pair(byPlace.end(), true);
        if (!named.second || !placed.second) {
            const size_t j = !named.second ? named.first->second : placed.first->second;
            return Usage(jobs[j].input + " and " + jobs[i].input + " would both be written to " + jobs[i].output);
        }
    }
    MarkOutputsThatAreInputs(jobs, outputs);
    return kExitOk;
}

}  // namespace morvelta
