#!/usr/bin/env bash
# The pictures of `morvelta demo` that the repository keeps are what the
# program writes today, byte for byte: docs/demo-overview.png (the README's
# picture) is its overview.png, and web/demo/demo.png (the picture the web
# page opens with) is its original.png.
#   check_demo_pictures.sh MORVELTA_BINARY SOURCE_DIR
set -uo pipefail
bin=$1
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$bin" -q demo "$scratch/demo" >/dev/null || { echo "FAIL: $bin demo exited with $?" >&2; exit 1; }
failed=0
for pair in overview.png:docs/demo-overview.png original.png:web/demo/demo.png; do
  written=$scratch/demo/${pair%%:*}
  kept=$source/${pair#*:}
  if [ ! -s "$written" ]; then
    echo "FAIL: the demo wrote no ${pair%%:*}" >&2
    failed=1
  elif [ ! -f "$kept" ]; then
    echo "FAIL: ${pair#*:} is missing" >&2
    failed=1
  elif ! cmp -s "$written" "$kept"; then
    echo "FAIL: ${pair#*:} is not the demo's ${pair%%:*} ($(wc -c <"$kept") bytes against" \
         "$(wc -c <"$written")); refresh it: morvelta demo out/demo && cp out/demo/${pair%%:*} ${pair#*:}" >&2
    failed=1
  fi
done
[ $failed = 0 ] && echo "the kept demo pictures are the program's"
exit $failed
