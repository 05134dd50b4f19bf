#include "screens/sio_panel.h"

#include <array>
#include <string_view>

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {

struct BitRow {
  std::string_view heading;  // right-aligned in columns 0 to 29; empty: blanks
  std::string_view label;
  uint16_t offset;  // register offset from PortBase
  uint8_t mask;
};

// Rows 0 to 21; rows 5, 14 and 22 are empty lines between the groups.
constexpr std::array<BitRow, 20> kBitRows{{
    {"Modem Control Register:", "D: Data Terminal Ready  .:", kMCR, pc::kMcrDtr},
    {"", "R: Request To Send  .....:", kMCR, pc::kMcrRts},
    {"", "A: OUT 1  ...............:", kMCR, pc::kMcrOut1},
    {"", "B: OUT 2 (Gate int. line):", kMCR, pc::kMcrOut2},
    {"", "L: LOOP  ................:", kMCR, pc::kMcrLoop},
    {"Modem Status Register:", "Delta Clear To Send .....:", kMSR, pc::kMsrDcts},
    {"", "Delta Data Set Ready ....:", kMSR, pc::kMsrDdsr},
    {"", "Traling Edge Ring Indc.  :", kMSR, pc::kMsrTeri},
    {"", "Delta Data Carrier Detect:", kMSR, pc::kMsrDdcd},
    {"", "Clear To Send  ..........:", kMSR, pc::kMsrCts},
    {"", "Data Set Ready  .........:", kMSR, pc::kMsrDsr},
    {"", "Ring Indicator  .........:", kMSR, pc::kMsrRi},
    {"", "Data Carrier Detect  ....:", kMSR, pc::kMsrDcd},
    {"Line Status Register:", "Data Ready  .............:", kLSR, pc::kLsrDr},
    {"", "Overrun Error  ..........:", kLSR, pc::kLsrOe},
    {"", "Parity Error  .........  :", kLSR, pc::kLsrPe},
    {"", "Framing Error  ..........:", kLSR, pc::kLsrFe},
    {"", "Braek Interrupt  ........:", kLSR, pc::kLsrBi},
    {"", "Transmitter Holding Reg. :", kLSR, pc::kLsrThre},
    {"", "Transmitter Empty  ......:", kLSR, pc::kLsrTemt},
}};

void Heading(Program& p, std::string_view heading) {
  if (heading.empty()) {
    WriteChar(p, kConsole, ' ', 30);
  } else {
    WriteText(p, kConsole, heading, 30);
  }
}

// Every row reads its register as it is written, in row order: the UART clears MSR's delta
// bits and LSR's error bits on a read, so later rows show only what changed since.
void DrawPanel(Program& p) {
  GoToCell(p, 0, 0);
  for (size_t i = 0; i < kBitRows.size(); ++i) {
    const BitRow& row = kBitRows[i];
    if (i == 5 || i == 13) WriteLineEnd(p, kConsole);
    Heading(p, row.heading);
    WriteText(p, kConsole, row.label);
    WriteBool(p, kConsole, p.pc.ReadPort(p.PortBase + row.offset) & row.mask, 8);
    WriteLineEnd(p, kConsole);
  }
  WriteLineEnd(p, kConsole);
  Heading(p, "");
  WriteText(p, kConsole, "Interrupt enable register:");
  WriteText(p, kConsole, BinaryByteText(p.pc.ReadPort(p.PortBase + kIER)));
  WriteLineEnd(p, kConsole);
  Heading(p, "");
  WriteText(p, kConsole, "Interrupt Ident. register:");
  WriteText(p, kConsole, BinaryByteText(p.pc.ReadPort(p.PortBase + kIIR)));
}

uint8_t ToggleMask(uint8_t key) {
  switch (key) {
    case 'D':
      return pc::kMcrDtr;
    case 'R':
      return pc::kMcrRts;
    case 'A':
      return pc::kMcrOut1;
    case 'B':
      return pc::kMcrOut2;
    case 'L':
      return pc::kMcrLoop;
    default:
      return 0;
  }
}

}  // namespace

void SioPanel(Program& p) {
  SaveScreen(p, p.PanelScreenSave);
  SetCursorShape(p, 6, 7, 1);  // hidden
  SetWindow(p, 0, 0, 79, 24);
  ClearWindow(p);
  do {
    DrawPanel(p);
    bool key = false;
    if (KeyAvailable(p)) {
      key = true;
      uint8_t code = ReadKeyCode(p);
      // An extended key is one key: its second code is read and ignored with it, so that F10
      // (second code 0x44, "D") or Ins (0x52, "R") does not toggle a line in the next pass.
      if (code == 0) {
        (void)ReadKeyCode(p);
      } else if (code >= 'a' && code <= 'z') {
        code = static_cast<uint8_t>(code - 'a' + 'A');
      }
      if (const uint8_t mask = ToggleMask(code)) {
        p.pc.WritePort(p.PortBase + kMCR, p.pc.ReadPort(p.PortBase + kMCR) ^ mask);
      }
    }
    // The panel is redrawn on every pass; passes come at the pace of events.
    if (!key && (ShiftFlags(p) & pc::kShiftLeft)) p.pc.IdleWait();
  } while (ShiftFlags(p) & pc::kShiftLeft);
  RestoreScreen(p, p.PanelScreenSave);
}

}  // namespace kova
