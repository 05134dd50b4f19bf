// The terminal is taken and given back on a real pseudo-terminal. The signal guards are
// process-wide, so everything that installs them runs in a forked child.
#include "host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/bounded_wait.h"

namespace host {
namespace {

constexpr char kAltScreenOn[] = "\x1b[?1049h";
constexpr char kAltScreenOff[] = "\x1b[?1049l";
// Mode 1036 is saved before it is set and restored at the end, so the user's own setting comes
// back whether it was on or off.
constexpr char kMetaSave[] = "\x1b[?1036s";
constexpr char kMetaOn[] = "\x1b[?1036h";
constexpr char kMetaRestore[] = "\x1b[?1036r";
// The push and kKittyPop work on a stack in the terminal, so each take needs exactly one give-back
// to return to the earlier keyboard mode.
constexpr char kKittyPush[] = "\x1b[>27u";
constexpr char kKittyQuery[] = "\x1b[?u";
constexpr char kDa1[] = "\x1b[c";
constexpr char kKittyPop[] = "\x1b[<u";
constexpr char kCursorOn[] = "\x1b[?25h";
constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
// A terminal answers this with ESC [0n. As it answers in order, that reply marks the end of all
// replies still owed.
constexpr char kStatusQuery[] = "\x1b[5n";

// Every byte the slave side has written so far.
std::string Drain(int master) {
  std::string out;
  char buffer[4096];
  pollfd pfd{master, POLLIN, 0};
  // Ends after 20 ms of silence, so it returns an empty string if nothing was written, and a
  // writer that pauses longer needs another call.
  while (poll(&pfd, 1, 20) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

termios Settings(int fd) {
  termios t;
  std::memset(&t, 0, sizeof t);  // padding compares equal too
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

// Comparing raw memory works because Settings zeroes the structure before filling it.
bool SameSettings(const termios& a, const termios& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Checks that the sequences occur in `bytes` in the order given, each once at least.
void ExpectInOrder(const std::string& bytes, std::initializer_list<const char*> sequences) {
  size_t from = 0;
  for (const char* sequence : sequences) {
    const size_t at = bytes.find(sequence, from);
    // The +1 skips the escape character, so that a failure message does not send live control
    // sequences to the screen showing it.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: \\e" << (sequence + 1);
    // The search goes on behind the match, so one occurrence cannot serve two entries of the list.
    from = at + std::strlen(sequence);
  }
}

// Each test gets its own pseudo-terminal. The slave is the terminal the code under test takes, and
// the master stands for the emulator: it reads what is drawn and types the input.
class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Read before any Terminal opens the slave, as the settings each give-back is measured
    // against.
    original_ = Settings(slave_);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(TerminalTest, TakesAndGivesBackTheTerminalExactly) {
  {
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.Open(slave_, slave_, &error)) << error;

    const termios raw = Settings(slave_);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    // Ctrl+C, Ctrl+S and CR arrive as bytes, unechoed.
    ASSERT_EQ(write(master_, "\x03\x13\r", 3), 3);
    char typed[3] = {};
    pollfd pfd{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 1000), 1);
    ASSERT_EQ(read(slave_, typed, 3), 3);
    EXPECT_EQ(std::string(typed, 3), "\x03\x13\r");

    // The size is set on the master and read through the slave, after Open, so Size has to report
    // the current size and not one remembered from opening.
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    int rows = 0, columns = 0;
    ASSERT_TRUE(terminal.Size(&rows, &columns));
    EXPECT_EQ(rows, 30);
    EXPECT_EQ(columns, 100);

    terminal.Write("drawn");
    terminal.Restore();
    EXPECT_TRUE(SameSettings(Settings(slave_), original_));
    // A second Restore must write nothing. The check below that the alternate screen is left only
    // once would catch a repeat, from here or from the destructor.
    terminal.Restore();
    terminal.PrintAfterRestore("last screen\r\n");
  }  // the destructor has nothing left to give back

  const std::string bytes = Drain(master_);
  ExpectInOrder(bytes, {kAltScreenOn, kMetaSave, kMetaOn, kKittyPush, kKittyQuery, kDa1, kPasteOn,
                        "drawn", kKittyPop, kMetaRestore, kPasteOff, kCursorOn, "\x1b[0m",
                        kAltScreenOff, kStatusQuery, "last screen"});
  // Given back once only.
  EXPECT_EQ(bytes.find(kAltScreenOff), bytes.rfind(kAltScreenOff));
  // The text must start right behind the status query: the end of kAltScreenOff plus the query's
  // length is where "last screen" is found, with nothing between.
  EXPECT_EQ(bytes.find(kAltScreenOff) + std::strlen(kAltScreenOff) + std::strlen(kStatusQuery),
            bytes.find("last screen"));
  EXPECT_TRUE(SameSettings(Settings(slave_), original_));
}

// The replies the terminal owes (here the device attributes, sent late) are read before the
// terminal is handed back: nothing is left as input for the shell. Without an answer, the
// give-back waits half a second at most.
TEST_F(TerminalTest, RepliesAreReadBackBeforeTheTerminalIsHandedBack) {
  Terminal terminal;
  std::string error;
  ASSERT_TRUE(terminal.Open(slave_, slave_, &error)) << error;
  // Restore blocks while it waits for replies, so another thread has to play the terminal. It
  // answers only after seeing the status query, and its deadline of five seconds keeps join from
  // hanging if the query never comes.
  std::thread answer([this] {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(kStatusQuery) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      seen += Drain(master_);
    }
    // The late device attributes come first and the status reply last, so both must have been read
    // for the poll below to find no input.
    const std::string replies = "\x1b[?1;2c\x1b[0n";
    EXPECT_EQ(write(master_, replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
  });
  terminal.Restore();
  answer.join();
  pollfd pfd{slave_, POLLIN, 0};
  EXPECT_EQ(poll(&pfd, 1, 50), 0) << "input left for the shell";
  EXPECT_TRUE(SameSettings(Settings(slave_), original_));

  Terminal silent;
  ASSERT_TRUE(silent.Open(slave_, slave_, &error)) << error;
  const auto start = std::chrono::steady_clock::now();
  silent.Restore();
  // Nobody answers this time. The bound is well above the half second so that a busy machine does
  // not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(SameSettings(Settings(slave_), original_));
}

TEST_F(TerminalTest, RefusesWhatIsNotATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int null_fd = open("/dev/null", O_RDWR);
  ASSERT_GE(null_fd, 0);
  // The first two cases spoil one side each, so both descriptors have to be checked. The last is a
  // character device that is no terminal.
  const struct {
    const char* what;
    int in, out;
  } cases[] = {
      {"input from a pipe", pipe_fds[0], slave_},
      {"output to a pipe", slave_, pipe_fds[1]},
      {"/dev/null", null_fd, null_fd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal;
    std::string error;
    EXPECT_FALSE(terminal.Open(c.in, c.out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(terminal.is_open());
  }
  EXPECT_TRUE(SameSettings(Settings(slave_), original_));
  // A refused Open must leave no trace: no escape sequence reached the good side, although two of
  // the cases passed the slave in.
  EXPECT_EQ(Drain(master_), "");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(null_fd);
}

// Runs `body` in a child that has taken the slave and installed the guards; returns the
// child's wait status.
// An exception escaping `body` ends the child through std::terminate, as in the program, rather
// than in the test framework's handler.
template <typename Body>
void RunToTheEnd(Body& body, Terminal& terminal) noexcept {
  body(terminal);
}

template <typename Body>
int RunGuardedChild(int slave, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Several cases die by a signal on purpose, and this keeps them from leaving core files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int null_fd = open("/dev/null", O_WRONLY);  // what a dying child says is no news
    dup2(null_fd, STDERR_FILENO);
    Terminal terminal;
    std::string error;
    // The child leaves through _exit here and below, so it never runs the test framework's exit
    // handlers. Code 100 means the terminal could not be taken and 101 that the body returned; no
    // caller expects either, so both fail the test.
    if (!terminal.Open(slave, slave, &error)) _exit(100);
    InstallTerminalGuards(&terminal);
    RunToTheEnd(body, terminal);
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(TerminalTest, EveryWayOutGivesTheTerminalBack) {
  struct Case {
    const char* what;
    void (*end)();
    int signal_number;  // 0: exits with status 3
  };
  const Case cases[] = {
      {"segmentation fault", [] { raise(SIGSEGV); }, SIGSEGV},
      {"bus error", [] { raise(SIGBUS); }, SIGBUS},
      {"arithmetic fault", [] { raise(SIGFPE); }, SIGFPE},
      {"illegal instruction", [] { raise(SIGILL); }, SIGILL},
      {"abort", [] { std::abort(); }, SIGABRT},
      {"uncaught exception", [] { throw std::runtime_error("boom"); }, SIGABRT},
      {"exit", [] { std::exit(3); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = RunGuardedChild(slave_, [&c](Terminal&) { c.end(); });
    // The child must die by the original signal, not exit normally after the clean-up, so that
    // whoever waits for it still learns the real cause.
    if (c.signal_number != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal_number);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    EXPECT_TRUE(SameSettings(Settings(slave_), original_));
    // The parent still holds the slave open, so the output outlives the child. Draining it also
    // leaves the master empty for the next case.
    const std::string bytes = Drain(master_);
    ExpectInOrder(bytes, {kAltScreenOn, kKittyPush, kKittyPop, kAltScreenOff});
  }
}

TEST_F(TerminalTest, TerminationSignalsAndResizeOnlySetFlags) {
  const int status = RunGuardedChild(slave_, [&](Terminal& terminal) {
    // Becomes the exit code, so a failure names its signal: 1 for SIGTERM, 2 for SIGHUP, 3 for
    // SIGINT, 4 for SIGQUIT. The check can follow raise directly, as raise returns after the
    // handler has run.
    int failure = 1;
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
      raise(signal_number);
      if (TerminationRequested() != signal_number) _exit(failure);
      ++failure;
    }
    if (TakeResize()) _exit(20);
    raise(SIGWINCH);
    // The first call takes the flag and the second must find it cleared, so one resize is handled
    // once.
    if (!TakeResize() || TakeResize()) _exit(21);
    // Still taken: the program ends in order and gives the terminal back itself.
    termios now{};
    tcgetattr(terminal.input_fd(), &now);
    if (now.c_lflag & ICANON) _exit(22);
    terminal.Restore();
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameSettings(Settings(slave_), original_));
}

// Also with the waking signals held back for good, as the program's main thread holds them:
// the terminal is taken again as the process goes on, not at its next wait.
TEST_F(TerminalTest, SuspendGivesBackAndResumeTakesAgain) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    const pid_t pid = fork();
    if (pid == 0) {
      Terminal terminal;
      std::string error;
      if (!terminal.Open(slave_, slave_, &error)) _exit(100);
      InstallTerminalGuards(&terminal);
      if (held) HoldWakeSignals();
      raise(SIGTSTP);  // returns once continued
      termios now{};
      tcgetattr(slave_, &now);
      const bool raw_again = (now.c_lflag & (ICANON | ECHO)) == 0;
      const bool resumed = TakeResumed() && !TakeResumed();
      terminal.Restore();
      _exit(raw_again && resumed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_TRUE(SameSettings(Settings(slave_), original_));
    const std::string stopped = Drain(master_);
    ExpectInOrder(stopped, {kAltScreenOn, kKittyPush, kKittyPop, kAltScreenOff});

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(SameSettings(Settings(slave_), original_));
    ExpectInOrder(Drain(master_), {kAltScreenOn, kKittyPush, kKittyPop, kAltScreenOff});
  }
}

TEST(TooSmallMessageTest, FitsANarrowTerminalAndNamesBothSizes) {
  VTerm* vt = vterm_new(12, 30);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, "old picture\r\nmore", 17);
  const std::string message = TooSmallMessage(12, 30);
  vterm_input_write(vt, message.data(), message.size());
  std::string text;
  for (int row = 0; row < 12; ++row) {
    char line[31] = {};
    const VTermRect rect{row, row + 1, 0, 30};
    vterm_screen_get_text(screen, line, 30, rect);
    text += std::string(line, strnlen(line, 30)) + "|";
  }
  vterm_free(vt);
  EXPECT_NE(text.find("80 x 24"), std::string::npos) << text;
  EXPECT_NE(text.find("30 x 12"), std::string::npos) << text;
  EXPECT_NE(text.find("Enlarge it."), std::string::npos) << text;
  EXPECT_EQ(text.find("old"), std::string::npos) << text;
  EXPECT_EQ(text.find("more"), std::string::npos) << text;
}

}  // namespace
}  // namespace host
