// The setup menu inside the whole program on the rig: entered with Alt+S, every key checked
// against the page it draws, the leaving steps (screen, port programming) and what reaches
// KOVA.OPS at the end.
#include "screens/setup_menu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/startup.h"
#include "pc/key_codes.h"
#include "pc/uart.h"
#include "program_rig.h"
#include "serial/port_control.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

using rig::Screen;

// What the page shows, as the keys change it.
struct Model {
  int com = 1;
  bool fifo = true;  // COM 1 is an NS16550A on the rig; the others have no UART
  uint16_t divisor = 0x60;
  uint8_t lcr = 0x03;  // as the port reads it
  bool printer = false;
  int print_port = 1;
  bool dump = false;
  uint8_t new_line_time = 20;
  bool double_line = false;
  int view = 0;
  std::array<std::string, 5> dial;
};

void Put(std::string& row, int column, const std::string& text) {
  row.replace(column, text.size(), text);
}
std::string Right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string Bool(bool b) {
  return Right(b ? "TRUE" : "FALSE", 10);
}

// The page drawn over `rows`, the way DrawSetupScreen writes it (no clearing first).
void Draw(std::array<std::string, 25>& rows, const Model& m) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%10.2f", 115200.0 / m.divisor);
  static const char* kViews[] = {"HEX", "TEXT", "ANSI", "Z80"};
  const std::array<std::pair<int, std::string>, 14> lines{{
      {1, "C   ..: COM-PORT  +1  ...:" + Right(std::to_string(m.com), 10) +
              (m.fifo ? "  NS 16550 Detected" : "  NS 8250 Detected")},
      {2, "B/+/- : Bits/Sek   ......:" + std::string(rate) +
              "  Boad Devisor ....:" + Right(std::to_string(m.divisor), 10)},
      {3, "W:  ..: Word Length  ....:" + Right(std::to_string((m.lcr & 3) + 5), 10)},
      {4, "T:  ..: Stop Bits   .....:" + Right(std::to_string(1 + ((m.lcr >> 2) & 1)), 10)},
      {5, "P:  ..: Parity Enable ...:" + Bool(m.lcr & pc::kLcrPen)},
      {6, "E:  ..: Parity Even  ....:" + Bool(m.lcr & pc::kLcrEps)},
      {7, "X:  ..: Strik Parity ....:" + Bool(m.lcr & pc::kLcrStickParity)},
      {8, "Z:  ..: Set Break  ......:" + Bool(m.lcr & pc::kLcrBreak)},
      {10, "I:  ..: PrInter  ........:" + Bool(m.printer)},
      {11, "N:  ..: PriNt Port  .....:" + Right("LPT " + std::to_string(m.print_port), 10)},
      {12, "D:  ..: File Dump  ......:" + Bool(m.dump)},
      {13, "S/F: .: New Line time+/-1:" + Right(std::to_string(m.new_line_time), 10)},
      {14, "SPACE : Double Line .....:" + Bool(m.double_line)},
      {15, "M: ...: Terminal Type ...:" + Right(kViews[m.view], 10)},
  }};
  for (const auto& [row, text] : lines) Put(rows[row], 1, text);
  for (int n = 1; n <= 5; ++n) {
    Put(rows[16 + n], 1,
        std::to_string(n) + ":Dial String " + std::to_string(n) + ":" + m.dial[n - 1]);
  }
}

std::array<std::string, 25> BlankRows() {
  std::array<std::string, 25> rows;
  rows.fill(std::string(80, ' '));
  return rows;
}

using Preset = std::function<void(kova::SettingsRecord&)>;

