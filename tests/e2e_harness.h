// Runs the real kova binary the way a user does: in a pseudo-terminal whose output is decoded
// by a real terminal emulator (libvterm), in a fresh folder, with a peer at the far end of its
// serial line. Every wait is bounded: a test polls the emulated screen (or a file, or the far
// end) until a condition holds or a deadline passes, and never sleeps on the hope that the
// program has got there.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultWait{4000};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& rgb, std::ostream* os);

// A folder of its own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// Polls `done` every few milliseconds until it holds or `limit` passes.
bool Eventually(const std::function<bool()>& done, Millis limit = kDefaultWait);

// One run of the binary in a pty of `rows` x `columns`, in `folder`.
class KovaRun {
 public:
  struct Config {
    std::vector<std::string> arguments;
    int rows = 25;
    int columns = 80;
    // Answer the program's keyboard protocol query as a terminal with that protocol does
    // (flags 27 granted); otherwise only the device attributes query is answered.
    bool kitty = false;
    // Run through this command first (e.g. setpriv with another user), then the binary.
    std::vector<std::string> wrapper = {};
  };

  KovaRun(const std::string& folder, Config config);
  // Ends the process by its pid (SIGKILL) if it is still running and reaps it.
  ~KovaRun();
  KovaRun(const KovaRun&) = delete;
  KovaRun& operator=(const KovaRun&) = delete;

  // False (with the reason in error()) when the process could not be started.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Sends bytes as the terminal sends typed keys.
  void Type(std::string_view bytes);
  // Sends a large amount (a paste) while taking the program's output, so that neither side
  // waits on the other; false when not all of it was taken within `limit`.
  bool TypeAll(std::string_view bytes, Millis limit = kDefaultWait);
  // Closes the terminal under the program (the pty's master side), as a closed window does.
  void CloseTerminal();
  // Bytes the terminal sent that nobody has read (what a shell would get as typed input).
  size_t UnreadInput() const;
  // Takes the program's output into the emulator until `done` holds or `limit` passes.
  bool WaitUntil(const std::function<bool()>& done, Millis limit = kDefaultWait);
  // Waits until `text` (UTF-8) stands at (row, column).
  bool WaitForText(int row, int column, std::string_view text, Millis limit = kDefaultWait);
  // Waits until `text` stands anywhere on the screen.
  bool WaitForTextAnywhere(std::string_view text, Millis limit = kDefaultWait);

  // The emulated screen as the user sees it now (the normal screen once the alternate one
  // is left). Text is UTF-8; a cell never written reads as a blank.
  std::string Row(int row) const;
  std::string Text(int row, int column, int length) const;
  char32_t Char(int row, int column) const;
  Rgb Fg(int row, int column) const;
  Rgb Bg(int row, int column) const;
  VTermPos Cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return alternate_screen_; }
  // All rows, one a line, for failure messages.
  std::string Dump() const;

  // The bells the terminal rang so far (BEL as a control character, not as a title's end).
  int bells() const { return bells_; }
  // Every byte the program wrote to its terminal so far.
  const std::string& output() const { return output_; }
  // The pty's termios as it was before the start, and as it is now.
  const termios& termios_before() const { return termios_before_; }
  termios TermiosNow() const;

  // New window size (TIOCSWINSZ) and SIGWINCH to the program.
  void Resize(int rows, int columns);
  void Signal(int signal_number);

  // Waits for the process to end; false when it is still running after `limit`.
  bool WaitExit(Millis limit = kDefaultWait);
  bool exited() const { return reaped_; }
  // The exit code, or 128 + signal when a signal ended it; -1 while it runs.
  int exit_code() const;

 private:
  void Pump(int wait_ms);
  void Feed(const char* data, size_t size);
  void Reap(bool block);
  static void Reply(const char* bytes, size_t size, void* user);
  static int SetProp(VTermProp prop, VTermValue* value, void* user);
  static int Bell(void* user);

  Config config_;
  std::string error_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so that nothing written before the end is lost
  bool reaped_ = false;
  int status_ = 0;
  termios termios_before_{};
  std::string output_;
  std::string pending_query_;  // the tail of the output, for a query split between reads
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool alternate_screen_ = false;
  bool cursor_visible_ = true;
  int bells_ = 0;
};

