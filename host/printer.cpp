#include "host/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
  wiring_[n - 1] = std::move(w);
  return true;
}

uint16_t Printers::Open(int n, PrinterSink* sink) {
  *sink = PrinterSink{};
  if (n < 1 || n > kCount) return pc::kIoNotReady;
  const Wiring& w = wiring_[n - 1];
  switch (w.kind) {
    case Kind::kNone:
      break;
    case Kind::kPath:
      return OpenPath(w.target, true, sink);
    case Kind::kCommand:
      return StartCommand(w.target, sink);
    case Kind::kDefault: {
      // The parallel port device where there is one; a device that will not open (no
      // printer, no permission) behaves like a port with nothing attached.
      const std::string path = device_prefix_ + std::to_string(n - 1);
      if (access(path.c_str(), F_OK) == 0 && OpenPath(path, false, sink) == pc::kIoOk) {
        return pc::kIoOk;
      }
      *sink = PrinterSink{};
      break;
    }
  }
  sink->open = true;  // wired to nothing: opens, and every write fails as not ready
  return pc::kIoOk;
}

uint16_t Printers::OpenPath(const std::string& path, bool create, PrinterSink* sink) {
  // A regular file (or a new one) is appended to, so nothing printed before is lost; a
  // device or a FIFO is opened for writing as it is.
  struct stat st {};
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    flags |= O_APPEND;
    if (create) flags |= O_CREAT;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PrinterError(errno);
  sink->fd = fd;
  sink->open = true;
  return pc::kIoOk;
}

uint16_t Printers::StartCommand(const std::string& command, PrinterSink* sink) {
  // A command that ends early must show as "not ready" on the next write (EPIPE), not kill
  // this process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return PrinterError(errno);

  // The command reads the printer output on its standard input. Its own output would land
  // on the terminal under the full-screen display, so it goes nowhere; it gets the default
  // SIGPIPE back, as a command started from a shell would.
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::string shell = "/bin/sh", dash_c = "-c", text = command;
  char* argv[] = {shell.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[0]);
  if (err != 0) {
    close(pipe_fds[1]);
    return pc::kIoNotReady;
  }
  sink->fd = pipe_fds[1];
  sink->child = pid;
  sink->open = true;
  return pc::kIoOk;
}

uint16_t Printers::Write(PrinterSink& sink, const uint8_t* data, size_t count) {
  if (!sink.open || sink.fd < 0) return pc::kIoNotReady;
  while (count > 0) {
    const ssize_t n = write(sink.fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PrinterError(errno);
    }
    if (n == 0) return pc::kIoNotReady;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return pc::kIoOk;
}

uint16_t Printers::Close(PrinterSink& sink) {
  uint16_t result = pc::kIoOk;
  if (sink.fd >= 0 && close(sink.fd) != 0 && errno != EINTR) result = PrinterError(errno);
  if (sink.child > 0) {
    int status = 0;
    while (waitpid(sink.child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sink = PrinterSink{};
  return result;
}

}  // namespace host
