// The real binary with --log on a socat pty pair: a watched line's piece that reaches the
// process in parts is still one piece, and the line stays watched after it, so the next piece
// enters the UART when it arrived (its RX line in the log carries its entry time), not at a
// later look.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/session_log_reader.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

int64_t WallNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class PiecesE2eTest : public E2eFixture {};

TEST_F(PiecesE2eTest, APieceInPartsLeavesTheLineWatched) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  SocatPair pair(dir_.path());
  ASSERT_TRUE(pair.ok()) << pair.error();
  const std::string log = dir_ / "session.log";
  auto run = StartOnCom1({"-b", "115200", "--com1", pair.near(), "--log", log});
  ASSERT_TRUE(WaitForMonitor(*run)) << run->Dump();

  struct Case {
    std::string first, rest;  // one piece, its rest `apart` after it
    std::chrono::microseconds apart;
    std::string next;  // `after` the first
    std::chrono::milliseconds after;
  };
  // The rest comes well within the 1.5 ms a piece gathers for; the next piece comes where the
  // 40 ms look of a line taken for running back to back would find it 25 ms or more late.
  const std::vector<Case> cases = {
      {"abcde", "fgh", std::chrono::microseconds(300), "XYZ", std::chrono::milliseconds(10)},
      {"ijklmnop", "q", std::chrono::microseconds(800), "UVW", std::chrono::milliseconds(15)},
  };
  std::vector<int64_t> written;
  for (const Case& c : cases) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a quiet line: watched
    const auto start = Clock::now();
    ASSERT_EQ(write(pair.far_fd(), c.first.data(), c.first.size()),
              static_cast<ssize_t>(c.first.size()));
    std::this_thread::sleep_until(start + c.apart);
    ASSERT_EQ(write(pair.far_fd(), c.rest.data(), c.rest.size()),
              static_cast<ssize_t>(c.rest.size()));
    std::this_thread::sleep_until(start + c.after);
    written.push_back(WallNanos());
    ASSERT_EQ(write(pair.far_fd(), c.next.data(), c.next.size()),
              static_cast<ssize_t>(c.next.size()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Quit(*run);

  const std::vector<logread::Event> events = logread::ReadChecked(ReadFile(log));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].next);
    const logread::Event* next = nullptr;
    for (const logread::Event& e : events) {
      if (e.kind == "RX" && e.bytes.rfind(cases[i].next, 0) == 0) next = &e;
    }
    ASSERT_NE(next, nullptr) << ReadFile(log);
    // Within the 2 ms bound, the relay's delay and a busy machine's wake-up.
    const int64_t late = next->wall_ns - written[i];
    EXPECT_GT(late, -3'000'000) << next->time;
    EXPECT_LT(late, 12'000'000) << next->time;
  }
}

}  // namespace
