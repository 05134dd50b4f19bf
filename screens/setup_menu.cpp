/*
 * Runs the setup page with the serial port stopped. SetupMenu shuts the UART down and gives its
 * vector back, then for each key lets Act change a setting, brings the values into range, draws
 * the page again and re-opens the printer. Baud rate, port and options live in the program state,
 * while word length, stop bits, parity and break are read from and written to the UART's line
 * control register directly. On leaving, the screen is restored or laid out for a new view, and
 * the receive handler and UART are set up again.
 */
#include "screens/setup_menu.h"

#include <string>

#include "screens/ansi_check.h"
#include "screens/error_screens.h"
#include "screens/line_editor.h"
#include "screens/line_label.h"
#include "serial/port_control.h"
#include "serial/receive.h"
#include "serial/vectors.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kBarAttribute = 0x70;
// Appears as the "Linie:" number in the I/O error box when the printer cannot be opened.
constexpr uint16_t kPlacePrinter = 457;

// Returns a reference into the settings, so writing through it changes the stored string. Any `n`
// outside 1 to 4 gives the fifth.
CountedString<60>& DialString(SettingsRecord& s, int n) {
  switch (n) {
    case 1:
      return s.DialString1;
    case 2:
      return s.DialString2;
    case 3:
      return s.DialString3;
    case 4:
      return s.DialString4;
    default:
      return s.DialString5;
  }
}

uint8_t Lcr(Program& p) {
  return p.pc.ReadPort(p.PortBase + kLCR);
}

// One read of LCR, the change, one write back.
template <typename Change>
void ChangeLcr(Program& p, Change change) {
  p.pc.WritePort(p.PortBase + kLCR, change(Lcr(p)));
}

void Label(Program& p, uint8_t row, std::string_view label) {
  GoToCell(p, 1, row);
  WriteText(p, kConsole, label);
}

// Any non-zero value counts as on and becomes 0.
void Toggle(uint8_t& flag) {
  flag = flag == 0 ? 1 : 0;
}

void ChangePort(Program& p) {
  SettingsRecord& s = p.Settings;
  // Steps through ports 1 to 4: from 4 the counter reaches 5 and returns to 1.
  if (++s.ComPort > 4) s.ComPort = 1;
  // Has to come before the detection below, which probes the newly selected port through PortBase.
  DerivePort(p);
  // When the interrupt is in use, the page waits for a key and is drawn afresh; nothing here goes
  // back to the previous port.
  if (IrqInUse(p)) {
    (void)ReadKeyCode(p);
    DrawSetupScreen(p);
  }
  p.Is16550 = Detect16550(p, p.PortBase);
}

// Edits a work copy, since LineEditor overwrites its text in place. Only Enter copies the result
// back; Tab, Esc or an ending extended key leaves the stored string as it was.
void EditDialString(Program& p, int n) {
  GoToCell(p, 1, 24);
  WriteText(p, kConsole, "Left ALT-Key+ NUM-Keys can be used * F10= char(0)");
  // LineEditor starts at the cursor, so this must match DrawSetupScreen: the label "3:Dial String
  // 3:" fills columns 1 to 16 of row 19, and the text begins at column 17.
  GoToCell(p, 17, static_cast<uint8_t>(16 + n));
  CountedString<60>& dial = DialString(p.Settings, n);
  // Only the length and the characters: what the buffer holds beyond them stays.
  p.DialEditBuffer.length = dial.length;
  for (uint8_t i = 0; i < dial.length && i < 60; ++i) p.DialEditBuffer.chars[i] = dial.chars[i];
  if (LineEditor(p, 60, p.DialEditBuffer) == 13) {
    const uint8_t n_chars = p.DialEditBuffer.length <= 60 ? p.DialEditBuffer.length : 60;
    for (uint8_t i = 0; i < n_chars; ++i) dial.chars[i] = p.DialEditBuffer.chars[i];
    dial.length = n_chars;
  }
  // Removes the hint and leftovers of a longer text; the menu loop draws the page again
  // afterwards.
  ClearWindow(p);
}