struct MenuRun {
  explicit MenuRun(const Preset& preset = nullptr) {
    if (preset) preset(s);
    rig.folder.Write("KOVA.OPS", support::RecordBytes(s));
  }
  // The model of the page the stored settings give.
  Model Start() const {
    Model m;
    m.com = s.ComPort;
    m.divisor = kova::DivisorTable[s.BaudIndex];
    m.printer = s.PrinterOn;
    m.print_port = s.PrintPort;
    m.dump = s.FileDump;
    m.new_line_time = s.NewLineTime;
    m.double_line = s.DoubleLine;
    m.view = s.TerminalType;
    for (int n = 0; n < 5; ++n) {
      const auto& d = n == 0   ? s.DialString1
                      : n == 1 ? s.DialString2
                      : n == 2 ? s.DialString3
                      : n == 3 ? s.DialString4
                               : s.DialString5;
      m.dial[n] = std::string(d.view());
    }
    return m;
  }
  Screen Shot() const { return rig::Shot(rig.machine); }
  void ShotAt(Nanos t, Screen* sh) {
    rig.machine.host.At(t, [this, sh] { *sh = Shot(); });
  }
  void AltS(Nanos t) {
    rig.machine.ShiftAt(t, 0x08);
    rig.machine.KeyAt(t, 0x1F00);
    rig.machine.ShiftAt(t + 10 * kMillisecond, 0);
  }
  // Keys one every 100 ms after `from`; returns the time of the last.
  Nanos Keys(Nanos from, const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) rig.machine.KeyAt(from += 100 * kMillisecond, k);
    return from;
  }
  int RunUntil(Nanos end) {
    rig.machine.CtrlCReleasedAt(end);
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }
  kova::SettingsRecord Stored() const {
    kova::SettingsRecord stored{};
    const std::string bytes = rig.folder.Read("KOVA.OPS");
    EXPECT_EQ(bytes.size(), sizeof stored);
    std::memcpy(&stored, bytes.data(), std::min(bytes.size(), sizeof stored));
    return stored;
  }

  kova::SettingsRecord s = support::DefaultSettings();
  rig::ProgramRig rig;
};

struct Step {
  uint16_t key;
  std::function<void(Model&)> change;  // what the key does to the page
};
const std::function<void(Model&)> kNothing = [](Model&) {};

// Enters the menu, presses the keys, checks the page after entry and after every key (rows 1
// to 21 as the model draws them, the unused rows blank), then leaves with Esc.
void CheckSteps(const Preset& preset, const std::vector<Step>& steps) {
  MenuRun t(preset);
  t.AltS(100 * kMillisecond);
  std::vector<Screen> shots(steps.size() + 1);
  t.ShotAt(150 * kMillisecond, &shots[0]);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Nanos at = 200 * kMillisecond + static_cast<Nanos>(i) * 100 * kMillisecond;
    t.rig.machine.KeyAt(at, steps[i].key);
    t.ShotAt(at + 50 * kMillisecond, &shots[i + 1]);
  }
  const Nanos esc = 200 * kMillisecond + static_cast<Nanos>(steps.size()) * 100 * kMillisecond;
  t.rig.machine.KeyAt(esc, pc::kKeyEsc);
  EXPECT_EQ(t.RunUntil(esc + 200 * kMillisecond), 0);

  Model m = t.Start();
  auto rows = BlankRows();
  for (size_t i = 0; i <= steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "after key " << i << " of " << steps.size());
    if (i > 0) steps[i - 1].change(m);
    Draw(rows, m);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(shots[i].rows[r], rows[r]) << "row " << r;
  }
}

TEST(SetupMenu, DefaultPage) {
  CheckSteps(nullptr, {});
}

