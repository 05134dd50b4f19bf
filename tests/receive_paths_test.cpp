// The receive path on one UART takes shortcuts the general path does not (the PC asks its one
// timed device for the next event and runs it directly, and the catch-up leaves its horizon
// standing). A second UART wired to an idle line turns them off and changes nothing the
// program can see: the same random schedule of bytes, errors, modem changes and late wake-ups
// through both must leave the program, the screen, the capture and the UART the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/startup.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;
using namespace support::field;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
constexpr Nanos kCharacter = pc::kSecond * 10 / 115200;  // 8N1 at 115200 bit/s
constexpr uint16_t kCtrlC = 0x2E03;

struct Outcome {
  std::string capture;
  rig::Screen screen;
  uint64_t ticks = 0;
  int waits = 0;
  std::string ring;
  uint16_t head = 0, tail = 0, bytes = 0;
  std::string sent;
  bool dtr = false, rts = false;
  int rx_fifo = 0, host_queue = 0;
  bool interrupt = false, fifo_enabled = false;
  Nanos uart_now = 0, next_event = 0;
  bool operator==(const Outcome&) const = default;
};

struct Schedule {
  const char* name;
  uint32_t seed;
  pc::UartKind kind;
  uint8_t view;
  bool reports_arrival;  // each burst carries its time, as the host's event wait gives it
};

Outcome RunSchedule(const Schedule& s, bool second_uart) {
  rig::ScriptedLine idle;  // before the rig: its UART keeps a reference to it
  rig::ProgramRig r(s.kind);
  if (second_uart) r.com.Wire(r.machine.pc, 2, s.kind, &idle);
  r.line.reports_arrival = s.reports_arrival;
  r.line.reports_pending = !s.reports_arrival;
  r.folder.Write("KOVA.OPS", support::SettingsBytes(
                                 {{kBaudIndex, 16}, {kFileDump, 1}, {kTerminalType, s.view}}));
  std::mt19937 random(s.seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  Nanos t = 10 * kTick;
  for (int burst = 0; burst < 60; ++burst) {
    switch (below(8)) {
      case 0:  // quiet for some ticks
        t += below(30) * kTick;
        t += below(1000) * pc::kMicrosecond;
        break;
      case 1:  // the process wakes late, the line having gone on
        r.machine.host.At(
            t, [&r, late = below(900) * pc::kMillisecond] { r.machine.host.Advance(late); });
        break;
      default:  // back to back, or a few characters apart
        t += below(4) * kCharacter;
        t += below(50) * pc::kMicrosecond;
    }
    std::string bytes(1 + below(below(4) == 0 ? 400 : 40), '\0');
    for (char& c : bytes) c = static_cast<char>(below(256));
    static constexpr uint8_t kErrors[] = {pc::kLineParity, pc::kLineFraming, pc::kLineBreak,
                                          pc::kLineOverrun};
    const uint8_t errors = below(10) == 0 ? kErrors[below(4)] : 0;
    const auto modem = static_cast<uint8_t>(below(12) == 0 ? below(16) << 4 : 0xFF);
    r.machine.host.At(t, [&r, t, bytes, errors, modem] {
      if (modem != 0xFF) r.line.modem = modem;
      r.line.Put(bytes, errors, t);
    });
    t += static_cast<Nanos>(bytes.size()) * kCharacter;
  }
  const Nanos end = t + 2 * pc::kSecond;
  r.machine.ShiftAt(end, pc::kShiftCtrl);
  r.machine.KeyAt(end, kCtrlC);
  EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);

  Outcome o;
  o.capture = r.folder.Read("KOVA.DAT");
  o.screen = rig::Shot(r.machine);
  o.ticks = r.machine.pc.ticks();
  o.waits = r.machine.host.waits;
  o.ring.assign(r.program.RxRing.begin(), r.program.RxRing.end());
  o.head = r.program.RxHead, o.tail = r.program.RxTail, o.bytes = r.program.ByteCounter;
  o.sent = r.line.sent;
  o.dtr = r.line.dtr, o.rts = r.line.rts;
  const pc::Uart& u = *r.com.uart(1);
  o.rx_fifo = u.rx_fifo_count(), o.host_queue = u.host_queue_count();
  o.interrupt = u.interrupt_output(), o.fifo_enabled = u.fifo_enabled();
  o.uart_now = u.now(), o.next_event = u.NextEvent();
  return o;
}

TEST(ReceivePathsTest, OneUartsShortcutsReceiveAsTheGeneralPathDoes) {
  const Schedule schedules[] = {
      {"16550A, HEX view", 1, pc::UartKind::k16550A, kova::kViewHex, false},
      {"16550A, TEXT view, timed bursts", 2, pc::UartKind::k16550A, kova::kViewText, true},
      {"16450, ANSI view", 3, pc::UartKind::k16450, kova::kViewAnsi, false},
      {"16450, HEX view, timed bursts", 4, pc::UartKind::k16450, kova::kViewHex, true},
  };
  for (const Schedule& s : schedules) {
    SCOPED_TRACE(s.name);
    const Outcome sole = RunSchedule(s, false);
    const Outcome general = RunSchedule(s, true);
    EXPECT_GT(sole.capture.size(), 1000u) << "the schedule reaches the capture";
    EXPECT_TRUE(sole.capture == general.capture);
    EXPECT_TRUE(sole.screen == general.screen);
    EXPECT_EQ(sole.ticks, general.ticks);
    EXPECT_EQ(sole.waits, general.waits);
    EXPECT_TRUE(sole.ring == general.ring);
    EXPECT_EQ(sole.head, general.head);
    EXPECT_EQ(sole.bytes, general.bytes);
    EXPECT_TRUE(sole == general) << "the UART or the line differ";
  }
}

}  // namespace
