#!/usr/bin/env bash
# The hostile files, for CI. Run from anywhere after scripts/setup.sh; takes
# well under a minute once the two builds exist (about 3 minutes on 2 cores
# when it has to make them).
#
#  1. Every file of tests/data/hostile (README.md and the generator aside)
#     goes to the AddressSanitizer and UBSan build of the program
#     (build-debug-asan, the debug-asan preset, configured here if .ci/run
#     has not, and brought up to date), each copied alone into a fresh folder and reduced there with
#     the default output name.
#     Each run must end with status 1, one line on standard error naming
#     the file, no sanitizer report, and the folder holding only the input,
#     unchanged: no output, no temporary.
#  2. The same files go to the release build (build, the same way)
#     with the same checks and its peak resident memory measured by
#     /usr/bin/time, which must stay under MORVELTA_HOSTILE_MAX_KB
#     (default 131072, 128 MiB; the sanitizers inflate memory, so they are
#     not measured). Without /usr/bin/time, the address space is capped
#     with prlimit instead, and a run that needs more must still end with
#     status 1.
#
#  3. Hostile uses rather than files, with each build: a --files-from list
#     of one 50 MB line (refused in one short line, within the memory limit),
#     an output that is an input skipped for its suffix (refused, the file
#     unchanged), and a set-user-ID output replaced with --force (replaced
#     without the bit).
#
# Every run is time-boxed (60 s). Exits non-zero if any check failed,
# after every file has been tried.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
hostile=$root/tests/data/hostile
max_kb=${MORVELTA_HOSTILE_MAX_KB:-131072}
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs < 8 ? jobs : 8))
started=$(date +%s)

files=()
for f in "$hostile"/*; do
  case $(basename "$f") in README.md | *.cpp | *.sh) continue ;; esac
  files+=("$f")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "ci-hostile: no hostile files in $hostile" >&2
  exit 1
fi

build() {   # build-dir cmake-arguments...
  local dir=$1
  shift
  if [ ! -f "$root/$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
  fi
  cmake --build "$root/$dir" -j "$jobs" --target morvelta_cli >/dev/null
}
build build-debug-asan --preset debug-asan
build build -DCMAKE_BUILD_TYPE=Release -DMORVELTA_BUILD_BENCH=OFF

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "ci-hostile: FAIL $*" >&2
  failures=$((failures + 1))
}

# run label program file [measure]
run() {
  local label=$1 program=$2 file=$3 measure=${4:-}
  local name dir status lines
  name=$(basename "$file")
  dir=$scratch/$label-$name
  mkdir "$dir"
  cp "$file" "$dir/$name"
  status=0
  if [ -n "$measure" ] && [ -x /usr/bin/time ]; then
    (cd "$dir" && timeout 60 /usr/bin/time -o "$scratch/rss" -f %M "$program" "$name" \
      >"$scratch/out" 2>"$scratch/err") || status=$?
    local kb
    kb=$(tail -n 1 "$scratch/rss")
    [ "$kb" -lt "$max_kb" ] 2>/dev/null || fail "$label $name: peak memory ${kb} KB (limit $max_kb KB)"
  elif [ -n "$measure" ]; then
    (cd "$dir" && timeout 60 prlimit --as=$((max_kb * 1024 * 4)) -- "$program" "$name" \
      >"$scratch/out" 2>"$scratch/err") || status=$?
  else
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:exitcode=99 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=98 \
      timeout 60 "$program" "$name" >"$scratch/out" 2>"$scratch/err") || status=$?
  fi
  if grep -q -e 'Sanitizer' -e 'runtime error' "$scratch/err"; then
    fail "$label $name: sanitizer report"
    sed 's/^/    /' "$scratch/err" | head -n 40 >&2
  fi
  [ "$status" -eq 1 ] || fail "$label $name: exit status $status, not 1"
  lines=$(wc -l <"$scratch/err")
  if [ "$lines" -ne 1 ] || ! grep -qF "$name: " "$scratch/err"; then
    fail "$label $name: not one line naming the file:"
    sed 's/^/    /' "$scratch/err" | head -n 10 >&2
  fi
  [ ! -s "$scratch/out" ] || fail "$label $name: wrote to standard output"
  if [ "$(ls -A "$dir")" != "$name" ]; then
    fail "$label $name: left in its folder: $(ls -A "$dir" | grep -vxF "$name" | tr '\n' ' ')"
  fi
  cmp -s "$file" "$dir/$name" || fail "$label $name: the input was changed"
  rm -rf "$dir"
}

for f in "${files[@]}"; do
  run asan "$root/build-debug-asan/morvelta" "$f"
done
for f in "${files[@]}"; do
  run release "$root/build/morvelta" "$f" measure
done

# uses label program: the hostile uses of step 3.
uses() {
  local label=$1 program=$2 dir status kb
  dir=$scratch/$label-uses
  mkdir "$dir"
  cp "$root/tests/data/bmpsuite/g/rgb24.bmp" "$dir/photo.bmp"
  cp "$dir/photo.bmp" "$dir/photo-256.bmp"
  head -c 50000000 /dev/zero | tr '\0' n >"$dir/list"
  status=0
  (cd "$dir" && timeout 60 /usr/bin/time -o "$scratch/rss" -f %M "$program" --files-from list \
    >"$scratch/out" 2>"$scratch/err") || status=$?
  kb=$(tail -n 1 "$scratch/rss")
  [ "$status" -eq 1 ] || fail "$label --files-from of one 50 MB line: exit status $status, not 1"
  [ "$(wc -l <"$scratch/err")" -eq 1 ] && [ "$(wc -c <"$scratch/err")" -lt 300 ] ||
    fail "$label --files-from of one 50 MB line: not one short line ($(wc -c <"$scratch/err") bytes)"
  [ "$kb" -lt "$max_kb" ] 2>/dev/null || fail "$label --files-from of one 50 MB line: peak memory ${kb} KB"
  status=0
  (cd "$dir" && timeout 60 "$program" -q -f --format bmp photo.bmp photo-256.bmp >"$scratch/out" 2>"$scratch/err") ||
    status=$?
  [ "$status" -eq 1 ] || fail "$label an output that is a skipped input: exit status $status, not 1"
  cmp -s "$dir/photo.bmp" "$dir/photo-256.bmp" || fail "$label an output that is a skipped input: it was replaced"
  chmod 4755 "$dir/photo-256.bmp"
  (cd "$dir" && timeout 60 "$program" -q -f --format bmp photo.bmp) || fail "$label replacing a 4755 output failed"
  [ "$(stat -c %a "$dir/photo-256.bmp")" = 755 ] ||
    fail "$label a replaced 4755 output is $(stat -c %a "$dir/photo-256.bmp"), not 755"
  rm -rf "$dir"
}
uses asan "$root/build-debug-asan/morvelta"
uses release "$root/build/morvelta"

elapsed=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
  echo "ci-hostile: $failures failures over ${#files[@]} files (${elapsed} s)" >&2
  exit 1
fi
echo "ci-hostile: ${#files[@]} hostile files refused cleanly, with and without sanitizers (${elapsed} s)"
