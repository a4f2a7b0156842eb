#!/usr/bin/env bash
# CI: the Python package as a user installs it (README.md): pip, offline, into
# a fresh virtual environment on Debian's Python, then its tests against the
# installed module (the library and the program they compare with come from
# the build tree of scripts/test.sh). About 40 s on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
venv=build-venv
for f in "$build/libmorvelta.so" "$build/morvelta"; do
  [ -e "$f" ] || { echo "ci-python: $f missing: run scripts/test.sh first" >&2; exit 1; }
done

rm -rf "$venv" python/build
/usr/bin/python3 -m venv --system-site-packages "$venv"
timeout 600 "$venv/bin/pip" install --no-build-isolation --no-deps --no-index ./python

# The installed module, not the build tree's nor the source folder's.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
"$OLDPWD/$venv/bin/python" - "$OLDPWD" <<'PY'
import sys, morvelta
root = sys.argv[1]
assert morvelta.__file__.startswith(root + "/build-venv/"), morvelta.__file__
print("ci-python: morvelta", morvelta.__version__, "from", morvelta.__file__)
PY
root=$OLDPWD
MORVELTA_LIBRARY="$root/$build/libmorvelta.so" MORVELTA_PROGRAM="$root/$build/morvelta" \
  MORVELTA_TESTDATA="$root/tests/data" PYTHONDONTWRITEBYTECODE=1 \
  timeout 900 "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