// Expects letters in upper case. The printer port and terminal type may step past their last value
// here; SetupMenu corrects them before they are used as indexes.
void Act(Program& p, uint8_t key) {
  SettingsRecord& s = p.Settings;
  switch (key) {
    case ' ':
      Toggle(s.DoubleLine);
      break;
    case '+':
      // A smaller divisor means a faster line: going from 12 to 11 raises the rate from 9600 to
      // about 10473 bit/s.
      --p.Divisor;
      break;
    case '-':
      ++p.Divisor;
      break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
      EditDialString(p, key - '0');
      break;
    case 'B':
      // The index runs from 0 to 16 and wraps. "+" and "-" do not move it, so "B" goes on from the
      // last table entry chosen, not from the current divisor.
      if (++s.BaudIndex > 16) s.BaudIndex = 0;
      p.Divisor = DivisorTable[s.BaudIndex];
      break;
    case 'C':
      ChangePort(p);
      break;
    case 'D':
      Toggle(s.FileDump);
      break;
    case 'E':
      // The exclusive or flips this one bit and leaves the rest of the register as read.
      ChangeLcr(p, [](uint8_t v) { return static_cast<uint8_t>(v ^ pc::kLcrEps); });
      break;
    case 'F':
      --s.NewLineTime;
      break;
    case 'I':
      Toggle(s.PrinterOn);
      break;
    case 'M':
      ++s.TerminalType;
      if (s.TerminalType == kViewAnsi) AnsiSysCheck(p);
      break;
    case 'N':
      ++s.PrintPort;
      break;
    case 'P':
      ChangeLcr(p, [](uint8_t v) { return static_cast<uint8_t>(v ^ pc::kLcrPen); });
      break;
    case 'S':
      ++s.NewLineTime;
      break;
    case 'T':
      ChangeLcr(p, [](uint8_t v) { return static_cast<uint8_t>(v ^ pc::kLcrStb); });
      break;
    case 'W':
      ChangeLcr(p,
                [](uint8_t v) { return static_cast<uint8_t>((v + 1) & pc::kLcrWordLengthMask); });
      break;
    case 'X':
      ChangeLcr(p, [](uint8_t v) { return static_cast<uint8_t>(v ^ pc::kLcrStickParity); });
      break;
    case 'Z':
      ChangeLcr(p, [](uint8_t v) { return static_cast<uint8_t>(v ^ pc::kLcrBreak); });
      break;
    default:
      break;  // Esc and keys without a command change nothing here
  }
}

// Builds an empty screen for the chosen view. ANSI gets all 25 rows; the others scroll in rows 1
// to 23, between the two bars.
void LayOutView(Program& p) {
  if (p.Settings.TerminalType == kViewAnsi) {
    SetWindow(p, 0, 0, 79, 24);
    ClearWindow(p);
    FillRowCells(p, 0, 0, 0x00, 80, ' ');
    FillRowCells(p, 0, 24, 0x00, 80, ' ');
    return;
  }
  SetWindow(p, 0, 1, 79, 23);
  ClearWindow(p);
  FillRowCells(p, 0, 0, kBarAttribute, 80, ' ');
  FillRowCells(p, 0, 24, kBarAttribute, 80, ' ');
  if (p.Settings.TerminalType == kViewHex) {
    WriteLineLabel(p, kConsole);
    // The label just written used this number, so the next line needs the following one.
    ++p.LineNumber;
  }
}

}  // namespace

