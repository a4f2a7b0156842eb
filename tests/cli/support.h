// support.h - helpers of the program tests: scratch directories, files,
// encoders and decoders written straight against libpng and giflib, and the
// library's own answer for a picture.
#ifndef MORVELTA_TESTS_CLI_SUPPORT_H
#define MORVELTA_TESTS_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace clitest {

using Bytes = std::vector<uint8_t>;

// A directory under $TMPDIR (or /tmp), removed with everything in it at the
// end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &bytes);
bool Exists(const std::string &path);
std::vector<std::string> ListDir(const std::string &path);
std::string TestData(const std::string &relative);
// A file or a folder of tests/data. Both throw (and so fail the test) when
// the file is missing or empty, or the folder holds no files: a test never
// passes for want of its fixture.
Bytes ReadTestData(const std::string &relative);
std::vector<std::string> ListTestData(const std::string &relative);

// The lines of text, without their newlines.
std::vector<std::string> Lines(const std::string &text);

// Runs the shell command line and returns its exit status (-1 if killed).
int Shell(const std::string &command);

struct RunResult {
    int status = -1;
    std::string out;   // standard output
    std::string err;   // standard error
};
// Runs the morvelta binary with args (already shell-quoted where needed),
// standard input from stdinPath (or /dev/null), in directory dir.
RunResult RunProgram(const std::string &args, const std::string &dir, const std::string &stdinPath = "");

// A true-colour picture: rows top to bottom, 3 bytes a pixel.
struct Picture {
    uint32_t width = 0, height = 0;
    Bytes rgb;
};
// Gradients with some noise: many colours, deterministic.
Picture TestPicture(uint32_t width, uint32_t height, uint32_t seed = 1);

// v appended to b, most significant byte first.
void PutBe32(Bytes &b, uint32_t v);
// A PNG chunk appended to png: its length, type, data and CRC.
void PutPngChunk(Bytes &png, const char *type, const Bytes &data);
// data as a zlib stream at zlib's default level; throws when zlib fails.
Bytes Deflated(const Bytes &data);

// An 8-bit RGB (or RGBA with alpha) PNG made with libpng.
Bytes EncodePngRgb(const Picture &picture, const Bytes *alpha = nullptr);
// A binary PPM.
Bytes EncodePpm(const Picture &picture);

// What a reduction is: 256 palette colours and an index per pixel.
struct Indexed {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> palette;   // 256 * 3, red, green, blue
    Bytes indices;                  // rows top to bottom
    int depth = 8;                  // bits an index in the file (PNG: 1, 2, 4 or 8; GIF: of its colour table)
};
// An indexed PNG of any bit depth (indices unpacked to a byte each).
bool DecodeIndexedPng(const Bytes &file, Indexed &out, std::string &why);
bool DecodeGif(const Bytes &file, Indexed &out, std::string &why);

// The library's answer: the standard (bottom-up) packed 24-bit DIB of the
// picture through QUANTIZEDIB, indices in picture order; dib receives the
// whole 8-bit result.
Indexed LibraryReduction(const Picture &picture, int paletteMethod, int ditherMethod, Bytes *dib = nullptr);

// Damaged copies of each file, rounds of them, each with three bytes set
// to 0, 0xFF or a varying value at places that where picks (from the round,
// a pseudo-random number starting at seed, and the file's size), read
// under a limit of a million pixels: each must be read whole or refused
// with a reason. Fails at the first copy that is neither.
::testing::AssertionResult DamagedCopiesReadWholeOrRefused(
    const std::vector<Bytes> &files, int rounds, uint32_t seed,
    const std::function<size_t(int round, uint32_t random, size_t size)> &where);

}  // namespace clitest

#endif
