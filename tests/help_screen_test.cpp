// The help screen on the rig: the main page and the six register pages on COM 1's UART, the
// key rules between them, and the "?" argument of the whole program.
#include "screens/help_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/startup.h"
#include "pc/key_codes.h"
#include "program_rig.h"

namespace {

using pc::kMillisecond;
using pc::Nanos;

constexpr uint16_t kBase = 0x3F8;

using rig::Screen;

using rig::Shot;

using support::Padded;

std::string ValueLine(uint8_t v) {
  std::string bin;
  for (int b = 7; b >= 0; --b) bin += (v >> b) & 1 ? '1' : '0';
  static const char* kHex = "0123456789ABCDEF";
  char dec[4];
  std::snprintf(dec, sizeof dec, "%03d", v);
  return "   BIN:" + bin + "   HEX:" + kHex[v >> 4] + kHex[v & 15] + "   DEC:" + dec;
}

std::vector<std::string> MainPage(uint8_t scratch) {
  return {"",
          "  VERSION:VER. 1.08 d. 2/8-95",
          "",
          "  Alt key + H ........:  Kova help menu",
          "  Left Shift Key  ....:  Edit/Show SIO status",
          "  Alt + F10 ..........:  Clear Byte counter (HEX/TEXT)",
          "  Alt key + S ........:  Program setup",
          "  Ctrl + C  ..........:  Exit program",
          "  Alt + F1..F5 .......:  Send Dial String 1..5",
          "",
          "  Esc key ............:  Exit help menu and setup menu",
          "",
          "  1:IER \xF7 Interrupt Enable Register",
          "  2:IIR \xF7 Interrupt Identification register",
          "  3:LCR \xF7 Line Control Register",
          "  4:MCR \xF7 Modem Control Register",
          "  5:LSR \xF7 Line Status Register",
          "  6:MSR \xF7 Modem Status Register",
          "  7:SCR \xF7 Scratch Register" + ValueLine(scratch),
          "",
          "  Press key \"1\" to \"6\" for further information"};
}

// The whole screen holds `lines` from the top, blanks below, all in light grey on black.
void ExpectPage(const Screen& s, const std::vector<std::string>& lines) {
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(s.rows[r], Padded(r < static_cast<int>(lines.size()) ? lines[r] : "")) << "row " << r;
    for (int c = 0; c < 80; ++c) ASSERT_EQ(s.attrs[r][c], 0x07) << c << "," << r;
  }
}

struct Page {
  std::string title;
  bool empty_line;
  std::array<const char*, 8> bits;
  std::vector<std::string> extra;
};

