#!/usr/bin/env bash
# Builds MORVELTA.DLL for 32-bit and 64-bit Windows with Debian's mingw-w64
# (scripts/setup.sh --windows installs it) and puts what a Windows host needs
# into OUT/x86 and OUT/x64 (OUT is out/windows unless given):
#   bin/MORVELTA.DLL        the module: seven exports, by name and ordinal
#   lib/libmorvelta.dll.a   import library for mingw (gcc ... -lmorvelta)
#   lib/MORVELTA.lib        import library for MSVC's linker
#   lib/MORVELTA.def        the exports (decorated on x86)
#   include/morvelta.h      the header, and morvelta_dib.h (optional helpers)
# Each import library is then checked by linking examples/reduce_bmp.c with it.
#   scripts/build-windows.sh [--test] [--only x86|x64] [OUT]
# --test also runs the library's tests and the two example hosts under Wine;
# --only builds one width.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
test=OFF
arches="x86 x64"
while [ $# -gt 0 ]; do
  case $1 in
    --test) test=ON; shift ;;
    --only) arches=$2; shift 2 ;;
    -*) echo "usage: scripts/build-windows.sh [--test] [--only x86|x64] [OUT]" >&2; exit 2 ;;
    *) break ;;
  esac
done
out=${1:-out/windows}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}

for arch in $arches; do
  case $arch in
    x86) triple=i686-w64-mingw32 build=build-win32 def=lib/morvelta_x86.def ;;
    x64) triple=x86_64-w64-mingw32 build=build-win64 def=lib/morvelta.def ;;
    *) echo "build-windows: no width $arch (x86 or x64)" >&2; exit 2 ;;
  esac
  command -v $triple-g++-posix >/dev/null ||
    { echo "build-windows: $triple-g++-posix is missing; run scripts/setup.sh --windows as root" >&2; exit 1; }
  echo "build-windows: $arch in $build"
  cmake -S . -B $build -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-$([ $arch = x86 ] && echo i686 || echo x86_64).cmake \
    -DMORVELTA_BUILD_TOOLS=OFF -DMORVELTA_BUILD_BENCH=OFF -DBUILD_TESTING=$test \
    -DMORVELTA_REQUIRE_ALL=$test -DMORVELTA_WERROR="${MORVELTA_WERROR:-OFF}" >/dev/null
  # Ninja prints the compiler's errors on standard output: kept for a failure.
  cmake --build $build -j "$jobs" >$build/build.log 2>&1 || { cat $build/build.log >&2; exit 1; }

  dest=$out/$arch
  rm -rf "$dest"
  mkdir -p "$dest/bin" "$dest/lib" "$dest/include"
  cp $build/MORVELTA.DLL "$dest/bin/"
  cp $build/libmorvelta.dll.a $build/MORVELTA.lib "$dest/lib/"
  cp $def "$dest/lib/MORVELTA.def"
  cp include/morvelta.h include/morvelta_dib.h "$dest/include/"

  # A host linked with each import library, beside the DLL.
  for lib in libmorvelta.dll.a MORVELTA.lib; do
    $triple-gcc-posix -O2 -Wall -Werror -I"$dest/include" examples/reduce_bmp.c "$dest/lib/$lib" \
      -static -o "$build/reduce-bmp-${lib%%.*}.exe"
  done

  if [ $test = ON ]; then
    wine="$root/cmake/wine-run.sh $root/$build/wineprefix"
    ctest --test-dir $build --output-on-failure -j "$jobs" --timeout 300 --no-tests=error >$build/ctest.log 2>&1 ||
      { cat $build/ctest.log; exit 1; }
    grep -E "tests passed" $build/ctest.log
    picture=tests/data/bmpsuite/g/rgb24.bmp
    $wine $build/examples/windows-host.exe "$dest/bin/MORVELTA.DLL" $picture $build/host.bmp 0 1
    for lib in libmorvelta MORVELTA; do
      $wine $build/reduce-bmp-$lib.exe $picture $build/linked-$lib.bmp 0 1
      cmp $build/host.bmp $build/linked-$lib.bmp
    done
  fi
  echo "build-windows: $dest: $(cd "$dest" && find . -type f | sort | tr '\n' ' ')"
done
