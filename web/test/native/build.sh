#!/usr/bin/env bash
# Builds the native library and the command-line program (the project's own
# CMake build) and the reference program of the web tests into
# build-web-native/ at the top of the repository. Prints the reference
# program's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build-web-native"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DMORVELTA_BUILD_TOOLS=ON -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" --target morvelta_static morvelta_cli -j "$jobs" >/dev/null
c++ -std=c++17 -O2 -Wall -Wextra -I"$root/include" -I"$root/bench" -I"$root/tests/common" \
  "$root/web/test/native/reference.cpp" "$root/bench/pictures.cpp" "$build/libmorvelta.a" \
  -o "$build/reference"
echo "$build/reference"
