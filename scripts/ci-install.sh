#!/usr/bin/env bash
# Install checks, for CI. Run from anywhere after scripts/setup.sh; about a
# minute on two cores.
#
#  1. Builds the library and the program (build-install) and installs them
#     into an empty temporary prefix.
#  2. Builds tests/install/consumer.c against that prefix with pkg-config,
#     shared and fully static (--static), and as a CMake project with
#     find_package(Morvelta 1.0 REQUIRED), once with Morvelta::morvelta and
#     once with Morvelta::morvelta_static, and runs the four programs.
#  3. Builds the consumer through pkg-config again against a copy of the
#     prefix, with the original moved away, shared and static.
#  4. Runs PREFIX/bin/morvelta --version without LD_LIBRARY_PATH, from the
#     prefix and from a copy of it elsewhere, and checks that the manual page
#     and the bash completion are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}
started=$(date +%s)

for tool in cmake cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "ci-install: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH

echo "== ci-install: building (build-install) and installing into $prefix"
mkdir -p build-install
cmake -S . -B build-install -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMORVELTA_BUILD_BENCH=OFF \
  -DMORVELTA_REQUIRE_ALL=ON -DMORVELTA_WERROR=ON >build-install/build.log 2>&1 &&
  cmake --build build-install -j "$jobs" >>build-install/build.log 2>&1 &&
  cmake --install build-install --prefix "$prefix" >>build-install/build.log 2>&1 ||
  { tail -50 build-install/build.log >&2; exit 1; }

failed=0
check() {
  local what=$1
  shift
  local output
  if output=$("$@" 2>&1) && [ "$output" = ok ]; then
    echo "   $what: ok"
  else
    echo "   $what: FAILED: $output" >&2
    failed=1
  fi
}
# A program that must not need libmorvelta.so at run time.
check_static() {
  if readelf -d "$2" | grep 'NEEDED.*libmorvelta' >/dev/null; then
    echo "   $1: FAILED: needs libmorvelta.so" >&2
    failed=1
  fi
}

echo "== ci-install: a C host through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir morvelta)
[ "$(realpath "$libdir")" = "$(realpath "$prefix/lib")" ] ||
  { echo "   morvelta.pc: libdir is $libdir, not $prefix/lib" >&2; failed=1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror tests/install/consumer.c $(pkg-config --cflags --libs morvelta) \
  -Wl,-rpath,"$libdir" -o "$work/pc-shared" && check "pkg-config, shared" "$work/pc-shared" ||
  { echo "   pkg-config, shared: does not build" >&2; failed=1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -static tests/install/consumer.c $(pkg-config --static --cflags --libs morvelta) \
  -o "$work/pc-static" && check "pkg-config --static" "$work/pc-static" && check_static "pkg-config --static" "$work/pc-static" ||
  { echo "   pkg-config --static: does not build" >&2; failed=1; }
unset PKG_CONFIG_PATH

echo "== ci-install: a CMake project with find_package(Morvelta 1.0 REQUIRED)"
if cmake -S tests/install -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
  check "Morvelta::morvelta" "$work/cmake/consumer-shared"
  check "Morvelta::morvelta_static" "$work/cmake/consumer-static"
  check_static "Morvelta::morvelta_static" "$work/cmake/consumer-static"
else
  echo "   find_package: FAILED" >&2
  cat "$work/cmake.log" >&2
  failed=1
fi
# A request for another major version is turned down by the version file.
mkdir -p "$work/v2"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(v2 LANGUAGES C)\nfind_package(Morvelta 2.0 REQUIRED)\n' \
  >"$work/v2/CMakeLists.txt"
if cmake -S "$work/v2" -B "$work/v2/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  echo "   find_package(Morvelta 2.0): FAILED: accepted version 1" >&2
  failed=1
else
  echo "   find_package(Morvelta 2.0): refused, as it should be"
fi

echo "== ci-install: a copy of the prefix elsewhere, the original moved away"
# morvelta.pc finds its prefix from its own place: a copied prefix builds
# its consumers without the original, shared and static.
cp -a "$prefix" "$work/copied"
mv "$prefix" "$work/original"
export PKG_CONFIG_PATH=$work/copied/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror tests/install/consumer.c $(pkg-config --cflags --libs morvelta) \
  -Wl,-rpath,"$work/copied/lib" -o "$work/copied-shared" && check "copied prefix, pkg-config, shared" "$work/copied-shared" ||
  { echo "   copied prefix, pkg-config, shared: does not build" >&2; failed=1; }
if readelf -d "$work/copied-shared" 2>/dev/null | grep -q "$work/original"; then
  echo "   copied prefix: FAILED: the program refers to the original prefix" >&2
  failed=1
fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -static tests/install/consumer.c $(pkg-config --static --cflags --libs morvelta) \
  -o "$work/copied-static" && check "copied prefix, pkg-config --static" "$work/copied-static" ||
  { echo "   copied prefix, pkg-config --static: does not build" >&2; failed=1; }
unset PKG_CONFIG_PATH
mv "$work/original" "$prefix"

echo "== ci-install: the installed program, its manual page and completion"
version=$("$prefix/bin/morvelta" --version 2>&1) && echo "   bin/morvelta --version: $version" ||
  { echo "   bin/morvelta --version: FAILED: $version" >&2; failed=1; }
cp -a "$prefix" "$work/moved"
"$work/moved/bin/morvelta" --version >/dev/null 2>&1 && echo "   from a copy of the prefix: runs" ||
  { echo "   from a copy of the prefix: FAILED: $("$work/moved/bin/morvelta" --version 2>&1)" >&2; failed=1; }
for file in share/man/man1/morvelta.1 share/bash-completion/completions/morvelta share/doc/morvelta/LICENSE; do
  [ -s "$prefix/$file" ] && echo "   $file: installed" || { echo "   $file: MISSING" >&2; failed=1; }
done

echo "== ci-install: $(($(date +%s) - started))s in all"
if [ $failed != 0 ]; then
  echo "ci-install: FAILED" >&2
  exit 1
fi
echo "ci-install: every way of using the installed package works"
