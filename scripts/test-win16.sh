#!/usr/bin/env bash
# The 16-bit Windows module, byte for byte against the Linux library: builds
# MORVELTA.DLL and MVHOST.EXE with nasm (scripts/build-win16.sh), checks both
# against the NE format's rules (win16/check_ne.py, with faults planted in
# copies to show that it sees them) and the module's export table as winedump
# reads it, then runs every case of win16/cases.txt under Wine, in one Wine
# prefix made for this run, and compares each output DIB, record, text
# sequence and exit status with what mvref (win16/reference_host.cpp, the
# Linux library) writes for the same input. About 30 seconds on two cores.
#
# usage: scripts/test-win16.sh [--require] [--reference MVREF] [--work DIR]
#   --require    for CI: runs scripts/setup.sh --windows first, and what
#                would be a skip fails instead
#   --reference  mvref built already (CTest passes it); otherwise it is built
#                into build-win16/
#   --work       where the files of the run go (kept, but for the Wine prefix);
#                otherwise a temporary folder, removed afterwards
# Exit status 77 (a skip for CTest), with the reason, where nasm, winedump or
# Wine's 16-bit support is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reference=
work=
require=no
while [ $# -gt 0 ]; do
  case $1 in
    --require) require=yes; shift ;;
    --reference) reference=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--require] [--reference MVREF] [--work DIR]" >&2; exit 2 ;;
  esac
done

skip() {
  if [ $require = yes ]; then
    echo "test-win16: cannot run: $*" >&2
    exit 1
  fi
  echo "test-win16: skipped: $*" >&2
  exit 77
}
if [ $require = yes ]; then
  bash "$root/scripts/setup.sh" --windows
fi
for tool in nasm wine winedump python3; do
  command -v $tool > /dev/null || skip "$tool is not installed (scripts/setup.sh --windows installs it)"
done

remove_work=no
if [ -z "$work" ]; then
  work=$(mktemp -d)
  remove_work=yes
else
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi
bin=$work/bin
mkdir -p "$bin" "$work/ref"
# The Wine prefix, over a gigabyte, is made anew for every run: it goes with
# its server when the run ends, whatever the outcome, even from a --work
# folder, whose other files stay for a look.
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$work/prefix wineserver -w 2>/dev/null || true
  rm -rf "$work/prefix"
  [ $remove_work = no ] || rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/build-win16.sh" "$bin"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# MVHOST without arguments ends with its usage status, 2: that shows both
# that Wine runs 16-bit programs here and that a status reaches the shell.
status=0
(cd "$bin" && wine MVHOST.EXE > "$work/wine-start.log" 2>&1) || status=$?
if [ $status != 2 ]; then
  cat "$work/wine-start.log" >&2
  skip "Wine does not run 16-bit programs here (MVHOST.EXE ended with $status, not 2)"
fi

if [ -z "$reference" ]; then
  cmake -S "$root" -B "$root/build-win16" -DCMAKE_BUILD_TYPE=Release -DMORVELTA_BUILD_TOOLS=OFF \
    -DMORVELTA_BUILD_BENCH=OFF -DMORVELTA_BUILD_PYTHON=OFF > "$work/cmake.log"
  cmake --build "$root/build-win16" -j "${MORVELTA_JOBS:-2}" --target morvelta-win16-reference > "$work/build.log"
  reference=$root/build-win16/win16/morvelta-win16-reference
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The NE rules, on the two files and on copies with one fault each.
python3 "$root/win16/check_ne.py" "$bin/MORVELTA.DLL" "$bin/MVHOST.EXE" || fail "check_ne.py"
python3 - "$bin/MORVELTA.DLL" "$work" "$root/win16/check_ne.py" <<'PYTHON' || fail "check_ne.py missed a planted fault"
import struct, subprocess, sys
dll, work, checker = sys.argv[1:]
data = bytearray(open(dll, "rb").read())
ne = struct.unpack_from("<I", data, 0x3C)[0]
entries = ne + struct.unpack_from("<H", data, ne + 4)[0]
dgroup = struct.unpack_from("<H", data, ne + 0x40)[0] << 4
code = struct.unpack_from("<H", data, ne + 0x48)[0] << 4
code_length = struct.unpack_from("<H", data, ne + 0x4A)[0]
first_site = struct.unpack_from("<H", data, code + code_length + 2 + 2)[0]
faults = {
    # A library with a stack segment of its own.
    "stack": lambda d: struct.pack_into("<H", d, ne + 0x1A, 1),
    # The first entry not marked exported, and one past its segment.
    "exported": lambda d: d.__setitem__(entries + 2, 0),
    "offset": lambda d: struct.pack_into("<H", d, entries + 3, 0xFFF0),
    # The system's bytes of DGROUP in use.
    "dgroup": lambda d: d.__setitem__(dgroup + 4, 1),
    # A relocation chain that does not end at its site.
    "chain": lambda d: struct.pack_into("<H", d, code + first_site, 0x1234),
}
missed = []
for name, plant in faults.items():
    copy = bytearray(data)
    plant(copy)
    path = "%s/fault-%s.dll" % (work, name)
    open(path, "wb").write(copy)
    if subprocess.run([sys.executable, checker, path], capture_output=True).returncode != 1:
        missed.append(name)
