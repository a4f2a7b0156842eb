#!/usr/bin/env bash
# The other platforms, for CI, after the native suite: MORVELTA.DLL for
# 32-bit and 64-bit Windows under Wine, and the library on aarch64 and on
# big-endian s390x under qemu-user. Run from anywhere, as root on a fresh
# machine (it runs scripts/setup.sh --windows --cross first).
#
#  1. The four targets are built and tested at the same time, each in its own
#     build tree with its log in build-<target>/ci-cross.log: the Windows ones
#     by scripts/build-windows.sh --test (the library's tests under Wine, the
#     export tables read back, both import libraries linked and run), the
#     Linux ones with their toolchain files and ctest under qemu.
#  2. Every example host of every target (reduce-bmp, and on Windows also
#     windows-host, which loads the DLL by name and by ordinal) reduces three
#     pictures with each palette and dither method; each output must be
#     byte-identical to the native x86-64 build's.
# Each test has a timeout, and the whole run a time box (MORVELTA_CROSS_TIMEOUT
# seconds, 2400 unless set). On two cores it takes about 6 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
box=${MORVELTA_CROSS_TIMEOUT:-2400}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVELTA_JOBS:-$((cores < 8 ? cores : 8))}

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/setup.sh --windows --cross
fi
for tool in cmake ctest ninja perl i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine \
  aarch64-linux-gnu-g++ s390x-linux-gnu-g++ qemu-aarch64 qemu-s390x; do
  command -v "$tool" >/dev/null ||
    { echo "ci-cross: $tool is missing; run scripts/setup.sh --windows --cross as root" >&2; exit 1; }
done

# The pictures: a small one from the test data, and two made here with odd
# widths (row padding), one of them top-down, with many colours.
pictures=build-cross-pictures
mkdir -p $pictures
cp tests/data/bmpsuite/g/rgb24.bmp $pictures/small.bmp
make_picture() {  # width height top-down(0/1) > file
  perl -e '
    my ($w, $h, $top) = @ARGV;
    my $stride = int(($w * 24 + 31) / 32) * 4;
    my $pixels = "";
    for my $y (0 .. $h - 1) {
      my $row = "";
      for my $x (0 .. $w - 1) {
        $row .= pack("C3", ($x * 5 + $y * 3) & 255, (($x * $y) >> 5) & 255, (($x ^ $y) * 3) & 255);
      }
      $pixels .= $row . ("\0" x ($stride - 3 * $w));
    }
    print pack("a2 V v v V", "BM", 54 + length($pixels), 0, 0, 54),
          pack("V l< l< v v V V l< l< V V", 40, $w, $top ? -$h : $h, 1, 24, 0, length($pixels),
               2835, 2835, 0, 0), $pixels;' "$@"
}
make_picture 613 411 0 >$pictures/wide.bmp
make_picture 301 203 1 >$pictures/topdown.bmp

# The native reference: the README's build when there is one.
reference=build/examples/reduce-bmp
if [ ! -x $reference ]; then
  cmake -S . -B build-cross-native -G Ninja -DMORVELTA_BUILD_TOOLS=OFF -DMORVELTA_BUILD_BENCH=OFF \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-cross-native -j "$jobs" --target reduce-bmp >/dev/null
  reference=build-cross-native/examples/reduce-bmp
fi
for p in $pictures/*.bmp; do
  for palette in 0 1 2; do
    for dither in 0 1 2; do
      $reference "$p" "${p%.bmp}-$palette$dither.ref" $palette $dither
    done
  done
done

# Runs one host (the command in "$@", followed by IN OUT PALETTE DITHER) on
# every picture and method and compares with the reference.
compare_outputs() {
  local name=$1 out=$2
  shift 2
  mkdir -p "$out"
  for p in $pictures/*.bmp; do
    local base
    base=$(basename "${p%.bmp}")
    for palette in 0 1 2; do
      for dither in 0 1 2; do
        "$@" "$p" "$out/$base-$palette$dither.bmp" $palette $dither >/dev/null
        cmp "${p%.bmp}-$palette$dither.ref" "$out/$base-$palette$dither.bmp" ||
          { echo "$name: $base, palette $palette, dither $dither differs from x86-64"; return 1; }
      done
    done
  done
  echo "$name: every output byte-identical to x86-64"
}

windows_target() {  # x86|x64 build
  local arch=$1 build=$2
  bash scripts/build-windows.sh --test --only $arch
  local wine="$root/cmake/wine-run.sh $root/$build/wineprefix"
  compare_outputs "reduce-bmp.exe ($arch)" $build/compare-linked $wine $build/reduce-bmp.exe
  compare_outputs "windows-host.exe ($arch)" $build/compare-loaded \
    $wine $build/examples/windows-host.exe out/windows/$arch/bin/MORVELTA.DLL
  # The persistent Wine server of this prefix is no longer needed.
  WINEPREFIX=$root/$build/wineprefix wineserver -k 2>/dev/null || true
}

linux_target() {  # arch triple
  local arch=$1 triple=$2 build=build-$1
  cmake -S . -B $build -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/$triple.cmake -DMORVELTA_BUILD_TOOLS=OFF -DMORVELTA_BUILD_BENCH=OFF \
    -DMORVELTA_REQUIRE_ALL=ON -DMORVELTA_WERROR="${MORVELTA_WERROR:-OFF}"
  cmake --build $build -j "$jobs"
  ctest --test-dir $build --output-on-failure -j "$jobs" --timeout 300 --no-tests=error
  compare_outputs "reduce-bmp ($arch)" $build/compare qemu-$arch -L /usr/$triple $build/examples/reduce-bmp
}

declare -A pids
run() {  # name function arguments...
  local name=$1 log=$2
  shift 2
  mkdir -p "$(dirname "$log")"
  ( timeout --kill-after=30 $box bash -c "$(declare -f compare_outputs windows_target linux_target);
      root=$root pictures=$pictures jobs=$jobs; set -euo pipefail; $*" ) >"$log" 2>&1 &
  pids[$name]=$!
}
run win32 build-win32/ci-cross.log windows_target x86 build-win32
run win64 build-win64/ci-cross.log windows_target x64 build-win64
run aarch64 build-aarch64/ci-cross.log linux_target aarch64 aarch64-linux-gnu
run s390x build-s390x/ci-cross.log linux_target s390x s390x-linux-gnu

failed=()
for name in win32 win64 aarch64 s390x; do
  if wait "${pids[$name]}"; then
    status=passed
  else
    status=FAILED
    failed+=("$name")
  fi
  log=build-${name}/ci-cross.log
  echo "== ci-cross: $name $status ($(grep -h 'tests passed' "$log" | tail -n 1 || true))"
  grep -h 'byte-identical\|differs' "$log" || true
  [ $status = passed ] || tail -n 40 "$log"
done
echo "ci-cross: $(($(date +%s) - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "ci-cross: failed: ${failed[*]}" >&2
  exit 1
fi
