#!/usr/bin/env bash
# Sets up a fresh machine with what the demo needs, builds the library and
# the program only (no tests, benchmarks or Python package) and reduces a
# built-in picture. scripts/test.sh builds the rest later in the same build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
# At most 8 jobs unless MORVELTA_JOBS says otherwise.
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
mkdir -p build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >build/demo-configure.log 2>&1 ||
  { cat build/demo-configure.log >&2; exit 1; }
# Without its image libraries the program is left out: say which are missing.
if grep -q "the morvelta program.*not found" build/demo-configure.log; then
  grep "the morvelta program" build/demo-configure.log >&2
  exit 1
fi
cmake --build build -j "$jobs" --target morvelta_cli >/dev/null
build/morvelta --force demo "${1:-out/demo}"
