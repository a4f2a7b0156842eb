// support.cpp - see support.h.
#include "support.h"

#include "reading/image.h"

#include <morvelta.h>

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace clitest {

// Runs the command-line program under test and supplies what its tests compare: scratch folders,
// generated pictures, encoders, decoders and reference results. A typical test makes a picture
// with TestPicture, encodes it into a ScratchDir, starts the program through RunProgram and
// decodes what it wrote into an Indexed. LibraryReduction produces the same kind of Indexed
// straight from the library, so both can be compared field by field. Commands go through Shell
// with paths in single quotes, so no path handed to these helpers may hold one. Most setup
// failures throw, while ReadFile and ListDir report a missing path as empty.
ScratchDir::ScratchDir()
{
    // TMPDIR when it is set, as mkdtemp(1) and the shell's tools take it.
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // "/tmp//" becomes "/tmp"; the size check keeps a lone "/" from shrinking to nothing.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The tests quote paths for the shell in single quotes.
    if (base.find('\'') != std::string::npos)
        throw std::runtime_error("TMPDIR holds a single quote: " + base);
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer that ends in a NUL,
    // which the vector has to be given explicitly.
    std::vector<char> name(base.begin(), base.end());
    const std::string leaf = "/morvelta-cli-XXXXXX";
    name.insert(name.end(), leaf.begin(), leaf.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a scratch folder under " + base + ": " + std::strerror(errno));
    // Read only now, because the real name exists only after mkdtemp has filled it in.
    path_ = name.data();
}

// The single quotes hold because the constructor refused a base with a quote in it. The commands
// are joined by ';', so rm runs even when chmod fails, and the exit status is ignored.
ScratchDir::~ScratchDir()
{
    // chmod first: a test may have taken permissions away.
    Shell("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'");
}

// A file that cannot be opened gives an empty result, just like an empty file. Callers that must
// tell the two apart have to check with Exists.
Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held before; binary mode keeps the bytes as they are.
void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

// Names come in readdir's order, which is not sorted, and hidden files are included: the search
// for leftover temporaries depends on them. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

std::string TestData(const std::string &relative) { return std::string(MORVELTA_TESTDATA) + "/" + relative; }

// Throws on an empty result, so that a wrong data path fails loudly instead of feeding a test
// nothing.
Bytes ReadTestData(const std::string &relative)
{
    Bytes bytes = ReadFile(TestData(relative));
    if (bytes.empty())
        throw std::runtime_error("test data " + TestData(relative) + " is missing or empty");
    return bytes;
}

std::vector<std::string> ListTestData(const std::string &relative)
{
    std::vector<std::string> names = ListDir(TestData(relative));
    if (names.empty())
        throw std::runtime_error("test data folder " + TestData(relative) + " is missing or empty");
    // Sorted so that tests walk the files in the same order on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

int Shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    // Yields the shell's exit status, or -1 when the shell was ended by a signal or could not be
    // started. No exit status is negative, so -1 cannot be confused with one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// args is pasted in unquoted, so the shell splits it and the caller quotes names that need it. dir
// should be absolute: the capture files are opened by the shell after its cd, but read back here
// from this process's own folder. A relative stdinPath is resolved inside dir; without one the
// program reads /dev/null.
RunResult RunProgram(const std::string &args, const std::string &dir, const std::string &stdinPath)
{
    // Gives each run its own capture files, .run0.out, .run1.out and so on, even when several runs
    // share a folder.
    static int counter = 0;
    const std::string base = dir + "/.run" + std::to_string(counter++);
    RunResult result;
    result.status = Shell("cd '" + dir + "' && '" MORVELTA_BIN "' " + args + " <'" +
                          (stdinPath.empty() ? std::string("/dev/null") : stdinPath) + "' >'" + base +
                          ".out' 2>'" + base + ".err'");
    const Bytes out = ReadFile(base + ".out"), err = ReadFile(base + ".err");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    // Removed at once, so that later listings of the folder do not show them.
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return result;
}

// A final newline does not add an empty line: "a\nb\n" gives two lines, "a\n\n" gives "a" and an
// empty one, and empty text gives none.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Red rises from left to right, green from top to bottom and blue along the diagonal, each with
// noise added. The noise comes from a generator started by seed alone, so equal arguments give
// equal pictures on every run.
Picture TestPicture(uint32_t width, uint32_t height, uint32_t seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(size_t(width) * height * 3);
    // Unsigned arithmetic wraps by definition, so any seed will do; the added 1 makes seed 0 start
    // from state 1.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            state = state * 1103515245u + 12345u;
            // The remainder 0 to 24 is shifted to -12 to 12. It is taken from the upper half of
            // the state because the low bits of such a generator repeat after short periods.
            const int noise = int((state >> 16) % 25) - 12;
            uint8_t *px = &p.rgb[(size_t(y) * width + x) * 3];
            // The divisor width - 1 lets the last column reach 255 exactly; a width or height of 1
            // would divide by zero, hence the fallback to 1.
            const int values[3] = {int(x * 255 / (width > 1 ? width - 1 : 1)),
                                   int(y * 255 / (height > 1 ? height - 1 : 1)),
                                   int((x + y) * 127 / (width + height)) + 64};
            for (int c = 0; c < 3; c++) {
                // One noise value is scaled per channel: -12 becomes -6 in red, -12 in green and
                // -18 in blue.
                const int v = values[c] + noise * (c + 1) / 2;
                // Clamped before the cast, which would wrap: red 0 with noise -6 must become 0,
                // not 250.
                px[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return p;
}

namespace {

// libpng's write callback: the io pointer is the Bytes that EncodePngRgb passed to
// png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Does nothing, but must be there: given a null flush function, libpng falls back to one that
// treats the io pointer as a FILE.
void PngFlush(png_structp) {}

// A read position in bytes owned by the caller, who must keep them alive while decoding. Both the
// PNG and the GIF callbacks use it, and pos never passes the file's size.
struct PngSource {
    const Bytes *file;
    size_t pos;
};

void PngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // Compares what is left rather than pos + length, which cannot underflow since pos stays
    // within the file. png_error does not return: it jumps to the setjmp in DecodeIndexedPng.
    if (source->file->size() - source->pos < length)
        png_error(png, "truncated");
    std::memcpy(data, source->file->data() + source->pos, length);
    source->pos += length;
}

// Unlike PngRead, hands over what is left at the end of the data and returns the shorter count,
// from which giflib notices the truncation.
int GifRead(GifFileType *gif, GifByteType *data, int length)
{
    auto *source = static_cast<PngSource *>(gif->UserData);
    const size_t left = source->file->size() - source->pos;
    const size_t n = std::min(left, size_t(length));
    std::memcpy(data, source->file->data() + source->pos, n);
    source->pos += n;
    return int(n);
}

}  // namespace

// Most significant byte first, as PNG stores integers: 0x01020304 is appended as 01 02 03 04.
void PutBe32(Bytes &b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
}

void PutPngChunk(Bytes &png, const char *type, const Bytes &data)
{
    PutBe32(png, uint32_t(data.size()));
    // Taken after the length is written, because a chunk's CRC covers its type and data but not
    // its length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBe32(png, uint32_t(crc32(0, png.data() + start, unsigned(png.size() - start))));
}

Bytes Deflated(const Bytes &data)
{
    // compressBound gives the worst case; compress then sets size to the length really used, and
    // the buffer is cut to that.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress(out.data(), &size, data.data(), uLong(data.size())) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(size);
    return out;
}

// alpha, when given, holds one byte per pixel in row order, width x height in all, and makes the
// file RGBA; without it the file is RGB.
Bytes EncodePngRgb(const Picture &picture, const Bytes *alpha)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where the structures are freed before the
    // failure is turned into an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, picture.width, picture.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t channels = alpha ? 4 : 3;
    Bytes row(picture.width * channels);
    for (uint32_t y = 0; y < picture.height; y++) {
        for (uint32_t x = 0; x < picture.width; x++) {
            const size_t i = size_t(y) * picture.width + x;
            std::memcpy(&row[x * channels], &picture.rgb[i * 3], 3);
            if (alpha)
                row[x * 4 + 3] = (*alpha)[i];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes EncodePpm(const Picture &picture)
{
    const std::string header = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), picture.rgb.begin(), picture.rgb.end());
    return out;
}

// On failure why is set and out may be partly filled, so callers use out only after true. An image
// that is not palette-based is refused, not converted.
bool DecodeIndexedPng(const Bytes &file, Indexed &out, std::string &why)
{
    PngSource source = {&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = "libpng refused the file";
        return false;
    }
    png_set_read_fn(png, &source, PngRead);
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, colorType;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    png_colorp colors = nullptr;
    int count = 0;
    if (colorType != PNG_COLOR_TYPE_PALETTE || !png_get_PLTE(png, info, &colors, &count)) {
        png_destroy_read_struct(&png, &info, nullptr);
        why = "not an indexed PNG";
        return false;
    }
    // Unpacks 1, 2 and 4 bit pixels to one index per byte, so indices has the same layout at every
    // depth. out.depth still records the depth stored in the file.
    if (depth < 8)
        png_set_packing(png);
    out.depth = depth;
    out.width = width;
    out.height = height;
    out.palette.clear();
    for (int i = 0; i < count; i++) {
        out.palette.push_back(colors[i].red);
        out.palette.push_back(colors[i].green);
        out.palette.push_back(colors[i].blue);
    }
    out.indices.assign(size_t(width) * height, 0);
    for (png_uint_32 y = 0; y < height; y++)
        png_read_row(png, &out.indices[size_t(y) * width], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool DecodeGif(const Bytes &file, Indexed &out, std::string &why)
{
    PngSource source = {&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&source, GifRead, &error);
    if (!gif) {
        why = "giflib could not open the file";
        return false;
    }
    // Exactly one image is accepted, so an animation is refused as well as a damaged file.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) {
        DGifCloseFile(gif, &error);
        why = "giflib could not read one image";
        return false;
    }
    const SavedImage &image = gif->SavedImages[0];
    // An image's own colour map takes precedence over the global one. With neither, the palette
    // stays empty and the depth is 0.
    const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    out.width = uint32_t(image.ImageDesc.Width);
    out.height = uint32_t(image.ImageDesc.Height);
    out.palette.clear();
    for (int i = 0; map && i < map->ColorCount; i++) {
        out.palette.push_back(map->Colors[i].Red);
        out.palette.push_back(map->Colors[i].Green);
        out.palette.push_back(map->Colors[i].Blue);
    }
    out.indices.assign(image.RasterBits, image.RasterBits + size_t(out.width) * out.height);
    out.depth = map ? map->BitsPerPixel : 0;
    DGifCloseFile(gif, &error);
    return true;
}

// Builds a 24-bit DIB from the picture, has QUANTIZEDIB reduce it and copies the result out top
// row first. The palette always has 256 entries, so a file compared with it must store all 256
// too. dib, when given, receives the raw result.
Indexed LibraryReduction(const Picture &picture, int paletteMethod, int ditherMethod, Bytes *dib)
{
    // The standard DIB: 40-byte header, positive height (the last row
    // first), rows padded to 4 bytes, pixels blue, green, red.
    const size_t stride = (size_t(picture.width) * 3 + 3) / 4 * 4;
    // At 61 x 47 a row of 183 bytes is padded to 184, for 40 + 184 x 47 = 8688 bytes. The zero
    // fill supplies the padding and the header fields not set below.
    Bytes input(40 + stride * picture.height, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            input[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, picture.width);
    put32(8, picture.height);
    input[12] = 1;
    input[14] = 24;
    // Flips the rows and swaps red and blue: at 61 x 47 the picture's top row lands at 40 + 46 x
    // 184 = 8504.
    for (uint32_t y = 0; y < picture.height; y++)
        for (uint32_t x = 0; x < picture.width; x++)
            for (int c = 0; c < 3; c++)
                input[40 + (picture.height - 1 - y) * stride + x * 3 + c] =
                    picture.rgb[(size_t(y) * picture.width + x) * 3 + 2 - c];
    void *result = QUANTIZEDIB(input.data(), int16_t(paletteMethod), int16_t(ditherMethod), nullptr);
    if (!result)
        throw std::runtime_error("QUANTIZEDIB failed");
    const uint8_t *p = static_cast<const uint8_t *>(result);
    // The result has one byte per pixel, again padded to 4: width 61 gives 64.
    const size_t outStride = (picture.width + 3) / 4 * 4;
    Indexed r;
    r.width = picture.width;
    r.height = picture.height;
    // Colour entries are four bytes, blue first, and are turned into red, green, blue here.
    for (int i = 0; i < 256; i++) {
        r.palette.push_back(p[40 + 4 * i + 2]);
        r.palette.push_back(p[40 + 4 * i + 1]);
        r.palette.push_back(p[40 + 4 * i]);
    }
    // Pixels start at 1064, after the 40-byte header and 256 x 4 bytes of colours. Counting y down
    // takes the last stored row first, which is the top of the picture.
    for (uint32_t y = picture.height; y-- > 0;)
        r.indices.insert(r.indices.end(), p + 1064 + y * outStride, p + 1064 + y * outStride + picture.width);
    if (dib)
        dib->assign(p, p + 1064 + outStride * picture.height);
    // Freed only now, since p points into this block and both r and dib are copied from it.
    GlobalUnlock(GlobalHandle(result));
    GlobalFree(GlobalHandle(result));
    return r;
}

::testing::AssertionResult DamagedCopiesReadWholeOrRefused(
    const std::vector<Bytes> &files, int rounds, uint32_t seed,
    const std::function<size_t(int round, uint32_t random, size_t size)> &where)
{
    // Runs on across files and rounds, so one seed reproduces the whole series of damages.
    uint32_t state = seed;
    for (size_t f = 0; f < files.size(); f++) {
        for (int round = 0; round < rounds; round++) {
            Bytes file = files[f];
            // Each round overwrites three bytes with 0, 255 or a pseudo-random value. where must
            // return an offset below size; it may pick the same one twice.
            for (int k = 0; k < 3; k++) {
                state = state * 1103515245u + 12345u;
                const uint8_t values[3] = {0, 0xFF, uint8_t(state >> 24)};
                file[where(round, state >> 8, file.size())] = values[(state >> 4) % 3];
            }
            morvelta::Image image;
            std::string error;
            morvelta::ReadOptions options;
            options.maxPixels = 1 << 20;   // damaged sizes need not cost much memory
            const bool read = morvelta::ReadImage("damaged", file.data(), file.size(), image, error, options);
            // Either outcome is fine if it is consistent: a picture read must hold three bytes per
            // pixel, and a refusal must say more than the bare "damaged: " prefix.
            if (read ? image.rgb.size() != size_t(image.width) * image.height * 3
                     : error.size() <= std::string("damaged: ").size())
                return ::testing::AssertionFailure()
                       << "file " << f << ", round " << round << ": "
                       << (read ? "read with a picture of the wrong size" : "refused without a reason");
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace clitest
