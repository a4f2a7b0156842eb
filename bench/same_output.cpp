// Differential check for work on the library's speed: records every output
// of QUANTIZEDIB (pixel block, colour table and progress texts) for the
// benchmark pictures and a set of small awkward ones, for all nine
// palette/dither combinations, and later checks that another build of the
// library gives the same bytes. Built against the test-hooks library it also
// records, for every allocation of a small conversion, what happens when
// that allocation fails (null or not, blocks left over).
//
//   morvelta-same-output write DIR [--quick]
//   morvelta-same-output check DIR [--quick]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_record.h"
#include "morvelta.h"
#include "pictures.h"
#ifdef MORVELTA_TEST_HOOKS
#include "testing/test_hooks.h"
#endif

namespace {

#ifndef MORVELTA_TEST_HOOKS
std::string *g_texts = nullptr;
void MORVELTA_CALL Collect(const char *text)
{
    g_texts->append(text);
    g_texts->push_back('\n');
}
#endif

// Pictures with every byte random ("random:WxH"), or sampled from few values
// near the clamping edges ("edges:WxH"), top-down when the height is negative.
bool MakeTestPicture(const std::string &name, Picture *pic)
{
    int w = 0, h = 0;
    if (std::sscanf(name.c_str(), "random:%dx%d", &w, &h) == 2 ||
        std::sscanf(name.c_str(), "edges:%dx%d", &w, &h) == 2) {
        *pic = BlankPicture(name, w, h);
        static const uint8_t edge[] = {0, 1, 7, 8, 9, 15, 16, 240, 246, 247, 248, 250, 254, 255};
        const bool edges = name[0] == 'e';
        uint8_t *rows = pic->dib.data() + 40;
        const int rowsCount = h < 0 ? -h : h;
        for (int y = 0; y < rowsCount; ++y)
            for (int i = 0; i < w * 3; ++i) {
                const uint32_t v = PictureHash(uint32_t(i), uint32_t(y * 7919 + w));
                rows[size_t(y) * size_t(pic->stride()) + size_t(i)] =
                    edges ? edge[v % sizeof edge] : uint8_t(v);
            }
        // Runs of equal pixels now and then.
        for (int y = 0; y < rowsCount; y += 3)
            for (int i = 3; i + 3 <= w * 3 && i < 60; i += 3)
                std::memcpy(rows + size_t(y) * size_t(pic->stride()) + size_t(i),
                            rows + size_t(y) * size_t(pic->stride()), 3);
        return true;
    }
    if (std::sscanf(name.c_str(), "photo:%dx%d", &w, &h) == 2 && h < 0) {
        if (!DrawPicture("photo:" + std::to_string(w) + "x" + std::to_string(-h), pic))
            return false;
        pic->name = name;
        pic->height = h;
        const uint32_t hv = uint32_t(h);
        std::memcpy(pic->dib.data() + 8, &hv, 4);
        return true;
    }
    return DrawPicture(name, pic);
}

std::vector<std::string> PictureNames(bool quick)
{
    std::vector<std::string> names = {
        "photo:1x1",    "photo:2x3",    "photo:3x2",     "photo:5x7",      "photo:17x9",
        "photo:33x5",   "photo:64x64",  "photo:1001x37", "photo:123x-45",  "photo:4000x3",
        "flat:301x211", "random:1x40",  "random:7x13",   "random:31x17",   "random:256x256",
        "random:1000x300", "edges:19x23", "edges:200x100", "photo1",
    };
    if (!quick) {
        names.push_back("photo12");
        names.push_back("flat12");
    }
    return names;
}

#ifndef MORVELTA_TEST_HOOKS
// One conversion: progress texts, then a separator, then the output block.
std::string Convert(const Picture &pic, int16_t palette, int16_t dither)
{
    std::string record;
    g_texts = &record;
    void *out = QUANTIZEDIB(pic.dib.data(), palette, dither, Collect);
    g_texts = nullptr;
    record.append("--\n");
    if (!out)
        return record + "null";
    const int32_t rows = pic.height < 0 ? -pic.height : pic.height;
    const size_t bytes = 1064 + size_t(rows) * size_t(((pic.width * 8 + 31) / 32) * 4);
    record.append(static_cast<const char *>(out), bytes);
    GlobalUnlock(GlobalHandle(out));
    GlobalFree(GlobalHandle(out));
    return record;
}
#endif

#ifndef MORVELTA_TEST_HOOKS
// _DITHER on a record laid out here, as a host would: palettes far from the
// pixels, with repeated entries (ties), and squares tables that are not
// i * i, which the vector search must leave to the table search.
std::string HostDither(const Picture &pic, int palette, int squares, int16_t dither)
{
    mt::HostRecord host;
    QuantWork &work = *host.work;
    work.progress = Collect;
    for (int i = 0; i < 256; ++i) {
        work.squares[i] = squares == 0 ? i * i : squares == 1 ? i : (i * i) / 3 + (i & 5);
        int16_t r = 0, g = 0, b = 0;
        switch (palette) {
        case 0: break;  // all black: every pixel ties on all entries
        case 1: r = int16_t(i < 128 ? 0 : 255); b = int16_t(i % 3 == 0 ? 255 : 0); break;
        case 2: r = int16_t(PictureHash(uint32_t(i), 1) & 255); g = int16_t(PictureHash(uint32_t(i), 2) & 255);
                b = int16_t(PictureHash(uint32_t(i), 3) & 255); break;
        default: r = g = b = int16_t((i / 16) * 17); break;  // sixteen greys, each 16 times
        }
        work.red[i] = r;
        work.green[i] = g;
        work.blue[i] = b;
    }
    if (squares == 2) {
        // Nodes the host made, with indices of its own, some out of range.
        static const int16_t indices[] = {-1, -5, 0, 255, 300, -300, 17, 1000};
        for (int cell = 0; cell < 32768; cell += 7)
            host.MakeNode(cell)->index = indices[PictureHash(uint32_t(cell), 4) % 8];
    }
    std::string record;
    g_texts = &record;
    void *out = _DITHER(pic.dib.data(), dither, &work);
    g_texts = nullptr;
    record.append("--\n");
    if (out) {
        const int32_t rows = pic.height < 0 ? -pic.height : pic.height;
        record.append(static_cast<const char *>(out),
                      1064 + size_t(rows) * size_t(((pic.width * 8 + 31) / 32) * 4));
        GlobalUnlock(GlobalHandle(out));
        GlobalFree(GlobalHandle(out));
    } else {
        record += "null";
    }
    return record;
}
#endif

#ifdef MORVELTA_TEST_HOOKS
// For each allocation n of the conversion: whether the result was null and
// how many blocks were left when the n-th allocation failed.
std::string Failures(const Picture &pic, int16_t palette, int16_t dither)
{
    std::string record;
    for (long n = 1;; ++n) {
        TestHooksReset(n);
        void *out = QUANTIZEDIB(pic.dib.data(), palette, dither, nullptr);
        const bool failed = TestHooksFailed();
        if (out) {
            GlobalUnlock(GlobalHandle(out));
            GlobalFree(GlobalHandle(out));
        }
        char line[100];
        std::snprintf(line, sizeof line, "%ld %s %ld %ld\n", n, out ? "out" : "null",
                      TestHooksLiveHeapBlocks(), TestHooksLiveGlobalBlocks());
        record += line;
        if (!failed)
            break;
    }
    TestHooksReset(0);
    return record;
}
#endif

bool ReadFile(const std::string &path, std::string *data)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data->clear();
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        data->append(buf, got);
    std::fclose(f);
    return true;
}

