# bash completion for palven: the long options its --help names, and for the
# endpoint the serial devices present, the stable device names and the other
# endpoint forms.
# An option that takes a value gets a case of its own in _palven_value.

_palven_value() {
    # Completes the value of option "$1" in COMPREPLY; fails for an option
    # that takes none.
    case $1 in
        *) return 1 ;;
    esac
}

_palven() {
    local cur prev words cword
    _init_completion -n : || return

    _palven_value "$prev" && return

    case $cur in
        -*)
            # The long options --help names, so none is missed or stale.
            local options
            options=$("$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            ;;
        exec:*)
            # The program's name, after the prefix.
            local IFS=$'\n'
            COMPREPLY=($(compgen -P exec: -c -- "${cur#exec:}"))
            ;;
        tcp:* | rfc2217:*)
            local prefix=${cur%%:*}:
            COMPREPLY=($(compgen -P "$prefix" -A hostname -S : -- "${cur#*:}"))
            compopt -o nospace
            ;;
        *)
            local IFS=$'\n' devices
            # Serial ports are named /dev/tty and capitals (ttyS, ttyUSB,
            # ttyACM, ttyAMA...); /dev/tty and digits are virtual consoles.
            devices=$(compgen -G '/dev/serial/by-id/*'; compgen -G '/dev/tty[A-Z]*')
            COMPREPLY=($(compgen -W "$devices"$'\n'tcp:$'\n'rfc2217:$'\n'exec: -- "$cur"))
            [[ ${#COMPREPLY[@]} -eq 1 && $COMPREPLY == *: ]] && compopt -o nospace
            ;;
    esac
    __ltrim_colon_completions "$cur"
} &&
    complete -F _palven palven
