// The printers LPT1 to LPT4 and what each is wired to on this machine (the --lptN options):
// a file that is appended to, a device that is opened for writing, a command whose standard
// input takes the output, or nothing at all. A port without an option leads to the parallel
// port device of the same number when the system has one, else to nothing, like a DOS port
// with no printer attached: it opens, and writing to it fails as "not ready".
//
// A printer never holds the program up: its device is opened without waiting (a FIFO nobody
// reads is not ready at once), and a write that cannot be taken within a second (a full
// pipe, a stalled device) is not ready. A termination signal cuts any wait short.
//
// Once open, a printer stays open until the end of the run: the program closing and opening
// it again (as its setup page does after every key) finds the same printer, and a command
// keeps running. At the end a command gets end of input and half a second to finish; one
// still running then is sent SIGTERM (with everything it started) and not waited for.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Printers {
 public:
  static constexpr int kCount = 4;
  // How long a write may wait for a printer to take data before it is "not ready".
  static constexpr int kReadyWaitMs = 1000;
  // How long the end of the run waits for a command to finish after its end of input.
  static constexpr int kCommandGraceMs = 500;

  // `device_prefix` names the default devices: LPTn is device_prefix + (n - 1).
  explicit Printers(std::string device_prefix = "/dev/lp");
  ~Printers();  // CloseAll
  Printers(const Printers&) = delete;
  Printers& operator=(const Printers&) = delete;

  // Wires LPTn (n = 1 to 4) to `option`, the value of its command-line option: "none", "|COMMAND"
  // (run by /bin/sh -c) or a path. Nothing is opened yet (a printer open already is closed).
  // Returns false with a message in `error` for a bad number or option.
  bool Configure(int n, const std::string& option, std::string* error);

  // Opens LPTn for output; returns 0 or a DOS error code. A printer that is open already is
  // left as it is; a command is started here, and again only once it has ended.
  uint16_t Open(int n);
  // Passes `count` bytes to LPTn at once: 0, 159 (out of paper) or 160 (not ready).
  uint16_t Write(int n, const uint8_t* data, size_t count);
  // The end of the run: every printer closed, commands given their end of input and then
  // kCommandGraceMs to finish, then SIGTERM.
  void CloseAll();

  // "LPT1" with what it is wired to, e.g. "LPT1 (|lp)", for messages.
  std::string Describe(int n) const;
  // Why the last failed operation on LPTn failed, in words ("" when none did); `unwired` is
  // set when no printer is wired to it at all.
  std::string FailureReason(int n, bool* unwired, uint16_t* code = nullptr) const;
  // Bytes LPTn did not take because the run was being ended (a termination signal came while
  // it waited for the printer, or before): not a failure, the end goes on without them.
  size_t Unwritten(int n) const { return n >= 1 && n <= kCount ? unwritten_[n - 1] : 0; }

 private:
  enum class Kind : uint8_t { kDefault, kNone, kPath, kCommand };
  struct Wiring {
    Kind kind = Kind::kDefault;
    std::string target;  // the path or the command
  };
  // One open printer: the descriptor output goes to (-1 for a printer wired to nothing) and
  // the command behind it, if any.
  struct Sink {
    int fd = -1;
    pid_t child = -1;
    bool open = false;
    bool broken = false;  // a write found its reader gone: open it anew next time
  };

  uint16_t OpenPath(int n, const std::string& path, bool create, Sink* sink);
  uint16_t StartCommand(int n, const std::string& command, Sink* sink);
  uint16_t Fail(int n, uint16_t code, std::string reason, bool unwired = false);
  bool Healthy(Sink& sink);
  void Close(Sink& sink);

  std::string device_prefix_;
  std::array<Wiring, kCount> wiring_{};
  std::array<Sink, kCount> sinks_{};
  std::array<std::string, kCount> failures_{};  // why the last failed operation failed
  std::array<uint16_t, kCount> failure_codes_{};
  std::array<bool, kCount> unwired_{};
  std::array<size_t, kCount> unwritten_{};  // the last failure was a printer wired to nothing
};

}  // namespace host
