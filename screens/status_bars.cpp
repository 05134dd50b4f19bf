#include "screens/status_bars.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "serial/port_control.h"
#include "video/toolkit.h"

namespace kova {

namespace {

constexpr uint8_t kBarAttribute = 0x70;  // black on light grey
constexpr size_t kBarWidth = 80;
constexpr size_t kBarCapacity = kBarWidth + 8;  // the most a bar's text holds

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
  static constexpr size_t kCapacity = kBarCapacity;
  void AddDigit(bool one) {
    if (length_ < kCapacity) text_[length_++] = one ? '1' : '0';
  }

  std::array<char, kCapacity + 16> text_;  // only the first length_ hold the text
  size_t length_ = 0;
};

// Each digit of the top bar comes from its own read of the register, in this order.
struct LineBit {
  Piece label;
  uint16_t offset;
  uint8_t bit;
};
constexpr LineBit kLineBits[] = {{"  DTR:", kMCR, pc::kMcrDtr},   {"  RTS:", kMCR, pc::kMcrRts},
                                 {"  LOOP:", kMCR, pc::kMcrLoop}, {"  CTS:", kMSR, pc::kMsrCts},
                                 {"  DSR:", kMSR, pc::kMsrDsr},   {"  RI:", kMSR, pc::kMsrRi},
                                 {"  DCD:", kMSR, pc::kMsrDcd}};
constexpr int kCounterWidth = 10;

// The port and its rate, the start of the top bar.
void BuildPortAndRate(Program& p, BarText& s) {
  const uint32_t rate = 115200u / (p.Divisor ? p.Divisor : 1u);
  s.Add(PortNames[p.Settings.ComPort]);
  // At 115200 bit/s the rate has six digits; one blank less before the label keeps the bar
  // at 80 columns and every later piece in its place.
  static constexpr Piece kRateLabel6(" Bits/sec:"), kRateLabel5("  Bits/sec:");
  s.Add(rate > 99999 ? kRateLabel6 : kRateLabel5);
  s.AddNumber(rate, 5);
}

// Returns the modem lines as the bar shows them, each from its own read of MSR.
uint8_t BuildTopBar(Program& p, BarText& s) {
  BuildPortAndRate(p, s);
  uint8_t shown_msr = 0;
  for (const LineBit& line : kLineBits) {
    s.Add(line.label);
    const uint8_t value = p.pc.ReadPort(p.PortBase + line.offset);
    if (line.offset == kMSR) shown_msr |= value & line.bit;
    s.AddBit(value, line.bit);
  }
  s.AddNumber(p.ByteCounter, kCounterWidth);
  return shown_msr;
}

// The fixed part of a bar, laid out once as cells (character, then attribute): its text with
// every digit 0, and where each register's digits go.
struct Layout {
  std::array<uint8_t, 2 * kBarWidth> cells{};
  std::array<uint8_t, 8> at{};  // the cell of each field's first digit
  size_t size = 0;              // cells
  constexpr void Put(char c) {
    cells[2 * size] = static_cast<uint8_t>(c);
    cells[2 * size + 1] = kBarAttribute;
    ++size;
  }
  constexpr void Add(const Piece& piece) {
    for (size_t i = 0; i < piece.size; ++i) Put(piece.chars[i]);
  }
  constexpr void Digits(size_t field, size_t n, char c = '0') {
    at[field] = static_cast<uint8_t>(size);
    for (size_t i = 0; i < n; ++i) Put(c);
  }
};

// The top bar after the port and its rate: the line digits, then the counter's columns.
constexpr Layout kTopTail = [] {
  Layout l;
  for (size_t i = 0; i < std::size(kLineBits); ++i) {
    l.Add(kLineBits[i].label);
    l.Digits(i, 1);
  }
  l.Digits(std::size(kLineBits), kCounterWidth, ' ');
  return l;
}();

// The line digits into the top bar's cells, each from its own read, in order (unrolled: each
// read's register and bit are constants). Returns the modem lines as the bar shows them.
template <size_t I>
void PutLineDigit(Program& p, uint8_t* tail, uint8_t& shown_msr) {
  constexpr LineBit kLine = kLineBits[I];
  const uint8_t value = p.pc.ReadPort(p.PortBase + kLine.offset);
  if constexpr (kLine.offset == kMSR) shown_msr |= value & kLine.bit;
  tail[2 * kTopTail.at[I]] = value & kLine.bit ? '1' : '0';
}
template <size_t... I>
uint8_t PutLineDigits(Program& p, uint8_t* tail, std::index_sequence<I...>) {
  uint8_t shown_msr = 0;
  (PutLineDigit<I>(p, tail, shown_msr), ...);
  return shown_msr;
}

// The top bar as the pieces build it, drawn from its text kept since the last draw: only the
// digits and the counter are new (the port and its rate, when they change). Returns the modem
// lines as the bar shows them.
uint8_t DrawTopBar(Program& p) {
  Program::TopBarLayout& t = p.TopBar;
  if (t.com != p.Settings.ComPort || t.divisor != p.Divisor) {
    t.com = p.Settings.ComPort;
    t.divisor = p.Divisor;
    BarText s;
    BuildPortAndRate(p, s);
    const std::string_view start = s.view();
    // A start too long for the whole to fit the bar's text is cut by the pieces' build.
    t.size = start.size() + kTopTail.size <= kBarCapacity ? start.size() + kTopTail.size : 0;
    t.tail = 2 * start.size();
    for (size_t i = 0; i < start.size(); ++i) {
      t.cells[2 * i] = static_cast<uint8_t>(start[i]);
      t.cells[2 * i + 1] = kBarAttribute;
    }
    std::copy_n(kTopTail.cells.begin(), 2 * kTopTail.size, t.cells.begin() + t.tail);
  }
  if (t.size == 0) {
    BarText s;
    const uint8_t shown_msr = BuildTopBar(p, s);
    WriteDirectAt(p, 0, 0, kBarAttribute, s.view());
    return shown_msr;
  }
  uint8_t* const tail = t.cells.data() + t.tail;
  const uint8_t shown_msr =
      PutLineDigits(p, tail, std::make_index_sequence<std::size(kLineBits)>());
  // The counter right-aligned in its columns: five digits at most, each worked out on its
  // own, then the leading zeros blank.
  uint8_t* const digits = tail + 2 * (kTopTail.size - 5);
  const unsigned counter = p.ByteCounter;
  static constexpr unsigned kPowers[] = {10000, 1000, 100, 10, 1};
  for (size_t i = 0; i < 5; ++i) {
    digits[2 * i] = static_cast<uint8_t>('0' + counter / kPowers[i] % 10);
  }
  for (size_t i = 0; i < 4 && digits[2 * i] == '0'; ++i) digits[2 * i] = ' ';
  // The usual bar is as wide as the screen: a copy of a constant size.
  if (t.size == kBarWidth) {
    WriteCellsAt(p, 0, 0, t.cells.data(), kBarWidth);
  } else {
    WriteCellsAt(p, 0, 0, t.cells.data(), t.size);
  }
  return shown_msr;
}

// The registers of the bottom bar whose reads can change what the next read gives.
struct BottomReads {
  uint8_t iir = 0, lsr = 0, msr = 0;
};

struct Field {
  Piece label;
  uint16_t offset;
};
constexpr Field kFields[] = {{"IER:", kIER},  {" IIR:", kIIR},  {"  LCR:", kLCR},
                             {" MCR:", kMCR}, {"  LSR:", kLSR}, {"  MSR:", kMSR}};

// Keeps what the reads of IIR, LSR and MSR gave.
void Note(BottomReads& reads, uint16_t offset, uint8_t value) {
  if (offset == kIIR) reads.iir = value;
  if (offset == kLSR) reads.lsr = value;
  if (offset == kMSR) reads.msr = value;
}

BottomReads BuildBottomBar(Program& p, BarText& s) {
  BottomReads reads;
  for (const Field& field : kFields) {
    s.Add(field.label);
    const uint8_t value = p.pc.ReadPort(p.PortBase + field.offset);
    Note(reads, field.offset, value);
    s.AddBinary(value);
  }
  return reads;
}

constexpr Layout kBottomBar = [] {
  Layout l;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    l.Add(kFields[i].label);
    l.Digits(i, 8);
  }
  return l;
}();
static_assert(kBottomBar.size == kBarWidth);

