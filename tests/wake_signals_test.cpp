// The main thread holds the waking signals back for good (HoldWakeSignals): each is taken at
// the next wait or pump. Every case runs in a child of its own, whose signal mask and handlers
// it may change.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "host/bounded_wait.h"
#include "host/event_wait.h"
#include "host/terminal.h"

namespace host {
namespace {

// A run with no terminal and no lines: the wait has only its time and the signals.
class NoClient : public EventWait::Client {
 public:
  pollfd TerminalPoll() const override { return {-1, 0, 0}; }
  bool TakeKeys(short, int64_t) override { return false; }
  void Settle(int64_t) override {}
  void Draw(int64_t) override {}
  void FlushFiles(int64_t) override {}
  WakeInputs WakeState(int64_t now, pc::Nanos deadline) const override {
    WakeInputs in;
    in.now = now;
    in.pc_deadline = deadline;
    return in;
  }
  int64_t CharacterTime(int) const override { return 0; }
  bool Ending() const override { return false; }
};

// Runs `body` in a child with the guards installed (on a terminal that is not open) and the
// waking signals held; its exit status, 0 when it passed.
template <typename Body>
int InHeldChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    Terminal terminal;
    InstallTerminalGuards(&terminal);
    HoldWakeSignals();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + (WIFSIGNALED(status) ? 1 : 0);
}

constexpr int64_t kLong = 5'000'000'000;  // a wait that a signal has to cut short

TEST(WakeSignalsTest, AHeldSignalIsTakenAtTheNextWaitOrPump) {
  struct Case {
    const char* what;
    int signal_number;
    // Waits as the main thread does with the signal pending; true when it ended as it should.
    bool (*wait)(int signal_number);
  };
  const Case cases[] = {
      // A PC that keeps busy (or a replay running free) only pumps.
      {"pump, SIGTERM", SIGTERM,
       [](int s) {
         NoClient client;
         Lines lines;
         EventWait wait(client, lines);
         wait.Pump();
         return TerminationRequested() == s;
       }},
      {"wait, SIGTERM", SIGTERM,
       [](int s) {
         NoClient client;
         Lines lines;
         EventWait wait(client, lines);
         const int64_t start = MonotonicNanos();
         wait.Wait(start + kLong);
         return TerminationRequested() == s && MonotonicNanos() - start < kLong / 5;
       }},
      {"wait, SIGWINCH", SIGWINCH,
       [](int) {
         NoClient client;
         Lines lines;
         EventWait wait(client, lines);
         const int64_t start = MonotonicNanos();
         wait.Wait(start + kLong);
         return TakeResize() && MonotonicNanos() - start < kLong / 5;
       }},
      {"read of a silent FIFO, SIGHUP", SIGHUP,
       [](int s) {
         int fds[2];
         if (pipe2(fds, O_NONBLOCK) != 0) return false;
         uint8_t byte = 0;
         const WaitResult r = ReadWithin(fds[0], &byte, 1, static_cast<int>(kLong / 1'000'000));
         return r.outcome == WaitOutcome::kInterrupted && TerminationRequested() == s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = InHeldChild([&c] {
      raise(c.signal_number);
      // Held: nothing is taken until the thread waits.
      if (TerminationRequested() != 0 || TakeResize()) return 1;
      if (c.signal_number == SIGWINCH) {
        // SIGWINCH only sets its flag; a second look must find it again after the wait.
        raise(c.signal_number);
      }
      return c.wait(c.signal_number) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace host
