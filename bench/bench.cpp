// morvelta-bench: the cost of a conversion against two plain passes over the
// pixels and against peer libraries, on pictures it draws itself.
//
//   morvelta-bench [benchmark flags]
//   morvelta-bench --write-picture NAME FILE.bmp
//
// MORVELTA_BENCH_IMAGE=FILE.bmp measures a 24-bit BMP instead of the drawn
// pictures (named after the file). MORVELTA_BENCH_REPETITIONS (default 5) and
// MORVELTA_BENCH_MIN_TIME (seconds per repetition, default 0.2) set how long
// each figure is measured; the median of the repetitions is the figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dib.h"
#include "histogram/histogram.h"
#include "memory_probe.h"
#include "morvelta.h"
#include "palette/palette.h"
#include "pictures.h"
#include "platform/platform.h"
#include "work.h"

#ifdef MORVELTA_BENCH_LIQ
#include <libimagequant.h>
#endif
#ifdef MORVELTA_BENCH_LEPT
#include <leptonica/allheaders.h>
#endif

namespace {

int g_repetitions = 5;
double g_minTime = 0.2;

// Repetitions and minimum time are given as default flags (see main), which
// keeps them out of the benchmarks' names.
benchmark::internal::Benchmark *Configure(benchmark::internal::Benchmark *b)
{
    return b->UseRealTime()->Unit(benchmark::kMillisecond);
}

int32_t Rows(const Picture &pic) { return pic.height < 0 ? -pic.height : pic.height; }
int32_t Stride8(const Picture &pic) { return ((pic.width * 8 + 31) / 32) * 4; }

void ReleaseDib(void *out)
{
    GlobalUnlock(GlobalHandle(out));
    GlobalFree(GlobalHandle(out));
}

void SetPixelCounters(benchmark::State &state, const Picture &pic)
{
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(pic.width) * Rows(pic) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The floors: plain scalar loops, compiled like the library.

void FloorMemcpy(benchmark::State &state, const Picture *pic)
{
    std::vector<uint8_t> copy(pic->pixelBytes(), 1);
    for (auto _ : state) {
        std::memcpy(copy.data(), pic->pixels(), pic->pixelBytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, *pic);
}

void FloorHistogram(benchmark::State &state, const Picture *pic)
{
    std::vector<uint32_t> counts(32768);
    for (auto _ : state) {
        std::memset(counts.data(), 0, counts.size() * sizeof(uint32_t));
        for (int32_t y = 0; y < Rows(*pic); ++y) {
            const uint8_t *p = pic->pixels() + size_t(y) * size_t(pic->stride());
            for (int32_t x = 0; x < pic->width; ++x, p += 3)
                ++counts[(p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3];
        }
        benchmark::DoNotOptimize(counts.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, *pic);
}

void FloorLookupMap(benchmark::State &state, const Picture *pic)
{
    std::vector<uint8_t> table(32768);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(i * 7 + (i >> 8));
    std::vector<uint8_t> out(size_t(Stride8(*pic)) * size_t(Rows(*pic)), 1);
    for (auto _ : state) {
        for (int32_t y = 0; y < Rows(*pic); ++y) {
            const uint8_t *p = pic->pixels() + size_t(y) * size_t(pic->stride());
            uint8_t *q = out.data() + size_t(y) * size_t(Stride8(*pic));
            for (int32_t x = 0; x < pic->width; ++x, p += 3)
                q[x] = table[(p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, *pic);
}

// The whole conversion, with the release of its result. After the timing,
// one more call is measured for memory: its peak heap use beyond the input
// and the output, and how much of that the histogram nodes are.
void Quantize(benchmark::State &state, const Picture *pic, int16_t palette, int16_t dither)
{
    for (auto _ : state) {
        void *out = QUANTIZEDIB(pic->dib.data(), palette, dither, nullptr);
        if (!out) {
            state.SkipWithError("QUANTIZEDIB failed");
            break;
        }
        ReleaseDib(out);
    }
    SetPixelCounters(state, *pic);
    MemoryProbeStart();
    void *out = QUANTIZEDIB(pic->dib.data(), palette, dither, nullptr);
    const size_t outBytes = out ? malloc_usable_size(GlobalHandle(out)) : 0;
    MemoryFigures m = MemoryProbeStop();
    if (out)
        ReleaseDib(out);
    if (m.peakBytes == 0)
        return;  // no probe in this build
    const double extra = double(m.peakBytes) - double(outBytes);
    state.counters["extra_KiB"] = extra / 1024.0;
    state.counters["nodes"] = double(m.smallBlocks);
    state.counters["extra_minus_nodes_KiB"] = (extra - double(m.smallBytes)) / 1024.0;
}

// The stages alone.

bool Accept(const Picture &pic, DibInput *input) { return DibCheckInput(pic.dib.data(), input); }

void StageHistogram(benchmark::State &state, const Picture *pic)
{
    DibInput input;
    if (!Accept(*pic, &input)) {
        state.SkipWithError("the picture's header is refused");
        return;
    }
    for (auto _ : state) {
        QuantWork *work = AllocQuantWork();
        if (!work) {
            state.SkipWithError("out of memory");
            break;
        }
        work->progress = nullptr;
        const bool counted = HistCountImage(input, work, nullptr);
        FreeQuantWork(work);
        if (!counted) {
            state.SkipWithError("out of memory");
            break;
        }
    }
    SetPixelCounters(state, *pic);
}

// A record with the picture counted; with counts, the pass's flat counts too.
QuantWork *CountedWork(const Picture &pic, uint32_t **counts)
{
    DibInput input;
    if (!Accept(pic, &input))
        return nullptr;
    QuantWork *work = AllocQuantWork();
    if (!work)
        return nullptr;
    work->progress = nullptr;
    if (!HistCountImage(input, work, counts)) {
        FreeQuantWork(work);
        return nullptr;
    }
    return work;
}

// The median cut as QUANTIZEDIB runs it, on the pass's flat counts through
// their lines' summary. The same palette every time: the corners are 0 after
// the first.
void StageMedianCut(benchmark::State &state, const Picture *pic)
{
    uint32_t *counts = nullptr;
    QuantWork *work = CountedWork(*pic, &counts);
    std::unique_ptr<MedianCutLines> lines(new MedianCutLines);
    if (!work) {
        state.SkipWithError("out of memory");
        return;
    }
    const Kernels &kernels = ChooseKernels();
    for (auto _ : state)
        BuildMedianCutPalette(work, counts, lines.get(), kernels);
    HeapBlockFree(counts);
    FreeQuantWork(work);
}

void StageMap(benchmark::State &state, const Picture *pic, int16_t dither)
{
    QuantWork *work = CountedWork(*pic, nullptr);
    if (!work) {
        state.SkipWithError("out of memory");
        return;
    }
    _M_BOX(work);
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t cell = 0; cell < HIST_CELLS; ++cell)
            if (work->histogram[cell])
                work->histogram[cell]->index = -1;
        state.ResumeTiming();
        void *out = _DITHER(pic->dib.data(), dither, work);
        if (!out) {
            state.SkipWithError("_DITHER failed");
            break;
        }
        ReleaseDib(out);
    }
    FreeQuantWork(work);
    SetPixelCounters(state, *pic);
}

// The peers, on pixels prepared in their own layout outside the timing.

std::vector<uint8_t> Rgba(const Picture &pic)
{
    std::vector<uint8_t> rgba(size_t(pic.width) * size_t(Rows(pic)) * 4);
    for (int32_t y = 0; y < Rows(pic); ++y) {
        // Top row first, as the peers expect.
        const int32_t src = pic.height < 0 ? y : Rows(pic) - 1 - y;
        const uint8_t *p = pic.pixels() + size_t(src) * size_t(pic.stride());
        uint8_t *q = rgba.data() + size_t(y) * size_t(pic.width) * 4;
        for (int32_t x = 0; x < pic.width; ++x, p += 3, q += 4) {
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 255;
        }
    }
    return rgba;
}

#ifdef MORVELTA_BENCH_LIQ
void PeerLiq(benchmark::State &state, const Picture *pic)
{
    const std::vector<uint8_t> rgba = Rgba(*pic);
    std::vector<uint8_t> out(size_t(pic->width) * size_t(Rows(*pic)));
    liq_attr *attr = liq_attr_create();
    liq_set_speed(attr, 10);
    liq_set_max_colors(attr, 256);
    for (auto _ : state) {
        liq_image *image = liq_image_create_rgba(attr, rgba.data(), pic->width, Rows(*pic), 0);
        liq_result *result = nullptr;
        if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) {
            state.SkipWithError("libimagequant failed");
            break;
        }
        liq_set_dithering_level(result, 0);
        liq_write_remapped_image(result, image, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        liq_result_destroy(result);
        liq_image_destroy(image);
    }
    liq_attr_destroy(attr);
    SetPixelCounters(state, *pic);
}
#endif

#ifdef MORVELTA_BENCH_LEPT
PIX *MakePix(const Picture &pic)
{
    PIX *pix = pixCreate(pic.width, Rows(pic), 32);
    const std::vector<uint8_t> rgba = Rgba(pic);
    for (int32_t y = 0; y < Rows(pic); ++y) {
        l_uint32 *line = pixGetData(pix) + size_t(y) * size_t(pixGetWpl(pix));
        const uint8_t *q = rgba.data() + size_t(y) * size_t(pic.width) * 4;
        for (int32_t x = 0; x < pic.width; ++x, q += 4)
            composeRGBPixel(q[0], q[1], q[2], &line[x]);
    }
    return pix;
}

template <bool Octree>
void PeerLept(benchmark::State &state, const Picture *pic)
{
    PIX *pix = MakePix(*pic);
    for (auto _ : state) {
        PIX *q = Octree ? pixOctreeQuantNumColors(pix, 256, 0) : pixMedianCutQuant(pix, 0);
        if (!q) {
            state.SkipWithError("leptonica failed");
            break;
        }
        pixDestroy(&q);
    }
    pixDestroy(&pix);
    SetPixelCounters(state, *pic);
}
#endif

// A 40-byte DIB of width 0 and |height| 2^31: rows without pixels, which
// without a callback cost nothing per row.
void QuantizeRowsWithoutPixels(benchmark::State &state)
{
    uint8_t dib[40] = {40};
    dib[11] = 0x80;  // biHeight -2^31
    dib[12] = 1;
    dib[14] = 24;
    for (auto _ : state) {
        void *out = QUANTIZEDIB(dib, PAL_POPULARITY, DITHER_NONE, nullptr);
        if (!out) {
            state.SkipWithError("QUANTIZEDIB failed");
            break;
        }
        ReleaseDib(out);
    }
}

std::vector<std::unique_ptr<Picture>> g_pictures;

void Register(const Picture *pic)
{
    const std::string &n = pic->name;
    Configure(benchmark::RegisterBenchmark(("floor/memcpy/" + n).c_str(), FloorMemcpy, pic));
    Configure(benchmark::RegisterBenchmark(("floor/histogram/" + n).c_str(), FloorHistogram, pic));
    Configure(benchmark::RegisterBenchmark(("floor/lookup-map/" + n).c_str(), FloorLookupMap, pic));
    static const char *const palettes[] = {"median-cut", "popularity", "default"};
    static const int16_t paletteIds[] = {PAL_MEDIANCUT, PAL_POPULARITY, PAL_DEFAULT};
    static const char *const dithers[] = {"none", "ordered", "jitter"};
    static const int16_t ditherIds[] = {DITHER_NONE, DITHER_ORDERED, DITHER_JITTER};
    for (int p = 0; p < 3; ++p)
        for (int d = 0; d < 3; ++d)
            Configure(benchmark::RegisterBenchmark(
                ("quantize/" + std::string(palettes[p]) + "/" + dithers[d] + "/" + n).c_str(),
                Quantize, pic, paletteIds[p], ditherIds[d]));
    Configure(benchmark::RegisterBenchmark(("stage/histogram/" + n).c_str(), StageHistogram, pic));
    Configure(benchmark::RegisterBenchmark(("stage/median-cut/" + n).c_str(), StageMedianCut, pic));
    for (int d = 0; d < 3; ++d)
        Configure(benchmark::RegisterBenchmark(
            ("stage/map/" + std::string(dithers[d]) + "/" + n).c_str(), StageMap, pic, ditherIds[d]));
#ifdef MORVELTA_BENCH_LIQ
    Configure(benchmark::RegisterBenchmark(("peer/libimagequant-s10/" + n).c_str(), PeerLiq, pic));
#endif
#ifdef MORVELTA_BENCH_LEPT
    Configure(benchmark::RegisterBenchmark(("peer/leptonica-mediancut/" + n).c_str(),
                                           PeerLept<false>, pic));
    Configure(benchmark::RegisterBenchmark(("peer/leptonica-octree/" + n).c_str(),
                                           PeerLept<true>, pic));
#endif
}

std::string BaseName(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--write-picture") == 0) {
        Picture pic;
        if (argc != 4 || !DrawPicture(argv[2], &pic)) {
            std::fprintf(stderr, "usage: %s --write-picture photo12|photo1|photo025|crop512|thumb|flat12 FILE.bmp\n", argv[0]);
            return 2;
        }
        if (!WriteBmp(argv[3], pic)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
            return 1;
        }
        return 0;
    }
    // Every figure is single-threaded: the peers' thread pools too. The
    // OpenMP runtime reads its settings when it is loaded, before main, so
    // the program starts itself again with them in place.
    if (!std::getenv("OMP_NUM_THREADS") || std::strcmp(std::getenv("OMP_NUM_THREADS"), "1") != 0) {
        setenv("OMP_NUM_THREADS", "1", 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "%s: cannot restart with OMP_NUM_THREADS=1; peers may use threads\n", argv[0]);
    }
#ifdef MORVELTA_BENCH_LEPT
    setMsgSeverity(L_SEVERITY_NONE);
#endif
    if (const char *r = std::getenv("MORVELTA_BENCH_REPETITIONS"))
        g_repetitions = std::atoi(r) > 0 ? std::atoi(r) : g_repetitions;
    if (const char *t = std::getenv("MORVELTA_BENCH_MIN_TIME"))
        g_minTime = std::atof(t) > 0 ? std::atof(t) : g_minTime;

    if (const char *file = std::getenv("MORVELTA_BENCH_IMAGE")) {
        auto pic = std::make_unique<Picture>();
        std::string error;
        if (!ReadBmp(file, BaseName(file), pic.get(), &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            return 1;
        }
        g_pictures.push_back(std::move(pic));
    } else {
        for (const char *name : {"photo12", "photo1", "photo025", "crop512", "thumb", "flat12"}) {
            auto pic = std::make_unique<Picture>();
            DrawPicture(name, pic.get());
            g_pictures.push_back(std::move(pic));
        }
    }
    for (const auto &pic : g_pictures)
        Register(pic.get());
    Configure(benchmark::RegisterBenchmark("quantize/popularity/none/0x2147483648", QuantizeRowsWithoutPixels));

    // Defaults for the flags that the command line does not give.
    std::vector<std::string> defaults;
    auto given = [&](const char *flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    if (!given("--benchmark_repetitions"))
        defaults.push_back("--benchmark_repetitions=" + std::to_string(g_repetitions));
    if (!given("--benchmark_min_time"))
        defaults.push_back("--benchmark_min_time=" + std::to_string(g_minTime));
    if (!given("--benchmark_report_aggregates_only") && !given("--benchmark_display_aggregates_only"))
        defaults.push_back("--benchmark_report_aggregates_only=true");
    // Each benchmark's repetitions spread over the whole run, in random
    // order: on a shared machine a slow spell then costs a repetition of
    // several benchmarks rather than every repetition of one, and the
    // medians that the goals compare share the same conditions.
    if (!given("--benchmark_enable_random_interleaving"))
        defaults.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char *> args(argv, argv + argc);
    for (std::string &d : defaults)
        args.push_back(&d[0]);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
