// mvref: the Linux counterpart of MVHOST.EXE. It runs the same modes through
// the Linux library and writes the same files, so that the 16-bit module's
// outputs can be compared with the library's byte for byte; it also draws
// the test pictures and the histograms that both read.
//
//   mvref Q INPUT PALETTE DITHER OUTPUT TEXTS   (TEXTS "-": no callback)
//   mvref S HIST INPUT DITHER OUTPUT RECORD TEXTS
//   mvref J OUTPUT
//   mvref P TEXTS
//   mvref picture KIND WIDTH HEIGHT OUTPUT   (KIND: photo, topdown, clrused,
//                                            clrused3, header124, bits32,
//                                            core, negwidth)
//   mvref bmp BMPFILE OUTPUT                 (the packed DIB of a BMP file)
//   mvref hist INPUT OUTPUT                  (the cells and counts of a DIB)
//   mvref hist-few OUTPUT                    (a handful of cells, corners too)
//
// The exit statuses are MVHOST's: 0 done, 1 a null result (no OUTPUT),
// 2 usage, 3 a failed check or file.
#include <morvelta.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "mvref: %s\n", what.c_str());
    std::exit(3);
}

std::vector<uint8_t> ReadFile(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        Fail(std::string("cannot read ") + path);
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

void WriteFile(const char *path, const void *data, size_t size)
{
    FILE *f = std::fopen(path, "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        Fail(std::string("cannot write ") + path);
}

std::string texts;

void MORVELTA_CALL Progress(const char *text)
{
    texts += text;
    texts += '\n';
}

uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Writes the result (header, colour table, biSizeImage bytes) and frees it.
int WriteResult(void *out, const char *path)
{
    if (!out)
        return 1;
    const uint8_t *p = static_cast<const uint8_t *>(out);
    WriteFile(path, p, 1064 + size_t(Get32(p + 20)));
    GlobalUnlock(GlobalHandle(out));
    if (GlobalFree(GlobalHandle(out)) != nullptr)
        Fail("GlobalFree refused the result");
    return 0;
}

int Quantize(char **argv)
{
    std::vector<uint8_t> dib = ReadFile(argv[0]);
    const bool silent = std::strcmp(argv[4], "-") == 0;
    void *out = QUANTIZEDIB(dib.data(), int16_t(std::atoi(argv[1])), int16_t(std::atoi(argv[2])),
                            silent ? nullptr : Progress);
    if (!silent)
        WriteFile(argv[4], texts.data(), texts.size());
    return WriteResult(out, argv[3]);
}

int Stages(char **argv)
{
    QuantWork *work = static_cast<QuantWork *>(std::calloc(1, sizeof(QuantWork)));
    ColorNode **table = static_cast<ColorNode **>(std::calloc(32768, sizeof(ColorNode *)));
    if (!work || !table)
        Fail("out of memory");
    work->progress = Progress;
    work->histogram = table;
    for (int i = 0; i < 256; ++i)
        work->squares[i] = i * i;
    const std::vector<uint8_t> hist = ReadFile(argv[0]);
    if (hist.size() % 6)
        Fail("a histogram file holds 6-byte entries");
    for (size_t at = 0; at < hist.size(); at += 6) {
        const int cell = (hist[at] | hist[at + 1] << 8) & 32767;
        if (table[cell])
            Fail("a cell given twice");
        ColorNode *node = static_cast<ColorNode *>(std::malloc(sizeof(ColorNode)));
        if (!node)
            Fail("out of memory");
        node->index = -1;
        node->count = int32_t(Get32(&hist[at + 2]));
        table[cell] = node;
    }
    std::vector<uint8_t> dib = ReadFile(argv[1]);
    std::string record;
    auto words = [&](const int16_t *v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            record += char(uint16_t(v[i]) & 0xFF);
            record += char(uint16_t(v[i]) >> 8);
        }
    };
    auto dword = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            record += char(v >> (8 * i));
    };
    _LOADDEFAULTPAL(work);
    words(work->red, 256);
    words(work->green, 256);
    words(work->blue, 256);
    _M_BOX(work);
    words(work->red, 256);
    words(work->green, 256);
    words(work->blue, 256);
    for (const ColorBox &box : work->boxes) {
        words(&box.rmin, 1); words(&box.rmax, 1);
        words(&box.gmin, 1); words(&box.gmax, 1);
        words(&box.bmin, 1); words(&box.bmax, 1);
        dword(box.rmean); dword(box.gmean); dword(box.bmean); dword(box.count);
    }
    void *out = _DITHER(dib.data(), int16_t(std::atoi(argv[2])), work);
    for (int cell = 0; cell < 32768; ++cell) {
        const ColorNode *node = table[cell];
        const int16_t index = node ? node->index : int16_t(-2);
        words(&index, 1);
        dword(node ? uint32_t(node->count) : 0u);
    }
    WriteFile(argv[4], record.data(), record.size());
    WriteFile(argv[5], texts.data(), texts.size());
    if (WEP(0) != 1 || ___EXPORTEDSTUB() != 0)
        Fail("WEP or ___EXPORTEDSTUB");
    for (int cell = 0; cell < 32768; ++cell)
        std::free(table[cell]);
    std::free(table);
    std::free(work);
    return WriteResult(out, argv[3]);
}

