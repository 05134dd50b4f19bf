/*
 * Shows a main page of hot keys and UART registers, and from it one page per register. HelpScreen
 * saves the screen, then loops: MainPage draws, a key is read, and "1" to "6" opens
 * RegisterPageScreen, which waits for a key of its own before the main page is drawn again. Esc
 * restores the saved screen and returns. The register pages come from one table, whose order ties
 * the key, the title and the port offset together.
 */
#include "screens/help_screen.h"

#include <array>
#include <string_view>

#include "video/toolkit.h"

namespace kova {

namespace {

// The text at index k of `bits` describes bit k of the register, so the order of the eight lines
// matters.
struct RegisterPage {
  std::string_view title;  // "\xF7" is the sign that stands between name and meaning
  bool empty_line_after_title;
  std::array<std::string_view, 8> bits;
};

// The page for register offset n stands at index n - 1, and the digit in its title is n as well.
// Moving an entry would show one register's value under another's name.
const std::array<RegisterPage, 6> kPages{{
    {"  1:IER \xF7 Interrupt Enable Register",
     true,
     {" :Bit 0 = Received Data Available", " :Bit 1 = Transmitter Holding Register Empty",
      " :Bit 2 = Receiver Line Status", " :Bit 3 = Modem Status:", " :Bit 4 = 0", " :Bit 5 = 0",
      " :Bit 6 = 0", " :Bit 7 = 0"}},
    {"  2:IIR \xF7 Interrupt Identification register",
     true,
     {" :Bit 0 = \"0\" if Interrupt Pending", " :Bit 1 = Interrupt ID BIT (0)",
      " :Bit 2 = Interrupt ID BIT (1)", " :Bit 3 = 0", " :Bit 4 = 0", " :Bit 5 = 0",
      " :Bit 6 = 0   // FIFOs Enabled (NS16550)", " :Bit 7 = 0   // FIFOs Enabled (NS16550)"}},
    {"  3:LCR \xF7 Line Control Register",
     true,
     {" :Bit 0 = Word Length Select Bit 0", " :Bit 1 = Word Length Select Bit 1",
      " :Bit 2 = Number of Stop Bits", " :Bit 3 = Parity Enable", " :Bit 4 = Even Parity Select",
      " :Bit 5 = Stick Parity", " :Bit 6 = Set Break", " :Bit 7 = Divisor Latch Access Bit"}},
    {"  4:MCR \xF7 Modem Control Register",
     false,
     {" :Bit 0 = Data terminal Ready  (DTR)", " :Bit 1 = Request to Send  (RTS)",
      " :Bit 2 = Out 1 (not connected)", " :Bit 3 = Out 2 (Note 1)", " :Bit 4 = Loop (Note 2)",
      " :Bit 5 = 0", " :Bit 6 = 0", " :Bit 7 = 0"}},
    {"  5:LSR \xF7 Line Status Register",
     false,
     {" :Bit 0 = Data Ready", " :Bit 1 = Overrun Error", " :Bit 2 = Parity Error",
      " :Bit 3 = Framing Error", " :Bit 4 = Break Interrupt",
      " :Bit 5 = Transmitter Holding Register", " :Bit 6 = Transmitter Empty",
      " :Bit 7 = 0   // Error in RCVR FIFO (NS16550)"}},
    {"  6:MSR \xF7 Modem Status Register",
     false,
     {" :Bit 0 = Delta Clear to Send", " :Bit 1 = Delta Data Set Ready",
      " :Bit 2 = Trailing Edge Ring Indicator", " :Bit 3 = Delta Data Carrier Detect",
      " :Bit 4 = Clear to Send  (CTS)", " :Bit 5 = Data Set Ready  (DSR)",
      " :Bit 6 = Ring Indicator  (RI)", " :Bit 7 = Data Carrier Detect  (DCD)"}},
}};

// These lines belong to the page for offset 2: on an NS16550 a write to that offset reaches the
// FIFO control register, while a read gives IIR, so its bits can be explained but not shown.
constexpr std::array<std::string_view, 12> kFifoLines{
    "  NS16550 hidden register",
    "  Bit 0 = FIFO Enable",
    "  Bit 1 = RX FIFO Reset",
    "  Bit 2 = TX FIFO Reset",
    "  Bit 3 = DMA Mode",
    "  Bit 4 = Unused",
    "  Bit 5 = Unused",
    "  Bit 6/7 = Trigger Level in the NS16550",
    "  00XXXXXX = 1 Character in the fifo",
    "  01XXXXXX = 4 Characters in the fifo",
    "  10XXXXXX = 8 Characters in the fifo",
    "  11XXXXXX = 14 Characters in the fifo",
};

constexpr std::array<std::string_view, 4> kMcrNotes{
    "Note 1: Out 2 enables or disables the interrupt line to the PC",
    "        bus. 0=disconnected",
    "Note 2: If you put the UART in loop mode, it will disconnect",
    "        the IQR line and it will work in polled mode.",
};

void Line(Program& p, std::string_view text) {
  WriteText(p, kConsole, text);
  WriteLineEnd(p, kConsole);
}

// BIN:, HEX: and DEC: of one register value. `read` gives the value for each form, so the
// scratch register can be read once per form.
template <typename Read>
void ValueLine(Program& p, Read read) {
  // `read` is called three times, once per form. A value of 0x41 appears as 01000001, 41 and 065.
  WriteText(p, kConsole, "BIN:", 7);
  WriteText(p, kConsole, BinaryByteText(read()));
  WriteText(p, kConsole, "HEX:", 7);
  WriteText(p, kConsole, HexByteText(read()));
  WriteText(p, kConsole, "DEC:", 7);
  WriteLong(p, kConsole, read(), ZeroPadded(3));
}

// Draws only and does not wait for a key; HelpScreen reads it. The attribute set here also serves
// the register pages, which set none.
void MainPage(Program& p) {
  p.TextAttribute = 0x07;
  ClearWindow(p);
  WriteLineEnd(p, kConsole);
  WriteText(p, kConsole, "  VERSION:");
  Line(p, kVersionText);
  WriteLineEnd(p, kConsole);
  Line(p, "  Alt key + H ........:  Kova help menu");
  Line(p, "  Left Shift Key  ....:  Edit/Show SIO status");
  Line(p, "  Alt + F10 ..........:  Clear Byte counter (HEX/TEXT)");
  Line(p, "  Alt key + S ........:  Program setup");
  Line(p, "  Ctrl + C  ..........:  Exit program");
  Line(p, "  Alt + F1..F5 .......:  Send Dial String 1..5");
  WriteLineEnd(p, kConsole);
  Line(p, "  Esc key ............:  Exit help menu and setup menu");
  WriteLineEnd(p, kConsole);
  // The menu lines are the page titles themselves, so the list cannot drift from the pages.
  for (const RegisterPage& page : kPages) Line(p, page.title);
  WriteText(p, kConsole, "  7:SCR \xF7 Scratch Register");
  // Reads the port again for each form, unlike the register pages, which pass a stored value.
  ValueLine(p, [&] { return p.pc.ReadPort(p.PortBase + 7); });
  WriteLineEnd(p, kConsole);
  WriteLineEnd(p, kConsole);
  Line(p, "  Press key \"1\" to \"6\" for further information");
}

// `n` must be 1 to 6: it picks the table entry and is also the offset from PortBase. HelpScreen
// checks the range before the call.
void RegisterPageScreen(Program& p, int n) {
  const RegisterPage& page = kPages[n - 1];
  ClearWindow(p);
  // Read once and kept, because reading LSR or MSR clears some of their bits; a second read could
  // make the bit rows disagree with the value in the title line.
  const uint8_t v = p.pc.ReadPort(static_cast<uint16_t>(p.PortBase + n));
  WriteText(p, kConsole, page.title);
  ValueLine(p, [v] { return v; });
  WriteLineEnd(p, kConsole);
  if (page.empty_line_after_title) WriteLineEnd(p, kConsole);
  for (int k = 0; k < 8; ++k) {
    // Shifts bit k down to the lowest place and masks off the rest: with v = 0x60, rows 5 and 6
    // show 1 and the others 0.
    WriteLong(p, kConsole, (v >> k) & 1, 3);
    Line(p, page.bits[k]);
  }
  if (n == 2) {
    WriteLineEnd(p, kConsole);
    for (size_t i = 0; i < kFifoLines.size(); ++i) {
      WriteText(p, kConsole, kFifoLines[i]);
      // The last line gets no line end, so the cursor stays behind it.
      if (i + 1 < kFifoLines.size()) WriteLineEnd(p, kConsole);
    }
  } else if (n == 4) {
    WriteLineEnd(p, kConsole);
    for (std::string_view note : kMcrNotes) Line(p, note);
  }
  (void)ReadKeyCode(p);  // any key, Esc included, returns to the main page
}

}  // namespace

void HelpScreen(Program& p) {
  // The setup page and the SIO panel save into this same buffer, so none of these screens may be
  // opened from within another: the inner save would overwrite the outer one.
  SaveScreen(p, p.PanelScreenSave);
  SetWindow(p, 0, 0, 79, 24);
  for (;;) {
    MainPage(p);
    // ReadKeyCode waits for the key without spinning.
    const uint8_t code = ReadKeyCode(p);
    if (code >= '1' && code <= '6') {
      // The digit becomes the offset: "3" gives 3, which reads PortBase + 3 and shows kPages[2].
      RegisterPageScreen(p, code - '0');
    } else if (code == 27) {
      RestoreScreen(p, p.PanelScreenSave);
      return;
    } else {
      (void)ReadKeyCode(p);  // one more code is taken and dropped
    }
  }
}

}  // namespace kova
