#!/usr/bin/env bash
# Packs the npm package as `npm pack` publishes it, installs the tarball into
# an empty project (no network: it has no dependencies) and uses it there as
# a new user would: import by name, reduce, write both files.
set -euo pipefail
web="$(cd "$(dirname "$0")/.." && pwd)"
out="$web/../build-web-native"
mkdir -p "$out"
rm -f "$out"/morvelta-*.tgz
tarball="$out/$(cd "$web" && npm pack --silent --pack-destination "$out" | tail -n 1)"
listing=$(tar -tzf "$tarball" | LC_ALL=C sort)
for f in package/package.json package/README.md package/index.d.ts package/dist/morvelta-wasm.mjs \
         package/src/index.js package/src/encode.js; do
  grep -qx "$f" <<< "$listing" || { echo "pack.sh: $f is missing from $tarball" >&2; exit 1; }
done
if grep -E '^package/(test|demo|node_modules)/' <<< "$listing"; then
  echo "pack.sh: the tarball holds files only the repository needs" >&2
  exit 1
fi
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cd "$project"
printf '{"name": "user", "version": "1.0.0", "type": "module", "private": true}\n' > package.json
npm install --offline --no-audit --no-fund --loglevel=error "$tarball"
cat > use.js <<'JS'
import { quantize, encodePNG, encodeGIF, colorsUsed } from "morvelta";
const data = new Uint8Array(64 * 48 * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * 29) % 256));
const result = await quantize({ width: 64, height: 48, data }, { palette: "popularity", dither: "jitter" });
const png = await encodePNG(result);
const gif = encodeGIF(result);
if (result.indices.length !== 64 * 48 || png[1] !== 0x50 || gif[0] !== 0x47) throw new Error("unexpected result");
console.log(`pack.sh: the installed package reduced 64 x 48 to ${colorsUsed(result)} colours`);
JS
node use.js
echo "pack.sh: $(basename "$tarball"), $(wc -c < "$tarball") bytes, $(wc -l <<< "$listing") files"
