#include "host/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/bounded_wait.h"
#include "pc/host_interface.h"

extern char** environ;

namespace host {

namespace {

// A printer's failures as DOS reports them: the lp driver says "no space" when the paper has
// run out; everything else (a closed pipe, an offline or missing device) is "not ready".
uint16_t PrinterError(int err) {
  return err == ENOSPC ? pc::kIoOutOfPaper : pc::kIoNotReady;
}

}  // namespace

Printers::Printers(std::string device_prefix) : device_prefix_(std::move(device_prefix)) {}

Printers::~Printers() {
  CloseAll();
}

bool Printers::Configure(int n, const std::string& option, std::string* error) {
  if (n < 1 || n > kCount) {
    if (error) *error = "there is no printer LPT" + std::to_string(n) + " (LPT1 to LPT4)";
    return false;
  }
  Wiring w;
  if (option == "none") {
    w.kind = Kind::kNone;
  } else if (!option.empty() && option[0] == '|') {
    w.kind = Kind::kCommand;
    w.target = option.substr(1);
    if (w.target.find_first_not_of(" \t") == std::string::npos) {
      if (error) *error = "LPT" + std::to_string(n) + ": the command after '|' is empty";
      return false;
    }
  } else if (!option.empty()) {
    w.kind = Kind::kPath;
    w.target = option;
  } else {
    if (error) *error = "LPT" + std::to_string(n) + ": give a path, |COMMAND or none";
    return false;
  }
  Close(sinks_[n - 1]);
  wiring_[n - 1] = std::move(w);
  return true;
}

std::string Printers::Describe(int n) const {
  std::string name = "LPT" + std::to_string(n);
  if (n < 1 || n > kCount) return name;
  const Wiring& w = wiring_[n - 1];
  switch (w.kind) {
    case Kind::kNone:
      return name + " (none)";
    case Kind::kPath:
      return name + " (" + w.target + ")";
    case Kind::kCommand:
      return name + " (|" + w.target + ")";
    case Kind::kDefault:
      break;
  }
  return name;
}

std::string Printers::FailureReason(int n, bool* unwired, uint16_t* code) const {
  if (unwired) *unwired = false;
  if (n < 1 || n > kCount) return {};
  if (unwired) *unwired = unwired_[n - 1];
  if (code) *code = failure_codes_[n - 1];
  return failures_[n - 1];
}

uint16_t Printers::Fail(int n, uint16_t code, std::string reason, bool unwired) {
  failures_[n - 1] = std::move(reason);
  failure_codes_[n - 1] = code;
  unwired_[n - 1] = unwired;
  return code;
}

bool Printers::Healthy(Sink& sink) {
  if (!sink.open || sink.broken) return false;
  if (sink.child > 0) {
    int status = 0;
    if (waitpid(sink.child, &status, WNOHANG) == sink.child) {
      sink.child = -1;  // the command has ended: a new opening starts it again
      return false;
    }
  }
  return true;
}

uint16_t Printers::Open(int n) {
  if (n < 1 || n > kCount) return pc::kIoNotReady;
  Sink& sink = sinks_[n - 1];
  // On the PC, opening LPT1 again is no new printer: what is open stays open.
  if (Healthy(sink)) return pc::kIoOk;
  Close(sink);
  const Wiring& w = wiring_[n - 1];
  switch (w.kind) {
    case Kind::kNone:
      break;
    case Kind::kPath:
      return OpenPath(n, w.target, true, &sink);
    case Kind::kCommand:
      return StartCommand(n, w.target, &sink);
    case Kind::kDefault: {
      // The parallel port device where there is one; a device that will not open (no
      // printer, no permission) behaves like a port with nothing attached.
      const std::string path = device_prefix_ + std::to_string(n - 1);
      if (access(path.c_str(), F_OK) == 0 && OpenPath(n, path, false, &sink) == pc::kIoOk) {
        return pc::kIoOk;
      }
      sink = Sink{};
      break;
    }
  }
  sink.open = true;  // wired to nothing: opens, and every write fails as not ready
  return pc::kIoOk;
}

uint16_t Printers::OpenPath(int n, const std::string& path, bool create, Sink* sink) {
  // A regular file (or a new one) is appended to, so nothing printed before is lost; a
  // device or a FIFO is opened for writing as it is. Nothing waits here: a FIFO without a
  // reader fails at once, and a device that would block in its open does not.
  struct stat st {};
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    flags |= O_APPEND;
    if (create) flags |= O_CREAT;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENXIO && exists && S_ISFIFO(st.st_mode)) {
      return Fail(n, pc::kIoNotReady, "no program reads the FIFO");
    }
    return Fail(n, PrinterError(err), std::strerror(err));
  }
  sink->fd = fd;
  sink->open = true;
  return pc::kIoOk;
}

