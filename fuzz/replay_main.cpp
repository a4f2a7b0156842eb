// Replays inputs through a fuzz target without the fuzzing engine:
//   fuzz_<target> [--may-be-empty] PATH ...
// Each PATH is a file or a folder whose files (sorted, dot files skipped) are
// fed one by one to LLVMFuzzerTestOneInput. A folder of seeds must exist and
// hold at least one input: a corpus that went missing would otherwise let the
// run pass having tested nothing. The folders after --may-be-empty (the kept
// crashers, which git does not keep while there are none) may be empty or
// missing. A crash or an abort fails the run, as it does under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

bool RunFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, as the fuzzer passes it.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

// The inputs a path names, sorted; false when it cannot be listed.
bool InputsOf(const fs::path &path, std::vector<fs::path> *files)
{
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        if (!fs::exists(path, ec))
            return false;
        files->push_back(path);
        return true;
    }
    fs::directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string()[0] != '.')
            files->push_back(it->path());
    std::sort(files->begin(), files->end());
    return !ec;
}

}  // namespace

int main(int argc, char **argv)
{
    long runs = 0;
    bool ok = true, mayBeEmpty = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--may-be-empty") == 0) {
            mayBeEmpty = true;
            continue;
        }
        std::vector<fs::path> files;
        std::error_code ec;
        if (!InputsOf(argv[i], &files)) {
            if (mayBeEmpty && !fs::exists(argv[i], ec))
                continue;
            std::fprintf(stderr, "replay: %s does not exist or cannot be read\n", argv[i]);
            ok = false;
            continue;
        }
        if (files.empty() && !mayBeEmpty) {
            std::fprintf(stderr, "replay: %s holds no inputs\n", argv[i]);
            ok = false;
        }
        for (const fs::path &f : files) {
            ok = RunFile(f) && ok;
            ++runs;
        }
    }
    std::printf("replay: %ld inputs ran\n", runs);
    return ok ? 0 : 1;
}