const std::array<Page, 6> kPages{{
    {"  1:IER \xF7 Interrupt Enable Register",
     true,
     {" :Bit 0 = Received Data Available", " :Bit 1 = Transmitter Holding Register Empty",
      " :Bit 2 = Receiver Line Status", " :Bit 3 = Modem Status:", " :Bit 4 = 0", " :Bit 5 = 0",
      " :Bit 6 = 0", " :Bit 7 = 0"},
     {}},
    {"  2:IIR \xF7 Interrupt Identification register",
     true,
     {" :Bit 0 = \"0\" if Interrupt Pending", " :Bit 1 = Interrupt ID BIT (0)",
      " :Bit 2 = Interrupt ID BIT (1)", " :Bit 3 = 0", " :Bit 4 = 0", " :Bit 5 = 0",
      " :Bit 6 = 0   // FIFOs Enabled (NS16550)", " :Bit 7 = 0   // FIFOs Enabled (NS16550)"},
     {"", "  NS16550 hidden register", "  Bit 0 = FIFO Enable", "  Bit 1 = RX FIFO Reset",
      "  Bit 2 = TX FIFO Reset", "  Bit 3 = DMA Mode", "  Bit 4 = Unused", "  Bit 5 = Unused",
      "  Bit 6/7 = Trigger Level in the NS16550", "  00XXXXXX = 1 Character in the fifo",
      "  01XXXXXX = 4 Characters in the fifo", "  10XXXXXX = 8 Characters in the fifo",
      "  11XXXXXX = 14 Characters in the fifo"}},
    {"  3:LCR \xF7 Line Control Register",
     true,
     {" :Bit 0 = Word Length Select Bit 0", " :Bit 1 = Word Length Select Bit 1",
      " :Bit 2 = Number of Stop Bits", " :Bit 3 = Parity Enable", " :Bit 4 = Even Parity Select",
      " :Bit 5 = Stick Parity", " :Bit 6 = Set Break", " :Bit 7 = Divisor Latch Access Bit"},
     {}},
    {"  4:MCR \xF7 Modem Control Register",
     false,
     {" :Bit 0 = Data terminal Ready  (DTR)", " :Bit 1 = Request to Send  (RTS)",
      " :Bit 2 = Out 1 (not connected)", " :Bit 3 = Out 2 (Note 1)", " :Bit 4 = Loop (Note 2)",
      " :Bit 5 = 0", " :Bit 6 = 0", " :Bit 7 = 0"},
     {"", "Note 1: Out 2 enables or disables the interrupt line to the PC",
      "        bus. 0=disconnected", "Note 2: If you put the UART in loop mode, it will disconnect",
      "        the IQR line and it will work in polled mode."}},
    {"  5:LSR \xF7 Line Status Register",
     false,
     {" :Bit 0 = Data Ready", " :Bit 1 = Overrun Error", " :Bit 2 = Parity Error",
      " :Bit 3 = Framing Error", " :Bit 4 = Break Interrupt",
      " :Bit 5 = Transmitter Holding Register", " :Bit 6 = Transmitter Empty",
      " :Bit 7 = 0   // Error in RCVR FIFO (NS16550)"},
     {}},
    {"  6:MSR \xF7 Modem Status Register",
     false,
     {" :Bit 0 = Delta Clear to Send", " :Bit 1 = Delta Data Set Ready",
      " :Bit 2 = Trailing Edge Ring Indicator", " :Bit 3 = Delta Data Carrier Detect",
      " :Bit 4 = Clear to Send  (CTS)", " :Bit 5 = Data Set Ready  (DSR)",
      " :Bit 6 = Ring Indicator  (RI)", " :Bit 7 = Data Carrier Detect  (DCD)"},
     {}},
}};

std::vector<std::string> RegisterPage(int n, uint8_t v) {
  const Page& page = kPages[n - 1];
  std::vector<std::string> lines{page.title + ValueLine(v)};
  if (page.empty_line) lines.push_back("");
  for (int b = 0; b < 8; ++b) lines.push_back("  " + std::to_string((v >> b) & 1) + page.bits[b]);
  lines.insert(lines.end(), page.extra.begin(), page.extra.end());
  return lines;
}

// HelpScreen called on COM 1's UART (not programmed) over a screen that holds some text.
struct HelpRun {
  HelpRun() { rig.program.PortBase = kBase; }
  // A register set before the help screen starts.
  void Set(uint16_t offset, uint8_t value) { rig.com.uart(1)->Out(offset, value); }
  // A register set from outside, as the far end or another program might leave it.
  void SetAt(Nanos t, uint16_t offset, uint8_t value) {
    rig.machine.host.At(t, [this, offset, value] { rig.com.uart(1)->Out(offset, value); });
  }
  void ShotAt(Nanos t, Screen* s) {
    rig.machine.host.At(t, [this, s] { *s = Shot(rig.machine); });
  }
  void Keys(Nanos from, const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) rig.machine.KeyAt(from += 100 * kMillisecond, k);
  }
  // Runs HelpScreen; `before` and `after` are the screens around the call.
  void Run(Screen* before = nullptr, Screen* after = nullptr) {
    rig.Run([&](kova::Program& p) {
      kova::ConsoleInit(p);
      kova::VideoInit(p);
      p.TextAttribute = 0x1E;
      kova::ClearWindow(p);
      kova::WriteText(p, kova::kConsole, "former screen");
      kova::SetWindow(p, 2, 3, 70, 20);
      kova::GoToCell(p, 4, 5);
      if (before) *before = Shot(rig.machine);
      kova::HelpScreen(p);
      if (after) *after = Shot(rig.machine);
      attribute_after = p.TextAttribute;
      window_after = {p.WindowLeft, p.WindowTop, p.WindowRight, p.WindowBottom};
    });
  }
  uint8_t attribute_after = 0;
  std::array<uint8_t, 4> window_after{};
  rig::ProgramRig rig;
};

