# bash completion for morvelta                               -*- shell-script -*-
#
# Kept in step with --help (program/options.cpp), the manual page (morvelta.1) and
# tools/morvelta/README.md: an issue that adds an option adds it to all four.
# To add an option, put its spellings in one of the two lists below, and if
# it takes a value from a fixed set, a line in the case of _morvelta_values.
# Installed as share/bash-completion/completions/morvelta; to try it from a
# checkout:  source tools/morvelta/morvelta.bash

# Options that take a value, then options that take none.
_morvelta_valued='-p --palette -d --dither -o --output -s --suffix --format -j --jobs -b --background --max-pixels --max-memory --out-dir --files-from --colors --min-psnr'
_morvelta_flags='-f --force --lenient --no-auto-orient --no-color-management --all-frames --strip -q --quiet -v --verbose --stats -h --help --version --skip-if-larger --trim --optimize'

# Words for the value of option $1; files where none apply (return 1),
# directories for --out-dir (return 2).
_morvelta_values()
{
    case $1 in
        --out-dir) return 2 ;;
        -p | --palette) echo 'median-cut popularity default refine' ;;
        -d | --dither) echo 'none ordered jitter diffuse' ;;
        --format) echo 'png bmp gif' ;;
        -b | --background) echo 'white black' ;;
        -j | --jobs | -s | --suffix | --max-pixels | --max-memory | --colors | --min-psnr) echo '' ;;
        *) return 1 ;;
    esac
}

_morvelta()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    # The value of the option before: its words, or files for -o.
    local option
    for option in $_morvelta_valued; do
        if [[ $prev == "$option" ]]; then
            local values kind=0
            values=$(_morvelta_values "$prev") || kind=$?
            if [[ $kind == 0 ]]; then
                COMPREPLY=($(compgen -W "$values" -- "$cur"))
            else
                local what=-f
                [[ $kind == 2 ]] && what=-d
                COMPREPLY=($(compgen $what -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            return
        fi
    done

    # --option=value
    if [[ $cur == --*=* ]]; then
        local values kind=0
        values=$(_morvelta_values "${cur%%=*}") || kind=$?
        if [[ $kind == 0 ]]; then
            COMPREPLY=($(compgen -P "${cur%%=*}=" -W "$values" -- "${cur#*=}"))
        else
            local what=-f
            [[ $kind == 2 ]] && what=-d
            COMPREPLY=($(compgen -P "${cur%%=*}=" $what -- "${cur#*=}"))
            compopt -o filenames 2>/dev/null
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_morvelta_valued $_morvelta_flags" -- "$cur"))
        return
    fi

    # After 'demo', a directory; first among the inputs, 'demo' itself.
    local i seen_input=
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == demo && -z $seen_input ]] && {
            COMPREPLY=($(compgen -d -- "$cur"))
            compopt -o filenames 2>/dev/null
            return
        }
        [[ ${words[i]} != -* ]] && ! [[ " $_morvelta_valued " == *" ${words[i - 1]} "* ]] && seen_input=1
    done
    COMPREPLY=($(compgen -f -- "$cur"))
    [[ -z $seen_input ]] && COMPREPLY+=($(compgen -W demo -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _morvelta morvelta
