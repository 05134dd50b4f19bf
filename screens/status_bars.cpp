#include "screens/status_bars.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kBarAttribute = 0x70;  // black on light grey
constexpr size_t kBarWidth = 80;

// A bar's text, built in place: the bars are redrawn on every idle pass, which the program
// makes between every two bytes of a stream.
class BarText {
 public:
  // Every byte's eight binary digits, most significant first.
  static constexpr auto kBinary = [] {
    std::array<std::array<char, 8>, 256> digits{};
    for (unsigned v = 0; v < 256; ++v) {
      for (unsigned bit = 0; bit < 8; ++bit) digits[v][7 - bit] = (v >> bit) & 1 ? '1' : '0';
    }
    return digits;
  }();

  void Add(std::string_view piece) {
    if (piece.size() == 8 && length_ + 8 <= text_.size()) {
      std::memcpy(text_.data() + length_, piece.data(), 8);  // one store
      length_ += 8;
      return;
    }
    const size_t n = std::min(piece.size(), text_.size() - length_);
    std::memcpy(text_.data() + length_, piece.data(), n);
    length_ += n;
  }
  // The isolated bit as one digit.
  void AddBit(uint8_t reg, uint8_t mask) { AddDigit((reg & mask) != 0); }
  // A number right-aligned in `width` (never cut).
  void AddNumber(uint32_t value, int width) {
    char digits[16];
    const size_t n =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    for (size_t pad = n; pad < static_cast<size_t>(std::max(width, 0)); ++pad) Add(" ");
    Add(std::string_view(digits, n));
  }
  void AddBinary(uint8_t value) { Add(std::string_view(kBinary[value].data(), 8)); }
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  void AddDigit(bool one) {
    if (length_ < text_.size()) text_[length_++] = one ? '1' : '0';
  }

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
