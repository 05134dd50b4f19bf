// The printers LPT1 to LPT4 and what each is wired to on this machine (the --lptN options):
// a file that is appended to, a device that is opened for writing, a command whose standard
// input takes the output, or nothing at all. A port without an option leads to the parallel
// port device of the same number when the system has one, else to nothing, like a DOS port
// with no printer attached: it opens, and writing to it fails as "not ready".
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// One open printer: the descriptor output goes to (-1 for a printer wired to nothing) and the
// command behind it, if any.
struct PrinterSink {
  int fd = -1;
  pid_t child = -1;
  bool open = false;
};

class Printers {
 public:
  static constexpr int kCount = 4;

  // `device_prefix` names the default devices: LPTn is device_prefix + (n - 1).
  explicit Printers(std::string device_prefix = "/dev/lp");

  // Wires LPTn (n = 1 to 4) to `option`, the value of its command-line option: "none", "|COMMAND"
  // (run by /bin/sh -c) or a path. Nothing is opened yet. Returns false with a message in `error`
  // for a bad number or option.
  bool Configure(int n, const std::string& option, std::string* error);

  // Opens LPTn for output; returns 0 or a DOS error code. A command is started here.
  uint16_t Open(int n, PrinterSink* sink);
  // Passes `count` bytes to the printer at once: 0, 159 (out of paper) or 160 (not ready).
  static uint16_t Write(PrinterSink& sink, const uint8_t* data, size_t count);
  // Closes the printer; for a command, closes its input and waits for it to end.
  static uint16_t Close(PrinterSink& sink);

 private:
  enum class Kind : uint8_t { kDefault, kNone, kPath, kCommand };
  struct Wiring {
    Kind kind = Kind::kDefault;
    std::string target;  // the path or the command
  };

  static uint16_t OpenPath(const std::string& path, bool create, PrinterSink* sink);
  static uint16_t StartCommand(const std::string& command, PrinterSink* sink);

  std::string device_prefix_;
  std::array<Wiring, kCount> wiring_{};
};

}  // namespace host
