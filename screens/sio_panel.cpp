#include "screens/sio_panel.h"

#include <array>
#include <string_view>

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kLeftShift = 0x02;

struct BitRow {
  std::string_view heading;  // right-aligned in columns 0 to 29; empty: blanks
  std::string_view label;
  uint16_t offset;  // register offset from PortBase
  uint8_t mask;
};

// Rows 0 to 21; rows 5, 14 and 22 are empty lines between the groups.
constexpr std::array<BitRow, 20> kBitRows{{
    {"Modem Control Register:", "D: Data Terminal Ready  .:", kMCR, 0x01},
    {"", "R: Request To Send  .....:", kMCR, 0x02},
    {"", "A: OUT 1  ...............:", kMCR, 0x04},
    {"", "B: OUT 2 (Gate int. line):", kMCR, 0x08},
    {"", "L: LOOP  ................:", kMCR, 0x10},
    {"Modem Status Register:", "Delta Clear To Send .....:", kMSR, 0x01},
    {"", "Delta Data Set Ready ....:", kMSR, 0x02},
    {"", "Traling Edge Ring Indc.  :", kMSR, 0x04},
    {"", "Delta Data Carrier Detect:", kMSR, 0x08},
    {"", "Clear To Send  ..........:", kMSR, 0x10},
    {"", "Data Set Ready  .........:", kMSR, 0x20},
    {"", "Ring Indicator  .........:", kMSR, 0x40},
    {"", "Data Carrier Detect  ....:", kMSR, 0x80},
    {"Line Status Register:", "Data Ready  .............:", kLSR, 0x01},
    {"", "Overrun Error  ..........:", kLSR, 0x02},
    {"", "Parity Error  .........  :", kLSR, 0x04},
    {"", "Framing Error  ..........:", kLSR, 0x08},
    {"", "Braek Interrupt  ........:", kLSR, 0x10},
    {"", "Transmitter Holding Reg. :", kLSR, 0x20},
    {"", "Transmitter Empty  ......:", kLSR, 0x40},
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
      return kMCR_DTR;
    case 'R':
      return kMCR_RTS;
    case 'A':
      return kMCR_OUT1;
    case 'B':
      return kMCR_OUT2;
    case 'L':
      return kMCR_LOOP;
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
    if (!key && (ShiftFlags(p) & kLeftShift)) p.pc.IdleWait();
  } while (ShiftFlags(p) & kLeftShift);
  RestoreScreen(p, p.PanelScreenSave);
}

}  // namespace kova
