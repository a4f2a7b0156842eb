#!/usr/bin/env bash
# Fuzzing and thread checking, for CI. Run from anywhere after scripts/setup.sh.
#
#  1. Builds every fuzz target with clang, -fsanitize=fuzzer,address,undefined
#     (the library and the program's readers instrumented too) into
#     build-fuzz.
#  2. Runs each target for MORVELTA_FUZZ_SECONDS (default 60) seconds, as
#     many at once as there are cores, starting from the committed seeds
#     (fuzz/corpus/<target>), the kept crashers (fuzz/crashers/<target>),
#     the bmpsuite of tests/data for the BMP reader, and what earlier runs on this
#     machine found (build-fuzz/corpus/<target>). Every kept crasher is run
#     first, so a fixed bug that comes back fails here as well.
#  3. Replays everything the library target found through the library's
#     scalar and SSE2 loops as well (the fuzzing saw only this processor's
#     best), in build-fuzz/cpu-scalar and build-fuzz/cpu-sse2.
#  4. Builds the robustness tests with ThreadSanitizer into build-tsan and
#     runs the concurrency tests.
#
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a
# timeout, an out-of-memory, or a violated invariant (the targets abort).
# A finding is left in build-fuzz/artifacts/<target>/; minimise it with
#   build-fuzz/fuzz/fuzz_<target> -minimize_crash=1 -runs=20000 <file>
# and keep the result in fuzz/crashers/<target>/ once the bug is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${MORVELTA_FUZZ_SECONDS:-60}
cores=$(nproc 2>/dev/null || echo 2)
jobs=$((cores < 6 ? cores : 6))
testdata=${MORVELTA_TESTDATA:-$root/tests/data}
started=$(date +%s)

for tool in clang clang++ cmake; do
  command -v "$tool" >/dev/null || { echo "ci-fuzz: $tool is missing; run scripts/setup.sh as root" >&2; exit 1; }
done

echo "== ci-fuzz: building the fuzz targets (build-fuzz)"
# Comparison tracing stays in the targets only (see fuzz/CMakeLists.txt).
mkdir -p build-fuzz build-tsan
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVELTA_BUILD_FUZZ=ON -DMORVELTA_FUZZ_REPLAY=OFF -DBUILD_TESTING=OFF -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_REQUIRE_ALL=ON \
  -DMORVELTA_SANITIZE=fuzzer-no-link,address,undefined \
  -DCMAKE_C_FLAGS=-fno-sanitize-coverage=trace-cmp -DCMAKE_CXX_FLAGS=-fno-sanitize-coverage=trace-cmp \
  -DMORVELTA_TESTDATA="$testdata" >build-fuzz/build.log 2>&1 || { cat build-fuzz/build.log >&2; exit 1; }
