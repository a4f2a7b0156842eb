// Checks the refining engine's digests (refine_cases.h) where GoogleTest is
// not at hand: scripts/ci-web.sh builds this with emscripten and runs it
// under Node. Prints each case and exits with 1 when one differs.
#include <cinttypes>
#include <cstdio>

#include "refine_cases.h"

int main()
{
    int failed = 0;
    for (const mrt::PlatformCase &c : mrt::kPlatformCases) {
        const uint64_t digest = mrt::PlatformDigest(c);
        const bool same = digest == c.digest;
        std::printf("alpha %d colours %u dither %u: 0x%016" PRIx64 " %s\n", int(c.alpha), c.colors, c.dither, digest,
                    same ? "as expected" : "DIFFERS");
        failed |= !same;
    }
    return failed;
}
