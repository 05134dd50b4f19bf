#include "host/options.h"

#include <cstring>

#include "host/key_decoder.h"

namespace host {

namespace {

// "--name VALUE" or "--name=VALUE"; returns true when argv[*i] is that option.
bool Valued(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing) {
  const size_t n = std::strlen(name);
  const char* arg = argv[*i];
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  if (arg[n] != '\0') return false;
  if (*i + 1 >= argc) {
    *missing = true;
    return true;
  }
  *value = argv[++*i];
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    bool missing = false;
    bool matched = false;
    for (int n = 0; n < 4 && !matched; ++n) {
      const std::string com = "--com" + std::to_string(n + 1);
      const std::string lpt = "--lpt" + std::to_string(n + 1);
      if (Valued(argc, argv, &i, com.c_str(), &value, &missing)) {
        matched = true;
        if (!missing) o->com[n] = value, o->com_given[n] = true;
      } else if (Valued(argc, argv, &i, lpt.c_str(), &value, &missing)) {
        matched = true;
        if (!missing) o->lpt[n] = value;
      }
    }
    if (!matched && Valued(argc, argv, &i, "--uart", &value, &missing)) {
      matched = true;
      if (!missing) {
        if (value == "8250") {
          o->uart = pc::UartKind::k8250;
        } else if (value == "16450") {
          o->uart = pc::UartKind::k16450;
        } else if (value == "16550") {
          o->uart = pc::UartKind::k16550;
        } else if (value == "16550a" || value == "16550A") {
          o->uart = pc::UartKind::k16550A;
        } else {
          *error = "--uart takes 8250, 16450, 16550 or 16550a, not \"" + value + "\"";
          return false;
        }
      }
    }
    if (!matched && Valued(argc, argv, &i, "--log", &value, &missing)) {
      matched = true;
      if (!missing && (value.empty() || value == "-")) {
        *error = "--log needs a file: the terminal is the screen, so \"" + value +
                 "\" cannot be the log";
        return false;
      }
      if (!missing) o->log = value;
    }
    if (missing) {
      *error = arg + " needs a value (see --help)";
      return false;
    }
    if (matched) continue;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--version") {
      o->version = true;
    } else if (arg == "--list-ports") {
      o->list_ports = true;
    } else if (arg == "--no-ansi-driver") {
      o->ansi_driver = false;
    } else {
      o->program_arguments.push_back(arg);
    }
  }
  return true;
}

std::string UsageText() {
  std::string s =
      "Usage: kova [OPTIONS] ['?']\n"
      "A full-screen serial line monitor and terminal.\n"
      "\n"
      "  '?'                show the help screen and end. Quote it: a bare ? is a shell\n"
      "                     pattern and may turn into a one-letter file name.\n"
      "  --com1 .. --com4 LINE\n"
      "                     wire COM 1 to 4. LINE is a device path (a serial device or a\n"
      "                     pty), pty or pty:LINK (a new pseudo-terminal, its path printed\n"
      "                     first; LINK becomes a symlink to it), loopback (a loopback plug),\n"
      "                     tcp:HOST:PORT (raw TCP), rfc2217:HOST:PORT (a network serial\n"
      "                     port server), or none. Default: COMn is /dev/ttyS(n-1).\n"
      "  --lpt1 .. --lpt4 PRINTER\n"
      "                     wire LPT1 to 4: a path (a regular file is appended to), |COMMAND\n"
      "                     (the command's standard input), or none. Default: /dev/lp(n-1)\n"
      "                     where it exists, else none (writing to it fails: not ready).\n"
      "  --uart 8250|16450|16550|16550a\n"
      "                     the UART the ports have (default 16550a)\n"
      "  --no-ansi-driver   a PC without the ANSI console driver\n"
      "  --log FILE         append a log of the session to FILE: every byte both ways with\n"
      "                     its time, line settings, modem lines, errors, the line's state\n"
      "  --list-ports       list this machine's serial devices and the wiring, then end\n"
      "  --help, --version  print this or the version, then end\n"
      "\n"
      "Files in the current folder: KOVA.OPS (the settings), KOVA.DAT (the capture).\n"
      "Keys: Alt+H help, Alt+S setup, Alt+F1..F5 dial strings, Alt+F10 clear the counter,\n"
      "hold Left Shift for the UART panel, Ctrl+C to end.\n";
  s += KeyDecoder::SubstituteHelp();
  return s;
}

}  // namespace host
