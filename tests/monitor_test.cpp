// The monitor on the rig: the HEX view with its mirrors, the monitor loop's hot keys and the
// status bars, each through whole program runs with the far end of COM 1 scripted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/hex_view.h"
#include "core/startup.h"
#include "pc/com_ports.h"
#include "screens/status_bars.h"
#include "serial/port_control.h"
#include "serial/receive.h"
#include "tests/program_rig.h"
#include "tests/support.h"

namespace {

using pc::Nanos;

// One timer tick, the unit in which these tests schedule events; on a PC about 55 ms. Multiplying
// before dividing keeps the precision that an early division would cut off. Five bytes at 9600
// bit/s are 50 bits with start and stop bits, about 5.2 ms, just under a tenth of it.
constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

using namespace support::field;
using support::SettingsBytes;

using support::Blanks;

using support::HexEntries;

// The whole program with the settings given, the line at 9600 bit/s unless told otherwise,
// the mirrors on.
class MonitorTest : public ::testing::Test {
 protected:
  void Settings(std::initializer_list<std::pair<size_t, uint8_t>> fields) {
    rig.folder.Write("KOVA.OPS", SettingsBytes(fields));
  }
  void SetUp() override { Settings({{kBaudIndex, 12}, {kFileDump, 1}, {kPrinterOn, 1}}); }
  void CtrlCAt(Nanos t) {
    rig.machine.ShiftAt(t, pc::kShiftCtrl);
    rig.machine.KeyAt(t, pc::kKeyCtrlC);
  }
  // A key typed with the shift byte `shift`, released again a tick later.
  void KeyWith(Nanos t, uint8_t shift, uint16_t word) {
    rig.machine.ShiftAt(t, shift);
    rig.machine.KeyAt(t, word);
    rig.machine.ShiftAt(t + kTick, 0);
  }
  // Screen row r at time t.
  std::string* RowAt(Nanos t, int r) {
    shots_.push_back(std::make_unique<std::string>());
    std::string* s = shots_.back().get();
    rig.machine.host.At(t, [this, s, r] { *s = rig.machine.Row(r); });
    return s;
  }
  int Run(std::function<void(kova::Program&)> before = {}) {
    return rig.Run([&](kova::Program& p) {
      if (before) before(p);
      kova::KovaMain(p);
    });
  }
  std::string Capture() const { return rig.folder.Read("KOVA.DAT"); }
  std::string Printer() const { return rig.folder.Read("printer.out"); }

