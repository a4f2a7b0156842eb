#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
# Every part is required (MORVELTA_REQUIRE_ALL): a missing package stops the
# configuration instead of leaving its tests out. MORVELTA_WERROR=ON in the
# environment makes warnings errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# At most 8 jobs unless MORVELTA_JOBS says otherwise.
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMORVELTA_REQUIRE_ALL=ON -DMORVELTA_WERROR="${MORVELTA_WERROR:-OFF}"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
