#!/usr/bin/env bash
# Writes the hostile files of this folder again with make_hostile.cpp; the
# files are committed, so only a change to the generator needs this.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2046
g++ -O1 -o "$tmp/make_hostile" "$here/make_hostile.cpp" $(pkg-config --cflags --libs libjpeg zlib)
(cd "$here" && "$tmp/make_hostile")
echo "hostile files written to $here"