// Writes over the page without clearing it; fields of fixed width 10 let a short value cover a
// longer one.
void DrawSetupScreen(Program& p) {
  const SettingsRecord& s = p.Settings;
  Label(p, 1, "C   ..: COM-PORT  +1  ...:");
  WriteLong(p, kConsole, s.ComPort, 10);
  WriteText(p, kConsole, p.Is16550 ? "  NS 16550 Detected" : "  NS 8250 Detected");
  Label(p, 2, "B/+/- : Bits/Sek   ......:");
  // The divisor must not be 0 here; 12 gives 9600.00.
  WriteReal(p, kConsole, 115200.0 / p.Divisor, 10, 2);
  WriteText(p, kConsole, "  Boad Devisor ....:");
  WriteLong(p, kConsole, p.Divisor, 10);
  Label(p, 3, "W:  ..: Word Length  ....:");
  // The two low bits count up from five data bits, so binary 11 shows 8.
  WriteLong(p, kConsole, (Lcr(p) & pc::kLcrWordLengthMask) + 5, 10);
  Label(p, 4, "T:  ..: Stop Bits   .....:");
  WriteLong(p, kConsole, (Lcr(p) & pc::kLcrStb) ? 2 : 1, 10);
  Label(p, 5, "P:  ..: Parity Enable ...:");
  WriteBool(p, kConsole, Lcr(p) & pc::kLcrPen, 10);
  Label(p, 6, "E:  ..: Parity Even  ....:");
  WriteBool(p, kConsole, Lcr(p) & pc::kLcrEps, 10);
  Label(p, 7, "X:  ..: Strik Parity ....:");
  WriteBool(p, kConsole, Lcr(p) & pc::kLcrStickParity, 10);
  Label(p, 8, "Z:  ..: Set Break  ......:");
  WriteBool(p, kConsole, Lcr(p) & pc::kLcrBreak, 10);
  Label(p, 10, "I:  ..: PrInter  ........:");
  WriteBool(p, kConsole, s.PrinterOn, 10);
  Label(p, 11, "N:  ..: PriNt Port  .....:");
  WriteText(p, kConsole, PrinterNames[s.PrintPort], 10);
  Label(p, 12, "D:  ..: File Dump  ......:");
  WriteBool(p, kConsole, s.FileDump, 10);
  Label(p, 13, "S/F: .: New Line time+/-1:");
  WriteLong(p, kConsole, s.NewLineTime, 10);
  Label(p, 14, "SPACE : Double Line .....:");
  WriteBool(p, kConsole, s.DoubleLine, 10);
  Label(p, 15, "M: ...: Terminal Type ...:");
  WriteText(p, kConsole, TerminalTypeNames[s.TerminalType], 10);
  for (int n = 1; n <= 5; ++n) {
    std::string row = std::to_string(n) + ":Dial String " + std::to_string(n) + ":";
    row += DialString(p.Settings, n).view();
    WriteDirect(p, 1, static_cast<uint8_t>(16 + n), p.TextAttribute, row);
  }
}

void SetupMenu(Program& p) {
  SettingsRecord& s = p.Settings;
  pc::Dos& dos = p.pc.dos();

  // Both calls need the port, interrupt line and vector in force on entry, so they come before the
  // loop, where "C" may select another port.
  UartShutdown(p, p.PortBase, p.IrqLine);
  RestoreVector(p, p.IntVector, p.SavedComVector);
  const uint8_t entry_view = s.TerminalType;
  SaveScreen(p, p.PanelScreenSave);
  SetWindow(p, 0, 0, 79, 24);
  ClearWindow(p);
  // An Esc code left over in LastByte would end the loop before the first key.
  p.LastByte = ' ';
  DrawSetupScreen(p);

  while (p.LastByte != kEsc) {
    while (!KeyAvailable(p)) p.pc.IdleWait();
    p.LastByte = ReadKeyCode(p);
    uint8_t key = p.LastByte;
    // Only the copy is folded to upper case; LastByte keeps the code as read for the loop test.
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    Act(p, key);

    // Fix-ups, then the page again, then the printer re-opened.
    if (p.Divisor == 0) p.Divisor = 0xFFFF;
    // Both values index name tables while drawing, so they are brought back first: printer port 4
    // steps to 5 and becomes 1.
    if (s.PrintPort > 4) s.PrintPort = 1;
    if (s.TerminalType > 3) s.TerminalType = kViewHex;
    DrawSetupScreen(p);
    // Runs for every key, Esc included, so the printer file is also re-opened on the way out.
    dos.Close(p.PrinterFile);
    // A printer left closed by an earlier failed opening gives "not open" here; that result
    // is dropped, or it would stop the opening too and the page could never be left again.
    (void)dos.IoResult();
    dos.Assign(p.PrinterFile, std::string(PrinterDevices[s.PrintPort]));
    dos.Rewrite(p.PrinterFile);
    // A printer that cannot be opened: after its box the page is left as after Esc, so the
    // port runs again and no line data is lost; the printer stays closed.
    if (CheckIo(p, kPlacePrinter)) break;
  }

  // The saved picture fits only the view it was taken in; after a change of view the screen is
  // laid out from scratch.
  if (s.TerminalType == entry_view) {
    RestoreScreen(p, p.PanelScreenSave);
  } else {
    LayOutView(p);
  }
  // The handler is in place before UartInit starts the port, so no interrupt meets the old vector.
  // IntVector and Is16550 may differ from those on entry.
  HookVector(p, p.IntVector, p.Is16550 ? FifoReceiveHandler : ReceiveHandler, p.SavedComVector);
  UartInit(p, p.Divisor, p.PortBase, p.IrqLine);
  // Only a 16550 has this register, and the handler hooked for it is the FIFO one.
  if (p.Is16550) p.pc.WritePort(p.PortBase + kFCR, kFcrEnableAndClear);
}

}  // namespace kova
