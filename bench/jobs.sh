#!/usr/bin/env bash
# Throughput of the command-line program with one job and with eight: reduces
# 16 copies of photo1 (about 1 megapixel, written by morvelta-bench as BMP
# files) with -j 1 and with -j 8 and prints the times and their ratio. The
# outputs are PNG files (the program's default), or FORMAT=bmp / FORMAT=gif.
# Uses hyperfine when it is installed, else plain timing (best of three).
#
#   bench/jobs.sh [BUILD_DIR]        (default: build)
set -euo pipefail

build=${1:-build}
format=${FORMAT:-png}
morvelta=$build/morvelta
bench=$build/bench/morvelta-bench
for tool in "$morvelta" "$bench"; do
  if [ ! -x "$tool" ]; then
    echo "jobs.sh: $tool not found; build first (cmake --build $build)" >&2
    exit 1
  fi
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bench" --write-picture photo1 "$dir/photo1.bmp"
inputs=()
for i in $(seq -w 1 16); do
  cp "$dir/photo1.bmp" "$dir/in$i.bmp"
  inputs+=("$dir/in$i.bmp")
done
rm "$dir/photo1.bmp"
echo "16 copies of photo1 ($(stat -c %s "${inputs[0]}") bytes each) to $format, $(nproc) processors"

run() {  # jobs
  "$morvelta" -q -f -j "$1" --format "$format" -s -out "${inputs[@]}"
}

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 1 --runs 5 \
    "$morvelta -q -f -j 1 --format $format -s -out ${inputs[*]}" \
    "$morvelta -q -f -j 8 --format $format -s -out ${inputs[*]}"
  exit 0
fi

best() {  # jobs -> best wall time of three runs, in seconds
  local best_time=""
  run "$1"  # warm-up
  for _ in 1 2 3; do
    local t0 t1 t
    t0=$(date +%s.%N)
    run "$1"
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc -l)" = 1 ]; then
      best_time=$t
    fi
  done
  echo "$best_time"
}

t1=$(best 1)
t8=$(best 8)
printf -- "-j 1: %.3f s   -j 8: %.3f s   throughput ratio: %.2f x\n" "$t1" "$t8" \
  "$(echo "$t1 / $t8" | bc -l)"