TEST(SetupMenu, EveryKeyAndItsLowerCase) {
  // Pairs of the key in upper and lower case: each acts twice, so most settings come back.
  auto lcr_xor = [](uint8_t mask) { return [mask](Model& m) { m.lcr ^= mask; }; };
  CheckSteps(nullptr, {
                          {'B', [](Model& m) { m.divisor = 0x30; }},
                          {'b', [](Model& m) { m.divisor = 0x18; }},
                          {'+', [](Model& m) { m.divisor = 0x17; }},
                          {'-', [](Model& m) { m.divisor = 0x18; }},
                          {'-', [](Model& m) { m.divisor = 0x19; }},
                          {'T', lcr_xor(pc::kLcrStb)},
                          {'t', lcr_xor(pc::kLcrStb)},
                          {'P', lcr_xor(pc::kLcrPen)},
                          {'p', lcr_xor(pc::kLcrPen)},
                          {'E', lcr_xor(pc::kLcrEps)},
                          {'e', lcr_xor(pc::kLcrEps)},
                          {'X', lcr_xor(pc::kLcrStickParity)},
                          {'x', lcr_xor(pc::kLcrStickParity)},
                          {'Z', lcr_xor(pc::kLcrBreak)},
                          {'z', lcr_xor(pc::kLcrBreak)},
                          {'I', [](Model& m) { m.printer = true; }},
                          {'i', [](Model& m) { m.printer = false; }},
                          {'N', [](Model& m) { m.print_port = 2; }},
                          {'n', [](Model& m) { m.print_port = 3; }},
                          {'D', [](Model& m) { m.dump = true; }},
                          {'d', [](Model& m) { m.dump = false; }},
                          {'S', [](Model& m) { m.new_line_time = 21; }},
                          {'s', [](Model& m) { m.new_line_time = 22; }},
                          {'F', [](Model& m) { m.new_line_time = 21; }},
                          {'f', [](Model& m) { m.new_line_time = 20; }},
                          {' ', [](Model& m) { m.double_line = true; }},
                          {' ', [](Model& m) { m.double_line = false; }},
                          {'M', [](Model& m) { m.view = 1; }},
                          {'m', [](Model& m) { m.view = 2; }},
                          // Keys without a command redraw and change nothing.
                          {pc::kKeyTab, kNothing},
                          {'q', kNothing},
                          {pc::kKeyCtrlC, kNothing},
                          // An extended key's second code is matched like a typed one.
                          {pc::kKeyDown, lcr_xor(pc::kLcrPen)},            // 0x50 is P
                          {pc::kKeyF10, [](Model& m) { m.dump = true; }},  // 0x44 is D
                      });
}

TEST(SetupMenu, WordLengthAdvancesAndClearsTheOtherBits) {
  auto word = [](uint8_t lcr) { return [lcr](Model& m) { m.lcr = lcr; }; };
  CheckSteps(nullptr, {{'T', word(0x07)},
                       {'e', word(0x17)},
                       {'P', word(0x1F)},
                       {'W', word(0x00)},  // 0x1F becomes 0x00: 5 bits, one stop, no parity
                       {'w', word(0x01)},
                       {'W', word(0x02)},
                       {'Z', word(0x42)},
                       {'W', word(0x03)}});
}

