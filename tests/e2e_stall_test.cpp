// The real binary at 115200 bit/s with File Dump on while the process is held up: stopped
// (SIGSTOP, then SIGCONT) or blocked on a terminal nobody reads. The far end keeps writing at
// the line's rate on a schedule of its own; the capture must hold every byte it sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/support.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

using namespace support::field;

// The bytes of every "L:nnnnn  " line of a capture, read back from its hexadecimal entries.
std::string CapturedBytes(const std::string& capture) {
  std::string bytes;
  size_t at = 0;
  while ((at = capture.find("L:", at)) != std::string::npos) {
    for (size_t k = 0; k < 16; ++k) {
      const size_t p = at + 9 + 3 * k;
      if (p + 2 > capture.size() || capture[p] == ' ' || capture[p] == '\r') break;
      bytes += static_cast<char>(std::stoi(capture.substr(p, 2), nullptr, 16));
    }
    at += 2;
  }
  return bytes;
}

// How many lines of a capture before its last one hold fewer than 16 bytes: the lines a
// pause in the data closed.
int ShortLines(const std::string& capture) {
  int lines = 0;
  for (size_t at = capture.find("L:"), next; at != std::string::npos; at = next) {
    next = capture.find("L:", at + 2);
    if (next != std::string::npos && capture[at + 9 + 3 * 15] == ' ') ++lines;
  }
  return lines;
}

// Writes `bytes` to `fd` at 11520 bytes a second, 23 bytes every 2 ms on a fixed schedule,
// waiting (up to 20 s) whenever the far end is full.
bool WritePaced(int fd, const std::string& bytes, const std::atomic<bool>& stop) {
  const auto start = Clock::now();
  for (size_t sent = 0, chunk = 0; sent < bytes.size() && !stop; ++chunk) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * chunk));
    size_t part = std::min<size_t>(23, bytes.size() - sent);
    while (part > 0) {
      const ssize_t n = write(fd, bytes.data() + sent, part);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        part -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 20000) <= 0) return false;
      } else if (!(n < 0 && errno == EINTR)) {
        return false;
      }
    }
  }
  return true;
}

// kova on `socat`'s near end at 115200 bit/s with File Dump on (and `dial` as its first dial
// string), its first screen up; nullptr, with the failure reported, when it did not come up.
std::unique_ptr<KovaRun> StartFast(const TempDir& dir, const SocatPair& socat,
                                   const std::string& dial = "") {
  // 115200 bit/s
  WriteFile(dir / "KOVA.OPS", support::SettingsBytes({{kBaudIndex, 16}, {kFileDump, 1}}, dial));
  KovaRun::Config config;
  config.arguments = {"--com1", socat.near(), "--com2", "none", "--com3", "none", "--com4", "none"};
  auto run = std::make_unique<KovaRun>(dir.path(), config);
  if (!run->started()) {
    ADD_FAILURE() << run->error();
    return nullptr;
  }
  if (!run->WaitForText(2, 0, "L:00000  ")) {
    ADD_FAILURE() << run->Dump();
    return nullptr;
  }
  return run;
}

struct Stall {
  const char* name;
  bool stop;  // SIGSTOP and SIGCONT; otherwise the terminal is not read
  int millis;
};

void PrintTo(const Stall& stall, std::ostream* os) {
  *os << stall.name;
}

class StallTest : public ::testing::TestWithParam<Stall> {};

TEST_P(StallTest, TheCaptureHoldsEveryByteSent) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  const Stall stall = GetParam();
  TempDir dir;
  SocatPair socat(dir.path());
  ASSERT_TRUE(socat.ok()) << socat.error();
  const std::unique_ptr<KovaRun> started = StartFast(dir, socat);
  ASSERT_TRUE(started);
  KovaRun& run = *started;

  // One second of data before the stall, the stall, one second after it.
  const size_t count = static_cast<size_t>(11520 * (2000 + stall.millis) / 1000);
  std::string bytes(count, ' ');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('A' + i % 26);
  std::atomic<bool> stop{false};
  bool written = false;
  std::thread writer([&] { written = WritePaced(socat.far_fd(), bytes, stop); });

  run.WaitUntil([] { return false; }, Millis(1000));
  if (stall.stop) {
    run.Signal(SIGSTOP);
    std::this_thread::sleep_for(Millis(stall.millis));
    run.Signal(SIGCONT);
  } else {
    std::this_thread::sleep_for(Millis(stall.millis));  // the terminal is not read meanwhile
  }
  const std::string capture = dir / "KOVA.DAT";
  run.WaitUntil([&] { return CapturedBytes(ReadFile(capture)).size() >= count; }, Millis(15000));
  stop = true;
  writer.join();
  EXPECT_TRUE(written);
  run.Type("\x03");
  ASSERT_TRUE(run.WaitExit(Millis(10000))) << run.Dump();
  EXPECT_EQ(run.exit_code(), 0);
  const std::string got = CapturedBytes(ReadFile(capture));
  EXPECT_EQ(got.size(), count);
  EXPECT_TRUE(got == bytes) << "the capture differs from what was sent";
  // The bytes that waited in the kernel came back to back: the stall closes no line early.
  EXPECT_EQ(ShortLines(ReadFile(capture)), 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallTest,
                         ::testing::Values(Stall{"Stopped600ms", true, 600},
                                           Stall{"Stopped1s", true, 1000},
                                           Stall{"Stopped3s", true, 3000},
                                           Stall{"TerminalUnread1s", false, 1000},
                                           Stall{"TerminalUnread3s", false, 3000}),
                         [](const auto& test) { return std::string(test.param.name); });

