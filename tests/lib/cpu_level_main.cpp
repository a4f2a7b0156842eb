// The library tests' main. With MORVELTA_TEST_CPU_LEVEL set (scalar, sse2,
// avx2 or avx2-loads, as ctest sets it for the tests it runs at every level),
// every call of the run is capped at that level through the test build's
// hook; avx2 then maps with gathers and avx2-loads with plain loads, whatever
// the processor's gathers are like. A level this processor lacks ends the
// run with status 77, which ctest reports as skipped, and the reason on
// standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simd/cpu.h"
#include "support.h"
#include "testing/test_hooks.h"

namespace {

const char *const kLevelNames[] = {"scalar", "sse2", "avx2"};
// The level every call is expected to run at, and whether its mapping reads
// the cache by plain loads.
CpuLevel g_expected = CPU_SCALAR;
bool g_expectedLoads = false;

bool ParseLevel(const char *name, CpuLevel *level)
{
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(name, kLevelNames[i]) == 0) {
            *level = CpuLevel(i);
            return true;
        }
    return false;
}

TEST(CpuLevel, CallsRunOnTheExpectedKernels)
{
    const std::vector<uint8_t> dib = mt::MakeDib24(mt::MakeImage(20, 2, std::vector<mt::Rgb>(40, {9, 99, 199})));
    for (int method : {0, 1, 2}) {
        mt::RunQuantize(dib, method, 1, false);
        EXPECT_EQ(TestHooksLastCpuLevel(), g_expected) << kLevelNames[g_expected] << " expected";
        EXPECT_EQ(TestHooksLastReadByLoads(), g_expectedLoads);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The best level this build carries kernels for (from the build).
    CpuLevel built = CPU_SCALAR;
    if (!ParseLevel(MORVELTA_TEST_TOP_LEVEL, &built)) {
        std::fprintf(stderr, "unknown built level %s\n", MORVELTA_TEST_TOP_LEVEL);
        return 2;
    }
    const CpuInfo cpu = DetectCpu();
    const CpuLevel processor = cpu.level;
    g_expected = processor < built ? processor : built;
    g_expectedLoads = g_expected == CPU_AVX2 && cpu.slowGathers;
    const char *name = std::getenv("MORVELTA_TEST_CPU_LEVEL");
    if (name && *name) {
        CpuLevel level;
        const bool loads = std::strcmp(name, "avx2-loads") == 0;
        if (!ParseLevel(loads ? "avx2" : name, &level) || level > built) {
            std::fprintf(stderr, "MORVELTA_TEST_CPU_LEVEL=%s: not a level of this build (top: %s)\n", name,
                         MORVELTA_TEST_TOP_LEVEL);
            return 2;
        }
        if (level > processor) {
            std::printf("skipped: this processor has no %s (its best is %s)\n", kLevelNames[level],
                        kLevelNames[processor]);
            return 77;
        }
        TestHooksSetCpuLevelCap(level);
        g_expected = level;
        g_expectedLoads = loads;
        if (level == CPU_AVX2)
            TestHooksSetSlowGathers(loads ? 1 : 0);
    }
    return RUN_ALL_TESTS();
}
