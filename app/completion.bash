# bash completion for palven. What it offers comes from the palven being
# completed, so that it stays true as options come and go: the long options
# its --help names, an option's values from the same line of --help
# ("none|even|odd", "5-8"), or else from palven's own refusal of a value
# ("the rates are 50 75 ..."). For the endpoint: the serial devices present,
# the stable device names and the other endpoint forms; after --export, files.

# Completes the value "$3" of option "$2" of palven "$1" in COMPREPLY; fails
# for an option that takes none.
_palven_value() {
    local line value=
    while IFS= read -r line; do
        # "  -b, --baud RATE    text" or "      --parity none|even|odd  text"
        [[ $line =~ ^\ +(-([A-Za-z]),\ +)?--([a-z0-9-]+)\ ([^ ]+) ]] || continue
        if [[ $2 == "--${BASH_REMATCH[3]}" || (-n ${BASH_REMATCH[2]} && $2 == "-${BASH_REMATCH[2]}") ]]; then
            value=${BASH_REMATCH[4]}
            break
        fi
    done < <("$1" --help 2>/dev/null)
    [[ -n $value ]] || return 1
    local IFS=$' \t\n' values
    case $value in
        *'|'*) values=${value//|/ } ;;
        [0-9]-[0-9]) values=$(seq "${value%-*}" "${value#*-}") ;;
        # A value palven refuses names the ones it takes, after "are".
        *) values=$("$1" "$2" '?' 2>&1 | sed -n 's/.* are \([^;]*\);.*/\1/p') ;;
    esac
    COMPREPLY=($(compgen -W "$values" -- "$3"))
    return 0
}

_palven() {
    local cur prev words cword split
    _init_completion -s -n : || return

    _palven_value "$1" "$prev" "$cur" && return
    $split && return
    # A short option with its value joined: -b115 to -b115200.
    if [[ $cur == -[A-Za-z]?* ]] && _palven_value "$1" "${cur:0:2}" "${cur:2}"; then
        COMPREPLY=("${COMPREPLY[@]/#/${cur:0:2}}")
        return
    fi

    case $cur in
        -*)
            local options
            options=$("$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            ;;
        exec:*)
            # The program's name, after the prefix.
            local IFS=$'\n'
            COMPREPLY=($(compgen -P exec: -c -- "${cur#exec:}"))
            ;;
        replay:*)
            local IFS=$'\n'
            COMPREPLY=($(compgen -P replay: -f -- "${cur#replay:}"))
            ;;
        tcp:* | rfc2217:*)
            local prefix=${cur%%:*}:
            COMPREPLY=($(compgen -P "$prefix" -A hostname -S : -- "${cur#*:}"))
            compopt -o nospace
            ;;
        *)
            # The endpoint of an export is the log it reads.
            local word
            for word in "${words[@]:1:cword-1}"; do
                if [[ $word == --export || $word == --export=* ]]; then
                    _filedir
                    return
                fi
            done
            local IFS=$'\n' devices
            # Serial ports are named /dev/tty and capitals (ttyS, ttyUSB,
            # ttyACM, ttyAMA...); /dev/tty and digits are virtual consoles.
            devices=$(compgen -G '/dev/serial/by-id/*'; compgen -G '/dev/tty[A-Z]*')
            COMPREPLY=($(compgen -W "$devices"$'\n'tcp:$'\n'rfc2217:$'\n'exec:$'\n'replay: -- "$cur"))
            [[ ${#COMPREPLY[@]} -eq 1 && $COMPREPLY == *: ]] && compopt -o nospace
            ;;
    esac
    __ltrim_colon_completions "$cur"
} &&
    complete -F _palven palven
