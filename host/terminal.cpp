#include "host/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "host/bounded_wait.h"

namespace host {
namespace {

// Taking the terminal, in this order: the alternate screen first, because its kitty keyboard
// flags are a stack of their own; xterm's metaSendsEscape saved, then on (Alt+key as ESC key);
// the kitty flags 27 (disambiguate, event types, all keys as escapes, associated text) pushed,
// then the flags asked for and DA1 after them: a DA1 reply without a flags reply means the
// terminal has no such protocol, then bracketed paste: a paste arrives marked as one; last the
// mouse's button events in the SGR form, so that the wheel comes as wheel events (a terminal
// that turns the wheel into cursor keys on the alternate screen does not do it then, and no
// wheel movement can reach the line). Before all that the window title is pushed on xterm's
// title stack (the program sets its own).
constexpr char kEnter[] =
    "\x1b[22;0t\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[>27u\x1b[?u\x1b[c\x1b[?2004h"
    "\x1b[?1000h\x1b[?1006h";
// Giving it back, the mirror image: the window title as it was, pop the flags while still on
// the alternate screen, the mouse off, metaSendsEscape as it was, bracketed paste off (a shell asks
// for it again at its prompt), the terminal's own cursor shape, a visible cursor, plain text, then
// the normal screen. Then a device status query: its answer comes after every reply the terminal
// still owes, and all of them are read before the terminal is handed back, so none reaches the
// shell.
constexpr char kLeave[] =
    "\x1b[23;0t\x1b[<u\x1b[?1006l\x1b[?1000l\x1b[?1036r\x1b[?2004l\x1b[0 "
    "q\x1b[?25h\x1b[0m\x1b[?1049l\x1b[5n";
// The answer to the status query, and how long it is waited for.
constexpr char kStatusAnswer[] = "\x1b[0n";
constexpr int kReplyWaitMs = 500;

// What the signal handlers need, copied here so that they touch nothing else: the fds, both
// termios and the flags the main loop polls. The flags are lock-free atomics, safe in a
// handler.
struct GuardState {
  Terminal* terminal = nullptr;  // the guarded terminal; only compared, never used in handlers
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  std::atomic<bool> taken{false};          // the terminal is in our modes now
  std::atomic<bool> left_for_stop{false};  // given back on SIGTSTP, to be taken on SIGCONT
  std::atomic<int> termination{0};
  std::atomic<bool> resize{false};
  std::atomic<bool> resumed{false};
  bool installed = false;
  std::terminate_handler previous_terminate = nullptr;
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

GuardState guard_state;

// Writes everything, through EINTR, partial writes and a non-blocking fd; gives up on an error
// or when the terminal takes nothing for a while. Async-signal-safe.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done > 0) {
      data += done;
      size -= static_cast<size_t>(done);
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
}

// Reads and drops the terminal's input up to the answer to the status query, or for
// kReplyWaitMs at most (a terminal that answers nothing; one that has closed ends it at
// once). Async-signal-safe.
void ReadBackReplies(int in_fd) {
  const int64_t deadline = MonotonicMillis() + kReplyWaitMs;
  size_t matched = 0;
  for (;;) {
    const int64_t left = deadline - MonotonicMillis();
    if (left <= 0) return;
    pollfd pfd{in_fd, POLLIN, 0};
    const int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(pfd.revents & POLLIN)) return;
    char buffer[256];
    const ssize_t n = read(in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == kStatusAnswer[matched]) {
        if (++matched == sizeof kStatusAnswer - 1) return;
      } else {
        matched = buffer[i] == kStatusAnswer[0] ? 1 : 0;
      }
    }
  }
}

// Gives the terminal back from precomputed state. Async-signal-safe.
void GiveBack() {
  if (!guard_state.taken.exchange(false)) return;
  const int saved_errno = errno;
  WriteAll(guard_state.out_fd, kLeave, sizeof kLeave - 1);
  ReadBackReplies(guard_state.in_fd);
  tcsetattr(guard_state.in_fd, TCSANOW, &guard_state.saved);
  errno = saved_errno;
}

void OnTermination(int signal_number) {
  guard_state.termination.store(signal_number);
}

void OnResize(int) {
  guard_state.resize.store(true);
}

void OnCrash(int signal_number) {
  GiveBack();
  // The handler was installed with SA_RESETHAND: the signal, pending until the handler
  // returns (or raised again by the faulting instruction), now takes its default action.
  raise(signal_number);
}

