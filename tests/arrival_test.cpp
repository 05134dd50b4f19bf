// When each input reaches the program: the whole program on the rig, HEX view at 115200 bit/s
// with File Dump on, bytes entering the UART when they came. The New Line time counts the
// ticks between two bytes as a PC would, whether the host wakes at every event or only every
// 200 ms (then the PC works off what came in order, with the program's passes between a tick
// and the byte after it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "tests/program_rig.h"
#include "tests/support.h"

namespace {

using pc::Nanos;

constexpr Nanos kMs = pc::kMillisecond;
using namespace support::field;

// The capture of HEX view lines holding `lines`, each closed, the next one begun.
std::string CaptureOf(const std::vector<std::string>& lines) {
  std::string s;
  char label[16];
  for (size_t n = 0; n <= lines.size(); ++n) {
    std::snprintf(label, sizeof label, "L:%05zu  ", n);
    s += label;
    if (n == lines.size()) break;
    s += support::HexEntries(lines[n]) + std::string(3 * (16 - lines[n].size()) + 5, ' ') +
         lines[n] + "\r\n";
  }
  return s;
}

// NewLineTime N closes a line once N + 1 ticks have passed without a byte. Every byte comes
// 5 ms or more from a tick, so the host's 2 ms bound cannot move it across one.
TEST(ArrivalTest, NewLineTimeCountsTheTicksBetweenTwoBytes) {
  for (int n = 0; n <= 5; ++n) {
    for (const bool stream : {false, true}) {
      for (const bool after_tick : {false, true}) {
        for (const Nanos wake : {Nanos{0}, 200 * kMs}) {
          SCOPED_TRACE("NewLineTime " + std::to_string(n) +
                       (stream ? ", after a sparse stream" : ", after quiet") +
                       (after_tick ? ", second byte 5 ms after" : ", second byte 5 ms before") +
                       " the tick that closes the line, host waking every " +
                       std::to_string(wake / kMs) + " ms");
          rig::ProgramRig r;
          auto tick = [&r](int k) { return r.machine.pc.TickTime(static_cast<uint64_t>(k)); };
          r.line.reports_arrival = true;
          r.machine.host.wake_interval = wake;
          r.folder.Write(
              "KOVA.OPS",
              support::SettingsBytes(
                  {{kBaudIndex, 16}, {kNewLineTime, static_cast<uint8_t>(n)}, {kFileDump, 1}}));
          // A sparse stream: bytes 13 ms apart, all within one tick; the last 11 ms before
          // tick 21.
          std::string first = stream ? "abcA" : "A";
          const Nanos last = tick(20) + 44 * kMs;
          for (size_t i = 0; i < first.size(); ++i) {
            r.LineAt(last - static_cast<Nanos>(first.size() - 1 - i) * 13 * kMs,
                     std::string(1, first[i]));
          }
          // Tick 21 + n is the (n + 1)th after the last byte.
          const Nanos second = tick(21 + n) + (after_tick ? 5 * kMs : -5 * kMs);
          r.LineAt(second, "B");
          const Nanos end = tick(61 + n);
          r.machine.ShiftAt(end, pc::kShiftCtrl);
          r.machine.KeyAt(end, pc::kKeyCtrlC);
          EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
          const std::vector<std::string> lines = after_tick ? std::vector<std::string>{first, "B"}
                                                            : std::vector<std::string>{first + "B"};
          EXPECT_EQ(r.folder.Read("KOVA.DAT"), CaptureOf(lines));
        }
      }
    }
  }
}

// Ctrl+C and Alt+S come after a stream of 23-byte pieces (2 ms of the line each, one every
// 4 ms): the program handles every byte that came before the key first, as a PC would, however
// late the host wakes.
TEST(ArrivalTest, AKeyComesAfterTheBytesBeforeIt) {
  for (const uint16_t key : {pc::kKeyCtrlC, pc::kKeyAltS}) {
    for (const Nanos wake : {Nanos{0}, 200 * kMs}) {
      SCOPED_TRACE(std::string(key == pc::kKeyCtrlC ? "Ctrl+C" : "Alt+S") + ", host waking every " +
                   std::to_string(wake / kMs) + " ms");
      rig::ProgramRig r;
      r.line.reports_arrival = true;
      r.machine.host.wake_interval = wake;
      r.folder.Write("KOVA.OPS", support::SettingsBytes({{kBaudIndex, 16}, {kFileDump, 1}}));
      const Nanos start = r.machine.pc.TickTime(20);
      std::string before;  // 16 pieces: 23 whole lines
      for (int i = 0; i < 40; ++i) {
        std::string piece(23, ' ');
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>('A' + (i + k) % 26);
        if (i < 16) before += piece;
        r.LineAt(start + i * 4 * kMs, piece);
      }
      const Nanos typed = start + 15 * 4 * kMs + 3 * kMs;
      if (key == pc::kKeyCtrlC) {
        r.machine.ShiftAt(typed, pc::kShiftCtrl);
        r.machine.KeyAt(typed, key);
      } else {
        r.machine.ShiftAt(typed, pc::kShiftAlt);
        r.machine.KeyAt(typed, key);
        r.machine.ShiftAt(typed + kMs, 0);
        r.machine.KeyAt(typed + 400 * kMs, pc::kKeyEsc);  // the setup page closes again
        r.machine.ShiftAt(typed + 600 * kMs, pc::kShiftCtrl);
        r.machine.KeyAt(typed + 600 * kMs, pc::kKeyCtrlC);
      }
      EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
      const std::string capture = r.folder.Read("KOVA.DAT");
      std::vector<std::string> lines;
      for (size_t i = 0; i < before.size(); i += 16) lines.push_back(before.substr(i, 16));
      const std::string expected = CaptureOf(lines);
      if (key == pc::kKeyCtrlC) {
        EXPECT_EQ(capture, expected);
      } else {
        EXPECT_EQ(capture.substr(0, expected.size() - 9), expected.substr(0, expected.size() - 9));
      }
    }
  }
}

// A byte with a parity error on a chip without FIFOs, TEXT view: the pass that shows the error
// bit in the bottom bar's LSR has cleared it by reading it, so the loop makes one more pass
// before it sleeps and the bar shows LSR as a PC would a moment later.
TEST(ArrivalTest, TheBarsShowWhatTheNextPassWouldDraw) {
  for (const pc::UartKind kind : {pc::UartKind::k8250, pc::UartKind::k16450}) {
    rig::ProgramRig r(kind);
    r.folder.Write("KOVA.OPS", rig::SettingsBytes({{kBaudIndex, 16}, {39, 1}}));  // TEXT view
    const Nanos at = r.machine.pc.TickTime(20) + 5 * kMs;
    r.machine.host.At(at, [&r, at] { r.line.Put("A", pc::kLineParity, at); });
    std::string bar;
    r.machine.host.At(at + 20 * kMs, [&] { bar = r.machine.Row(24); });
    r.machine.ShiftAt(at + 40 * kMs, pc::kShiftCtrl);
    r.machine.KeyAt(at + 40 * kMs, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    EXPECT_NE(bar.find("LSR:01100000"), std::string::npos) << bar;
  }
}

// A key typed in the TEXT view goes to the line in the pass that takes it, after that pass drew
// the bars: one more pass shows the transmitter busy at once (1200 bit/s: the character takes
// 8.3 ms), not when it is done.
TEST(ArrivalTest, TheBarsShowAKeyBeingSent) {
  for (const pc::UartKind kind : {pc::UartKind::k8250, pc::UartKind::k16550A}) {
    rig::ProgramRig r(kind);
    r.folder.Write("KOVA.OPS", rig::SettingsBytes({{kBaudIndex, 9}, {39, 1}}));  // TEXT view
    const Nanos at = r.machine.pc.TickTime(20) + 5 * kMs;
    r.machine.KeyAt(at, 'a');
    std::string bar;
    r.machine.host.At(at + 2 * kMs, [&] { bar = r.machine.Row(24); });
    r.machine.ShiftAt(at + 40 * kMs, pc::kShiftCtrl);
    r.machine.KeyAt(at + 40 * kMs, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    EXPECT_EQ(r.line.sent, "a");
    EXPECT_NE(bar.find("LSR:00100000"), std::string::npos) << bar;
  }
}

}  // namespace
