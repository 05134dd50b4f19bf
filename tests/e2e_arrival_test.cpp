// The same arrivals twice: once to the pure PC on the rig's virtual clock, once to the real
// binary through a pty at the same times. The HEX view's capture and its data rows must come
// out the same. The New Line time is 1 tick, and no gap between two pieces lies within 5 ms of
// 1 or 2 ticks, so a gap holds as many ticks whatever the tick's phase (that the rig and the
// process do not share) and the host's 2 ms bound cannot move a byte across one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "tests/e2e_harness.h"
#include "tests/program_rig.h"
#include "tests/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using pc::Nanos;

constexpr Nanos kMs = pc::kMillisecond;
constexpr int kBaudIndex = 32, kNewLineTime = 33, kFileDump = 35;
constexpr int kFirstRow = 2, kLastRow = 21;  // the data window

struct Piece {
  Nanos at;  // after the first
  std::string bytes;
};

// Pieces of 1 to 30 letters: half of them 0 to 45 ms after the one before (the same line), most
// of the rest 120 to 300 ms (the line closes between), some 0.3 to 1 s.
std::vector<Piece> Schedule(unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<>(low, high)(random);
  };
  std::vector<Piece> pieces;
  Nanos at = 0;
  char letter = 'A';
  for (int i = 0; i < 24; ++i) {
    std::string bytes(static_cast<size_t>(uniform(1, 30)), ' ');
    for (char& c : bytes) c = letter = static_cast<char>(letter == 'Z' ? 'A' : letter + 1);
    pieces.push_back({at, bytes});
    const int kind = uniform(0, 19);
    at += (kind < 10 ? uniform(0, 45) : kind < 18 ? uniform(120, 300) : uniform(300, 1000)) * kMs;
  }
  return pieces;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Outcome {
  std::string capture;
  std::vector<std::string> rows;
};

Outcome OnTheRig(const std::vector<Piece>& pieces) {
  rig::ProgramRig r;
  r.line.reports_arrival = true;
  r.folder.Write("KOVA.OPS",
                 rig::SettingsBytes({{kBaudIndex, 16}, {kNewLineTime, 1}, {kFileDump, 1}}));
  const Nanos start = r.machine.pc.TickTime(20) + 7 * kMs;
  for (const Piece& piece : pieces) r.LineAt(start + piece.at, piece.bytes);
  const Nanos end = start + pieces.back().at + 1500 * kMs;
  Outcome out;
  r.machine.host.At(end - kMs, [&] {
    for (int row = kFirstRow; row <= kLastRow; ++row)
      out.rows.push_back(Trimmed(r.machine.Row(row)));
  });
  r.machine.ShiftAt(end, pc::kShiftCtrl);
  r.machine.KeyAt(end, pc::kKeyCtrlC);
  EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  out.capture = r.folder.Read("KOVA.DAT");
  return out;
}

Outcome ThroughThePty(const std::vector<Piece>& pieces) {
  Outcome out;
  if (!e2e::SocatPair::Available()) return out;
  e2e::TempDir dir;
  e2e::SocatPair socat(dir.path());
  EXPECT_TRUE(socat.ok()) << socat.error();
  e2e::WriteFile(dir / "KOVA.OPS",
                 support::SettingsBytes({{kBaudIndex, 16}, {kNewLineTime, 1}, {kFileDump, 1}}));
  e2e::KovaRun::Config config;
  config.arguments = {"--com1", socat.near(), "--com2", "none", "--com3", "none", "--com4", "none"};
  e2e::KovaRun run(dir.path(), config);
  EXPECT_TRUE(run.started()) << run.error();
  EXPECT_TRUE(run.WaitForText(2, 0, "L:00000  ")) << run.Dump();
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  for (const Piece& piece : pieces) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(piece.at));
    EXPECT_EQ(write(socat.far_fd(), piece.bytes.data(), piece.bytes.size()),
              static_cast<ssize_t>(piece.bytes.size()));
  }
  run.WaitUntil([] { return false; }, e2e::Millis(1500));
  for (int row = kFirstRow; row <= kLastRow; ++row) out.rows.push_back(Trimmed(run.Row(row)));
  run.Type("\x03");
  EXPECT_TRUE(run.WaitExit(e2e::Millis(10000))) << run.Dump();
  out.capture = e2e::ReadFile(dir / "KOVA.DAT");
  return out;
}

TEST(ArrivalE2e, TheProcessSeesWhatThePcOnTheRigSees) {
  if (!e2e::SocatPair::Available()) GTEST_SKIP() << "socat is not installed";
  for (const unsigned seed : {1u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Piece> pieces = Schedule(seed);
    const Outcome rig = OnTheRig(pieces);
    const Outcome process = ThroughThePty(pieces);
    EXPECT_GT(rig.capture.size(), 200u);
    EXPECT_EQ(process.capture, rig.capture);
    EXPECT_EQ(process.rows, rig.rows);
  }
}

}  // namespace