// Every byte's eight binary digits as cells.
constexpr auto kBinaryCells = [] {
  std::array<std::array<uint8_t, 16>, 256> cells{};
  for (size_t v = 0; v < 256; ++v) {
    for (size_t i = 0; i < 8; ++i) {
      cells[v][2 * i] = static_cast<uint8_t>(BarText::kBinary[v][i]);
      cells[v][2 * i + 1] = kBarAttribute;
    }
  }
  return cells;
}();

// Each register's digits into the bottom bar's cells, unrolled as the top bar's.
template <size_t I>
void PutField(Program& p, uint8_t* cells, BottomReads& reads) {
  const uint8_t value = p.pc.ReadPort(p.PortBase + kFields[I].offset);
  Note(reads, kFields[I].offset, value);
  std::memcpy(cells + 2 * kBottomBar.at[I], kBinaryCells[value].data(), 16);
}
template <size_t... I>
void PutFields(Program& p, uint8_t* cells, BottomReads& reads, std::index_sequence<I...>) {
  (PutField<I>(p, cells, reads), ...);
}

// The bottom bar as the pieces build it: its labels stand, each register's digits go in.
BottomReads DrawBottomBar(Program& p) {
  std::array<uint8_t, 2 * kBarWidth> cells = kBottomBar.cells;
  BottomReads reads;
  PutFields(p, cells.data(), reads, std::make_index_sequence<std::size(kFields)>());
  WriteCellsAt(p, 0, 24, cells.data(), kBottomBar.size);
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
  const uint8_t top_msr = DrawTopBar(p);
  return NextDrawDiffers(p, top_msr, DrawBottomBar(p));
}

}  // namespace kova