uint16_t Printers::StartCommand(int n, const std::string& command, Sink* sink) {
  // A command that ends early must show as "not ready" on the next write (EPIPE), not kill
  // this process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    return Fail(n, PrinterError(err),
                std::string("the command cannot be started: ") + std::strerror(err));
  }

  // The command reads the printer output on its standard input. Its own output would land
  // on the terminal under the full-screen display, so it goes nowhere; it gets the default
  // SIGPIPE back, as a command started from a shell would. It runs in a process group of its
  // own, so that the end can stop it together with whatever it started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  // The signals this process holds back for its waits reach the command as they reached this
  // process.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
  if (const sigset_t* before = SignalsBeforeHeld()) {
    posix_spawnattr_setsigmask(&attr, before);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::string shell = "/bin/sh", dash_c = "-c", text = command;
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[0]);
  if (err != 0) {
    close(pipe_fds[1]);
    return Fail(n, pc::kIoNotReady,
                std::string("the command cannot be started: ") + std::strerror(err));
  }
  // Writes never block: a command that stops reading makes the printer not ready.
  fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
  sink->fd = pipe_fds[1];
  sink->child = pid;
  sink->open = true;
  return pc::kIoOk;
}

uint16_t Printers::Write(int n, const uint8_t* data, size_t count) {
  if (n < 1 || n > kCount) return pc::kIoNotReady;
  Sink& sink = sinks_[n - 1];
  if (!sink.open) return Fail(n, pc::kIoNotReady, "the printer is not open");
  if (sink.fd < 0) {
    return Fail(n, pc::kIoNotReady, "no printer is wired to it", true);
  }
  const WaitResult r = WriteWithin(sink.fd, data, count, kReadyWaitMs);
  switch (r.outcome) {
    case WaitOutcome::kDone:
      return pc::kIoOk;
    case WaitOutcome::kTimedOut:
      return Fail(n, pc::kIoNotReady, "it took no data for a second");
    case WaitOutcome::kInterrupted:
      // The run is being ended: it goes on to its end as after Ctrl+C, without what the
      // printer had no room for (it had not failed: its second had not passed).
      unwritten_[n - 1] += count - r.done;
      return pc::kIoOk;
    case WaitOutcome::kFailed:
      break;
  }
  if (r.err == EPIPE) {
    sink.broken = true;
    return Fail(n, pc::kIoNotReady,
                sink.child > 0 ? "the command has ended" : "no program reads it any more");
  }
  return Fail(n, PrinterError(r.err), std::strerror(r.err));
}

void Printers::Close(Sink& sink) {
  if (sink.fd >= 0) close(sink.fd);
  if (sink.child > 0) {
    // A command taken away (re-wired, or ended and started anew) is stopped, not waited for.
    int status = 0;
    if (waitpid(sink.child, &status, WNOHANG) == 0) kill(-sink.child, SIGTERM);
  }
  sink = Sink{};
}

void Printers::CloseAll() {
  // End of input for every command at once, then one grace period for all of them.
  std::array<pid_t, kCount> children{};
  for (int i = 0; i < kCount; ++i) {
    Sink& s = sinks_[i];
    if (s.fd >= 0) close(s.fd);
    children[i] = s.child;
    s = Sink{};
  }
  const int64_t deadline = MonotonicMillis() + kCommandGraceMs;
  for (;;) {
    bool running = false;
    for (pid_t& child : children) {
      if (child <= 0) continue;
      int status = 0;
      const pid_t r = waitpid(child, &status, WNOHANG);
      if (r == child || (r < 0 && errno == ECHILD)) {
        child = -1;
      } else {
        running = true;
      }
    }
    if (!running || MonotonicMillis() >= deadline) break;
    const timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // Still running: stopped with everything it started, and not waited for. It is reaped
  // when it ends while this process still runs, or by the system afterwards.
  for (pid_t child : children) {
    if (child <= 0) continue;
    kill(-child, SIGTERM);
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    int status = 0;
    waitpid(child, &status, WNOHANG);
  }
}

}  // namespace host
