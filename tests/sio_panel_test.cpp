// The SIO status panel, run inside the whole program on the rig: opened by holding Left
// Shift, toggling the modem control bits, and closing on release with the screen as before.
#include "screens/sio_panel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "pc/key_codes.h"
#include "pc/uart.h"
#include "program_rig.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

constexpr uint8_t kLeftShift = 0x02;
constexpr uint16_t kMcrPort = 0x3FC;

using rig::Screen;

struct PanelRun {
  explicit PanelRun(uint8_t com_port = 1, uint8_t view = kova::kViewText) {
    rig.folder.Write("KOVA.OPS", support::SettingsBytes({{support::field::kComPort, com_port},
                                                         {support::field::kTerminalType, view}}));
  }
  Screen Shot() const { return rig::Shot(rig.machine); }
  void ShotAt(Nanos t, Screen* s) {
    rig.machine.host.At(t, [this, s] { *s = Shot(); });
  }
  // MCR as the UART holds it at time t (reading MCR changes nothing).
  void McrAt(Nanos t, uint8_t* mcr) {
    rig.machine.host.At(t, [this, mcr] { *mcr = rig.machine.pc.ReadPort(kMcrPort); });
  }
  // Left Shift held over [from, to), with the keys typed meanwhile.
  void Hold(Nanos from, Nanos to, const std::vector<uint16_t>& keys = {}) {
    rig.machine.ShiftAt(from, kLeftShift);
    Nanos at = from;
    for (uint16_t k : keys) rig.machine.KeyAt(at += 20 * kMillisecond, k);
    rig.machine.ShiftAt(to, 0);
  }
  int RunUntil(Nanos end) {
    rig.machine.CtrlCReleasedAt(end);
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }
  rig::ProgramRig rig;
};

// One panel row: the heading right-aligned in 30 columns, the label, the bit in 8 columns,
// blanks to the end.
std::string Row(std::string_view heading, std::string_view label, std::string_view value) {
  std::string s = std::string(30 - heading.size(), ' ') + std::string(heading);
  s += label;
  s += std::string(8 - value.size(), ' ') + std::string(value);
  return s + std::string(80 - s.size(), ' ');
}
std::string Bool(bool b) {
  return b ? "TRUE" : "FALSE";
}

struct Registers {
  uint8_t mcr, msr, lsr, ier, iir;
};

// The whole panel for the given register values (as each row reads them).
std::array<std::string, 25> Panel(const Registers& r) {
  const std::string empty(80, ' ');
  auto bit = [](uint8_t reg, int b) { return Bool(reg & (1 << b)); };
  auto bin = [](uint8_t v) {
    std::string s;
    for (int b = 7; b >= 0; --b) s += (v >> b) & 1 ? '1' : '0';
    return s;
  };
  return {
      Row("Modem Control Register:", "D: Data Terminal Ready  .:", bit(r.mcr, 0)),
      Row("", "R: Request To Send  .....:", bit(r.mcr, 1)),
      Row("", "A: OUT 1  ...............:", bit(r.mcr, 2)),
      Row("", "B: OUT 2 (Gate int. line):", bit(r.mcr, 3)),
      Row("", "L: LOOP  ................:", bit(r.mcr, 4)),
      empty,
      Row("Modem Status Register:", "Delta Clear To Send .....:", bit(r.msr, 0)),
      Row("", "Delta Data Set Ready ....:", bit(r.msr, 1)),
      Row("", "Traling Edge Ring Indc.  :", bit(r.msr, 2)),
      Row("", "Delta Data Carrier Detect:", bit(r.msr, 3)),
      Row("", "Clear To Send  ..........:", bit(r.msr, 4)),
      Row("", "Data Set Ready  .........:", bit(r.msr, 5)),
      Row("", "Ring Indicator  .........:", bit(r.msr, 6)),
      Row("", "Data Carrier Detect  ....:", bit(r.msr, 7)),
      empty,
      Row("Line Status Register:", "Data Ready  .............:", bit(r.lsr, 0)),
      Row("", "Overrun Error  ..........:", bit(r.lsr, 1)),
      Row("", "Parity Error  .........  :", bit(r.lsr, 2)),
      Row("", "Framing Error  ..........:", bit(r.lsr, 3)),
      Row("", "Braek Interrupt  ........:", bit(r.lsr, 4)),
      Row("", "Transmitter Holding Reg. :", bit(r.lsr, 5)),
      Row("", "Transmitter Empty  ......:", bit(r.lsr, 6)),
      empty,
      Row("", "Interrupt enable register:", bin(r.ier)),
      Row("", "Interrupt Ident. register:", bin(r.iir)),
  };
}

