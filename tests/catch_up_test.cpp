// A process that wakes late: the whole program on the rig at 115200 bit/s with File Dump on,
// the host clock jumping seconds ahead while the line keeps delivering. The PC works the
// backlog off in small steps, with the program's passes between the bytes, so the capture
// holds every byte the line kept.
#include <gtest/gtest.h>

#include <string>

#include "core/startup.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
constexpr uint16_t kCtrlC = 0x2E03;
using namespace support::field;

// The capture of `bytes` in full lines of 16 (printable bytes only), the next line begun.
std::string CaptureOf(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  char number[16];
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 16, ++line) {
    std::snprintf(number, sizeof number, "L:%05zu  ", line);
    s += number;
    const std::string chunk = bytes.substr(i, 16);
    for (unsigned char b : chunk) s += {digits[b >> 4], digits[b & 15], ' '};
    s += std::string(5, ' ') + chunk + "\r\n";
  }
  std::snprintf(number, sizeof number, "L:%05zu  ", line);
  return s + number;
}

struct LateWake {
  const char* name;
  bool reports_pending;  // the line says what it holds: the batch is back-dated into the stall
  bool busy_before;      // the line was delivering when the process stopped
  Nanos late;            // how late the process wakes
};

TEST(CatchUpTest, AWakeUpSecondsLateLosesNothing) {
  const LateWake cases[] = {
      {"busy line, on time", false, true, 1},
      {"busy line, 5 s late", false, true, 5 * pc::kSecond},
      {"busy line, 0.6 s late", false, true, 600 * pc::kMillisecond},
      {"burst after a quiet 5 s", true, false, 5 * pc::kSecond},
      {"busy line that holds its bytes, 3 s late", true, true, 3 * pc::kSecond},
  };
  for (const LateWake& c : cases) {
    SCOPED_TRACE(c.name);
    rig::ProgramRig r;
    r.line.reports_pending = c.reports_pending;
    r.folder.Write("KOVA.OPS", support::SettingsBytes({{kBaudIndex, 16}, {kFileDump, 1}}));
    // 57600 bytes: five seconds of the line at 115200 bit/s, far more than the program's ring.
    std::string bytes(57600, ' ');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
    const Nanos start = 10 * kTick;
    if (c.busy_before) {
      r.LineAt(start, bytes);
      r.machine.host.At(start + pc::kMillisecond, [&] { r.machine.host.Advance(c.late); });
    } else {
      r.machine.host.At(start, [&] {
        r.machine.host.Advance(c.late);
        r.line.Put(bytes);
      });
    }
    const Nanos end = start + c.late + 7 * pc::kSecond;
    r.machine.ShiftAt(end, pc::kShiftCtrl);
    r.machine.KeyAt(end, kCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    const std::string capture = r.folder.Read("KOVA.DAT");
    EXPECT_EQ(capture.size(), CaptureOf(bytes).size());
    EXPECT_TRUE(capture == CaptureOf(bytes));
  }
}

// Idle: the monitor sleeps through the ticks that change nothing (all of them once its line
// has closed; those before the time-out while it is open), and the ticks it slept through
// run on waking, every one of them.
TEST(CatchUpTest, AnIdleMonitorSleepsThroughTheTicks) {
  rig::ProgramRig r;
  r.folder.Write("KOVA.OPS", support::SettingsBytes({{kBaudIndex, 16}, {kFileDump, 1}}));
  r.LineAt(10 * kTick, "AB");  // the line closes 21 ticks later
  int open_waits = 0, idle_waits = 0;
  uint64_t ticks_asleep = 0, ticks_awake = 0;
  r.machine.host.At(12 * kTick, [&] { open_waits = r.machine.host.waits; });
  r.machine.host.At(22 * kTick, [&] { open_waits = r.machine.host.waits - open_waits; });
  r.machine.host.At(100 * kTick, [&] { idle_waits = r.machine.host.waits; });
  r.machine.host.At(600 * kTick, [&] {
    idle_waits = r.machine.host.waits - idle_waits;
    ticks_asleep = r.machine.pc.ticks();  // before the PC has looked at the clock again
  });
  r.machine.KeyAt(600 * kTick, 'x');  // sent to the line after the ticks slept through
  r.machine.host.At(601 * kTick, [&] { ticks_awake = r.machine.pc.ticks(); });
  r.machine.ShiftAt(700 * kTick, pc::kShiftCtrl);
  r.machine.KeyAt(700 * kTick, kCtrlC);
  EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  EXPECT_LE(open_waits, 1);  // an open line wakes it at its time-out only
  EXPECT_LE(idle_waits, 1);  // 500 ticks slept through
  EXPECT_LE(ticks_asleep, 101u);
  EXPECT_GE(ticks_awake, 600u);
  EXPECT_EQ(r.line.sent, "x");
  EXPECT_EQ(r.folder.Read("KOVA.DAT").substr(0, 15), "L:00000  41 42 ");
}

}  // namespace
