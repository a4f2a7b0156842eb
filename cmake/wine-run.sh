#!/usr/bin/env bash
# Runs a Windows program under Wine with the Wine prefix PREFIX, the CMake
# emulator of the Windows toolchain files:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh PREFIX          (only prepares the prefix and the server)
# The prefix is created on first use, once, even when many tests start at the
# same time. A Wine server is kept running for it, with Wine's own helper
# processes started, detached from this program's output: otherwise each
# program would wait for the helpers it started to exit, and a caller that
# reads its output (listing the tests) would wait for them too.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$prefix"

# The server's socket, named after the prefix's device and inode.
server_running() {
  local id
  id=$(stat -c '%d %i' "$prefix")
  id=$(printf 'server-%x-%x' $id)
  compgen -G "${TMPDIR:-/tmp}/wine-*/$id/socket" >/dev/null ||
    compgen -G "${TMPDIR:-/tmp}/.wine-$(id -u)/$id/socket" >/dev/null
}

# Every run takes the lock, if only for a moment: a run that found the
# server's socket while another was still booting the prefix would start
# its program in a half-made prefix.
(
  flock 9
  if ! server_running; then
    # Wine's processes outlive this block: none of them keeps the lock's
    # descriptor or this program's output. The server stays up five
    # minutes after its last program ends.
    exec >/dev/null 2>&1
    wineserver -p300 9>&-
    if [ -f "$prefix/system.reg" ]; then
      wineboot 9>&-
    else
      wineboot -i 9>&-
    fi
  fi
) 9>"$prefix.lock"
[ $# -gt 0 ] || exit 0
# Now and then Wine's launcher fails before the program starts ("ShellExecuteEx
# failed: Internal error", seen once in many runs of 64-bit test programs):
# the program has done nothing, and it is started once more. Its standard
# error is kept to tell, and passed on after it ends.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" 2>"$errors" || status=$?
  if [ $attempt = 1 ] && [ $status != 0 ] && grep -q "ShellExecuteEx failed" "$errors"; then
    continue
  fi
  cat "$errors" >&2
  exit $status
done
