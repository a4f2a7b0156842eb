#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/: those
# of fuzz_quantize here, those of the readers (a folder for each row of the
# program's format table) with make_reader_seeds.cpp; fuzz_bmp also takes the bmpsuite under tests/data.
# The layout of a fuzz_quantize input is described in fuzz_quantize.cpp:
#   int16 palette, int16 dither, uint8 flags, 40 header bytes, then bytes that
#   fill the rest of the DIB and give the host's nodes and palette.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/quantize"
mkdir -p "$out"

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# header biSize width height bitcount clrUsed
header() {
  le32 "$1"; le32 "$2"; le32 "$3"; le16 1; le16 "$4"
  le32 0; le32 0; le32 0; le32 0; le32 "$5"; le32 0
}

# n pseudo-random bytes from a seed
bytes() {
  local n=$1 s=$2 i
  for ((i = 0; i < n; i++)); do
    s=$(((s * 1103515245 + 12345) & 0x7fffffff))
    printf "\\x$(printf %02x $(((s >> 16) & 255)))"
  done
}

# seed name palette dither flags biSize width height bitcount clrUsed fillbytes
seed() {
  local name=$1; shift
  { le16 "$1"; le16 "$2"; printf "\\x$(printf %02x "$3")"; header "$4" "$5" "$6" "$7" "$8"; bytes "$9" "$(printf %s "$name" | cksum | cut -d" " -f1)"; } > "$out/$name"
}

seed median-4x3          0  0 0   40     4      3 24 0  64
seed popularity-topdown  1  1 8   40     5     -6 24 0  120
seed default-table       2  2 1   40     3      2 24 2  60
seed v4-header-hostpal   0  0 2  108     7      2 24 0  900
seed preset-indices      1  0 12  40     6      4 24 0  300
seed odd-codes           7 -1 3   40     9      5 24 0  200
seed wide-odd-width      0  2 8   40    33      3 24 0  400
seed width0              0  0 8   40     0      5 24 0  8
seed height0             1  1 8   40     6      0 24 0  8
seed overlap-header      0  1 0 65536    2      2 24 0  40
seed folded-large        0  2 0   40   300    200 24 0  500
seed v4-tall-table2      0  0 8  108     1  65541 24 0  300
seed v5-tall-topdown     1  1 0  124     1 -65600 24 0  200
seed refused-8bit        0  0 0   40     4      4  8 0  64
seed refused-core        0  0 0   12     4      4 24 0  64
seed refused-negwidth    0  0 0   40    -4      4 24 0  64
seed refused-stride      0  0 0   40 2147483647  2 24 0  8
seed refused-outsize     0  0 0   40 89478484 2147483647 24 0 8

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2046
g++ -O1 -o "$tmp/make_reader_seeds" "$here/make_reader_seeds.cpp" $(pkg-config --cflags --libs libpng libturbojpeg libwebp libtiff-4 zlib) -lgif
# A folder for every row of the program's format table (its key), as
# fuzz/CMakeLists.txt makes a target for each.
formats=$(sed -n 's/^        {"\([a-z0-9]*\)", .*/\1/p' "$here/../tools/morvelta/reading/formats.cpp")
[ "$(echo "$formats" | wc -w)" -ge 7 ] || { echo "make-seeds.sh: no formats found in formats.cpp" >&2; exit 1; }
for format in $formats; do
  mkdir -p "$here/corpus/$format"
done
(cd "$here/corpus" && "$tmp/make_reader_seeds")
echo "seeds written to $here/corpus"