TEST(HelpScreen, MainPageAndEscRestoreTheFormerScreen) {
  HelpRun t;
  t.Set(7, 0x41);
  Screen before, main, after;
  t.ShotAt(50 * kMillisecond, &main);
  t.Keys(0, {pc::kKeyEsc});
  t.Run(&before, &after);
  ExpectPage(main, MainPage(0x41));
  EXPECT_TRUE(after == before);
  EXPECT_EQ(t.attribute_after, 0x1E);
  EXPECT_EQ(t.window_after, (std::array<uint8_t, 4>{2, 3, 70, 20}));
}

TEST(HelpScreen, RegisterPages) {
  struct Case {
    int page;
    uint8_t value;  // set in the register before the page is opened, as it then reads
  };
  // IIR and LSR cannot be written: they read as an idle, unprogrammed UART has them.
  const std::vector<Case> cases{
      {1, 0x01}, {1, 0x0E}, {2, 0x01}, {3, 0x1B}, {3, 0xC4}, {4, 0x0B}, {4, 0x14}, {5, 0x60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " value " << int{c.value});
    HelpRun t;
    if (c.page != 2 && c.page != 5) t.Set(static_cast<uint16_t>(c.page), c.value);
    Screen page, main_again;
    t.Keys(0, {static_cast<uint16_t>('0' + c.page), pc::kKeyEsc, pc::kKeyEsc});
    t.ShotAt(150 * kMillisecond, &page);
    t.ShotAt(250 * kMillisecond, &main_again);
    t.Run();
    ExpectPage(page, RegisterPage(c.page, c.value));
    ExpectPage(main_again, MainPage(0));
  }
}

TEST(HelpScreen, ModemStatusPageShowsTheLines) {
  HelpRun t;
  t.rig.line.modem = pc::kModemCts | pc::kModemDcd;
  Screen page;
  t.Keys(0, {'6', pc::kKeyEsc, pc::kKeyEsc});
  t.ShotAt(150 * kMillisecond, &page);
  t.Run();
  // CTS and DCD came up after the port did: the lines and both their deltas.
  const uint8_t msr = 0x99;
  ExpectPage(page, RegisterPage(6, msr));
}

TEST(HelpScreen, PageCursorAfterTheFifoLines) {
  HelpRun t;
  Screen page;
  t.Keys(0, {'2', pc::kKeyEsc, pc::kKeyEsc});
  t.ShotAt(150 * kMillisecond, &page);
  t.Run();
  // The last line has no line end: the page fills rows 0 to 22 and the cursor stays behind it.
  EXPECT_EQ(page.row, 22);
  EXPECT_EQ(page.column, 38);
}