void ExpectPanel(const Screen& s, const Registers& r) {
  const auto expected = Panel(r);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(s.rows[row], expected[row]) << "row " << row;
    for (int c = 0; c < 80; ++c) ASSERT_EQ(s.attrs[row][c], 0x07) << c << "," << row;
  }
}

// After start-up: OUT2 on, the receive interrupt enabled, FIFOs on, the transmitter idle.
constexpr Registers kStarted{0x08, 0x00, 0x60, 0x01, 0xC1};

TEST(SioPanel, ShowsTheRegistersWhileLeftShiftIsHeldAndRestoresTheScreen) {
  PanelRun t;
  t.rig.LineAt(100 * kMillisecond, "hello\r\nworld");
  Screen before, shown, after;
  t.ShotAt(400 * kMillisecond, &before);
  t.Hold(500 * kMillisecond, 800 * kMillisecond);
  t.ShotAt(600 * kMillisecond, &shown);
  t.ShotAt(900 * kMillisecond, &after);
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);

  ExpectPanel(shown, kStarted);
  EXPECT_FALSE(shown.cursor_visible);
  EXPECT_EQ(before.rows[3].substr(0, 6), "world ");
  EXPECT_TRUE(before.cursor_visible);
  EXPECT_TRUE(after == before);
}

// Each row reads its register anew: a read clears MSR's deltas, so of two lines that change
// together only the first delta row shows the change.
TEST(SioPanel, EveryRowReadsItsRegister) {
  PanelRun t;
  t.Hold(200 * kMillisecond, 800 * kMillisecond);
  t.rig.machine.host.At(400 * kMillisecond,
                        [&t] { t.rig.line.modem = pc::kModemCts | pc::kModemDsr; });
  std::vector<Screen> shots(60);
  for (size_t i = 0; i < shots.size(); ++i)
    t.ShotAt(400 * kMillisecond + static_cast<Nanos>(i) * kMillisecond, &shots[i]);
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  const auto with_delta = Panel({0, 0x31, 0, 0, 0});
  const auto settled = Panel({0, 0x30, 0, 0, 0});
  int seen = 0;
  for (const Screen& s : shots) {
    if (s.rows[10] != settled[10]) continue;  // the UART has not seen the change yet
    // The first drawing after the change shows Delta CTS; later ones show no delta.
    const auto& expected = seen++ == 0 ? with_delta : settled;
    for (int row = 6; row <= 13; ++row) EXPECT_EQ(s.rows[row], expected[row]) << row;
  }
  EXPECT_GT(seen, 1);
}

TEST(SioPanel, KeysToggleTheModemControlBits) {
  struct Case {
    std::vector<uint16_t> keys;
    uint8_t mcr;  // after the keys
  };
  const std::vector<Case> cases{
      {{0x2044}, 0x09},  // D: DTR
      {{0x2064}, 0x09},  // d
      {{0x1352}, 0x0A},  // R: RTS
      {{0x1372}, 0x0A},
      {{0x1E41}, 0x0C},  // A: OUT1
      {{0x1E61}, 0x0C},
      {{0x3042}, 0x00},  // B: OUT2
      {{0x3062}, 0x00},
      {{0x264C}, 0x18},  // L: LOOP
      {{0x266C}, 0x18},
      {{0x2044, 0x2064}, 0x08},          // D twice gives DTR back
      {{0x2044, 0x1352, 0x1E41}, 0x0F},  // one key per pass, each one handled
      {{0x1F53, 0x3B00, 0x011B}, 0x08},  // other keys are read and ignored
      // An extended key is one key, ignored whole: F10, Ins, F7, F8 and keypad 5 have the
      // second codes of D, R, A, B and L.
      {{0x4400, 0x5200, 0x4100, 0x4200, 0x4C00}, 0x08},
      {{0x4400, 0x2044}, 0x09},  // and the key after it counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    PanelRun t;
    Screen shown;
    uint8_t mcr_after = 0;
    t.Hold(200 * kMillisecond, 800 * kMillisecond, c.keys);
    t.ShotAt(700 * kMillisecond, &shown);
    t.McrAt(900 * kMillisecond, &mcr_after);
    EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
    // The bits stay as set after the panel closes, and the line follows DTR and RTS.
    EXPECT_EQ(mcr_after, c.mcr);
    EXPECT_EQ(shown.rows[0], Panel({c.mcr, 0, 0, 0, 0})[0]);
    EXPECT_EQ(shown.rows[4], Panel({c.mcr, 0, 0, 0, 0})[4]);
    if (!(c.mcr & pc::kMcrLoop)) {
      EXPECT_EQ(t.rig.line.dtr, (c.mcr & pc::kMcrDtr) != 0);
      EXPECT_EQ(t.rig.line.rts, (c.mcr & pc::kMcrRts) != 0);
    }
  }
}

