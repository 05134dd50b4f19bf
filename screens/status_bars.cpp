#include "screens/status_bars.h"

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {
constexpr uint8_t kBarAttribute = 0x70;  // black on light grey

std::string Bit(uint8_t reg, uint8_t mask) { return DecimalText((reg & mask) ? 1 : 0, 1); }
}  // namespace

std::string TopBarText(Program& p) {
  const uint16_t mcr = p.PortBase + kMCR;
  const uint16_t msr = p.PortBase + kMSR;
  const int32_t rate = 115200 / static_cast<int32_t>(p.Divisor ? p.Divisor : 1);
  std::string s(PortNames[p.Settings.ComPort]);
  // At 115200 bit/s the rate has six digits; one blank less before the label keeps the bar
  // at 80 columns and every later piece in its place.
  s += rate > 99999 ? " Bits/sec:" : "  Bits/sec:";
  s += DecimalText(rate, 5);
  s += "  DTR:" + Bit(p.pc.ReadPort(mcr), 0x01);
  s += "  RTS:" + Bit(p.pc.ReadPort(mcr), 0x02);
  s += "  LOOP:" + Bit(p.pc.ReadPort(mcr), 0x10);
  s += "  CTS:" + Bit(p.pc.ReadPort(msr), 0x10);
  s += "  DSR:" + Bit(p.pc.ReadPort(msr), 0x20);
  s += "  RI:" + Bit(p.pc.ReadPort(msr), 0x40);
  s += "  DCD:" + Bit(p.pc.ReadPort(msr), 0x80);
  s += DecimalText(p.ByteCounter, 10);
  return s;
}

std::string BottomBarText(Program& p) {
  std::string s = "IER:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kIER));
  s += " IIR:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kIIR));
  s += "  LCR:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kLCR));
  s += " MCR:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kMCR));
  s += "  LSR:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kLSR));
  s += "  MSR:" + BinaryByteText(p.pc.ReadPort(p.PortBase + kMSR));
  return s;
}

void DrawTopBar(Program& p) { WriteDirectAt(p, 0, 0, kBarAttribute, TopBarText(p)); }

void DrawBottomBar(Program& p) { WriteDirectAt(p, 0, 24, kBarAttribute, BottomBarText(p)); }

}  // namespace kova