if missed:
    print("not found:", " ".join(missed))
    sys.exit(1)
PYTHON

# The export table as winedump reads it: ordinals, fixed entries in the code
# segment, names.
winedump dump -x "$bin/MORVELTA.DLL" > "$work/winedump.txt"
sed -n '/^Exported entry points:/,/^$/p' "$work/winedump.txt" |
  sed -E 's/ +/ /g; s/ 2:[0-9a-f]{4} / 2:OFFSET /; s/ $//' > "$work/exports.txt"
cat > "$work/exports.expected" <<'EXPORTS'
Exported entry points:
 1 FIXED 2:OFFSET QUANTIZEDIB
 2 FIXED 2:OFFSET WEP
 3 FIXED 2:OFFSET _DITHER
 4 FIXED 2:OFFSET _JITTER
 5 FIXED 2:OFFSET ___EXPORTEDSTUB
 6 FIXED 2:OFFSET _M_BOX
 7 FIXED 2:OFFSET _LOADDEFAULTPAL

EXPORTS
diff -u "$work/exports.expected" "$work/exports.txt" || fail "winedump's export table"
# winedump does not print the entries' flags: every entry is exported (1)
# and uses no shared data (the loader patches no prologue).
python3 "$root/win16/check_ne.py" --entries "$bin/MORVELTA.DLL" > "$work/entries.txt" || fail "check_ne.py --entries"
printf '%s\n' "1 2 0x01 QUANTIZEDIB" "2 2 0x01 WEP" "3 2 0x01 _DITHER" "4 2 0x01 _JITTER" \
  "5 2 0x01 ___EXPORTEDSTUB" "6 2 0x01 _M_BOX" "7 2 0x01 _LOADDEFAULTPAL" | diff -u - "$work/entries.txt" ||
  fail "the entries' segments and flags"
grep -q "Flags: *83c1" "$work/winedump.txt" || fail "module flags (LIBMODULE, SINGLEDATA, 386, x87, Windows)"
grep -q "Heap size: *1024 bytes" "$work/winedump.txt" || fail "the declared local heap"

# The platform's calls, as relay traces show them: the start-up code's
# local heap and UnlockSegment(-1), the record, the table and the output as
# global blocks with their flags, the texts through wsprintf; and for a
# conversion and for the stage exports on a host's record (whose nodes lie
# in the host's blocks and the library's), as many blocks freed, each
# GlobalFree returning 0, as were allocated.
"$reference" picture photo 16 8 "$bin/RELAY.DIB"
"$reference" hist-few "$bin/RELAY.HST"
(cd "$bin" && WINEDEBUG=+relay wine MVHOST.EXE Q RELAY.DIB 0 0 RELAY.OUT RELAY.TXT > "$work/relay.log" 2>&1) ||
  fail "the relay run of QUANTIZEDIB"
(cd "$bin" && WINEDEBUG=+relay wine MVHOST.EXE S RELAY.HST RELAY.DIB 2 RELAY.OUT RELAY.REC RELAY.TXT \
  > "$work/relay-stages.log" 2>&1) || fail "the relay run of the stage exports"