int Jitter(char **argv)
{
    std::string data;
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            int16_t c[3] = {int16_t(((5 * x + y) & 511) - 128), int16_t((x ^ y) & 255),
                            int16_t((3 * y + 2 * x) & 255)};
            _JITTER(int32_t(x + (y << 16)), int32_t(y), &c[0], &c[1], &c[2]);
            for (int16_t v : c) {
                data += char(uint16_t(v) & 0xFF);
                data += char(uint16_t(v) >> 8);
            }
        }
    WriteFile(argv[0], data.data(), data.size());
    return 0;
}

int Percent(char **argv)
{
    uint8_t dib[40] = {};
    Put32(dib, 40);
    Put16(dib + 12, 1);
    Put16(dib + 14, 24);
    for (uint32_t height = 1; height <= 1200; ++height) {
        Put32(dib + 8, height);
        void *out = QUANTIZEDIB(dib, PAL_DEFAULT, DITHER_NONE, Progress);
        if (!out)
            Fail("null result");
        GlobalUnlock(GlobalHandle(out));
        GlobalFree(GlobalHandle(out));
    }
    WriteFile(argv[0], texts.data(), texts.size());
    return 0;
}

// A well-mixed hash of a position, for noise.
uint32_t Hash(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v)); }

// A picture with a photograph's statistics (broad gradients, texture,
// noise), packed: a 40-byte header (header124: a header of 124 bytes, whose
// colour table follows the core header's rules: none here), a colour table
// of 256 entries for clrused and 3 for clrused3, then the rows. bits32, core
// and negwidth are headers the library refuses.
int Picture(char **argv)
{
    const std::string kind = argv[0];
    const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int32_t rows = height < 0 ? -height : height;
    const size_t stride = size_t(((int64_t(width < 0 ? -width : width) * 24 + 31) / 32) * 4);
    const size_t table = kind == "clrused" ? 1024 : kind == "clrused3" ? 12 : 0;
    const size_t header = kind == "header124" ? 124 : 40;
    std::vector<uint8_t> dib(header + table + stride * size_t(rows));
    Put32(&dib[0], kind == "core" ? 12 : uint32_t(header));
    Put32(&dib[4], uint32_t(kind == "negwidth" ? -width : width));
    Put32(&dib[8], uint32_t(kind == "topdown" ? -height : height));
    Put16(&dib[12], 1);
    Put16(&dib[14], kind == "bits32" ? 32 : 24);
    Put32(&dib[20], uint32_t(stride * size_t(rows)));
    if (table) {
        Put32(&dib[32], uint32_t(table / 4));
        for (size_t i = 0; i < table; ++i)
            dib[header + i] = uint8_t(i * 7);
    }
    const int32_t w = width < 0 ? -width : width;
    for (int32_t y = 0; w > 0 && y < rows; ++y) {
        uint8_t *p = &dib[header + table + size_t(y) * stride];
        for (int32_t x = 0; x < w; ++x, p += 3) {
            const double u = double(x) / (w ? w : 1), v = double(y) / (rows ? rows : 1);
            const double t = 20.0 * std::sin(40.0 * u + 23.0 * v) * std::sin(7.0 * u * v + 1.0);
            const uint32_t n = Hash(uint32_t(x), uint32_t(y));
            p[2] = Clamp(40 + 160 * v + 40 * std::sin(6.0 * u) + t + double(int(n & 31) - 16) * 0.6);
            p[1] = Clamp(60 + 120 * u + 50 * std::cos(5.0 * v + 2.0 * u) + 0.8 * t +
                         double(int((n >> 5) & 31) - 16) * 0.6);
            p[0] = Clamp(110 + 100 * (1 - v) + 45 * std::sin(3.0 * u + 4.0 * v) - 0.6 * t +
                         double(int((n >> 10) & 31) - 16) * 0.6);
        }
    }
    WriteFile(argv[3], dib.data(), dib.size());
    return 0;
}

