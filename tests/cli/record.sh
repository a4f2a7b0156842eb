#!/usr/bin/env bash
# record.sh - what the morvelta program does, as one text: for a table of
# command lines over a few inputs, the exit status, standard error, a
# checksum of standard output and of every file the command left behind.
# Timings are masked, nothing else is. Run it before and after a change that
# must not change behaviour, and compare:
#
#   tests/cli/record.sh build/morvelta > before.txt
#   ... change, rebuild ...
#   tests/cli/record.sh build/morvelta > after.txt && diff before.txt after.txt
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PATH/TO/morvelta" >&2
    exit 2
fi
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morvelta-record.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Timings in --stats and the demo's table differ from run to run.
mask() { sed -E 's/[0-9]+\.[0-9]{3} s\b/T s/g; s/ +[0-9]+\.[0-9]{3}$/ T/'; }

# Every file under the working directory except the inputs, with its
# checksum, then removed, so that each case starts from the same state.
# An input that changed is put back and reported.
outputs() {
    find . -type f ! -name inputs.sum ! -path './saved/*' -print0 | sort -z | while IFS= read -r -d '' f; do
        if awk -v f="$f" '$2 == f { found = 1 } END { exit !found }' inputs.sum; then
            continue
        fi
        echo "  file $f $(sha256sum < "$f" | cut -c1-16)"
        rm -f "$f"
    done
    sha256sum -c --quiet inputs.sum 2>/dev/null | sed 's/^/  changed /' || true
    cp -p saved/* in/ 2>/dev/null || true
    find . -mindepth 1 -type d ! -path './in' ! -path './saved' -empty -delete
}

# case NAME ARGS... : runs morvelta ARGS in the working directory, standard
# input from /dev/null unless the arguments redirect it through sh -c.
run() {
    local name=$1
    shift
    local status=0
    "$bin" "$@" < /dev/null > out.stdout 2> out.stderr || status=$?
    report "$name" "$status"
}
run_sh() {
    local name=$1 line=$2 status=0
    sh -c "$line" > out.stdout 2> out.stderr || status=$?
    report "$name" "$status"
}
report() {
    echo "== $1: exit $2"
    mask < out.stderr | sed 's/^/  err /'
    if [ -s out.stdout ]; then
        if LC_ALL=C grep -q '[^[:print:][:space:]]' out.stdout; then
            echo "  out $(sha256sum < out.stdout | cut -c1-16) ($(wc -c < out.stdout) bytes)"
        else
            mask < out.stdout | sed 's/^/  out /'
        fi
    fi
    rm -f out.stdout out.stderr
    outputs
}

# The inputs: the demo's true-colour original, a PPM cut from nothing but
# printf, and files of the BMP suite (good, questionable and bad ones).
mkdir in
"$bin" -q demo in/demo > /dev/null
mv in/demo/original.png in/photo.png
rm -rf in/demo
{ printf 'P6\n4 3\n255\n'; for i in $(seq 0 11); do printf "\\$(printf '%03o' $((i * 20)))\\$(printf '%03o' $((255 - i * 20)))\\$(printf '%03o' $((i * 7)))"; done; } > in/small.ppm
for f in g/pal1.bmp g/pal4rle.bmp g/pal8.bmp g/rgb16-565.bmp g/rgb24.bmp g/rgb32bf.bmp g/pal8os2.bmp \
         g/pal8topdown.bmp q/rgba32-1.bmp q/rgb24jpeg.bmp q/pal8rlecut.bmp q/rgba16-4444.bmp \
         b/badheadersize.bmp b/shortfile.bmp b/reallybig.bmp b/badrle.bmp b/pal8badindex.bmp x/ba-bm.bmp; do
    cp "$data/bmpsuite/$f" "in/$(dirname "$f")-$(basename "$f")"
done
printf 'GIF89a' > in/fake.gif
: > in/empty.png
cp -a in saved
find ./in -type f | sort | xargs sha256sum > inputs.sum

echo "== help"; "$bin" --help | sed 's/^/  /'
run version --version
run no-arguments
for bad in "-p bogus" "-d bogus" "-o ''" "--format tiff" "--format dib" "-j 257" "-j x" "-b '#12345'" \
           "-b 1,2,300" "--max-pixels 0" "--max-pixels 12k" "-x" "-qx in/photo.png" "--bogus" "-p" \
           "--palette" "-q -v in/photo.png" "- -" "-o a.png in/photo.png in/small.ppm" \
           "-o a.tiff in/photo.png" "-s a/b in/photo.png" "demo a b" "-o x.png demo"; do
    eval "run \"usage $bad\" $bad"
done
for p in median-cut mediancut median popularity default MEDIAN-CUT; do
    for d in none ordered jitter; do
        run "photo -p $p -d $d" -p "$p" -d "$d" -o out.png in/photo.png
    done
done
run "photo bmp" -o out.bmp in/photo.png
run "photo dib" -o out.dib in/photo.png
run "photo gif" -o out.gif in/photo.png
run "photo --format gif" --format gif -o out.png in/photo.png
run "photo beside" in/photo.png
run "photo suffix" -s .q --format bmp in/photo.png
run "photo empty suffix" -s '' in/photo.png
run "photo stats" --stats -o out.png in/photo.png
run "photo verbose" -v -d ordered -o out.png in/photo.png
run "photo verbose default" -v -p default -o out.png in/photo.png
run "photo quiet" -q -o out.png in/photo.png
run "background" -b '#102030' -o out.png in/q-rgba32-1.bmp
run "background rgb" -b 10,20,30 -o out.png in/q-rgba16-4444.bmp
run "background black" -b black -o out.png in/q-rgba32-1.bmp
run "max pixels" --max-pixels 100 -o out.png in/photo.png
run "max pixels M" --max-pixels 1M -o out.png in/photo.png
run_sh "stdin to stdout" "'$bin' - < in/photo.png"
run_sh "stdin to stdout bmp" "'$bin' --format bmp - < in/small.ppm"
run_sh "stdin stats" "'$bin' --stats -o - in/small.ppm"
run_sh "exists" "cp in/photo.png photo-256.png; cp in/photo.png in/x.png; '$bin' -s '' -o photo-256.png in/small.ppm; echo status \$?; cmp in/photo.png photo-256.png && echo same; rm -f in/x.png"
run_sh "force" "cp in/photo.png out.png; '$bin' -f -o out.png in/small.ppm"
run "all inputs" --stats -s .out in/g-pal1.bmp in/g-pal4rle.bmp in/g-pal8.bmp in/g-rgb16-565.bmp \
    in/g-rgb24.bmp in/g-rgb32bf.bmp in/g-pal8os2.bmp in/g-pal8topdown.bmp in/q-rgba32-1.bmp \
    in/q-rgb24jpeg.bmp in/q-pal8rlecut.bmp in/q-rgba16-4444.bmp in/b-badheadersize.bmp \
    in/b-shortfile.bmp in/b-reallybig.bmp in/b-badrle.bmp in/b-pal8badindex.bmp in/x-ba-bm.bmp \
    in/fake.gif in/empty.png in/missing.png in
run "jobs" -j 4 --stats -s .j --format gif in/g-pal8.bmp in/g-rgb24.bmp in/small.ppm in/photo.png
run "jobs 0" -j 0 -s .k in/g-pal8.bmp in/small.ppm
run "same output" -s '' --format png in/a.bmp in/a.png
run "demo" demo d
run_sh "demo exists" "'$bin' -q demo d > /dev/null; '$bin' demo d"
run_sh "demo force verbose" "'$bin' -q demo d > /dev/null; '$bin' -f -v demo d"
run "demo default dir" demo
run_sh "demo not a directory" ": > file; '$bin' demo file"