TEST(SetupMenu, WrapsAndFixUps) {
  struct Case {
    const char* name;
    Preset preset;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"B after the last rate",
       [](kova::SettingsRecord& s) { s.BaudIndex = 16; },
       {{'B', [](Model& m) { m.divisor = 0xC000; }}}},
      {"B puts the table's divisor back",
       nullptr,
       {{'+', [](Model& m) { m.divisor = 0x5F; }}, {'B', [](Model& m) { m.divisor = 0x30; }}}},
      {"+ at divisor 1 gives the slowest rate",
       [](kova::SettingsRecord& s) { s.BaudIndex = 16; },
       {{'+', [](Model& m) { m.divisor = 0xFFFF; }},
        {'-', [](Model& m) { m.divisor = 0xFFFF; }},  // 0 is fixed up to 0xFFFF again
        {'+', [](Model& m) { m.divisor = 0xFFFE; }}}},
      {"N after LPT 4",
       [](kova::SettingsRecord& s) { s.PrintPort = 4; },
       {{'N', [](Model& m) { m.print_port = 1; }}}},
      {"S at 255 and F at 0",
       [](kova::SettingsRecord& s) { s.NewLineTime = 255; },
       {{'S', [](Model& m) { m.new_line_time = 0; }},
        {'F', [](Model& m) { m.new_line_time = 255; }}}},
      {"flags other than 0 and 1 toggle to 0",
       [](kova::SettingsRecord& s) { s.DoubleLine = 5, s.FileDump = 2, s.PrinterOn = 0x80; },
       {{' ', [](Model& m) { m.double_line = false; }},
        {'D', [](Model& m) { m.dump = false; }},
        {'I', [](Model& m) { m.printer = false; }},
        {' ', [](Model& m) { m.double_line = true; }}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckSteps(c.preset, c.steps);
  }
}

TEST(SetupMenu, ViewCyclesFromZ80ToHex) {
  CheckSteps([](kova::SettingsRecord& s) { s.TerminalType = kova::kViewZ80; },
             {{'M', [](Model& m) { m.view = 0; }},
              {'M', [](Model& m) { m.view = 1; }},
              {'M', [](Model& m) { m.view = 2; }},
              {'M', [](Model& m) { m.view = 3; }}});
}

TEST(SetupMenu, PortChanges) {
  // COM 2 to 4 have no UART: the registers read 0xFF and no FIFO is found.
  auto to = [](int com) {
    return [com](Model& m) {
      m.com = com;
      m.fifo = com == 1;
      m.lcr = com == 1 ? 0x03 : 0xFF;
    };
  };
  CheckSteps(nullptr, {{'C', to(2)}, {'c', to(3)}, {'C', to(4)}, {'c', to(1)}});
}

// A port whose interrupt line is already enabled at the 8259: the message on row 0, one key
// taken without acting, then the page again with the new port.
TEST(SetupMenu, PortChangeToABusyLine) {
  MenuRun t;
  // IRQ 3 (COM 2 and 4) enabled at the 8259 by someone else.
  pc::Pc& m8259 = t.rig.machine.pc;
  m8259.WritePort(0x21, static_cast<uint8_t>(m8259.ReadPort(0x21) & ~0x08));
  Screen message, page;
  t.AltS(100 * kMillisecond);
  t.Keys(100 * kMillisecond, {'C', 'I', pc::kKeyEsc});
  t.ShotAt(250 * kMillisecond, &message);
  t.ShotAt(350 * kMillisecond, &page);
  EXPECT_EQ(t.RunUntil(600 * kMillisecond), 0);

  const std::string text = " HARDWARE INTERRUPT NR. 3 IS IN USE    ** COM 2/4";
  EXPECT_EQ(message.rows[0], text + std::string(80 - text.size(), ' '));
  for (int r = 1; r < 25; ++r) EXPECT_EQ(message.rows[r], std::string(80, ' ')) << r;

  // The key after the message is not a command: the printer stays off. The page is drawn
  // once before the new port is tested for its FIFO and once after, over the first.
  Model m = t.Start();
  m.com = 2, m.lcr = 0xFF;
  auto rows = BlankRows();
  rows[0] = message.rows[0];
  Draw(rows, m);
  m.fifo = false;
  Draw(rows, m);
  EXPECT_EQ(rows[1].substr(37, 20), "  NS 8250 Detectedd ");
  for (int r = 0; r < 25; ++r) EXPECT_EQ(page.rows[r], rows[r]) << "row " << r;
  EXPECT_EQ(t.Stored().ComPort, 2);
  EXPECT_EQ(t.Stored().PrinterOn, 0);
}

TEST(SetupMenu, DialStrings) {
  MenuRun t([](kova::SettingsRecord& s) { s.DialString3.assign("ATZ"); });
  Screen editing, after_enter, after_esc, carried;
  t.AltS(100 * kMillisecond);
  Nanos at = t.Keys(100 * kMillisecond, {'3', 'A', 'T', 'D', 'T', '1', '2'});
  t.ShotAt(at + 50 * kMillisecond, &editing);
  at = t.Keys(at, {pc::kKeyEnter});
  t.ShotAt(at + 50 * kMillisecond, &after_enter);
  // Edited and left with Esc: the dial string stays.
  at = t.Keys(at, {'4', 'x', 'y', pc::kKeyEsc});
  t.ShotAt(at + 50 * kMillisecond, &after_esc);
  // The work copy keeps what the earlier edits left beyond the text: Right brings it in.
  at = t.Keys(at, {'5', pc::kKeyRight, pc::kKeyRight, pc::kKeyRight, pc::kKeyEnter});
  t.ShotAt(at + 50 * kMillisecond, &carried);
  at = t.Keys(at, {pc::kKeyEsc});
  EXPECT_EQ(t.RunUntil(at + 200 * kMillisecond), 0);

  const std::string hint = " Left ALT-Key+ NUM-Keys can be used * F10= char(0)";
  EXPECT_EQ(editing.rows[24], hint + std::string(80 - hint.size(), ' '));
  EXPECT_EQ(editing.rows[19].substr(0, 24), " 3:Dial String 3:ATDT12 ");
  EXPECT_EQ(editing.column, 23);
  EXPECT_EQ(editing.row, 19);
  // The page is cleared after the edit and drawn again: the hint is gone.
  EXPECT_EQ(after_enter.rows[19].substr(0, 24), " 3:Dial String 3:ATDT12 ");
  EXPECT_EQ(after_enter.rows[24], std::string(80, ' '));
  EXPECT_EQ(after_esc.rows[20].substr(0, 18), " 4:Dial String 4: ");
  EXPECT_EQ(carried.rows[21].substr(0, 21), " 5:Dial String 5:xyD ");

  const kova::SettingsRecord stored = t.Stored();
  EXPECT_EQ(stored.DialString3.view(), "ATDT12");
  EXPECT_EQ(stored.DialString4.view(), "");
  EXPECT_EQ(stored.DialString5.view(), "xyD");
}

// Leaving: the screen as before when the view is the one on entry, else laid out afresh.
TEST(SetupMenu, LeavingRestoresOrLaysOutTheScreen) {
  struct Case {
    uint8_t from;
    std::vector<uint16_t> keys;
    uint8_t to;
  };
  const std::vector<Case> cases{
      {kova::kViewText, {'M', 'M', 'M', 'M'}, kova::kViewText},
      {kova::kViewHex, {'b'}, kova::kViewHex},
      {kova::kViewHex, {'M'}, kova::kViewText},
      {kova::kViewText, {'M'}, kova::kViewAnsi},
      {kova::kViewAnsi, {'M'}, kova::kViewZ80},
      {kova::kViewZ80, {'M'}, kova::kViewHex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.from} << " to " << int{c.to});
    MenuRun t([&](kova::SettingsRecord& s) { s.TerminalType = c.from; });
    t.rig.LineAt(50 * kMillisecond, "hi");
    Screen before, after;
    t.ShotAt(90 * kMillisecond, &before);
    t.AltS(100 * kMillisecond);
    Nanos at = t.Keys(100 * kMillisecond, c.keys);
    at = t.Keys(at, {pc::kKeyEsc});
    t.ShotAt(at + 50 * kMillisecond, &after);
    EXPECT_EQ(t.RunUntil(at + 100 * kMillisecond), 0);
    EXPECT_EQ(t.Stored().TerminalType, c.to);
    if (c.from == c.to) {
      // Restored as it was; the status bars are drawn again by the monitor.
      for (int r = 1; r < 24; ++r) EXPECT_EQ(after.rows[r], before.rows[r]) << r;
      EXPECT_EQ(after.column, before.column);
      EXPECT_EQ(after.row, before.row);
      continue;
    }
    const uint8_t bar = c.to == kova::kViewAnsi ? 0x00 : 0x70;
    for (int col = 0; col < 80; ++col) {
      ASSERT_EQ(after.attrs[0][col], bar) << col;
      ASSERT_EQ(after.attrs[24][col], bar) << col;
    }
    for (int r = 2; r < 24; ++r) EXPECT_EQ(after.rows[r], std::string(80, ' ')) << r;
    if (c.to == kova::kViewHex) {
      // The first label of the window, for the line number the run had reached.
      EXPECT_EQ(after.rows[1].substr(0, 10), "L:00000   ");
    } else {
      EXPECT_EQ(after.rows[1], std::string(80, ' '));
    }
    if (c.to == kova::kViewAnsi) {
      EXPECT_EQ(after.rows[0], std::string(80, ' '));
      EXPECT_EQ(after.row, 0);
    } else {
      EXPECT_EQ(after.rows[0].substr(0, 5), "COM 1");
      EXPECT_EQ(after.row, 1);
    }
  }
}

