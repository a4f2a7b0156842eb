#!/usr/bin/env bash
# The quality table of the README: the same pictures reduced to 256 colours
# by morvelta (median cut, no dither), pngquant --nofs and ImageMagick
# (-dither None -colors 256), each output's PSNR against the original as
# ImageMagick's compare measures it (all three RGB channels, in dB; higher
# is closer; "exact" when every pixel is kept).
#
#   bench/quality.sh [BUILD_DIR [PICTURE...]]
#
# BUILD_DIR (default build) holds the morvelta program, and the benchmark
# program for the drawn pictures. The pictures: the drawn benchmark
# pictures photo1 and a flat one of the same size (BUILD_DIR/bench/
# morvelta-bench, when built), the demo's picture, ImageMagick's built-in
# photo rose:, the photos that Debian packages on this machine happen to
# hold (a list below; whichever are installed), and any PICTURE given. Each
# is first written as a 24-bit PNG that all three programs read.
# Needs pngquant and imagemagick (scripts/setup.sh --bench installs them). Reads
# nothing from the network; writes only into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
morvelta=$build/morvelta
bench=$build/bench/morvelta-bench

for tool in pngquant convert compare identify; do
  command -v "$tool" >/dev/null || { echo "quality: $tool is missing; run scripts/setup.sh --bench" >&2; exit 1; }
done
[ -x "$morvelta" ] || { echo "quality: $morvelta is not built (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Photos that Debian packages ship as documentation or test data.
debian_photos=(
  /usr/share/doc/libleptonica-dev/dave-orig.png # libleptonica-dev: a grey portrait
  /usr/share/emscripten/tests/screenshot.jpg    # emscripten: a rendered scene
)

names=()
add() { # NAME SOURCE: SOURCE as a 24-bit PNG named NAME
  if convert "$2" -alpha off -type TrueColor "PNG24:$work/in/$1.png" 2>/dev/null; then
    names+=("$1")
  else
    echo "quality: cannot read $2; left out" >&2
  fi
}

if [ -x "$bench" ]; then
  "$bench" --write-picture photo1 "$work/photo1.bmp" && add photo1 "$work/photo1.bmp"
  "$bench" --write-picture flat:1000x1000 "$work/flat1.bmp" && add flat1 "$work/flat1.bmp"
else
  echo "quality: $bench is not built; the drawn benchmark pictures are left out" >&2
fi
"$morvelta" -q demo "$work/demo" >/dev/null && add demo "$work/demo/original.png"
add rose "rose:"
for photo in "${debian_photos[@]}" "$@"; do
  [ -f "$photo" ] || continue
  name=$(basename "${photo%.*}")
  add "$name" "$photo"
done

psnr() { # ORIGINAL REDUCED
  local value
  value=$(compare -metric PSNR "$1" "$2" null: 2>&1 || true)
  case $value in
    inf*) echo exact ;;
    [0-9]*) LC_ALL=C printf '%.2f dB' "${value%% *}" ;;
    *) echo "?" ;;
  esac
}

echo "| picture | size | colours | morvelta | pngquant --nofs | ImageMagick -dither None |"
echo "|---|---:|---:|---:|---:|---:|"
for name in "${names[@]}"; do
  in=$work/in/$name.png
  "$morvelta" -q -f -p median-cut -d none -o "$work/$name-m.png" "$in"
  pngquant --nofs --force --output "$work/$name-q.png" 256 "$in"
  convert "$in" -dither None -colors 256 "PNG8:$work/$name-i.png"
  size=$(identify -format '%wx%h' "$in")
  colours=$(identify -format '%k' "$in")
  echo "| $name | $size | $colours | $(psnr "$in" "$work/$name-m.png") | $(psnr "$in" "$work/$name-q.png") |" \
    "$(psnr "$in" "$work/$name-i.png") |"
done
