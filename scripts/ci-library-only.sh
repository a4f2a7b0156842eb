#!/usr/bin/env bash
# The library-only build, for CI: configures with the defaults on a machine
# that seems to have neither GoogleTest, Google Benchmark nor the image
# libraries (their CMake packages disabled, pkg-config pointed at an empty
# folder, giflib's FindGIF disabled), and checks that the configuration
# succeeds and says what it left out, that the library and the C example
# build, and that the example reduces a BMP file. Under a minute on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
started=$(date +%s)
dir=build-library-only
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT

rm -rf "$dir"
mkdir -p "$dir"
echo "== ci-library-only: configuring without the optional packages ($dir)"
PKG_CONFIG_LIBDIR=$empty PKG_CONFIG_PATH= cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVELTA_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; exit 1; }
sed -n '/Left out for want/,/^-- Configuring/p' "$dir/configure.log" | sed '$d'
failed=0
for part in "the morvelta program" "the tests" "morvelta-bench"; do
  grep -q -- "--   $part.*: not found: " "$dir/configure.log" || { echo "   not said to be left out: $part" >&2; failed=1; }
done

echo "== ci-library-only: building"
cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
for file in libmorvelta.so libmorvelta.a examples/reduce-bmp; do
  [ -e "$dir/$file" ] || { echo "   not built: $file" >&2; failed=1; }
done
[ ! -e "$dir/morvelta" ] || { echo "   the program was built without its libraries" >&2; failed=1; }

echo "== ci-library-only: the C example reduces a BMP file"
"$dir/examples/reduce-bmp" tests/data/bmpsuite/g/rgb24.bmp "$dir/rgb24-256.bmp" &&
  [ "$(od -An -tu1 -j28 -N1 "$dir/rgb24-256.bmp" | tr -d ' ')" = 8 ] && echo "   an 8-bit BMP file written" ||
  { echo "   reduce-bmp failed" >&2; failed=1; }

echo "== ci-library-only: $(($(date +%s) - started))s in all"
[ $failed = 0 ] || { echo "ci-library-only: FAILED" >&2; exit 1; }
echo "ci-library-only: the library builds alone"
