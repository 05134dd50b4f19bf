#compdef kova
# zsh completion for kova, installed as share/zsh/vendor-completions/_kova.

# A LINE for --com1 .. --com4 and the bare DEVICE: a line kind, a serial device, or a path.
_kova_line() {
  local -a kinds open_kinds devices
  local ret=1
  kinds=(
    'loopback:a loopback plug (TX to RX, RTS to CTS, DTR to DSR and DCD)'
    'none:no UART (the registers read 0xFF)'
    'pty:a new pseudo-terminal'
  )
  # These go on with a path or HOST:PORT: no blank after them.
  open_kinds=(
    'pty\::a new pseudo-terminal linked as the path that follows'
    'tcp\::raw TCP to HOST:PORT'
    'rfc2217\::a network serial port server at HOST:PORT'
  )
  devices=(/dev/serial/by-id/*(N) /dev/tty{S,USB,ACM}*(N))
  _describe -t kinds 'line kind' kinds && ret=0
  _describe -t kinds 'line kind' open_kinds -S '' && ret=0
  _wanted devices expl 'serial device' compadd -a devices && ret=0
  # Other paths (a pty under /dev/pts ...) once a path is begun.
  [[ $PREFIX == */* || $PREFIX == .* ]] && _files && ret=0
  return ret
}

_arguments -s -S \
  '--com1=[wire COM 1]:line:_kova_line' \
  '--com2=[wire COM 2]:line:_kova_line' \
  '--com3=[wire COM 3]:line:_kova_line' \
  '--com4=[wire COM 4]:line:_kova_line' \
  '(-b --baud)'{-b+,--baud=}'[start at this rate]:bit/s:(75 150 300 600 1200 2400 4800 9600 19200 38400 57600 115200)' \
  '--lpt1=[wire LPT1]:printer:_files' \
  '--lpt2=[wire LPT2]:printer:_files' \
  '--lpt3=[wire LPT3]:printer:_files' \
  '--lpt4=[wire LPT4]:printer:_files' \
  '--uart=[the UART the ports have]:kind:(8250 16450 16550 16550a)' \
  '--no-ansi-driver[a PC without the ANSI console driver]' \
  '--log=[append a log of the session to FILE]:log file:_files' \
  '--replay=[play a session log back]:log file:_files' \
  '--speed=[replay speed]:speed:(1 2 4 10 max)' \
  '--history=[rows kept above the data window]:rows:' \
  '--list-ports[list the serial devices and the wiring]' \
  '(- *)'{-h,--help}'[print the usage]' \
  '(- *)'{-V,--version}'[print the version]' \
  '1::device:_kova_line'
