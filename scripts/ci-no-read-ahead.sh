#!/usr/bin/env bash
# The program without the PNG read-ahead, for CI: the release build of
# scripts/test.sh (build/) configured again with MORVELTA_PNG_READ_AHEAD=OFF,
# so that libpng alone reads every PNG file and ISA-L is not linked; the
# program, its tests and the PNG fuzz target are rebuilt (the reading stage
# and what links it) and their tests run, then the option is turned on again
# and the same targets rebuilt, leaving build/ as it was. About three minutes
# on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
dir=build
[ -f "$dir/CMakeCache.txt" ] || { echo "ci-no-read-ahead: run scripts/test.sh first (no $dir/)" >&2; exit 1; }
targets=(morvelta_cli morvelta_cli_tests fuzz_png)

restore() {
  cmake -S . -B "$dir" -DMORVELTA_PNG_READ_AHEAD=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
}
trap restore EXIT

echo "== ci-no-read-ahead: configuring $dir with MORVELTA_PNG_READ_AHEAD=OFF"
cmake -S . -B "$dir" -DMORVELTA_PNG_READ_AHEAD=OFF >/dev/null
grep -q '^MORVELTA_PNG_READ_AHEAD:BOOL=OFF' "$dir/CMakeCache.txt"
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
# Built without it, the program must not link ISA-L.
if ldd "$dir/morvelta" | grep -q libisal; then
  echo "ci-no-read-ahead: the program still links ISA-L" >&2
  exit 1
fi
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L cli
ctest --test-dir "$dir" --output-on-failure -R '^fuzz_replay_png$'
echo "== ci-no-read-ahead: the program's tests and the PNG seeds pass without the read-ahead"
