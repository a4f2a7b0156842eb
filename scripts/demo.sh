#!/usr/bin/env bash
# Sets up a fresh machine, builds Morvelta and reduces a built-in picture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# At most 8 jobs unless MORVELTA_JOBS says otherwise.
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" >/dev/null
build/morvelta --force demo "${1:-out/demo}"
