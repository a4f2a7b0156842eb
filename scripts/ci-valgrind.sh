#!/usr/bin/env bash
# Memory checking under valgrind, for CI. Run from anywhere after scripts/setup.sh.
#
#  1. Builds everything but the benchmarks, RelWithDebInfo, into build-valgrind.
#  2. Runs the whole test suite under valgrind (memcheck, full leak check):
#     each GoogleTest binary once as a whole (ctest lists one test per test
#     case, and starting valgrind for each would cost most of the time), and
#     every other test that runs a program of this build with the arguments
#     ctest gives it (the fuzz replay drivers). A test that runs anything else
#     (cmake on a check script) runs without valgrind. The program that the command-line
#     tests start is not traced here; step 3 covers it.
#  3. When build-valgrind/morvelta exists: the program over every file of the
#     bmpsuite folders g, q and b, each under valgrind, palette methods, dither
#     methods and output formats taken in turn. A refused file may end with
#     status 1; a valgrind error, a usage error or a crash may not.
#
# Exits non-zero on any valgrind error, any definite or indirect leak, and
# any failing test. The valgrind reports are kept in build-valgrind/memcheck/.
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
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_TEST_ALL_CPU_LEVELS=OFF \
  -DMORVELTA_TESTDATA="$testdata" >build-valgrind/build.log 2>&1 || { cat build-valgrind/build.log >&2; exit 1; }
cmake --build build-valgrind -j "$jobs" >>build-valgrind/build.log 2>&1 || { tail -50 build-valgrind/build.log >&2; exit 1; }

out=build-valgrind/memcheck
rm -rf "$out"
mkdir -p "$out/jobs" "$out/logs"
# A valgrind error gives this status, which none of the programs uses.
vgstatus=86
valgrind_cmd=(valgrind -q --error-exitcode=$vgstatus --leak-check=full --errors-for-leak-kinds=definite,indirect
  --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=30)