// The far end of a serial line: a pty pair made by socat, the program on one end (`near`),
// the test on the other (opened raw, non-blocking).
class SocatPair {
 public:
  static bool Available();
  explicit SocatPair(const std::string& folder);
  // Ends socat by its pid and reaps it.
  ~SocatPair();
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  const std::string& near() const { return near_; }
  int far_fd() const { return fd_; }
  pid_t pid() const { return pid_; }

  // Ends socat now with `signal_number` (SIGTERM: it removes its links; SIGKILL: they stay,
  // dangling), reaps it and closes the far end: the near end hangs up.
  void Kill(int signal_number);

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string near_;
  std::string error_;
};

// The top bar's byte counter as it shows `count`: ten places, right-aligned.
inline std::string CounterText(int count) {
  std::string text = std::to_string(count);
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}

// A helper program the test starts (a terminal server, say), its output in `log`. It is ended
// by its pid when the object goes, and told to end by the kernel should the test die first.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  // False once the program has ended (it is reaped then).
  bool Running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The full path of `program` on PATH or in /usr/sbin, /sbin; "" when it is not installed.
std::string FindProgram(const std::string& program);
// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
uint16_t FreeLoopbackPort();
// The most memory `pid` has had resident (VmHWM in /proc/PID/status), in KiB; -1 unknown.
long PeakResidentKib(pid_t pid);
// The CPU time `pid` has used so far (user + system), in nanoseconds: from /proc/PID/schedstat,
// else from utime + stime in /proc/PID/stat; -1 when neither can be read.
int64_t CpuTimeNanos(pid_t pid);
// How often `pid` has gone to sleep so far (voluntary context switches: each wait that blocked
// counts once), from /proc/PID/status; -1 when it cannot be read. A process that waits for
// events adds one per wake-up; a loop that sleeps a moment between polls adds one per pass.
int64_t SleepCount(pid_t pid);

// Opens a pty end (a path, a symlink) raw and non-blocking; -1 on failure.
int OpenRawEnd(const std::string& path);
// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, std::string_view bytes);
// Reads from `fd` until `count` bytes have come or `limit` passes; returns what came.
std::string ReadAtLeast(int fd, size_t count, Millis limit = kDefaultWait);

// Starts `argv` (a name looked up on PATH, or a path) in `folder` (the test's own when empty),
// with no input and its output and errors going to the file `log`; it gets SIGTERM should the
// test process die first. The child's pid, or -1 with errno when there is no child.
pid_t StartLogged(std::vector<std::string> argv, const std::string& log,
                  const std::string& folder = "");

// The window title the program set last (OSC 2, ended by BEL), "" before any.
std::string WindowTitle(const KovaRun& run);

// The help line on row 1 of every view's start screen.
inline constexpr std::string_view kHelpLine = "Press  Alt + H  to get  Kova help menu.";

// Tests of the real binary, each in a folder of its own.
class E2eFixture : public ::testing::Test {
 protected:
  // Starts the binary in the test's folder with `config`; a failed start fails the test.
  std::unique_ptr<KovaRun> StartWith(KovaRun::Config config);
  // Starts it with `arguments` and COM 2 to 4 without a UART, so nothing on this machine is
  // touched.
  std::unique_ptr<KovaRun> StartOnCom1(std::vector<std::string> arguments);
  // The monitor is up once the first label stands under the help line.
  static bool WaitForMonitor(KovaRun& run);
  // Ctrl+C, and the program ends with 0.
  static void Quit(KovaRun& run);

  TempDir dir_;
};

}  // namespace e2e
