// The user's terminal: taken over for the monitor (raw input, alternate screen, keys as escape
// sequences) and given back exactly as it was on every way out, signals and crashes included.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace host {

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();  // gives the terminal back if it is still taken
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal: saves its termios and sets raw mode (no echo, no line editing, no
  // signals from keys: Ctrl+C comes through as byte 3, Ctrl+S and Ctrl+Q too), enters the
  // alternate screen, saves and sets xterm's metaSendsEscape, pushes the kitty keyboard flags
  // 27 and asks for them back (CSI ? u) followed by DA1 (CSI c); the replies arrive as input
  // for the key decoder. Turns bracketed paste on. Returns false with a message when either
  // fd is not a terminal.
  bool Open(int in_fd, int out_fd, std::string* error);
  // Whether Open can take these descriptors, with Open's message when not; changes nothing.
  static bool Usable(int in_fd, int out_fd, std::string* error);
  // Gives it back: pops the kitty flags, restores metaSendsEscape, turns bracketed paste off,
  // the default cursor shape, a visible cursor and SGR 0, leaves the alternate screen, reads
  // back every reply the terminal still owes (up to the answer to a last status query, half
  // a second at most) and puts the saved termios back. Does nothing when the terminal is not
  // taken.
  void Restore();
  // For after Restore (restores first if needed): writes `text` (UTF-8 with SGR) to the normal
  // screen, e.g. the last emulated screen after a run-time error.
  void PrintAfterRestore(const std::string& text);
  // Writes all of `bytes`, through EINTR and partial writes; gives up on a write error.
  void Write(std::string_view bytes);
  // The terminal's size from TIOCGWINSZ; false when it cannot be told.
  bool Size(int* rows, int* columns);
  int input_fd() const { return in_fd_; }
  int output_fd() const { return out_fd_; }
  bool is_open() const { return open_; }

 private:
  friend void InstallTerminalGuards(Terminal* terminal);
  // Hands the fds and both termios to the signal guards (when they watch this terminal).
  void ShareWithGuards();

  int in_fd_ = -1;
  int out_fd_ = -1;
  bool open_ = false;
  termios saved_{};
  termios raw_{};
};

// Makes every way out give the terminal back. Call after Open.
// - SIGTERM, SIGHUP, SIGINT, SIGQUIT set a flag the main loop polls (TerminationRequested), so
//   the program ends in order.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT restore from the handler (precomputed bytes and a
//   copy of the termios) and end the process with the signal's default action.
// - SIGWINCH sets the resize flag (TakeResize).
// - SIGTSTP gives the terminal back and stops; SIGCONT takes it again and sets the resumed
//   flag (TakeResumed): the renderer must then redraw everything.
// - exit() and std::terminate restore too.
// Handlers are process-wide: one terminal is guarded at a time.
void InstallTerminalGuards(Terminal* terminal);
// The last termination signal received, or 0.
int TerminationRequested();
// True once after each SIGWINCH.
bool TakeResize();
// True once after the terminal was taken back on SIGCONT.
bool TakeResumed();

// Bytes that clear the screen and tell the user the terminal (`columns` x `rows`) is smaller
// than the 80 x 25 the screen needs.
std::string TooSmallMessage(int rows, int columns);

}  // namespace host