// A key comes after the bytes that came before it. The far end writes 23-byte pieces every
// 4 ms (half the line's rate: each is in the UART 2 ms after it is written) while Ctrl+C or
// Alt+S is typed; the capture holds every byte written 3 ms or more before the key.
class KeyOrderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyOrderTest, TheCaptureHoldsEveryByteBeforeTheKey) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  const bool setup = std::string(GetParam()) == "AltS";
  TempDir dir;
  SocatPair socat(dir.path());
  ASSERT_TRUE(socat.ok()) << socat.error();
  const std::unique_ptr<KovaRun> started = StartFast(dir, socat);
  ASSERT_TRUE(started);
  KovaRun& run = *started;

  constexpr size_t kPiece = 23, kPieces = 600;
  std::string bytes(kPiece * kPieces, ' ');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
  std::vector<Clock::time_point> written(kPieces, Clock::time_point::max());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const auto start = Clock::now();
    for (size_t i = 0; i < kPieces && !stop; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(4 * i));
      if (!WritePaced(socat.far_fd(), bytes.substr(i * kPiece, kPiece), stop)) return;
      written[i] = Clock::now();
    }
  });
  run.WaitUntil([] { return false; }, Millis(1000));
  const auto typed = Clock::now();
  run.Type(setup ? "\x1bs" : "\x03");
  run.WaitUntil([] { return false; }, Millis(300));
  stop = true;
  writer.join();
  if (setup) {
    ASSERT_TRUE(run.WaitForTextAnywhere("New Line time")) << run.Dump();
    run.Type("\x1b");
    run.WaitUntil([] { return false; }, Millis(300));
    run.Type("\x03");
  }
  ASSERT_TRUE(run.WaitExit(Millis(10000))) << run.Dump();
  size_t before = 0;
  while (before < kPieces && written[before] <= typed - Millis(3)) ++before;
  before *= kPiece;
  const std::string got = CapturedBytes(ReadFile(dir / "KOVA.DAT"));
  EXPECT_GE(got.size(), before) << "bytes written before the key are missing";
  EXPECT_TRUE(got.substr(0, before) == bytes.substr(0, std::min(before, got.size())));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyOrderTest, ::testing::Values("CtrlC", "AltS"),
                         [](const auto& test) { return std::string(test.param); });

// While data streams in, the line is looked at only every so often; a dial string still goes
// out at the line's rate (60 characters: 5 ms on the wire), each character as soon as the
// transmitter takes it, not one a look.
TEST(StreamTest, ADialStringGoesOutAtTheLineRateWhileDataStreams) {
  if (!SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  TempDir dir;
  SocatPair socat(dir.path());
  ASSERT_TRUE(socat.ok()) << socat.error();
  const std::string dial(60, 'D');
  const std::unique_ptr<KovaRun> started = StartFast(dir, socat, dial);
  ASSERT_TRUE(started);
  KovaRun& run = *started;

  std::atomic<bool> stop{false};
  std::thread writer([&] { WritePaced(socat.far_fd(), std::string(11520 * 4, 'x'), stop); });
  run.WaitUntil([] { return false; }, Millis(500));
  run.Type("\x1b[1;3P");  // Alt+F1
  const auto typed = Clock::now();
  std::string got;
  run.WaitUntil(
      [&] {
        char buffer[256];
        const ssize_t n = read(socat.far_fd(), buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        return got.size() >= dial.size();
      },
      Millis(5000));
  const auto took = std::chrono::duration_cast<Millis>(Clock::now() - typed);
  stop = true;
  writer.join();
  EXPECT_EQ(got, dial);
  // One character a look would take 6 s here.
  EXPECT_LT(took.count(), 1000) << "the dial string took " << took.count() << " ms";
  run.Type("\x03");
  ASSERT_TRUE(run.WaitExit(Millis(10000))) << run.Dump();
}

}  // namespace
}  // namespace e2e
