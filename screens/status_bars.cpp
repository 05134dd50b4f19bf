#include "screens/status_bars.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kBarAttribute = 0x70;  // black on light grey
constexpr size_t kBarWidth = 80;

// A bar's text, built in place: the bars are redrawn on every idle pass.
class BarText {
 public:
  void Add(std::string_view piece) {
    for (char c : piece) {
      if (length_ < text_.size()) text_[length_++] = c;
    }
  }
  // The isolated bit as one digit.
  void AddBit(uint8_t reg, uint8_t mask) { Add((reg & mask) ? "1" : "0"); }
  // A number right-aligned in `width` (never cut).
  void AddNumber(uint32_t value, int width) {
    char digits[16];
    const size_t n =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    for (size_t pad = n; pad < static_cast<size_t>(std::max(width, 0)); ++pad) Add(" ");
    Add(std::string_view(digits, n));
  }
  void AddBinary(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) Add((value >> bit) & 1 ? "1" : "0");
  }
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  std::array<char, kBarWidth + 8> text_{};
  size_t length_ = 0;
};

void BuildTopBar(Program& p, BarText& s) {
  const uint32_t rate = 115200u / (p.Divisor ? p.Divisor : 1u);
  s.Add(PortNames[p.Settings.ComPort]);
  // At 115200 bit/s the rate has six digits; one blank less before the label keeps the bar
  // at 80 columns and every later piece in its place.
  s.Add(rate > 99999 ? " Bits/sec:" : "  Bits/sec:");
  s.AddNumber(rate, 5);
  // Each digit comes from its own read of the register, in this order.
  static constexpr struct {
    std::string_view label;
    uint16_t offset;
    uint8_t bit;
  } kLineBits[] = {{"  DTR:", kMCR, pc::kMcrDtr},   {"  RTS:", kMCR, pc::kMcrRts},
                   {"  LOOP:", kMCR, pc::kMcrLoop}, {"  CTS:", kMSR, pc::kMsrCts},
                   {"  DSR:", kMSR, pc::kMsrDsr},   {"  RI:", kMSR, pc::kMsrRi},
                   {"  DCD:", kMSR, pc::kMsrDcd}};
  for (const auto& line : kLineBits) {
    s.Add(line.label);
    s.AddBit(p.pc.ReadPort(p.PortBase + line.offset), line.bit);
  }
  s.AddNumber(p.ByteCounter, 10);
}

void BuildBottomBar(Program& p, BarText& s) {
  static constexpr struct {
    std::string_view label;
    uint16_t offset;
  } kFields[] = {{"IER:", kIER},  {" IIR:", kIIR},  {"  LCR:", kLCR},
                 {" MCR:", kMCR}, {"  LSR:", kLSR}, {"  MSR:", kMSR}};
  for (const auto& field : kFields) {
    s.Add(field.label);
    s.AddBinary(p.pc.ReadPort(p.PortBase + field.offset));
  }
}

}  // namespace

std::string TopBarText(Program& p) {
  BarText s;
  BuildTopBar(p, s);
  return std::string(s.view());
}

std::string BottomBarText(Program& p) {
  BarText s;
  BuildBottomBar(p, s);
  return std::string(s.view());
}

void DrawTopBar(Program& p) {
  BarText s;
  BuildTopBar(p, s);
  WriteDirectAt(p, 0, 0, kBarAttribute, s.view());
}

void DrawBottomBar(Program& p) {
  BarText s;
  BuildBottomBar(p, s);
  WriteDirectAt(p, 0, 24, kBarAttribute, s.view());
}

}  // namespace kova