// The port is closed while the page is open and programmed again, with the parameters as
// they then stand, on leaving.
TEST(SetupMenu, LineParametersReachTheLine) {
  MenuRun t;
  t.AltS(100 * kMillisecond);
  // Received while the page is open: the bytes wait in the UART's FIFO. On leaving, the
  // programming reads RBR once (the first is dropped) and the receive interrupt, enabled
  // before the FIFOs are cleared, takes the rest at once.
  t.rig.LineAt(200 * kMillisecond, "lost");
  Nanos at = t.Keys(100 * kMillisecond, {'b', 'p', 'e', 't', '+'});
  uint16_t divisor_open = 0;
  uint8_t lcr_open = 0;
  t.rig.machine.host.At(at + 50 * kMillisecond, [&] {
    divisor_open = t.rig.line.divisor;
    lcr_open = t.rig.line.lcr;
  });
  at = t.Keys(at, {pc::kKeyEsc});
  t.rig.LineAt(at + 100 * kMillisecond, "x");
  Screen after;
  t.ShotAt(at + 500 * kMillisecond, &after);
  EXPECT_EQ(t.RunUntil(at + 600 * kMillisecond), 0);
  // LCR goes to the port at once; the divisor only when the port is programmed on leaving.
  EXPECT_EQ(lcr_open, 0x1F);
  EXPECT_EQ(divisor_open, 0x60);
  EXPECT_EQ(t.rig.line.divisor, 0x2F);
  EXPECT_EQ(t.rig.line.lcr, 0x1F);
  EXPECT_EQ(after.rows[2].substr(0, 21), "L:00000  6F 73 74 78 ") << after.rows[2];
  const kova::SettingsRecord stored = t.Stored();
  EXPECT_EQ(stored.BaudIndex, 10);  // + changed the divisor, not the index
}