void OnStop(int) {
  const int saved_errno = errno;
  if (guard_state.taken.load()) {
    GiveBack();
    guard_state.left_for_stop.store(true);
  }
  // The main thread holds SIGCONT back outside its waits: here it is let in, so that the
  // terminal is taken again as the process goes on, before anything is drawn. The mask from
  // before comes back as the handler returns.
  sigset_t resume;
  sigemptyset(&resume);
  sigaddset(&resume, SIGCONT);
  pthread_sigmask(SIG_UNBLOCK, &resume, nullptr);
  raise(SIGSTOP);
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (guard_state.left_for_stop.exchange(false)) {
    guard_state.taken.store(true);
    tcsetattr(guard_state.in_fd, TCSANOW, &guard_state.raw);
    WriteAll(guard_state.out_fd, kEnter, sizeof kEnter - 1);
    guard_state.resumed.store(true);
  } else if (guard_state.taken.load()) {
    // Stopped by someone else (SIGSTOP): a shell may have changed the modes and the screen.
    tcsetattr(guard_state.in_fd, TCSANOW, &guard_state.raw);
    guard_state.resumed.store(true);
  }
  errno = saved_errno;
}

void OnExit() {
  GiveBack();
}

void OnTerminate() {
  GiveBack();
  // The previous handler tells what was thrown, now on the normal screen, and aborts.
  if (guard_state.previous_terminate != nullptr) guard_state.previous_terminate();
  std::abort();
}

void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

Terminal::~Terminal() {
  Restore();
  if (guard_state.terminal == this) guard_state.terminal = nullptr;
}

void Terminal::ShareWithGuards() {
  if (guard_state.terminal != this) return;
  guard_state.taken.store(false);
  guard_state.in_fd = in_fd_;
  guard_state.out_fd = out_fd_;
  guard_state.saved = saved_;
  guard_state.raw = raw_;
  guard_state.taken.store(open_);
}

bool Terminal::Usable(int in_fd, int out_fd, std::string* error) {
  if (!isatty(in_fd) || !isatty(out_fd)) {
    *error = "KOVA runs in a terminal: its input and output must be a terminal";
    return false;
  }
  termios settings{};
  if (tcgetattr(in_fd, &settings) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Terminal::Open(int in_fd, int out_fd, std::string* error) {
  if (open_) return true;
  if (!Usable(in_fd, out_fd, error)) return false;
  termios saved{};
  if (tcgetattr(in_fd, &saved) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  termios raw = saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  in_fd_ = in_fd;
  out_fd_ = out_fd;
  saved_ = saved;
  raw_ = raw;
  // The guards know before the modes change: a crash from here on gives everything back.
  open_ = true;
  ShareWithGuards();
  if (tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    *error = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    open_ = false;
    ShareWithGuards();
    return false;
  }
  Write({kEnter, sizeof kEnter - 1});
  return true;
}

void Terminal::Restore() {
  if (!open_) return;
  open_ = false;
  if (guard_state.terminal == this) {
    guard_state.left_for_stop.store(false);
    GiveBack();  // the same bytes and termios, and the guards know it is done
    return;
  }
  Write({kLeave, sizeof kLeave - 1});
  ReadBackReplies(in_fd_);
  tcsetattr(in_fd_, TCSANOW, &saved_);
}

void Terminal::PrintAfterRestore(const std::string& text) {
  Restore();
  Write(text);
}

void Terminal::Write(std::string_view bytes) {
  if (out_fd_ < 0) return;
  WriteAll(out_fd_, bytes.data(), bytes.size());
}

bool Terminal::Size(int* rows, int* columns) {
  for (int fd : {out_fd_, in_fd_}) {
    winsize size{};
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      *rows = size.ws_row;
      *columns = size.ws_col;
      return true;
    }
  }
  return false;
}

void InstallTerminalGuards(Terminal* terminal) {
  guard_state.terminal = terminal;
  terminal->ShareWithGuards();
  if (guard_state.installed) return;
  guard_state.installed = true;

  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    Handle(signal_number, &OnTermination, SA_RESTART);
  }
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    Handle(signal_number, &OnCrash, SA_RESETHAND);
  }
  Handle(SIGWINCH, &OnResize, SA_RESTART);
  Handle(SIGTSTP, &OnStop, SA_RESTART);
  Handle(SIGCONT, &OnContinue, SA_RESTART);
  std::atexit(&OnExit);
  guard_state.previous_terminate = std::set_terminate(&OnTerminate);
}

int TerminationRequested() {
  return guard_state.termination.load();
}

bool TakeResize() {
  return guard_state.resize.exchange(false);
}

bool TakeResumed() {
  return guard_state.resumed.exchange(false);
}

std::string TooSmallMessage(int rows, int columns) {
  // Short lines, so that even a narrow terminal shows whole words.
  return "\x1b[0m\x1b[H\x1b[2JKOVA needs a terminal of at\r\nleast 80 x 24; this one is\r\n" +
         std::to_string(columns) + " x " + std::to_string(rows) + ". Enlarge it.";
}

}  // namespace host
