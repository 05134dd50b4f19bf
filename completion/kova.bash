# bash completion for kova                                         -*- shell-script -*-
# Installed as share/bash-completion/completions/kova, where bash-completion loads it on the
# first Tab after "kova".

# Where the devices are looked for (a test points it at a tree of its own).
_kova_dev=/dev

# The serial devices of this machine: the stable names of USB adapters first, then the nodes.
_kova_devices()
{
    local device
    for device in "$_kova_dev"/serial/by-id/* "$_kova_dev"/tty{S,USB,ACM}*; do
        [[ -e $device ]] && printf '%s\n' "$device"
    done
}

# A LINE for --com1 .. --com4 (and the bare DEVICE): a line kind or a device; "pty:" goes on
# with the link's path, other paths (a pty under /dev/pts ...) complete as files.
_kova_line()
{
    local cur=$1
    if [[ $cur == pty:?* ]]; then
        local link
        COMPREPLY=()
        while IFS= read -r link; do
            COMPREPLY+=("pty:$link")
        done < <(compgen -f -- "${cur#pty:}")
        return
    fi
    # One word a line: a device's stable name may hold any character but a newline.
    local IFS=$'\n'
    mapfile -t COMPREPLY < <(compgen -W "loopback
none
pty
pty:
tcp:
rfc2217:
$(_kova_devices)" -- "$cur")
    if ((${#COMPREPLY[@]} == 0)) && [[ $cur == */* || $cur == .* ]]; then
        _filedir
    fi
    # A kind that goes on (pty:, tcp:HOST:PORT ...) takes no blank after it.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]]; then
        compopt -o nospace
    fi
}

_kova()
{
    # words and cword are set by _init_completion too.
    # shellcheck disable=SC2034
    local cur prev words cword split
    _init_completion -s -n : || return

    case $prev in
        --com[1-4])
            _kova_line "$cur"
            __ltrim_colon_completions "$cur"
            return
            ;;
        --lpt[1-4])
            mapfile -t COMPREPLY < <(compgen -W 'none' -- "$cur")
            _filedir
            return
            ;;
        -b | --baud)
            mapfile -t COMPREPLY < <(compgen -W '75 150 300 600 1200 2400 4800 9600 19200 38400
                57600 115200' -- "$cur")
            return
            ;;
        --uart)
            mapfile -t COMPREPLY < <(compgen -W '8250 16450 16550 16550a' -- "$cur")
            return
            ;;
        --log | --replay)
            _filedir
            return
            ;;
        --speed)
            mapfile -t COMPREPLY < <(compgen -W '1 2 4 10 max' -- "$cur")
            return
            ;;
        --history)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--com1 --com2 --com3 --com4 -b --baud --lpt1 --lpt2 --lpt3
            --lpt4 --uart --no-ansi-driver --log --replay --speed --history --list-ports
            -h --help -V --version' -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # DEVICE: the line of COM 1.
    _kova_line "$cur"
    __ltrim_colon_completions "$cur"
} &&
    complete -F _kova kova

# ex: filetype=sh