# One shell script per run, from ctest's list of tests (read with cmake's own
# JSON parser, since cmake is all a fresh machine is sure to have).
ctest --test-dir build-valgrind --show-only=json-v1 >"$out/tests.json"
cat >"$out/jobs.cmake" <<'EOF'
cmake_minimum_required(VERSION 3.20)
function(quote value result)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${result} "'${value}'" PARENT_SCOPE)
endfunction()
file(READ "${JSON}" json)
string(JSON count LENGTH "${json}" tests)
set(gtests)
set(job 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON argc ERROR_VARIABLE no_command LENGTH "${json}" tests ${i} command)
  if(no_command)
    message(FATAL_ERROR "test ${name} has no command (its program was not built)")
  endif()
  set(args)
  set(gtest OFF)
  math(EXPR last_arg "${argc} - 1")
  foreach(a RANGE ${last_arg})
    string(JSON arg GET "${json}" tests ${i} command ${a})
    if(arg MATCHES "^--gtest_")
      set(gtest ON)
    endif()
    list(APPEND args "${arg}")
  endforeach()
  list(GET args 0 program)
  set(dir "")
  set(env "")
  set(disabled OFF)
  string(JSON propc ERROR_VARIABLE no_props LENGTH "${json}" tests ${i} properties)
  if(NOT no_props AND propc GREATER 0)
    math(EXPR last_prop "${propc} - 1")
    foreach(p RANGE ${last_prop})
      string(JSON pname GET "${json}" tests ${i} properties ${p} name)
      if(pname STREQUAL "WORKING_DIRECTORY")
        string(JSON dir GET "${json}" tests ${i} properties ${p} value)
      elseif(pname STREQUAL "ENVIRONMENT")
        string(JSON envc LENGTH "${json}" tests ${i} properties ${p} value)
        math(EXPR last_env "${envc} - 1")
        foreach(e RANGE ${last_env})
          string(JSON item GET "${json}" tests ${i} properties ${p} value ${e})
          quote("${item}" item)
          string(APPEND env "export ${item}\n")
        endforeach()
      elseif(pname STREQUAL "DISABLED")
        string(JSON disabled GET "${json}" tests ${i} properties ${p} value)
      endif()
    endforeach()
  endif()
  if(disabled)
    continue()
  endif()
  if(gtest)
    # The whole binary, once.
    if(program IN_LIST gtests)
      continue()
    endif()
    list(APPEND gtests "${program}")
    get_filename_component(title "${program}" NAME)
    set(args "${program}")
  else()
    set(title "${name}")
  endif()
  # Only the project's own programs: a tool of the system (cmake running a
  # check script) is not what is checked here.
  set(elf OFF)
  string(FIND "${program}" "${BUILD}/" in_build)
  if(in_build EQUAL 0 AND EXISTS "${program}")
    file(READ "${program}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      set(elf ON)
    endif()
  endif()
  set(line "")
  foreach(arg IN LISTS args)
    quote("${arg}" arg)
    string(APPEND line " ${arg}")
  endforeach()
  if(elf)
    set(line " \"\${VALGRIND[@]}\" --log-file=\"\${LOG}.valgrind\"${line}")
  else()
    set(line "${line} # not a program of this build: run without valgrind")
  endif()
  if(dir)
    quote("${dir}" dir)
    set(dir "cd ${dir}\n")
  endif()
  math(EXPR job "${job} + 1")
  string(LENGTH "00${job}" len)
  math(EXPR from "${len} - 3")
  string(SUBSTRING "00${job}" ${from} 3 number)
  file(WRITE "${OUT}/${number}.sh" "# ${title}\n${dir}${env}exec${line}\n")
endforeach()
EOF
cmake -DJSON="$out/tests.json" -DOUT="$out/jobs" -DBUILD="$root/build-valgrind" -P "$out/jobs.cmake"

export VALGRIND_COMMAND="${valgrind_cmd[*]}"
run_job() {
  local script=$1 log
  log=$root/$out/logs/$(basename "$script" .sh)
  local status=0
  (
    read -r -a VALGRIND <<<"$VALGRIND_COMMAND"
    export LOG=$log
    # shellcheck source=/dev/null
    source "$script"
  ) >"$log.out" 2>&1 || status=$?
  echo "$status" >"$log.status"
}
export -f run_job
export root out

echo "== ci-valgrind: the test suite under valgrind, $jobs at a time"
ls "$out"/jobs/*.sh | xargs -P "$jobs" -I{} bash -c 'run_job "$@"' _ {}
failed=0
for script in "$out"/jobs/*.sh; do
  base=$out/logs/$(basename "$script" .sh)
  title=$(head -1 "$script" | sed 's/^# //')
  status=$(cat "$base.status")
  if [ "$status" = 0 ] && [ ! -s "$base.valgrind" ]; then
    echo "   $title: clean"
  else
    failed=1
    if [ "$status" = "$vgstatus" ] || [ -s "$base.valgrind" ]; then
      echo "   $title: VALGRIND ERRORS (status $status)" >&2
      cat "$base.valgrind" >&2 || true
    else
      echo "   $title: FAILED (status $status)" >&2
    fi
    tail -40 "$base.out" >&2
  fi
done

if [ -x build-valgrind/morvelta ]; then
  echo "== ci-valgrind: build-valgrind/morvelta over the bmpsuite under valgrind"
  shopt -s nullglob
  files=("$testdata"/bmpsuite/{g,q,b}/*.bmp)
  shopt -u nullglob
  if [ ${#files[@]} -eq 0 ]; then
    echo "ci-valgrind: no bmpsuite files under $testdata/bmpsuite" >&2
    exit 1
  fi
  palettes=(median-cut popularity default)
  dithers=(none ordered jitter)
  formats=(png bmp gif png)
  mkdir -p "$out/cli"
  : >"$out/cli/list"
  for i in "${!files[@]}"; do
    printf '%s\t%s\t%s\t%s\t%s\n' "$i" "${files[$i]}" "${palettes[$((i % 3))]}" \
      "${dithers[$((i / 3 % 3))]}" "${formats[$((i % 4))]}" >>"$out/cli/list"
  done
  cli_one() {
    local i=$1 file=$2 palette=$3 dither=$4 format=$5 status=0
    local base=$root/$out/cli/$i
    read -r -a VALGRIND <<<"$VALGRIND_COMMAND"
    "${VALGRIND[@]}" --log-file="$base.valgrind" "$root/build-valgrind/morvelta" -q -f -p "$palette" -d "$dither" \
      --format "$format" -o "$base.$format" "$file" >"$base.out" 2>&1 || status=$?
    rm -f "$base.$format"
    echo "$status" >"$base.status"
  }
  export -f cli_one
  tr '\n' '\0' <"$out/cli/list" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r -a a <<<"$1"; cli_one "${a[@]}"' _ {}
  done_ok=0 refused=0 bad=0
  while IFS=$'\t' read -r i file palette dither format; do
    status=$(cat "$out/cli/$i.status")
    if [ -s "$out/cli/$i.valgrind" ] || [ "$status" = "$vgstatus" ]; then
      bad=$((bad + 1))
      echo "   ${file#"$testdata"/}: VALGRIND ERRORS (-p $palette -d $dither --format $format)" >&2
      cat "$out/cli/$i.valgrind" >&2
    elif [ "$status" = 0 ]; then
      done_ok=$((done_ok + 1))
    elif [ "$status" = 1 ]; then
      refused=$((refused + 1))
    else
      bad=$((bad + 1))
      echo "   ${file#"$testdata"/}: status $status (-p $palette -d $dither --format $format)" >&2
      cat "$out/cli/$i.out" >&2
    fi
  done <"$out/cli/list"
  echo "   ${#files[@]} files: $done_ok converted, $refused refused, $bad with errors"
  [ "$bad" = 0 ] || failed=1
else
  echo "== ci-valgrind: build-valgrind/morvelta was not built; the bmpsuite run is skipped"
fi

echo "== ci-valgrind: $(($(date +%s) - started))s in all"
if [ "$failed" != 0 ]; then
  echo "ci-valgrind: FAILED (reports in $out)" >&2
  exit 1
fi
echo "ci-valgrind: no errors, no leaks"
