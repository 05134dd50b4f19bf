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

// A piece of a bar: up to 16 characters, stored in 16 so that it goes into the bar in one
// fixed-size copy.
struct Piece {
  template <size_t N>
  constexpr Piece(const char (&text)[N])  // a literal converts to its piece
      : size(static_cast<uint8_t>(std::min<size_t>(N - 1, 16))) {
    for (size_t i = 0; i < size; ++i) chars[i] = text[i];
  }
  Piece() = default;
  std::array<char, 16> chars{};
  uint8_t size = 0;
};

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
    const size_t n = std::min(piece.size(), kCapacity - length_);
    std::memcpy(text_.data() + length_, piece.data(), n);
    length_ += n;
  }
  // All 16 characters go in (the text has room behind its capacity); the size counts.
  void Add(const Piece& piece) {
    std::memcpy(text_.data() + length_, piece.chars.data(), piece.chars.size());
    length_ += std::min<size_t>(piece.size, kCapacity - length_);
  }
  // The isolated bit as one digit.
  void AddBit(uint8_t reg, uint8_t mask) { AddDigit((reg & mask) != 0); }
  // A number right-aligned in `width` (never cut).
  void AddNumber(uint32_t value, int width) {
    Piece digits;
    digits.size = static_cast<uint8_t>(
        std::to_chars(digits.chars.data(), digits.chars.data() + digits.chars.size(), value).ptr -
        digits.chars.data());
    static constexpr Piece kBlanks("                ");
    const size_t w = static_cast<size_t>(std::max(width, 0));
    for (size_t pad = digits.size; pad < w; pad += kBlanks.size) {
      Piece blanks = kBlanks;
      blanks.size = static_cast<uint8_t>(std::min<size_t>(w - pad, kBlanks.size));
      Add(blanks);
    }
    Add(digits);
  }
  void AddBinary(uint8_t value) {
    std::memcpy(text_.data() + length_, kBinary[value].data(), 8);
    length_ += std::min<size_t>(8, kCapacity - length_);
  }
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  static constexpr size_t kCapacity = kBarWidth + 8;
  void AddDigit(bool one) {
    if (length_ < kCapacity) text_[length_++] = one ? '1' : '0';
  }

  std::array<char, kCapacity + 16> text_;  // only the first length_ hold the text
  size_t length_ = 0;
};

// Returns the modem lines as the bar shows them, each from its own read of MSR.
uint8_t BuildTopBar(Program& p, BarText& s) {
  const uint32_t rate = 115200u / (p.Divisor ? p.Divisor : 1u);
  s.Add(PortNames[p.Settings.ComPort]);
  // At 115200 bit/s the rate has six digits; one blank less before the label keeps the bar
  // at 80 columns and every later piece in its place.
  static constexpr Piece kRateLabel6(" Bits/sec:"), kRateLabel5("  Bits/sec:");
  s.Add(rate > 99999 ? kRateLabel6 : kRateLabel5);
  s.AddNumber(rate, 5);
  // Each digit comes from its own read of the register, in this order.
  static constexpr struct {
    Piece label;
    uint16_t offset;
    uint8_t bit;
  } kLineBits[] = {{"  DTR:", kMCR, pc::kMcrDtr},   {"  RTS:", kMCR, pc::kMcrRts},
                   {"  LOOP:", kMCR, pc::kMcrLoop}, {"  CTS:", kMSR, pc::kMsrCts},
                   {"  DSR:", kMSR, pc::kMsrDsr},   {"  RI:", kMSR, pc::kMsrRi},
                   {"  DCD:", kMSR, pc::kMsrDcd}};
  uint8_t shown_msr = 0;
  for (const auto& line : kLineBits) {
    s.Add(line.label);
    const uint8_t value = p.pc.ReadPort(p.PortBase + line.offset);
    if (line.offset == kMSR) shown_msr |= value & line.bit;
    s.AddBit(value, line.bit);
  }
  s.AddNumber(p.ByteCounter, 10);
  return shown_msr;
}

// The registers of the bottom bar whose reads can change what the next read gives.
struct BottomReads {
  uint8_t iir = 0, lsr = 0, msr = 0;
};

BottomReads BuildBottomBar(Program& p, BarText& s) {
  static constexpr struct {
    Piece label;
    uint16_t offset;
  } kFields[] = {{"IER:", kIER},  {" IIR:", kIIR},  {"  LCR:", kLCR},
                 {" MCR:", kMCR}, {"  LSR:", kLSR}, {"  MSR:", kMSR}};
  BottomReads reads;
  for (const auto& field : kFields) {
    s.Add(field.label);
    const uint8_t value = p.pc.ReadPort(p.PortBase + field.offset);
    if (field.offset == kIIR) reads.iir = value;
    if (field.offset == kLSR) reads.lsr = value;
    if (field.offset == kMSR) reads.msr = value;
    s.AddBinary(value);
  }
  return reads;
}

// Whether the next pass would draw the bars differently with nothing happening meanwhile.
// A modem input that changed while the bars were read shows in the bottom bar's MSR, read
// last, against what the top bar shows: a digit read before the change is old, and the delta
// bits may have gone with a read in between. (Delta bits still there at that read come from a
// change after the top bar's reads, so they come with such a digit.) Reads clear what they
// report: a read of IIR that reported the THRE interrupt, the error bits of LSR; and the FIFO
// error bit of LSR at a read that finds no error byte left in the receive FIFO. An error byte
// leaves the FIFO only through RBR, and every RBR read of the program stores a byte in the
// ring: with no byte stored since the bars' last read of LSR, the bit shown now was there
// then or came with a byte still in the FIFO, and so stays.
bool NextDrawDiffers(Program& p, uint8_t top_msr, const BottomReads& r) {
  const bool stored = p.RxStored != p.BarsRxStored;
  p.BarsRxStored = p.RxStored;
  // Bits 4 and 5 of IIR read 0 on every UART: a port with nothing behind it reads 0xFF, and
  // reads the same every time.
  if (r.iir & pc::kIirAlwaysZero) return false;
  return (r.msr & pc::kMsrInputs) != top_msr || (r.lsr & pc::kLsrErrors) ||
         (r.iir & 0x0F) == pc::kIirThre || ((r.lsr & pc::kLsrFifoError) && stored);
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

bool DrawBars(Program& p) {
  BarText top;
  const uint8_t top_msr = BuildTopBar(p, top);
  WriteDirectAt(p, 0, 0, kBarAttribute, top.view());
  BarText bottom;
  const BottomReads reads = BuildBottomBar(p, bottom);
  WriteDirectAt(p, 0, 24, kBarAttribute, bottom.view());
  return NextDrawDiffers(p, top_msr, reads);
}

}  // namespace kova