// The panel closes over bars drawn before it: the loop draws them again before it sleeps, so
// the top bar shows DTR as the panel left it at once, not at the next event.
TEST(SioPanel, TheBarsShowWhatThePanelChangedWhenItCloses) {
  PanelRun t;
  std::string top;
  t.Hold(200 * kMillisecond, 800 * kMillisecond, {0x2044});  // D: DTR on
  t.rig.machine.host.At(810 * kMillisecond, [&] { top = t.rig.machine.Row(0); });
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  EXPECT_NE(top.find("DTR:1"), std::string::npos) << top;
}

TEST(SioPanel, LoopbackShowsTheWiringOnTheModemStatusRows) {
  struct Case {
    std::vector<uint16_t> keys;  // after L
    uint8_t status;              // CTS, DSR, RI, DCD as MSR bits 4 to 7
  };
  const std::vector<Case> cases{
      {{}, 0x80},                        // OUT2 on: DCD
      {{0x2044}, 0xA0},                  // DTR: DSR
      {{0x1352}, 0x90},                  // RTS: CTS
      {{0x1E41}, 0xC0},                  // OUT1: RI
      {{0x3042}, 0x00},                  // OUT2 off: no DCD
      {{0x2044, 0x1352, 0x1E41}, 0xF0},  // everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    PanelRun t;
    std::vector<uint16_t> keys{0x264C};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    Screen shown;
    t.Hold(200 * kMillisecond, 900 * kMillisecond, keys);
    t.ShotAt(800 * kMillisecond, &shown);
    EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
    const auto expected = Panel({0, c.status, 0, 0, 0});
    for (int row = 10; row <= 13; ++row) EXPECT_EQ(shown.rows[row], expected[row]) << row;
  }
}

TEST(SioPanel, Out2OffStopsReceiveInterruptsUntilItIsOnAgain) {
  PanelRun t;
  t.Hold(200 * kMillisecond, 400 * kMillisecond, {0x3042});  // OUT2 off
  t.rig.LineAt(500 * kMillisecond, "abc");
  Screen gated, open;
  t.ShotAt(1000 * kMillisecond, &gated);
  t.Hold(1100 * kMillisecond, 1300 * kMillisecond, {0x3062});  // and on again
  t.ShotAt(1600 * kMillisecond, &open);
  EXPECT_EQ(t.RunUntil(1700 * kMillisecond), 0);
  EXPECT_EQ(gated.rows[2], std::string(80, ' '));
  EXPECT_EQ(open.rows[2].substr(0, 4), "abc ");
}

TEST(SioPanel, AnAbsentPortReadsAllOnes) {
  PanelRun t(/*com_port=*/2);  // COM 2 has no UART behind it
  Screen shown;
  t.Hold(200 * kMillisecond, 900 * kMillisecond, {0x2044});
  t.ShotAt(800 * kMillisecond, &shown);
  EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
  ExpectPanel(shown, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

TEST(SioPanel, WorksInEveryView) {
  for (uint8_t view : {kova::kViewHex, kova::kViewAnsi, kova::kViewZ80}) {
    PanelRun t(1, view);
    Screen before, shown, after;
    t.ShotAt(150 * kMillisecond, &before);
    t.Hold(200 * kMillisecond, 600 * kMillisecond);
    t.ShotAt(500 * kMillisecond, &shown);
    t.ShotAt(700 * kMillisecond, &after);
    EXPECT_EQ(t.RunUntil(1000 * kMillisecond), 0);
    ExpectPanel(shown, kStarted);
    EXPECT_TRUE(after == before) << int{view};
  }
}

// Called with Left Shift already released, the panel is drawn once, takes the one key that
// waits and closes at once.
TEST(SioPanel, ReleasedBeforeTheFirstPassRunsOnce) {
  rig::ProgramRig r;
  uint8_t mcr = 0;
  std::string row0;
  r.Run([&](kova::Program& p) {
    p.PortBase = 0x3F8;
    kova::ConsoleInit(p);
    kova::VideoInit(p);
    kova::WriteText(p, kova::kConsole, "kept");
    r.machine.Key(0x2064);  // d
    kova::SioPanel(p);
    mcr = p.pc.ReadPort(kMcrPort);
    row0 = r.machine.Row(0);
  });
  EXPECT_EQ(mcr & pc::kMcrDtr, pc::kMcrDtr);
  EXPECT_EQ(row0.substr(0, 5), "kept ");
  EXPECT_EQ(r.machine.CursorColumn(), 4);
}

}  // namespace