TEST(HelpScreen, KeyRules) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;     // one every 100 ms from 100 ms on
    std::vector<int> changed_page;  // for each shot (one after each key): 0 main page, n page n
    std::vector<bool> fresh;        // for each shot: the main page was drawn after SCR changed
  };
  // SCR is 0x11 when the help screen starts and 0x22 from before the first key on, so a main
  // page shows whether it was drawn again.
  const std::vector<Case> cases{
      // An ordinary key waits for one more, which is dropped: neither Esc nor a digit acts.
      {"ordinary then esc", {'x', pc::kKeyEsc, pc::kKeyEsc}, {0, 0, -1}, {false, true, false}},
      {"ordinary then digit", {'x', '1', pc::kKeyEsc}, {0, 0, -1}, {false, true, false}},
      {"key 7 is ordinary", {'7', '3', pc::kKeyEsc}, {0, 0, -1}, {false, true, false}},
      // An extended key gives both codes at once: the main page is drawn again at once.
      {"extended key", {pc::kKeyF1, pc::kKeyEsc}, {0, -1}, {true, false}},
      // Any key on a register page returns to the main page.
      {"digit then key", {'4', 'q', pc::kKeyEsc}, {4, 0, -1}, {false, true, false}},
      {"digit then esc", {'1', pc::kKeyEsc, pc::kKeyEsc}, {1, 0, -1}, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelpRun t;
    t.Set(7, 0x11);
    t.SetAt(50 * kMillisecond, 7, 0x22);
    std::vector<Screen> shots(c.keys.size());
    t.Keys(0, c.keys);
    for (size_t i = 0; i < shots.size(); ++i)
      t.ShotAt(static_cast<Nanos>(i + 1) * 100 * kMillisecond + 50 * kMillisecond, &shots[i]);
    Screen before, after;
    t.Run(&before, &after);
    for (size_t i = 0; i < shots.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "after key " << i);
      // After the last key the help screen has ended: `after` shows that screen.
      if (c.changed_page[i] < 0) {
        continue;
      } else if (c.changed_page[i] == 0) {
        ExpectPage(shots[i], MainPage(c.fresh[i] ? 0x22 : 0x11));
      } else {
        EXPECT_EQ(shots[i].rows[0].substr(0, 10),
                  kPages[c.changed_page[i] - 1].title.substr(0, 10));
      }
    }
    EXPECT_TRUE(after == before);
  }
}

// A page reads its register once, when it is drawn.
TEST(HelpScreen, RegisterPageIsReadWhenDrawn) {
  HelpRun t;
  t.Set(3, 0x03);
  t.SetAt(150 * kMillisecond, 3, 0x1F);
  Screen first, again;
  t.Keys(0, {'3', pc::kKeyEsc, '3', pc::kKeyEsc, pc::kKeyEsc});
  t.ShotAt(200 * kMillisecond, &first);
  t.ShotAt(350 * kMillisecond, &again);
  t.Run();
  ExpectPage(first, RegisterPage(3, 0x03));
  ExpectPage(again, RegisterPage(3, 0x1F));
}

// "?" as the first argument: the help screen on COM 1's registers, then the end, with no
// file or printer touched and the port never programmed.
TEST(HelpScreen, QuestionMarkArgument) {
  rig::ProgramRig r;
  r.program.Arguments = {"?", "more"};
  r.com.uart(1)->Out(7, 0x5A);
  const int calls = r.line.line_control_calls;
  const uint16_t divisor = r.com.uart(1)->divisor();
  Screen main, page;
  r.machine.KeyAt(100 * kMillisecond, '3');
  r.machine.host.At(150 * kMillisecond, [&] { page = Shot(r.machine); });
  r.machine.KeyAt(200 * kMillisecond, pc::kKeyEsc);
  r.machine.host.At(250 * kMillisecond, [&] { main = Shot(r.machine); });
  r.machine.KeyAt(300 * kMillisecond, pc::kKeyEsc);
  EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
  ExpectPage(main, MainPage(0x5A));
  ExpectPage(page, RegisterPage(3, 0x03));  // the line's 8N1 as the port was found
  EXPECT_FALSE(r.folder.Exists("KOVA.OPS"));
  EXPECT_FALSE(r.folder.Exists("KOVA.DAT"));
  EXPECT_FALSE(r.folder.Exists("printer.out"));
  EXPECT_EQ(r.line.line_control_calls, calls);
  EXPECT_EQ(r.com.uart(1)->divisor(), divisor);
  EXPECT_EQ(r.line.sent, "");
}

// Only an argument of exactly "?" asks for help; anything else starts the monitor.
TEST(HelpScreen, OtherArgumentsStartTheMonitor) {
  for (const char* argument : {"??", "/?", "? ", "-h"}) {
    rig::ProgramRig r;
    r.program.Arguments = {argument};
    r.machine.ShiftAt(200 * kMillisecond, 0x04);
    r.machine.KeyAt(200 * kMillisecond, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0) << argument;
    EXPECT_TRUE(r.folder.Exists("KOVA.OPS")) << argument;
    EXPECT_TRUE(r.folder.Exists("KOVA.DAT")) << argument;
  }
}

}  // namespace