mapfile -t targets <build-fuzz/fuzz-targets.txt
[ ${#targets[@]} -gt 0 ] || { echo "ci-fuzz: no fuzz targets configured" >&2; exit 1; }
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >>build-fuzz/build.log 2>&1 || { tail -50 build-fuzz/build.log >&2; exit 1; }
rm -f build-fuzz/build.log

echo "== ci-fuzz: fuzzing ${targets[*]} for ${seconds}s each, $jobs at a time"
# Shorter allocation stacks than the default 30 frames: a third faster here.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=10}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
logs=build-fuzz/logs
mkdir -p "$logs"
fuzz_one() {
  local target=$1 name=${1#fuzz_}
  local work=build-fuzz/corpus/$name artifacts=build-fuzz/artifacts/$name
  mkdir -p "$work" "$artifacts"
  local folders=("$work")
  local extra
  for extra in "fuzz/corpus/$name" "fuzz/crashers/$name"; do
    [ -d "$extra" ] && folders+=("$extra")
  done
  if [ "$name" = bmp ]; then
    for extra in "$testdata"/bmpsuite/{g,q,b,x}; do
      [ -d "$extra" ] && folders+=("$extra")
    done
  fi
  # The first folder receives what the run finds; the others are only read.
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${folders[@]}" >"$logs/$name.log" 2>&1
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  name=${target#fuzz_}
  (if fuzz_one "$target"; then echo 0; else echo $?; fi >"$logs/$name.rc") &
done
wait
failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  if [ "$(cat "$logs/$name.rc")" = 0 ]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "$logs/$name.log" | tail -1)
    echo "   $name: no finding ($execs runs, $rate/s, $cov)"
  else
    failed+=("$name")
    echo "   $name: FINDING (exit $(cat "$logs/$name.rc")), log follows" >&2
    grep -v '^#[0-9]' "$logs/$name.log" | tail -60 >&2
    ls "build-fuzz/artifacts/$name" >&2 || true
  fi
done

# The library picks its SSE2 or AVX2 kernels at run time, so the fuzzing above
# saw only this processor's best. Everything the library target has found
# is replayed through the other kernels too, each build carrying no level
# above the one it checks.
for label in scalar sse2; do
  # A build without the AVX2 kernels runs the SSE2 ones; without both, the
  # portable code.
  levels=(-DMORVELTA_AVX2=OFF -DMORVELTA_SSE2=$([ $label = sse2 ] && echo ON || echo OFF))
  dir=build-fuzz/cpu-$label
  echo "== ci-fuzz: the library target's corpus through the $label loops ($dir)"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMORVELTA_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_BUILD_TOOLS=OFF \
    -DMORVELTA_SANITIZE=fuzzer-no-link,address,undefined \
    -DCMAKE_CXX_FLAGS=-fno-sanitize-coverage=trace-cmp "${levels[@]}" \
    >"$dir/build.log" 2>&1 && cmake --build "$dir" -j "$jobs" --target fuzz_quantize >>"$dir/build.log" 2>&1 ||
    { tail -50 "$dir/build.log" >&2; exit 1; }
  folders=(build-fuzz/corpus/quantize)
  for extra in fuzz/corpus/quantize fuzz/crashers/quantize; do
    [ -d "$extra" ] && folders+=("$extra")
  done
  if "$dir/fuzz/fuzz_quantize" -runs=0 "${folders[@]}" >"$dir/replay.log" 2>&1; then
    echo "   quantize ($label): $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$dir/replay.log") inputs, no finding"
  else
    failed+=("quantize-$label")
    echo "   quantize ($label): FINDING, log follows" >&2
    tail -60 "$dir/replay.log" >&2
  fi
done

echo "== ci-fuzz: concurrency tests under ThreadSanitizer (build-tsan)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVELTA_SANITIZE=thread \
  -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_TESTDATA="$testdata" >build-tsan/build.log 2>&1 || { cat build-tsan/build.log >&2; exit 1; }
cmake --build build-tsan -j "$jobs" --target morvelta_robustness_tests >>build-tsan/build.log 2>&1 || { tail -50 build-tsan/build.log >&2; exit 1; }
rm -f build-tsan/build.log
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tsan_test=(build-tsan/tests/robustness/morvelta_robustness_tests --gtest_filter='Concurrency.*')
if ! "${tsan_test[@]}" >build-tsan/concurrency.log 2>&1; then
  # Kernels with many bits of address randomisation break ThreadSanitizer's
  # memory layout; without randomisation the same test runs.
  if grep -q "unexpected memory mapping" build-tsan/concurrency.log; then
    setarch "$(uname -m)" -R "${tsan_test[@]}" >build-tsan/concurrency.log 2>&1 || failed+=(tsan)
  else
    failed+=(tsan)
  fi
fi
if [[ " ${failed[*]} " == *" tsan "* ]]; then
  echo "   concurrency: FINDING, log follows" >&2
  tail -80 build-tsan/concurrency.log >&2
else
  echo "   concurrency: $(grep -c '^\[       OK' build-tsan/concurrency.log) tests passed, no report"
fi

echo "== ci-fuzz: $(($(date +%s) - started))s in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "ci-fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "ci-fuzz: no findings"
