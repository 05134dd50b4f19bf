/*
 * Turns the command line into an Options value and supplies the help text shown about it.
 * ParseOptions walks argv once: each argument is a bare word, an option with a value or a plain
 * flag, and Valued moves the shared index past a value given as its own argument. The small
 * parsers check a value before it is stored, and the first failure ends the walk with a message in
 * `error`. No device is opened here, so a well-formed line name may still fail later. NamedPort
 * then reads the com_given marks that ParseOptions left.
 */
#include "host/options.h"

#include <charconv>
#include <cstring>

#include "host/key_decoder.h"
#include "host/network_line.h"

namespace host {

namespace {

// "--name VALUE" or "--name=VALUE" (and "-x VALUE" or "-xVALUE" for a short name); returns true
// when argv[*i] is that option.
bool Valued(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing) {
  // A prefix match alone is not enough; the character after the name decides. "--com10" starts
  // with "--com1", but the '0' that follows is neither '=' nor the end, so it is no match and ends
  // up as an unknown option.
  const size_t n = std::strlen(name);
  const char* arg = argv[*i];
  if (std::strncmp(arg, name, n) != 0) return false;
  const bool short_name = n == 2;
  // "--log=" matches with an empty value and is not `missing`, so the option itself must refuse an
  // empty string. Short names skip this form: "-b=300" yields "=300", which then fails as a
  // number.
  if (!short_name && arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  if (short_name && arg[n] != '\0') {
    *value = arg + n;
    return true;
  }
  if (arg[n] != '\0') return false;
  // Still true, so that the caller reports a missing value and not an unknown option. A following
  // argument is taken whatever it looks like: "--log --help" logs to a file named "--help".
  if (*i + 1 >= argc) {
    *missing = true;
    return true;
  }
  *value = argv[++*i];
  return true;
}

// What is wrong with a --comN value as written, "" when nothing is (whether the device is
// there is learnt when the line is opened).
std::string LineValueProblem(const std::string& value) {
  if (value.empty()) {
    return "an empty line; give a device path, pty, pty:LINK, loopback, none, tcp:HOST:PORT or "
           "rfc2217:HOST:PORT";
  }
  if (value == "pty:") return "the link name after \"pty:\" is missing";
  if (value.rfind("tcp:", 0) == 0 || value.rfind("rfc2217:", 0) == 0) {
    // Parsed only to check the form; the endpoint is dropped and the option keeps the text as
    // written. Device paths get no such check and pass with "".
    NetworkEndpoint endpoint;
    std::string error;
    if (!ParseNetworkName(value, &endpoint, &error)) return error;
  }
  return "";
}

// A whole decimal number from `least` to `most`; false for anything else.
bool ParseWhole(const std::string& value, size_t least, size_t most, size_t* number) {
  size_t n = 0;
  const char* end = value.data() + value.size();
  // from_chars skips no blanks and takes no '+', and for an unsigned type no '-'. It stops at the
  // first character that does not fit, so "9600x" leaves `at` short of `end` and fails; a number
  // too large for size_t fails through `ec`. `*number` is written only on success.
  const auto [at, ec] = std::from_chars(value.data(), end, n);
  if (value.empty() || ec != std::errc() || at != end || n < least || n > most) return false;
  *number = n;
  return true;
}

// "max" (0), or a decimal number above 0 up to a million; -1 for anything else.
double ParseSpeed(const std::string& value) {
  if (value == "max") return 0;
  double speed = 0;
  const char* end = value.data() + value.size();
  // The fixed format leaves out exponents: "1e3" stops at the 'e' and is refused.
  const auto [at, ec] = std::from_chars(value.data(), end, speed, std::chars_format::fixed);
  // Written as !(speed > 0) so that "nan", which from_chars accepts, is refused as well; "inf"
  // falls to the upper limit. A typed "0" gives -1, which keeps 0 free to mean "max".
  if (value.empty() || ec != std::errc() || at != end || !(speed > 0) || speed > 1e6) return -1;
  return speed;
}

}  // namespace

// Returns false at the first bad argument, with the options before it already stored in `*o`, so
// the caller should not use `*o` then. Fields that no argument names keep the value they came
// with. Giving a COM line twice is an error; for the other valued options the last one wins, so
// "--baud 300 --baud 9600" leaves 9600.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  bool speed_given = false;
  bool device_given = false;  // a bare device path named COM 1
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is too short to be an option and counts as a device path. After "--" a leading
    // dash means nothing: "-- -x" wires COM 1 to "-x".
    const bool option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (!option) {
      // The program's own help argument, or the one device path (COM 1).
      if (arg == "?" && o->program_arguments.empty() && !device_given) {
        o->program_arguments.push_back(arg);
        continue;
      }
      // Covers "--com1 A B" as well as "A B". The opposite order, "A --com1 B", is caught in the
      // loop below, because a bare path sets com_given[0] too.
      if (device_given || o->com_given[0]) {
        *error = "\"" + arg + "\": COM 1 is given already (one bare device path at most)";
        return false;
      }
      if (const std::string problem = LineValueProblem(arg); !problem.empty()) {
        *error = "\"" + arg + "\": " + problem;
        return false;
      }
      o->com[0] = arg;
      o->com_given[0] = true;
      device_given = true;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string value;
    bool missing = false;
    bool matched = false;
    // Once Valued has matched, `i` may already stand on the value, so nothing further may be
    // tested against argv[i]. `matched` stops this loop and guards the blocks after it; without
    // it, in "--com1 --log" the device name would be taken for an option.
    for (int n = 0; n < 4 && !matched; ++n) {
      const std::string com = "--com" + std::to_string(n + 1);
      const std::string lpt = "--lpt" + std::to_string(n + 1);
      if (Valued(argc, argv, &i, com.c_str(), &value, &missing)) {
        matched = true;
        // `value` is still empty here; leaving now lets the common check after the blocks report
        // it, instead of a complaint about an empty line.
        if (missing) break;
        if (o->com_given[n]) {
          *error = com + ": COM " + std::to_string(n + 1) + " is given already";
          return false;
        }
        if (const std::string problem = LineValueProblem(value); !problem.empty()) {
          *error = com + ": " + problem;
          return false;
        }
        o->com[n] = value;
        o->com_given[n] = true;
      } else if (Valued(argc, argv, &i, lpt.c_str(), &value, &missing)) {
        matched = true;
        if (missing) break;
        // A '|' on its own names no command to run.
        if (value.empty() || value == "|") {
          *error = lpt + ": give a path, |COMMAND or none";
          return false;
        }
        o->lpt[n] = value;
      }
    }
    if (!matched && (Valued(argc, argv, &i, "--baud", &value, &missing) ||
                     Valued(argc, argv, &i, "-b", &value, &missing))) {
      matched = true;
      if (!missing) {
        size_t rate = 0;
        // The limit checked comes from the UART class, while the message spells the range out; the
        // two have to agree.
        if (!ParseWhole(value, 1, static_cast<size_t>(pc::Uart::kClockBitRate), &rate)) {
          *error = "--baud takes a rate from 1 to 115200 bit/s, not \"" + value + "\"";
          return false;
        }
        o->baud = static_cast<uint32_t>(rate);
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
      // `missing` is tested first because it also leaves `value` empty, and would otherwise get
      // this message instead of "needs a value".
      if (!missing && (value.empty() || value == "-")) {
        *error = "--log needs a file: the terminal is the screen, so \"" + value +
                 "\" cannot be the log";
        return false;
      }
      if (!missing) o->log = value;
    }
    if (!matched && Valued(argc, argv, &i, "--replay", &value, &missing)) {
      matched = true;
      if (!missing && value.empty()) {
        *error = "--replay needs a session log";
        return false;
      }
      if (!missing) o->replay = value;
    }
    if (!matched && Valued(argc, argv, &i, "--speed", &value, &missing)) {
      matched = true;
      if (!missing) {
        // Only noted here, since --replay may come later on the command line; the pair is checked
        // after the loop.
        speed_given = true;
        o->speed = ParseSpeed(value);
        if (o->speed < 0) {
          *error =
              "--speed takes a number greater than 0 (2, 0.5 ...) or max, not \"" + value + "\"";
          return false;
        }
      }
    }
    if (!matched && Valued(argc, argv, &i, "--history", &value, &missing)) {
      matched = true;
      if (!missing) {
        size_t rows = 0;
        // 0 is valid and means no history is kept.
        if (!ParseWhole(value, 0, kMaxHistoryRows, &rows)) {
          *error = "--history takes a number of rows from 0 to " + std::to_string(kMaxHistoryRows) +
                   ", not \"" + value + "\"";
          return false;
        }
        o->history = rows;
      }
    }
    // `arg` was copied before `i` could move, so the message names the option itself.
    if (missing) {
      *error = arg + " needs a value";
      return false;
    }
    if (matched) continue;
    // Flags are compared whole, so "--help=1" and "-hV" are unknown options. Parsing goes on after
    // them: "--help --bogus" still fails.
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--version" || arg == "-V") {
      o->version = true;
    } else if (arg == "--list-ports") {
      o->list_ports = true;
    } else if (arg == "--no-ansi-driver") {
      o->ansi_driver = false;
    } else {
      *error = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  // --replay refuses an empty name, so an empty `replay` means it was not given.
  if (speed_given && o->replay.empty()) {
    *error = "--speed is the pace of a replay: give --replay FILE too";
    return false;
  }
  return true;
}

// The number, 1 to 4, of the single port given a line on the command line, or 0 when there is none
// or more than one. "none" does not count: with --com1 none and --com3 /dev/ttyUSB0 the result is
// 3, while two real lines give 0. Ports left at their default are skipped, as com_given is false
// for them.
int NamedPort(const Options& o) {
  int named = 0;
  for (int n = 0; n < 4; ++n) {
    if (!o.com_given[n] || o.com[n] == "none") continue;
    if (named != 0) return 0;
    named = n + 1;
  }
  return named;
}

std::string UsageHint() {
  return "Try \"kova --help\" for more information.\n";
}

// The defaults and limits in this text are typed in, not taken from the constants, so a change to
// an option's range or default has to be repeated here.
std::string UsageText() {
  std::string s =
      "Usage: kova [OPTIONS] [DEVICE]\n"
      "       kova '?'\n"
      "A full-screen serial line monitor and terminal.\n"
      "\n"
      "  DEVICE             the line of COM 1 (the same as --com1 DEVICE), e.g. /dev/ttyUSB0\n"
      "  '?'                show the help screen and end; no line is opened. Quote it: a bare\n"
      "                     ? is a shell pattern and may turn into a one-letter file name.\n"
      "  --com1 .. --com4 LINE\n"
      "                     wire COM 1 to 4. LINE is a device path (a serial device or a\n"
      "                     pty), pty or pty:LINK (a new pseudo-terminal, its path printed\n"
      "                     first; LINK becomes a symlink to it), loopback (a loopback plug),\n"
      "                     tcp:HOST:PORT (raw TCP), rfc2217:HOST:PORT (a network serial\n"
      "                     port server), or none. Default: COMn is /dev/ttyS(n-1).\n"
      "                     A device is opened (a server connected to) when the program\n"
      "                     first uses the port, and given back as it was found at the end.\n"
      "  -b, --baud RATE    start at RATE bit/s (1 to 115200): the nearest divisor of 115200;\n"
      "                     a rate of the setup page's list is also kept in KOVA.OPS at the\n"
      "                     end, as if chosen there. Default: the rate KOVA.OPS holds.\n"
      "  --lpt1 .. --lpt4 PRINTER\n"
      "                     wire LPT1 to 4: a path (a regular file is appended to), |COMMAND\n"
      "                     (the command's standard input), or none. Default: /dev/lp(n-1)\n"
      "                     where it exists, else none (writing to it fails: not ready).\n"
      "  --uart 8250|16450|16550|16550a\n"
      "                     the UART the ports have (default 16550a)\n"
      "  --no-ansi-driver   a PC without the ANSI console driver\n"
      "  --log FILE         append a log of the session to FILE: every byte both ways with\n"
      "                     its time, line settings, modem lines, errors, the line's state\n"
      "  --replay FILE      play a session log back: every COM port with events in FILE is\n"
      "                     wired to them (unless its own line is given): the bytes arrive at\n"
      "                     their recorded times with their errors, the modem lines and the\n"
      "                     line's comings and goings follow, what is sent goes nowhere\n"
      "  --speed N|max      play the replay N times as fast (default 1; 0.5 is half), or\n"
      "                     as fast as the PC runs through the recorded times (max), then on\n"
      "                     in real time after the last event\n"
      "  --history ROWS     keep ROWS rows that left the data window (default 20000, about\n"
      "                     3.4 MB; 0: none); Alt+PgUp or the mouse wheel shows them\n"
      "  --list-ports       list this machine's serial devices and the wiring, then end\n"
      "  -h, --help         print this, then end\n"
      "  -V, --version      print the version, then end\n"
      "\n"
      "Files in the current folder: KOVA.OPS (the settings), KOVA.DAT (the capture).\n"
      "Keys: Alt+H help, Alt+S setup, Alt+F1..F5 dial strings, Alt+F10 clear the counter,\n"
      "hold Left Shift for the UART panel, Ctrl+C to end.\n";
  // The key decoder supplies its own part of the key help, placed between the key summary and the
  // paragraphs on the window title and exit status.
  s += KeyDecoder::SubstituteHelp();
  s += "\n"
       "The terminal's window title shows the port, its line and the line's state (connected,\n"
       "gone, waiting) while the program runs.\n"
       "\n"
       "Exit status: 0 at a normal end; 1 when a line cannot be opened at the start and the\n"
       "start is declined (or standard input is no terminal to ask on); 2 for a bad command\n"
       "line (a --log that cannot be opened, a --replay that is no session log); a run-time\n"
       "error's code after a run-time error.\n";
  return s;
}

}  // namespace host
