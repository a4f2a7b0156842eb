#!/usr/bin/env bash
# Memory checking under valgrind, for CI. Run from anywhere after scripts/setup.sh.
#
#  1. Builds everything but the benchmarks, RelWithDebInfo, with
#     -DMORVELTA_VALGRIND=ON into build-valgrind, and runs ctest there: every
#     test that runs a program of this build runs it under valgrind
#     (memcheck, full leak check), each GoogleTest program once as a whole
#     (tests/CMakeLists.txt says how). The program that the command-line
#     tests start is not traced there; step 2 covers it.
#  2. The program over every file of the bmpsuite folders g, q and b, each
#     under valgrind, palette methods, dither methods and output formats taken
#     in turn. A refused file may end with status 1; a valgrind error, a usage
#     error or a crash may not.
#
# Exits non-zero on any valgrind error, any definite or indirect leak, and
# any failing test. The program's valgrind reports are kept in
# build-valgrind/memcheck/. About 3 minutes on 2 cores (4 minutes of processor time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cores=$(nproc 2>/dev/null || echo 2)
jobs=$((cores < 6 ? cores : 6))
testdata=${MORVELTA_TESTDATA:-$root/tests/data}
started=$(date +%s)

for tool in valgrind cmake ctest; do
  command -v "$tool" >/dev/null || { echo "ci-valgrind: $tool is missing; run scripts/setup.sh as root" >&2; exit 1; }
done

echo "== ci-valgrind: building (build-valgrind)"
mkdir -p build-valgrind
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_VALGRIND=ON -DMORVELTA_TEST_ALL_CPU_LEVELS=OFF -DMORVELTA_REQUIRE_ALL=ON \
  -DMORVELTA_TESTDATA="$testdata" >build-valgrind/build.log 2>&1 || { cat build-valgrind/build.log >&2; exit 1; }
cmake --build build-valgrind -j "$jobs" >>build-valgrind/build.log 2>&1 || { tail -50 build-valgrind/build.log >&2; exit 1; }

echo "== ci-valgrind: the test suite under valgrind, $jobs at a time"
failed=0
ctest --test-dir build-valgrind --output-on-failure -j "$jobs" || failed=1

if [ -x build-valgrind/morvelta ]; then
  echo "== ci-valgrind: build-valgrind/morvelta over the bmpsuite under valgrind"
  out=build-valgrind/memcheck
  rm -rf "$out"
  mkdir -p "$out"
  shopt -s nullglob
  files=("$testdata"/bmpsuite/{g,q,b}/*.bmp)
  shopt -u nullglob
  if [ ${#files[@]} -eq 0 ]; then
    echo "ci-valgrind: no bmpsuite files under $testdata/bmpsuite" >&2
    exit 1
  fi
  # The same command the tests take (tests/CMakeLists.txt), from the cache.
  valgrind_command=$(sed -n 's/^MORVELTA_VALGRIND_COMMAND:STRING=//p' build-valgrind/CMakeCache.txt | tr ';' ' ')
  export VALGRIND_COMMAND=$valgrind_command root out
  palettes=(median-cut popularity default)
  dithers=(none ordered jitter)
  formats=(png bmp gif png)
  : >"$out/list"
  for i in "${!files[@]}"; do
    printf '%s\t%s\t%s\t%s\t%s\n' "$i" "${files[$i]}" "${palettes[$((i % 3))]}" \
      "${dithers[$((i / 3 % 3))]}" "${formats[$((i % 4))]}" >>"$out/list"
  done
  cli_one() {
    local i=$1 file=$2 palette=$3 dither=$4 format=$5 status=0
    local base=$root/$out/$i
    read -r -a VALGRIND <<<"$VALGRIND_COMMAND"
    "${VALGRIND[@]}" --log-file="$base.valgrind" "$root/build-valgrind/morvelta" -q -f -p "$palette" -d "$dither" \
      --format "$format" -o "$base.$format" "$file" >"$base.out" 2>&1 || status=$?
    rm -f "$base.$format"
    echo "$status" >"$base.status"
  }
  export -f cli_one
  tr '\n' '\0' <"$out/list" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r -a a <<<"$1"; cli_one "${a[@]}"' _ {}
  done_ok=0 refused=0 bad=0
  while IFS=$'\t' read -r i file palette dither format; do
    status=$(cat "$out/$i.status")
    if [ -s "$out/$i.valgrind" ] || [ "$status" = 86 ]; then
      bad=$((bad + 1))
      echo "   ${file#"$testdata"/}: VALGRIND ERRORS (-p $palette -d $dither --format $format)" >&2
      cat "$out/$i.valgrind" >&2
    elif [ "$status" = 0 ]; then
      done_ok=$((done_ok + 1))
    elif [ "$status" = 1 ]; then
      refused=$((refused + 1))
    else
      bad=$((bad + 1))
      echo "   ${file#"$testdata"/}: status $status (-p $palette -d $dither --format $format)" >&2
      cat "$out/$i.out" >&2
    fi
  done <"$out/list"
  echo "   ${#files[@]} files: $done_ok converted, $refused refused, $bad with errors"
  [ "$bad" = 0 ] || failed=1
else
  echo "ci-valgrind: build-valgrind/morvelta was not built" >&2
  failed=1
fi

echo "== ci-valgrind: $(($(date +%s) - started))s in all"
if [ "$failed" != 0 ]; then
  echo "ci-valgrind: FAILED" >&2
  exit 1
fi
echo "ci-valgrind: no errors, no leaks"
