#!/usr/bin/env bash
# The manual page, the bash completion and tools/morvelta/README.md name
# every option that --help names, and no other; the completion offers the
# values the program accepts.
#   check_docs.sh MORVELTA_BINARY SOURCE_DIR
set -uo pipefail
bin=$1
tool=$(cd "$2" && pwd)/tools/morvelta
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

help=$("$bin" --help) || { echo "FAIL: $bin --help" >&2; exit 1; }
# Every spelling in the option lines of --help: "  -p, --palette METHOD".
mapfile -t options < <(grep -E '^ +-' <<<"$help" | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ,' | sort -u)
[ ${#options[@]} -ge 10 ] || fail "only ${#options[@]} options found in --help"

[ -f "$tool/morvelta.1" ] && [ -f "$tool/morvelta.bash" ] && [ -f "$tool/README.md" ] ||
  { echo "FAIL: a documentation file is missing in $tool" >&2; exit 1; }
# The manual page writes a minus as \-; its option paragraphs start with .TP.
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$tool/morvelta.1" | sed 's/\\-/-/g' |
  grep -oE '(^|[ "])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' "' | sort -u)
# The completion's two lists.
completion_options=$(bash -c 'source "$1"; printf "%s\n" $_morvelta_valued $_morvelta_flags' _ "$tool/morvelta.bash" | sort -u)
# The README's table: "| `-p`, `--palette METHOD` |".
readme_options=$(grep -E '^\| `-' "$tool/README.md" | cut -d'|' -f2 | grep -oE '`--?[a-zA-Z][a-zA-Z-]*' | tr -d '`' | sort -u)

for pair in "manual page:$man_options" "completion:$completion_options" "README:$readme_options"; do
  what=${pair%%:*}
  listed=${pair#*:}
  for option in "${options[@]}"; do
    grep -qxF -- "$option" <<<"$listed" || fail "$option is in --help but not in the $what"
  done
  while read -r option; do
    [ -z "$option" ] && continue
    grep -qxF -- "$option" < <(printf '%s\n' "${options[@]}") || fail "$option is in the $what but not in --help"
  done <<<"$listed"
done

# The formats read, as --help lists them from the program's table of formats
# ("Inputs: BMP, PNG, ..., recognised by content;"), are each named where the
# manual page, the program's README and the project's README list them.
inputs=$(tr '\n' ' ' <<<"$help" | sed -n 's/.*Inputs: \(.*\), recognised by content;.*/\1/p')
mapfile -t formats < <(sed 's/, /\n/g' <<<"$inputs")
[ ${#formats[@]} -ge 7 ] || fail "only ${#formats[@]} input formats found in --help"
readme_formats=$(grep -A3 '^Inputs are recognised by their content' "$tool/README.md" | tr '\n' ' ')
man_formats=$(sed -n '/recognised by their content/,/^\.PP/p' "$tool/morvelta.1" | tr '\n' ' ')
project_formats=$(grep -A1 '^It reads ' "$2/README.md" | tr '\n' ' ')
for format in "${formats[@]}"; do
  for pair in "manual page:$man_formats" "README:$readme_formats" "project README:$project_formats"; do
    grep -qF -- "$format" <<<"${pair#*:}" || fail "$format is read (--help) but not listed in the ${pair%%:*}"
  done
done

# The completion, as bash calls it: COMP_WORDS and COMP_CWORD in, COMPREPLY out.
complete_line() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _morvelta; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$tool/morvelta.bash" "$@" 2>/dev/null | sort | tr '\n' ' '
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
expect "default median-cut popularity " morvelta -p ''
expect "jitter none ordered " morvelta --dither ''
# The output formats, as --help lists them from the program's table of
# formats ("--format FORMAT png, bmp or gif (default: ...").
outputs=$(grep -E -- '--format FORMAT' <<<"$help" | sed -E 's/.*--format FORMAT +//; s/ \(default.*//; s/,? or |, / /g')
[ "$(wc -w <<<"$outputs")" -ge 3 ] || fail "only '$outputs' output formats found in --help"
expect "$(printf '%s\n' $outputs | sort | tr '\n' ' ')" morvelta --format ''
expect "--palette=median-cut " morvelta --palette=med
expect "--palette " morvelta --pa
expect "--max-memory --max-pixels " morvelta --max

# Each value the completion offers is one the program takes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'P6\n2 1\n255\n\377\0\0\0\0\377' >"$scratch/in.ppm"
# --out-dir takes directories only.
mkdir "$scratch/outs" && : >"$scratch/outfile"
(cd "$scratch" && expect "outs " morvelta --out-dir out && expect "--out-dir=outs " morvelta --out-dir=out && exit $failed) || failed=1
for pair in "-p:median-cut popularity default" "-d:none ordered jitter" "--format:$outputs" "-b:white black"; do
  option=${pair%%:*}
  for value in ${pair#*:}; do
    "$bin" -q -f --format png "$option" "$value" -o "$scratch/out" "$scratch/in.ppm" 2>"$scratch/err" ||
      fail "$option $value is refused by the program: $(cat "$scratch/err")"
  done
done

[ $failed = 0 ] && echo "the manual page, the completion and the README name the ${#options[@]} options and ${#formats[@]} input formats of --help"
exit $failed
