#!/usr/bin/env bash
# Builds the 16-bit Windows module and its test host with nasm:
# OUTDIR/MORVELTA.DLL and OUTDIR/MVHOST.EXE (NE files), after generating the
# module's constant tables from the library's own (win16/make_tables.py,
# which needs a C++ compiler). Takes a second or two.
#
# usage: scripts/build-win16.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
python3 "$root/win16/make_tables.py" "$out/tables.inc"
nasm -f bin -I"$root/win16/" -I"$out/" -o "$out/MORVELTA.DLL" "$root/win16/morvelta.asm"
nasm -f bin -I"$root/win16/" -o "$out/MVHOST.EXE" "$root/win16/mvhost.asm"
