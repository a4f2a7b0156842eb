#!/usr/bin/env bash
# Runs a Windows program under Wine with the Wine prefix PREFIX (created on
# first use, once, even when many tests start at the same time), and keeps a
# Wine server running for that prefix so that each program starts without
# waiting for Wine's helper processes. The CMake emulator of the Windows
# toolchain files.
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh PREFIX          (only prepares the prefix and the server)
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    # (The lock's descriptor is closed for Wine's processes, which outlive
    # this block.)
    wineboot -i >/dev/null 2>&1 9>&-
    wineserver -w 9>&-
  fi
  # The server stays up five minutes after its last program ends; when one
  # runs already, this changes nothing.
  wineserver -p300 >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"
[ $# -eq 0 ] || exec wine "$@"