bool WriteFile(const std::string &path, const std::string &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

std::string FileName(std::string name)
{
    for (char &c : name)
        if (c == ':' || c == '/')
            c = '_';
    return name;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check DIR [--quick]\n", argv[0]);
        return 2;
    }
    const bool write = std::strcmp(argv[1], "write") == 0;
    const std::string dir = argv[2];
    const bool quick = argc > 3 && std::strcmp(argv[3], "--quick") == 0;
    int mismatches = 0, checked = 0;
    auto handle = [&](const std::string &file, const std::string &data) {
        const std::string path = dir + "/" + file;
        if (write) {
            if (!WriteFile(path, data)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                ++mismatches;
            }
            return;
        }
        std::string expected;
        ++checked;
        if (!ReadFile(path, &expected)) {
            std::printf("MISSING %s\n", file.c_str());
            ++mismatches;
        } else if (expected != data) {
            size_t at = 0;
            while (at < expected.size() && at < data.size() && expected[at] == data[at])
                ++at;
            std::printf("DIFFERS %s at byte %zu (sizes %zu, %zu)\n", file.c_str(), at,
                        expected.size(), data.size());
            ++mismatches;
        }
    };
    for (const std::string &name : PictureNames(quick)) {
        Picture pic;
        if (!MakeTestPicture(name, &pic)) {
            std::fprintf(stderr, "cannot draw %s\n", name.c_str());
            return 2;
        }
        for (int16_t palette = 0; palette < 3; ++palette)
            for (int16_t dither = 0; dither < 3; ++dither) {
                const std::string base =
                    FileName(name) + "-" + std::to_string(palette) + std::to_string(dither);
#ifdef MORVELTA_TEST_HOOKS
                if (pic.width * int64_t(pic.height < 0 ? -pic.height : pic.height) <= 64 * 64)
                    handle(base + ".fail", Failures(pic, palette, dither));
#else
                handle(base + ".out", Convert(pic, palette, dither));
#endif
            }
#ifndef MORVELTA_TEST_HOOKS
        if (name == "random:256x256" || name == "edges:200x100" || name == "photo:64x64")
            for (int palette = 0; palette < 4; ++palette)
                for (int squares = 0; squares < 3; ++squares)
                    for (int16_t dither = 0; dither < 3; ++dither)
                        handle(FileName(name) + "-host" + std::to_string(palette) +
                                   std::to_string(squares) + std::to_string(dither) + ".out",
                               HostDither(pic, palette, squares, dither));
#endif
    }
    if (write) {
        std::printf("written to %s\n", dir.c_str());
    } else {
        std::printf("%d records checked, %d differ\n", checked, mismatches);
    }
    return mismatches ? 1 : 0;
}