int Bmp(char **argv)
{
    const std::vector<uint8_t> file = ReadFile(argv[0]);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M')
        Fail("not a BMP file");
    WriteFile(argv[1], file.data() + 14, file.size() - 14);
    return 0;
}

void PutEntry(std::string *data, int cell, uint32_t count)
{
    *data += char(cell & 0xFF);
    *data += char(cell >> 8);
    for (int i = 0; i < 4; ++i)
        *data += char(count >> (8 * i));
}

int Hist(char **argv)
{
    const std::vector<uint8_t> dib = ReadFile(argv[0]);
    const int32_t width = int32_t(Get32(&dib[4])), height = int32_t(Get32(&dib[8]));
    const size_t stride = size_t(((int64_t(width) * 24 + 31) / 32) * 4);
    std::vector<uint32_t> counts(32768);
    for (int32_t y = 0; y < (height < 0 ? -height : height); ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = &dib[40 + size_t(y) * stride + size_t(x) * 3];
            ++counts[(p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3];
        }
    // Cells in a scattered order (the order a host fills its table in does
    // not matter), counts saturated as a node's are.
    std::string data;
    for (int i = 0; i < 32768; ++i) {
        const int cell = (i * 7919) & 32767;
        if (counts[cell])
            PutEntry(&data, cell, counts[cell] > 65535 ? 65535 : counts[cell]);
    }
    WriteFile(argv[1], data.data(), data.size());
    return 0;
}

int HistFew(char **argv)
{
    std::string data;
    PutEntry(&data, 0, 500);                    // a corner, cleared by the median cut
    PutEntry(&data, 32767, 65535);              // another
    PutEntry(&data, (10 << 10) | (20 << 5) | 5, 3);
    PutEntry(&data, (11 << 10) | (20 << 5) | 5, 65535);
    PutEntry(&data, (30 << 10) | (1 << 5) | 9, 0);  // a node without pixels
    PutEntry(&data, (2 << 10) | (29 << 5) | 17, 40);
    WriteFile(argv[0], data.data(), data.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const int n = argc - 2;
    if (mode == "Q" && n == 5) return Quantize(argv + 2);
    if (mode == "S" && n == 6) return Stages(argv + 2);
    if (mode == "J" && n == 1) return Jitter(argv + 2);
    if (mode == "P" && n == 1) return Percent(argv + 2);
    if (mode == "picture" && n == 4) return Picture(argv + 2);
    if (mode == "bmp" && n == 2) return Bmp(argv + 2);
    if (mode == "hist" && n == 2) return Hist(argv + 2);
    if (mode == "hist-few" && n == 1) return HistFew(argv + 2);
    std::fprintf(stderr, "usage: mvref Q|S|J|P|picture|bmp|hist|hist-few ... (see its source)\n");
    return 2;
}
