#!/usr/bin/env bash
# Builds the library with emscripten into web/dist/morvelta-wasm.mjs: one ES
# module with the WebAssembly inside it as base64 (no .wasm file to fetch, so
# it loads the same way in a page, a worker and Node; it is built for pages
# and workers, which keeps out the Node-only code that would need require()
# and installs process handlers, and decodes itself with atob, which Node has
# too). The sources are every .cpp
# under lib/ but the test hooks, the Windows platform files and the x86
# SIMD kernels (files ending in _sse2 or _avx2), which WebAssembly has no
# use for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$here/dist"
mkdir -p "$out"
# Debian's emscripten runs its JavaScript tools with Node and finds their
# modules only through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

mapfile -t sources < <(cd "$root" && find lib -name '*.cpp' -not -path 'lib/testing/*' \
  -not -name 'test_hooks.cpp' -not -name '*_win32.cpp' -not -name '*_sse2.cpp' -not -name '*_avx2.cpp' |
  LC_ALL=C sort)
[ ${#sources[@]} -gt 0 ] || { echo "build.sh: no sources under $root/lib" >&2; exit 1; }

# The exported functions: the conversion, the release of its result, and
# malloc/free for the input block. Memory grows as the image needs, up to
# 2 GB (the library's own size limits stay well under it).
cd "$root"
# -ffp-contract=off is the refining engine's (lib/CMakeLists.txt): its
# bytes must be those of every other platform.
em++ -std=c++17 -O3 -fno-exceptions -fno-rtti -ffp-contract=off -Iinclude -Ilib -Wall -Wextra \
  "${sources[@]}" -o "$out/morvelta-wasm.mjs" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createMorveltaModule -sSINGLE_FILE=1 \
  -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB \
  -sALLOW_TABLE_GROWTH=1 -sFILESYSTEM=0 -sABORTING_MALLOC=0 \
  -sEXPORTED_FUNCTIONS=_QUANTIZEDIB,_GlobalHandle,_GlobalUnlock,_GlobalFree,_malloc,_free,_morvelta_refine_default_options,_morvelta_refine_quantize,_morvelta_refine_status_text \
  -sEXPORTED_RUNTIME_METHODS=addFunction,removeFunction,UTF8ToString,HEAPU8
echo "build.sh: wrote $out/morvelta-wasm.mjs ($(wc -c < "$out/morvelta-wasm.mjs") bytes) from ${#sources[@]} sources"
