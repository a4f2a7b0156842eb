#!/usr/bin/env bash
# CI stage: the WebAssembly package and the demo page. Builds the module
# with emscripten, and the native library, the program and a reference from
# the same sources; runs the package's tests under Node, checks its
# TypeScript declarations and what `npm pack` produces, then the page in
# headless Chromium; and the refining engine's digests under WebAssembly
# (tests/lib/refine_wasm.sh). 46 s on two cores from a clean tree (besides
# installing emscripten and chromium); time-boxed to 15 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --web
export NODE_PATH=/usr/share/nodejs   # Debian's emscripten finds its modules here
exec timeout 900 bash -c '
  set -euo pipefail
  start=$SECONDS
  bash web/build.sh
  bash web/test/native/build.sh > /dev/null
  bash tests/lib/refine_wasm.sh
  cd web
  node --test test/node/*.test.js
  node_modules/.bin/tsc -p test/types
  bash test/pack.sh
  SCREENSHOT=../build-web-native/web-demo.png node --test test/browser/*.test.js
  echo "ci-web: done in $((SECONDS - start)) s"
'