TEST(SetupMenu, ChangedSettingsReachTheFileAtExit) {
  MenuRun t;
  t.AltS(100 * kMillisecond);
  Nanos at =
      t.Keys(100 * kMillisecond, {'c', 'b', 'b', 's', 'i', 'n', 'd', ' ', 'm', 'm', pc::kKeyEsc});
  EXPECT_EQ(t.RunUntil(at + 200 * kMillisecond), 0);
  const kova::SettingsRecord stored = t.Stored();
  EXPECT_EQ(stored.Version.view(), kova::kVersionText);
  EXPECT_EQ(stored.ComPort, 2);
  EXPECT_EQ(stored.BaudIndex, 11);
  EXPECT_EQ(stored.NewLineTime, 21);
  EXPECT_EQ(stored.PrinterOn, 1);
  EXPECT_EQ(stored.PrintPort, 2);
  EXPECT_EQ(stored.FileDump, 1);
  EXPECT_EQ(stored.DoubleLine, 1);
  EXPECT_EQ(stored.TerminalType, kova::kViewAnsi);
  EXPECT_EQ(stored.Reserved, 3);
}

// Without the console driver, M onto ANSI warns on row 0 and waits for a key; the page is
// drawn under the warning. ANSI to Z80 and Z80 to HEX check nothing.
TEST(SetupMenu, AnsiViewWithoutTheConsoleDriver) {
  MenuRun t([](kova::SettingsRecord& s) { s.TerminalType = kova::kViewText; });
  t.rig.machine.pc.SetAnsiDriverInstalled(false);
  Screen warning, page, later;
  t.AltS(100 * kMillisecond);
  Nanos at = t.Keys(100 * kMillisecond, {'M'});
  t.ShotAt(at + 50 * kMillisecond, &warning);
  at = t.Keys(at, {'I'});  // the key that ends the warning is no command
  t.ShotAt(at + 50 * kMillisecond, &page);
  at = t.Keys(at, {'M', 'M'});
  t.ShotAt(at + 50 * kMillisecond, &later);
  at = t.Keys(at, {pc::kKeyEsc});
  EXPECT_EQ(t.RunUntil(at + 100 * kMillisecond), 0);

  const std::string text = " ANSI.SYS MUST BE INSTALLED BEFORE USING THE ANSI SCREEN DUMP MODE";
  EXPECT_EQ(warning.rows[0], text + std::string(80 - text.size(), ' '));
  for (int r = 1; r < 25; ++r) EXPECT_EQ(warning.rows[r], std::string(80, ' ')) << r;
  Model m = t.Start();
  m.view = kova::kViewAnsi;
  auto rows = BlankRows();
  rows[0] = warning.rows[0];
  Draw(rows, m);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(page.rows[r], rows[r]) << "row " << r;
  m.view = kova::kViewHex;
  Draw(rows, m);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(later.rows[r], rows[r]) << "row " << r;
  EXPECT_EQ(t.Stored().PrinterOn, 0);
}

