#!/usr/bin/env bash
# The refining engine's digests under WebAssembly: the library's sources, as
# web/build.sh takes them, and refine_digests_main.cpp built with emscripten
# for Node and run there. Run by scripts/ci-web.sh; about 10 s on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
out=build-web-refine
mkdir -p $out
mapfile -t sources < <(find lib -name '*.cpp' -not -path 'lib/testing/*' -not -name '*_win32.cpp' \
  -not -name '*_sse2.cpp' -not -name '*_avx2.cpp' | LC_ALL=C sort)
em++ -std=c++17 -O2 -fno-exceptions -fno-rtti -ffp-contract=off -Iinclude -Ilib -Wall -Wextra \
  "${sources[@]}" tests/lib/refine_digests_main.cpp -o $out/refine-digests.js \
  -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1
node $out/refine-digests.js
