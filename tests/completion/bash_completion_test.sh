#!/bin/bash
# Drives kova's bash completion the way bash-completion calls it: COMP_WORDS split at bash's
# word breaks, then _kova, then COMPREPLY compared with what a user should be offered.
# Usage: bash_completion_test.sh COMPLETION_FILE KOVA_BINARY  (exit 77: no bash-completion)
set -u
script=$1
binary=$2
framework=/usr/share/bash-completion/bash_completion
if [[ ! -r $framework ]]; then
  echo "bash-completion is not installed (scripts/install-deps test installs it)"
  exit 77
fi
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$script"

# A /dev of our own: two USB adapters (one by its stable name), an onboard port, a console.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/dev/serial/by-id" "$tree/files"
touch "$tree/dev/ttyS0" "$tree/dev/ttyUSB0" "$tree/dev/ttyACM0" "$tree/dev/tty1" \
  "$tree/files/session.log" "$tree/files/capture.kovalog"
ln -s ../../ttyUSB0 "$tree/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"
_kova_dev=$tree/dev
d=$tree/dev

failures=0
# compopt works only inside a completion bash runs itself: here it notes what was asked.
nospace=0
compopt() { [[ $1 == -o && $2 == nospace ]] && nospace=1; }

# Completes LINE (the cursor at its end) and prints the offers sorted, one a line.
offers() {
  local line=$1
  # bash splits words at blanks and keeps each run of = and : as a word of its own.
  local spaced
  spaced=$(sed -E 's/([=:]+)/ \1 /g' <<<"$line")
  read -r -a COMP_WORDS <<<"$spaced"
  [[ $line == *[\ =:] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kova kova "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local line=$1 want
  shift
  want=$(printf '%s\n' "$@" | sort)
  local got
  got=$(offers "$line")
  if [[ $got != "$want" ]]; then
    printf 'FAIL: "%s<TAB>"\n  want: %s\n  got:  %s\n' "$line" "${want//$'\n'/ }" "${got//$'\n'/ }"
    failures=$((failures + 1))
  fi
}

kinds=(loopback none pty pty: tcp: rfc2217:)
devices=("$d/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0" "$d/ttyS0" "$d/ttyUSB0"
  "$d/ttyACM0")

expect "kova --c" --com1 --com2 --com3 --com4
expect "kova --com1 " "${kinds[@]}" "${devices[@]}"
expect "kova --com4 " "${kinds[@]}" "${devices[@]}"
expect "kova " "${kinds[@]}" "${devices[@]}"
expect "kova --com2 lo" loopback
expect "kova --com1=lo" loopback
expect "kova --com1 $d/ttyU" "$d/ttyUSB0"
expect "kova --com1 $d/serial/" "$d/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"
# After a colon bash puts in only what follows it.
expect "kova --com1 rfc" "rfc2217:"
nospace=0
offers "kova --com1 tc" >/dev/null
if ((nospace == 0)); then
  echo 'FAIL: "tcp:" is followed by a blank'
  failures=$((failures + 1))
fi
expect "kova --com1 pty:$tree/files/ses" "$tree/files/session.log"
expect "kova --uart 16" 16450 16550 16550a
expect "kova --log $tree/files/s" "$tree/files/session.log"
expect "kova --replay $tree/files/c" "$tree/files/capture.kovalog"
expect "kova --speed m" max
expect "kova -b 96" 9600

# Every option the program's help names is offered.
all=$(offers "kova -")
for option in $("$binary" --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z0-9-]*' |
  sed -E 's/^[ ,]//' | sort -u); do
  [[ $option == --com1 || $option == --lpt1 ]] && option=${option%1}
  if [[ $option == --com || $option == --lpt ]]; then
    for n in 1 2 3 4; do grep -qx -- "$option$n" <<<"$all" || {
      echo "FAIL: $option$n is not offered"
      failures=$((failures + 1))
    }; done
  elif ! grep -qx -- "$option" <<<"$all"; then
    echo "FAIL: $option (in kova --help) is not offered"
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "bash completion: all cases pass"