  rig::ProgramRig rig;
  std::vector<std::unique_ptr<std::string>> shots_;
};

// ---- HEX view ----

TEST_F(MonitorTest, SixteenBytesMakeOneFullLineEverywhere) {
  const std::string bytes = "ABCDEFGHIJKLMNOP";  // 0x41 to 0x50
  rig.LineAt(5 * kTick, bytes);
  // 160 bits take under a third of a tick, so by tick 8 the line has closed because it is full,
  // long before an idle time could close it.
  std::string* line = RowAt(8 * kTick, 2);
  std::string* next = RowAt(8 * kTick, 3);
  CtrlCAt(10 * kTick);
  EXPECT_EQ(Run(), 0);
  // The 80 columns are 9 for the label, 16 * 3 = 48 for the hex entries, 5 blanks, 16 characters
  // from column 62 on, and 2 blanks.
  EXPECT_EQ(*line, "L:00000  " + HexEntries(bytes) + Blanks(5) + bytes + Blanks(2));
  EXPECT_EQ(*next, "L:00001  " + Blanks(71));
  // The mirrors get no trailing blanks: CR LF follows the last character. The next label is
  // written as soon as a line closes, before there is a byte for it.
  const std::string mirrored =
      "L:00000  " + HexEntries(bytes) + Blanks(5) + bytes + "\r\nL:00001  ";
  EXPECT_EQ(Capture(), mirrored);
  EXPECT_EQ(Printer(), mirrored);
}

TEST_F(MonitorTest, PartialLineClosesAfterTheIdleTime) {
  for (uint8_t idle : {uint8_t{0}, uint8_t{1}, uint8_t{5}, uint8_t{20}}) {
    SCOPED_TRACE(static_cast<int>(idle));
    rig::ProgramRig r;
    r.folder.Write(
        "KOVA.OPS",
        SettingsBytes({{kBaudIndex, 12}, {kNewLineTime, idle}, {kFileDump, 1}, {kPrinterOn, 1}}));
    const Nanos put = 5 * kTick;  // five bytes take under a tenth of a tick at 9600 bit/s
    r.LineAt(put, "ABCDE");
    std::string open, closed;
    if (idle > 0)
      r.machine.host.At(put + idle * kTick - kTick / 10, [&] { open = r.machine.Row(3); });
    r.machine.host.At(put + (idle + 1) * kTick + kTick / 5, [&] { closed = r.machine.Row(3); });
    r.machine.ShiftAt(put + 40 * kTick, pc::kShiftCtrl);
    r.machine.KeyAt(put + 40 * kTick, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    if (idle > 0) {
      EXPECT_EQ(open, Blanks(80));
    }
    EXPECT_EQ(closed.substr(0, 9), "L:00001  ");
    const std::string mirrored =
        "L:00000  " + HexEntries("ABCDE") + Blanks(33) + Blanks(5) + "ABCDE\r\nL:00001  ";
    EXPECT_EQ(r.folder.Read("KOVA.DAT"), mirrored);
    EXPECT_EQ(r.folder.Read("printer.out"), mirrored);
    EXPECT_EQ(mirrored.find('A'), 62u);
  }
}

TEST_F(MonitorTest, ScreenLineOfAPartialLineLeavesTheRestBlank) {
  rig.LineAt(5 * kTick, "ABCDE");
  std::string* line = RowAt(40 * kTick, 2);
  CtrlCAt(41 * kTick);
  EXPECT_EQ(Run(), 0);
  // 38 is 33 blanks for the missing entries plus the gap of 5; 13 is the 11 unused character
  // columns plus the last 2.
  EXPECT_EQ(*line, "L:00000  " + HexEntries("ABCDE") + Blanks(38) + "ABCDE" + Blanks(13));
}

TEST_F(MonitorTest, CharacterColumnShowsControlBytesAsDots) {
  // The length is passed because the text holds a zero byte, at which a plain C string would end.
  const std::string bytes(" \0!\xFF", 4);
  rig.LineAt(5 * kTick, bytes);
  std::string* line = RowAt(40 * kTick, 2);
  CtrlCAt(41 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(line->substr(9, 12), "20 00 21 FF ");
  // The blank 0x20 becomes a dot as well; 0x21 is shown as itself, and so is 0xFF. The hex entries
  // keep the true values.
  EXPECT_EQ(line->substr(62, 4), "..!\xFF");
  EXPECT_EQ(Capture().substr(62, 6), "..!\xFF\r\n");
  EXPECT_EQ(Printer().substr(62, 6), "..!\xFF\r\n");
}

TEST_F(MonitorTest, DoubleLineAddsAnEmptyLineEverywhere) {
  Settings({{kBaudIndex, 12}, {kDoubleLine, 1}, {kFileDump, 1}, {kPrinterOn, 1}});
  const std::string bytes = "ABCDEFGHIJKLMNOP";
  // The first 16 bytes fill a line; the other two make a partial line that the idle time closes
  // before tick 40. With a gap after each line the labels stand on rows 2, 4 and 6.
  rig.LineAt(5 * kTick, bytes + "xy");
  std::string* gap = RowAt(40 * kTick, 3);
  std::string* second = RowAt(40 * kTick, 4);
  std::string* third = RowAt(40 * kTick, 6);
  CtrlCAt(41 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(*gap, Blanks(80));
  EXPECT_EQ(second->substr(0, 15), "L:00001  78 79 ");
  EXPECT_EQ(third->substr(0, 9), "L:00002  ");
  const std::string mirrored = "L:00000  " + HexEntries(bytes) + Blanks(5) + bytes +
                               "\r\n\r\nL:00001  78 79 " + Blanks(42 + 5) + "xy\r\n\r\nL:00002  ";
  EXPECT_EQ(Capture(), mirrored);
  EXPECT_EQ(Printer(), mirrored);
}

TEST_F(MonitorTest, IdleTime255NeverClosesALine) {
  Settings({{kBaudIndex, 12}, {kNewLineTime, 255}, {kFileDump, 1}});
  rig.LineAt(5 * kTick, "ABCDE");
  // 695 ticks after the bytes, more than twice 255, so a plain countdown from 255 would have run
  // out by now.
  std::string* still_open = RowAt(700 * kTick, 3);
  // These 11 bytes bring the open line to 16, and being full still closes it.
  rig.LineAt(701 * kTick, "FGHIJKLMNOP");
  std::string* closed = RowAt(705 * kTick, 3);
  CtrlCAt(706 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(*still_open, Blanks(80));
  EXPECT_EQ(closed->substr(0, 9), "L:00001  ");
  EXPECT_EQ(Capture(), "L:00000  " + HexEntries("ABCDEFGHIJKLMNOP") + Blanks(5) +
                           "ABCDEFGHIJKLMNOP\r\nL:00001  ");
}

TEST_F(MonitorTest, LineNumberWrapsToZero) {
  rig.LineAt(5 * kTick, "ABCDEFGHIJKLMNOP");
  std::string* first = RowAt(8 * kTick, 2);
  std::string* next = RowAt(8 * kTick, 3);
  CtrlCAt(10 * kTick);
  // The number is printed with five digits and has 16 bits, so 65535 is followed by 0.
  EXPECT_EQ(Run([](kova::Program& p) { p.LineNumber = 65535; }), 0);
  EXPECT_EQ(first->substr(0, 9), "L:65535  ");
  EXPECT_EQ(next->substr(0, 9), "L:00000  ");
  EXPECT_EQ(Capture().substr(0, 9), "L:65535  ");
  EXPECT_EQ(Capture().substr(Capture().size() - 9), "L:00000  ");
}

TEST_F(MonitorTest, TypedKeysHoldAPartialLineOpen) {
  const Nanos put = 5 * kTick;
  rig.LineAt(put, "AB");
  // A typed key restarts the idle count. Left alone, the line would close some 20 ticks after the
  // bytes; with keys at 15 and 30 it is still open just before 50 and closed by 52.
  rig.machine.KeyAt(put + 15 * kTick, 0x256B);  // k
  rig.machine.KeyAt(put + 30 * kTick, 0x256B);
  std::string* open = RowAt(put + 50 * kTick - kTick / 5, 3);
  std::string* closed = RowAt(put + 52 * kTick, 3);
  CtrlCAt(put + 60 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(*open, Blanks(80));
  EXPECT_EQ(closed->substr(0, 9), "L:00001  ");
  EXPECT_EQ(rig.line.sent, "kk");
}

TEST_F(MonitorTest, ShutdownLeavesTheLineInProgressInTheMirrors) {
  rig.LineAt(5 * kTick, "ABC");
  CtrlCAt(8 * kTick);
  EXPECT_EQ(Run(), 0);
  // The hex entries reach the mirrors as the bytes come, the character column only when the line
  // closes. Ending the program does not close it, so there is no padding, no "ABC" and no CR LF.
  EXPECT_EQ(Capture(), "L:00000  41 42 43 ");
  EXPECT_EQ(Printer(), "L:00000  41 42 43 ");
}

// ---- Monitor loop ----

TEST_F(MonitorTest, DialStringsAreSentInOrder) {
  std::string r = SettingsBytes({{kBaudIndex, 12}});
  r[kDialString1] = 4;
  r.replace(kDialString1 + 1, 6, "ATDTxx");  // bytes after the text are not sent
  rig.folder.Write("KOVA.OPS", r);
  KeyWith(5 * kTick, pc::kShiftAlt, 0x6900);   // Alt+F2: empty
  KeyWith(10 * kTick, pc::kShiftAlt, 0x6800);  // Alt+F1
  CtrlCAt(20 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(rig.line.sent, "ATDT");
}

// Alt+F1 to Alt+F5 each send their own dial string.
TEST_F(MonitorTest, EachDialKeySendsItsOwnString) {
  std::string r = SettingsBytes({{kBaudIndex, 12}});
  for (int n = 1; n <= 5; ++n) {
    const int at = kDialString1 + 61 * (n - 1);
    const std::string text = "D" + std::to_string(n);
    r[at] = static_cast<char>(text.size());
    r.replace(at + 1, text.size(), text);
  }
  rig.folder.Write("KOVA.OPS", r);
  for (int n = 5; n >= 1; --n) {
    KeyWith((5 + 5 * (5 - n)) * kTick, pc::kShiftAlt, static_cast<uint16_t>((103 + n) << 8));
  }
  CtrlCAt(40 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(rig.line.sent, "D5D4D3D2D1");
}

TEST_F(MonitorTest, KeysWithCtrlOrAltNeverReachTheLine) {
  struct Case {
    const char* name;
    uint8_t shift;
    uint16_t word;
    std::string sent;
  };
  // The low byte of a key word is its character, the high byte its scan code. 0x1E61 carries a
  // sendable 'a', so there it is the Alt state that must hold the key back.
  const Case cases[] = {
      {"plain key", 0, 0x2D78, "x"},
      {"Right Shift letter", pc::kShiftRight, 0x1E41, "A"},
      {"extended key: 0, then its scan code", 0, pc::kKeyUp, std::string("\0H", 2)},
      {"Alt+Q", pc::kShiftAlt, 0x1000, ""},
      {"Alt with a character code", pc::kShiftAlt, 0x1E61, ""},
      {"Ctrl+A", pc::kShiftCtrl, 0x1E01, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case; the record that SetUp wrote lies in the fixture's folder and does not
    // apply here.
    rig::ProgramRig r;
    r.machine.ShiftAt(5 * kTick, c.shift);
    r.machine.KeyAt(5 * kTick, c.word);
    r.machine.ShiftAt(6 * kTick, 0);
    r.machine.ShiftAt(10 * kTick, pc::kShiftCtrl);
    r.machine.KeyAt(10 * kTick, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    EXPECT_EQ(r.line.sent, c.sent);
  }
}

TEST_F(MonitorTest, CtrlCEndsWhileDataArrives) {
  Settings({});  // 1200 bit/s: 2000 bytes take over 16 s
  rig.LineAt(2 * kTick, std::string(2000, 'z'));
  CtrlCAt(20 * kTick);
  EXPECT_EQ(Run(), 0);
  // The exit may not wait for the remaining bytes: only a second or so of the data has come by
  // tick 20.
  EXPECT_LT(rig.machine.host.Now(), 25 * kTick);
  EXPECT_GT(rig.program.ByteCounter, 0);
}

// ---- Status bars ----

TEST_F(MonitorTest, TopBarCountsAndAltF10ClearsTheCount) {
  rig.LineAt(5 * kTick, "12345");
  std::string* counted = RowAt(10 * kTick, 0);
  KeyWith(12 * kTick, pc::kShiftAlt, 0x7100);  // Alt+F10
  std::string* cleared = RowAt(15 * kTick, 0);
  CtrlCAt(20 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(counted->substr(70), "         5");
  EXPECT_EQ(cleared->substr(70), "         0");
}

TEST_F(MonitorTest, ModemLinesShowWithinOneTick) {
  rig.machine.host.At(10 * kTick, [this] { rig.line.modem = pc::kModemCts | pc::kModemDcd; });
  std::string* before = RowAt(10 * kTick - kTick / 2, 0);
  std::string* after = RowAt(11 * kTick, 0);
  // The event below writes these during Run, so they have to outlive it.
  int column = -1, row = -1;  // the bars leave the console cursor where the label left it
  rig.machine.host.At(11 * kTick, [&] {
    column = rig.machine.CursorColumn();
    row = rig.machine.CursorRow();
  });
  CtrlCAt(20 * kTick);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(column, 9);
  EXPECT_EQ(row, 2);
  // Columns 43 to 69 hold the four modem inputs; the byte count takes the last ten.
  EXPECT_EQ(before->substr(43, 27), "  CTS:0  DSR:0  RI:0  DCD:0");
  EXPECT_EQ(after->substr(43, 27), "  CTS:1  DSR:0  RI:0  DCD:1");
  EXPECT_EQ(rig.machine.Attr(79, 0), 0x07);  // the DOS screen is back after the end
}

TEST_F(MonitorTest, AnsiViewLeavesRowsZeroAnd24Alone) {
  Settings({{kBaudIndex, 12}, {kTerminalType, 2}});
  std::string* top = RowAt(10 * kTick, 0);
  std::string* bottom = RowAt(10 * kTick, 24);
  CtrlCAt(20 * kTick);
  EXPECT_EQ(Run(), 0);
  // Row 0 keeps its help hint and row 24 stays blank, so no bars are drawn over this view.
  EXPECT_EQ(top->substr(0, 39), "Press  Alt + H  to get  Kova help menu.");
  EXPECT_EQ(*bottom, Blanks(80));
}

TEST_F(MonitorTest, TopBarRateAndCounterFields) {
  struct Case {
    uint16_t divisor;
    uint16_t counter;
    std::string rate;   // columns 5 to 20
    std::string count;  // columns 70 to 79
  };
  // The rate is 115200 / divisor without its fraction: 0xFFFF gives 1.76, shown as 1, and 0xC000
  // gives 2.34, shown as 2.
  const Case cases[] = {
      {0x0060, 0, "  Bits/sec: 1200", "         0"},
      {0xFFFF, 65535, "  Bits/sec:    1", "     65535"},
      {0xC000, 7, "  Bits/sec:    2", "         7"},
      {0x0001, 1, " Bits/sec:115200", "         1"},  // one blank gives the sixth digit room
  };
  kova::Program& p = rig.program;
  p.PortBase = 0x3F8;
  p.Settings.ComPort = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    p.Divisor = c.divisor;
    p.ByteCounter = c.counter;
    const std::string bar = kova::TopBarText(p);
    ASSERT_EQ(bar.size(), 80u);
    EXPECT_EQ(bar.substr(0, 5), "COM 1");
    EXPECT_EQ(bar.substr(5, 16), c.rate);
    EXPECT_EQ(bar.substr(21, 7), "  DTR:0");
    EXPECT_EQ(bar.substr(70), c.count);
  }
}

TEST(StatusBarTest, BarsOfAnOpenPort) {
  rig::Machine m;
  rig::ScriptedLine line;
  line.initial = {0x03, 0x03};
  line.modem = pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
  pc::ComPorts com;
  com.Wire(m.pc, 1, pc::UartKind::k16550A, &line);
  kova::Program p(m.pc);
  p.PortBase = 0x3F8;
  p.Settings.ComPort = 1;
  p.Divisor = 0x0060;
  kova::UartInit(p, p.Divisor, p.PortBase, 4);
  // On a 16550A this write turns the FIFOs on, which the identification register reports in its
  // top two bits, the 11 of IIR:11000001.
  m.pc.WritePort(0x3FA, 0x07);
  (void)m.pc.ReadPort(0x3FE);  // the modem lines' first report sets delta bits
  EXPECT_EQ(kova::TopBarText(p),
            "COM 1  Bits/sec: 1200  DTR:1  RTS:1  LOOP:0  CTS:1  DSR:1  RI:0  DCD:1         0");
  // MSR 10110000 is DCD, DSR and CTS with the change bits cleared by the read above. MCR 00001011
  // is DTR, RTS and OUT2.
  EXPECT_EQ(kova::BottomBarText(p),
            "IER:00000001 IIR:11000001  LCR:00000011 MCR:00001011  LSR:01100000  MSR:10110000");
}

// The bars say after each draw whether the next would differ with nothing happening between
// (the loop sleeps only when they say no); here every such word is checked against the next
// draw itself, on a real UART, for what its reads can leave behind.
class BarsNextDraw {
 public:
  // COM 1 at 1200 bit/s, 8N1, its interrupt set up by the program; FIFOs on for `fifo`.
  BarsNextDraw(pc::UartKind kind, bool fifo) {
    line.initial = {0x03, 0x03};
    line.modem = pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
    com.Wire(m.pc, 1, kind, &line);
    p.PortBase = 0x3F8;
    p.Settings.ComPort = 1;
    p.Divisor = 0x0060;
    kova::UartInit(p, p.Divisor, p.PortBase, 4);
    if (fifo) m.pc.WritePort(0x3FA, 0x07);
    (void)kova::BottomBarText(p);  // the first report of the modem lines sets delta bits
  }
  pc::Uart& uart() { return *com.uart(1); }
  // Bytes in from the line, each with `errors`, until the UART holds `held` bytes.
  void Receive(std::string_view bytes, uint8_t errors, int held) {
    m.host.At(m.host.Now() + pc::kMillisecond, [=, this] { line.Put(bytes, errors); });
    for (int i = 0; i < 100 && uart().rx_fifo_count() < held; ++i) m.pc.IdleWait();
    ASSERT_EQ(uart().rx_fifo_count(), held);
  }
  std::string Bars() const { return m.Row(0) + "\n" + m.Row(24); }
  // Draws until the bars say the next draw is the same; each word is checked against the
  // draw after it. With `spare`, one yes may be followed by the same bars (one pass more
  // than needed, never one less).
  void ExpectEveryWordTrue(bool spare = false) {
    bool again = kova::DrawBars(p);
    for (int draw = 1; draw <= 4; ++draw) {
      const std::string drawn = Bars();
      const bool next = kova::DrawBars(p);
      const bool differs = Bars() != drawn;
      if (spare && again && !differs) {
        spare = false;
      } else {
        EXPECT_EQ(again, differs) << "draw " << draw << ":\n" << drawn << "\nthen\n" << Bars();
      }
      if (!again) return;
      again = next;
    }
    ADD_FAILURE() << "the bars never settle";
  }

  rig::Machine m;
  rig::ScriptedLine line;
  pc::ComPorts com;
  kova::Program p{m.pc};
};

TEST(StatusBarTest, TheBarsSayWhetherTheNextDrawDiffers) {
  using K = pc::UartKind;
  struct Case {
    const char* name;
    K kind;
    bool fifo;
    std::function<void(BarsNextDraw&)> before;
    // The FIFO error bit with a byte stored since the bars last read LSR: whether its error
    // byte has left is not told by the reads, so one more pass is made.
    bool spare = false;
  };
  const Case cases[] = {
      {"quiet", K::k16550A, true, [](BarsNextDraw&) {}},
      {"nothing at the port: every bit reads 1", K::k16550A, true,
       [](BarsNextDraw& b) { b.p.PortBase = 0x2F8; }},
      {"a byte counted before the draw", K::k16550A, true,
       [](BarsNextDraw& b) {
         b.Receive("A", 0, 1);
         (void)kova::DrawBars(b.p);
         ++b.p.ByteCounter;
       }},
      {"a modem line changed before the draw", K::k16450, false,
       [](BarsNextDraw& b) {
         b.line.modem = pc::kModemRi;
         b.Receive("A", 0, 1);
       }},
      {"parity error, 8250", K::k8250, false,
       [](BarsNextDraw& b) { b.Receive("A", pc::kLineParity, 1); }},
      {"framing error, 16450", K::k16450, false,
       [](BarsNextDraw& b) { b.Receive("A", pc::kLineFraming, 1); }},
      {"break, 16550A without FIFOs", K::k16550A, false,
       [](BarsNextDraw& b) { b.Receive(std::string(1, '\0'), pc::kLineBreak, 1); }},
      {"overrun, 8250", K::k8250, false, [](BarsNextDraw& b) { b.Receive("AB", 0, 1); }},
      // The error byte stays in the FIFO behind a good one: bit 7 of LSR stays with it.
      {"an error byte in the FIFO", K::k16550A, true,
       [](BarsNextDraw& b) {
         b.Receive("A", 0, 1);
         b.Receive("B", pc::kLineParity, 2);
       },
       true},
      // In loopback the program polls for bytes and reads RBR without LSR after it: the
      // error byte leaves, bit 7 waits for the bars' next read of LSR to clear.
      {"the error byte taken by the loopback poll", K::k16550A, true,
       [](BarsNextDraw& b) {
         b.Receive("A", pc::kLineParity, 1);
         b.Receive("B", 0, 2);
         b.m.pc.WritePort(0x3FC, b.m.pc.ReadPort(0x3FC) | pc::kMcrLoop);
         (void)kova::DrawBars(b.p);
         (void)kova::DrawBars(b.p);
         kova::RxPollLoopback(b.p);
         ASSERT_EQ(b.uart().rx_fifo_count(), 1);
       }},
      // IIR reports THRE until it is read.
      {"the THRE interrupt", K::k16450, false,
       [](BarsNextDraw& b) { b.m.pc.WritePort(0x3F9, b.m.pc.ReadPort(0x3F9) | pc::kIerEtbei); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarsNextDraw b(c.kind, c.fifo);
    c.before(b);
    b.ExpectEveryWordTrue(c.spare);
  }
}

// The bars as drawn (from the text kept since the last draw) against the bars built by pieces
// from the same registers, as the port, its rate, the counter and the lines change.
TEST(StatusBarTest, DrawnAsBuiltByPieces) {
  BarsNextDraw b(pc::UartKind::k16550A, true);
  (void)kova::DrawBars(b.p);
  for (const int com : {1, 4, 0}) {
    for (const int divisor : {0x0060, 1, 0, 2, 0x0417, 0xFFFF}) {
      for (const int counter : {0, 7, 10, 65535, 10005, 9}) {
        for (const int mcr : {0x0B, 0x00, 0x1F}) {
          SCOPED_TRACE(testing::Message() << "COM " << com << ", divisor " << divisor
                                          << ", counter " << counter << ", MCR " << mcr);
          b.p.Settings.ComPort = static_cast<uint8_t>(com);
          b.p.Divisor = static_cast<uint16_t>(divisor);
          b.p.ByteCounter = static_cast<uint16_t>(counter);
          b.m.pc.WritePort(0x3FC, static_cast<uint8_t>(mcr));
          (void)kova::BottomBarText(b.p);  // what loopback set in MSR, taken in
          (void)kova::DrawBars(b.p);
          const std::string top = kova::TopBarText(b.p);
          EXPECT_EQ(b.m.Row(0).substr(0, top.size()), top);
          EXPECT_EQ(b.m.Row(24), kova::BottomBarText(b.p));
        }
      }
    }
  }
}

// A modem input that changes while the bars are being read, before each of their 13 reads in
// turn (the line's look at a window between two reads).
TEST(StatusBarTest, AModemChangeDuringTheDrawIsRedrawn) {
  class Stepped final : public pc::IoDevice {
   public:
    explicit Stepped(pc::Uart& uart) : uart_(uart) {}
    uint8_t In(uint16_t port) override {
      if (reads_++ == at) change();
      return uart_.In(port & 7);
    }
    void Out(uint16_t port, uint8_t value) override { uart_.Out(port & 7, value); }
    int at = -1;  // before which read, counted from 0
    std::function<void()> change;

   private:
    pc::Uart& uart_;
    int reads_ = 0;
  };
  constexpr uint8_t kUsual = pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
  const struct {
    uint8_t from, to;
  } changes[] = {{kUsual, kUsual & ~pc::kModemCts},
                 {kUsual, kUsual & ~pc::kModemDsr},
                 {kUsual, kUsual | pc::kModemRi},  // a rising RI sets no delta bit
                 {kUsual | pc::kModemRi, kUsual},
                 {kUsual, kUsual & ~pc::kModemDcd},
                 {0, 0xF0}};
  for (const auto& change : changes) {
    for (int at = 0; at < 13; ++at) {
      SCOPED_TRACE("MSR " + std::to_string(change.from) + " to " + std::to_string(change.to) +
                   " before read " + std::to_string(at));
      BarsNextDraw b(pc::UartKind::k16550A, true);
      b.line.modem = change.from;
      b.uart().Sync(b.uart().now());
      (void)kova::DrawBars(b.p);
      Stepped port(b.uart());
      b.m.pc.AttachIo(0x3F8, 8, &port);
      port.at = at;
      port.change = [&] {
        b.line.modem = change.to;
        b.uart().Sync(b.uart().now());
      };
      b.ExpectEveryWordTrue();
    }
  }
}

// ---- An absent COM 1 ----

// The whole program with nothing behind COM 1: its registers read 0xFF.
struct AbsentPortRig {
  AbsentPortRig() : files(printers, folder.path()), machine(files), program(machine.pc) {
    std::string error;
    printers.Configure(1, folder.File("printer.out"), &error);
    for (int n = 1; n <= 4; ++n) com.Wire(machine.pc, n, pc::UartKind::k16550A, nullptr);
  }
  // Members are built in this order, and each may use only those above it: files takes printers
  // and the folder, machine takes files, program takes the machine's pc.
  rig::TempFolder folder;
  host::Printers printers;
  host::PosixFileHost files;
  rig::Machine machine;
  pc::ComPorts com;
  kova::Program program;
};

TEST(AbsentPortTest, BarsShowAllOnesAndTheViewWaitsAtItsFirstLabel) {
  AbsentPortRig r;
  std::vector<std::string> tops, bottoms;
  std::string row2, row3;
  for (int k : {5, 50}) {
    r.machine.host.At(k * kTick, [&] {
      tops.push_back(r.machine.Row(0));
      bottoms.push_back(r.machine.Row(24));
      row2 = r.machine.Row(2);
      row3 = r.machine.Row(3);
    });
  }
  // No byte can change the count here, so a new figure on screen proves that the bar is redrawn
  // while nothing arrives.
  r.machine.host.At(20 * kTick, [&] { r.program.ByteCounter = 321; });
  r.machine.ShiftAt(60 * kTick, pc::kShiftCtrl);
  r.machine.KeyAt(60 * kTick, pc::kKeyCtrlC);
  EXPECT_EQ(r.machine.pc.RunProgram([&] { kova::KovaMain(r.program); }), 0);
  // The rate does not come from the port: a divisor read back as 0xFFFF would show 1.
  const std::string top = "COM 1  Bits/sec: 1200  DTR:1  RTS:1  LOOP:1  CTS:1  DSR:1  RI:1  DCD:1";
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(tops[0], top + "         0");
  EXPECT_EQ(tops[1], top + "       321");  // redrawn on the later idle passes
  const std::string ones = "11111111";
  const std::string bottom = "IER:" + ones + " IIR:" + ones + "  LCR:" + ones + " MCR:" + ones +
                             "  LSR:" + ones + "  MSR:" + ones;
  EXPECT_EQ(bottoms[1], bottom);
  EXPECT_EQ(row2, "L:00000  " + Blanks(71));
  EXPECT_EQ(row3, Blanks(80));
  // All ones in the line status include the data-ready bit, yet no byte may be counted or shown.
  EXPECT_EQ(r.program.ByteCounter, 321);
}

}  // namespace