for call in 'LOCALINIT\([0-9a-f]{4},0000,0400\)' 'UNLOCKSEGMENT\(ffff\)' 'GLOBALALLOC\(0002,00002608\)' \
            'GLOBALALLOC\(0042,00020000\)' 'GLOBALALLOC\(2042,000004a8\)' '_WSPRINTF\(' 'GLOBALFREE\('; do
  grep -Eq "Call [A-Z]+\.[0-9]+: $call" "$work/relay.log" || fail "no $call in the relay trace"
done
for log in relay.log relay-stages.log; do
  allocs=$(grep -c 'Call KERNEL.15: GLOBALALLOC' "$work/$log" || true)
  frees=$(grep -c 'Ret  KERNEL.17: GLOBALFREE() retval=00000000' "$work/$log" || true)
  [ "$allocs" -gt 0 ] && [ "$allocs" = "$frees" ] || fail "$log: $allocs blocks allocated, $frees freed"
done

# The cases. Inputs and outputs carry 8.3 names: Cnnn.*.
number=0
cases=0
while read -r mode name source third fourth fifth; do
  case $mode in ''|'#'*) continue ;; esac
  number=$((number + 1))
  cases=$((cases + 1))
  id=$(printf 'C%03d' $number)
  input=
  if [ "$mode" != J ] && [ "$mode" != P ]; then
    input=$bin/$id.DIB
    case $source in
      bmp:*) "$reference" bmp "$root/${source#bmp:}" "$input" ;;
      *) IFS=: read -r kind w h <<< "$source"; "$reference" picture "$kind" "$w" "$h" "$input" ;;
    esac
  fi
  ref=$work/ref/$id
  case $mode in
    Q|N|G)
      if [ "${fifth:-}" = - ]; then
        args=(Q "$input" "$third" "$fourth" "$ref.OUT" -)
        host=($mode $id.DIB "$third" "$fourth" $id.OUT -)
        files=(OUT)
      else
        args=(Q "$input" "$third" "$fourth" "$ref.OUT" "$ref.TXT")
        host=($mode $id.DIB "$third" "$fourth" $id.OUT $id.TXT)
        files=(OUT TXT)
      fi ;;
    S)
      if [ "$third" = of ]; then "$reference" hist "$input" "$bin/$id.HST"; else "$reference" hist-few "$bin/$id.HST"; fi
      args=(S "$bin/$id.HST" "$input" "$fourth" "$ref.OUT" "$ref.REC" "$ref.TXT")
      host=(S $id.HST $id.DIB "$fourth" $id.OUT $id.REC $id.TXT)
      files=(OUT REC TXT) ;;
    J) args=(J "$ref.OUT"); host=(J $id.OUT); files=(OUT) ;;
    P) args=(P "$ref.TXT"); host=(P $id.TXT); files=(TXT) ;;
    *) fail "cases.txt: unknown mode $mode"; continue ;;
  esac
  expected=0
  "$reference" "${args[@]}" || expected=$?
  got=0
  (cd "$bin" && wine MVHOST.EXE "${host[@]}" > "$work/$id.log" 2>&1) || got=$?
  if [ $got != $expected ]; then
    fail "$name: MVHOST ended with $got, mvref with $expected"
    continue
  fi
  for f in "${files[@]}"; do
    if [ -e "$ref.$f" ]; then
      if [ ! -e "$bin/$id.$f" ]; then
        fail "$name: MVHOST wrote no $f"
      elif ! cmp -s "$ref.$f" "$bin/$id.$f"; then
        fail "$name: $f differs ($(cmp "$ref.$f" "$bin/$id.$f" 2>&1 | head -1))"
      fi
    elif [ -e "$bin/$id.$f" ]; then
      fail "$name: MVHOST wrote $f where mvref wrote none"
    fi
  done
  [ $expected = 0 ] || [ $expected = 1 ] || fail "$name: mvref ended with $expected"
done < "$root/win16/cases.txt"

[ $cases -gt 0 ] || fail "no cases in win16/cases.txt"
if [ $failures != 0 ]; then
  echo "test-win16: $failures of the checks failed (files in $work)" >&2
  remove_work=no
  exit 1
fi
echo "test-win16: $cases cases byte-identical with the Linux library; NE rules and exports checked"