// A printer that will not open: the I/O box at place 457, and after Esc on it the page is
// left as after Esc: the view is back and the port runs, so bytes from the line arrive. The
// printer stays as the failed open left it (not open), so closing it at the end fails with 103.
TEST(SetupMenu, PrinterThatWillNotOpen) {
  MenuRun t;
  std::string error;
  ASSERT_TRUE(t.rig.printers.Configure(2, t.rig.folder.File("no-such-folder/lpt2"), &error));
  Screen before, box, left;
  t.ShotAt(50 * kMillisecond, &before);
  t.AltS(100 * kMillisecond);
  Nanos at = t.Keys(100 * kMillisecond, {'N'});
  t.ShotAt(at + 50 * kMillisecond, &box);
  at = t.Keys(at, {pc::kKeyEsc});
  t.rig.LineAt(at + 50 * kMillisecond, "A");
  t.ShotAt(at + 500 * kMillisecond, &left);
  // Ctrl+C ends the monitor, and once more the run-time error screen.
  t.rig.machine.ShiftAt(at + 700 * kMillisecond, 0x04);
  t.rig.machine.KeyAt(at + 700 * kMillisecond, pc::kKeyCtrlC);
  EXPECT_EQ(t.RunUntil(at + 600 * kMillisecond), 103);

  EXPECT_NE(box.rows[3].find("Linie:  457"), std::string::npos) << box.rows[3];
  EXPECT_EQ(box.attrs[0][0], 0x4F);
  // The view as it was before the page, with the byte received since.
  EXPECT_EQ(left.rows[1], before.rows[1]);
  EXPECT_EQ(left.rows[2].substr(0, 12), "L:00000  41 ") << left.rows[2];
  for (int r = 3; r < 24; ++r) EXPECT_EQ(left.rows[r], std::string(80, ' ')) << "row " << r;
  EXPECT_EQ(left.rows[0].substr(0, 5), "COM 1");
  // The settings were written before the close failed.
  EXPECT_EQ(t.Stored().PrintPort, 2);
}

}  // namespace
