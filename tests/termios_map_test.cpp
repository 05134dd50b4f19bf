// The pure mappings between the UART's registers and the kernel's serial settings, and the
// decoding of error marks: all without a device.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <vector>

#include "host/serial_device_line.h"
#include "host/termios2.h"
#include "pc/uart.h"

namespace host {
namespace {

constexpr uint32_t kFormatBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

struct LcrCase {
  uint8_t lcr;
  uint32_t cflag;  // the format bits expected
  const char* what;
};

TEST(TermiosMap, LcrToCflag) {
  const LcrCase cases[] = {
      {0x03, CS8, "8N1"},
      {0x00, CS5, "5N1"},
      {0x01, CS6, "6N1"},
      {0x02, CS7, "7N1"},
      {0x07, CS8 | CSTOPB, "8N2"},
      {0x04, CS5 | CSTOPB, "5N1.5"},
      {0x0B, CS8 | PARENB | PARODD, "8O1"},
      {0x1A, CS7 | PARENB, "7E1"},
      {0x2B, CS8 | PARENB | PARODD | CMSPAR, "8M1 (stick, EPS clear)"},
      {0x3B, CS8 | PARENB | CMSPAR, "8S1 (stick, EPS set)"},
      {0x3F, CS8 | CSTOPB | PARENB | CMSPAR, "8S2"},
      {0x13, CS8, "EPS without PEN: no parity"},
      {0x23, CS8, "stick without PEN: no parity"},
      {0x43, CS8, "break bit is not a format bit"},
  };
  PortTermios base;
  // Bits outside the format must survive, and old format bits must go.
  base.cflag = CREAD | CLOCAL | B9600 | CS7 | PARENB | CSTOPB | CMSPAR;
  base.iflag = INPCK | PARMRK;
  for (const LcrCase& c : cases) {
    const PortTermios t = TermiosForLcr(base, c.lcr);
    EXPECT_EQ(t.cflag & kFormatBits, c.cflag) << c.what;
    EXPECT_EQ(t.cflag & ~kFormatBits, static_cast<uint32_t>(CREAD | CLOCAL | B9600)) << c.what;
    EXPECT_EQ(t.iflag, base.iflag) << c.what;
  }
}

TEST(TermiosMap, EveryFormatRoundTrips) {
  for (int lcr = 0; lcr < 0x40; ++lcr) {
    // Without PEN, EPS and stick parity mean nothing and do not come back.
    const uint8_t expected = (lcr & pc::kLcrPen) ? static_cast<uint8_t>(lcr)
                                                 : lcr & (pc::kLcrWordLengthMask | pc::kLcrStb);
    EXPECT_EQ(LcrForTermios(TermiosForLcr(PortTermios{}, static_cast<uint8_t>(lcr))), expected)
        << "lcr " << lcr;
  }
}

TEST(TermiosMap, RawModeMarksErrors) {
  PortTermios cooked;
  cooked.iflag = IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | IXON | IXOFF;
  cooked.oflag = OPOST | ONLCR;
  cooked.lflag = ECHO | ICANON | ISIG | IEXTEN;
  cooked.cflag = B19200 | CS7 | PARENB | CRTSCTS | HUPCL;
  cooked.cc[VMIN] = 1;
  cooked.cc[VTIME] = 5;
  const PortTermios raw = RawPortTermios(cooked, /*mark_errors=*/true);
  EXPECT_EQ(raw.iflag, static_cast<uint32_t>(INPCK | PARMRK));
  EXPECT_EQ(raw.oflag & OPOST, 0u);
  EXPECT_EQ(raw.lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  // The format and rate stay as found (the UART starts from them); flow control goes.
  EXPECT_EQ(raw.cflag, static_cast<uint32_t>(B19200 | CS7 | PARENB | HUPCL | CLOCAL | CREAD));
  EXPECT_EQ(raw.cc[VMIN], 0);
  EXPECT_EQ(raw.cc[VTIME], 0);
  EXPECT_EQ(RawPortTermios(cooked, /*mark_errors=*/false).iflag, 0u);
}

TEST(TermiosMap, Rates) {
  struct Case {
    uint32_t cbaud;
    uint32_t rate;
  };
  // The classic codes as a device may be found.
  for (const Case& c : {Case{B0, 0}, Case{B300, 300}, Case{B9600, 9600}, Case{B38400, 38400},
                        Case{B57600, 57600}, Case{B115200, 115200}, Case{B4000000, 4000000}}) {
    PortTermios t;
    t.cflag = c.cbaud | CS8;
    EXPECT_EQ(RateOfTermios(t), c.rate) << c.rate;
  }
  // A rate with a classic code is set with that code (what tcgetattr and stty read); the
  // rest (115200 / 7, MIDI's 31250) through BOTHER. The input rate follows the output rate.
  constexpr uint32_t kBother = 0010000;  // the kernel's BOTHER, which <termios.h> does not name
  for (const Case& c : {Case{B50, 50}, Case{B1200, 1200}, Case{B9600, 9600}, Case{B115200, 115200},
                        Case{kBother, 16457}, Case{kBother, 31250}}) {
    PortTermios found;
    found.cflag = B2400 | CS7 | CLOCAL;
    const PortTermios t = TermiosForRate(found, c.rate);
    EXPECT_EQ(t.cflag & CBAUD, c.cbaud) << c.rate;
    EXPECT_EQ(RateOfTermios(t), c.rate);
    EXPECT_EQ(t.ispeed, c.rate);
    EXPECT_EQ(t.cflag & (CSIZE | PARENB | CLOCAL), static_cast<uint32_t>(CS7 | CLOCAL));
  }
}

TEST(TermiosMap, ModemBits) {
  struct Case {
    int tiocm;
    uint8_t msr;
  };
  const Case cases[] = {
      {0, 0},
      {TIOCM_CTS, pc::kModemCts},
      {TIOCM_DSR, pc::kModemDsr},
      {TIOCM_RNG, pc::kModemRi},
      {TIOCM_CAR, pc::kModemDcd},
      {TIOCM_DTR | TIOCM_RTS, 0},  // our own outputs are no inputs
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR, 0xF0},
  };
  for (const Case& c : cases) EXPECT_EQ(MsrForModemBits(c.tiocm), c.msr) << c.tiocm;
  EXPECT_EQ(ModemBitsForMcr(false, false), 0);
  EXPECT_EQ(ModemBitsForMcr(true, false), TIOCM_DTR);
  EXPECT_EQ(ModemBitsForMcr(false, true), TIOCM_RTS);
  EXPECT_EQ(ModemBitsForMcr(true, true), TIOCM_DTR | TIOCM_RTS);
}

// ---- error marks ----

struct Rx {
  uint8_t data;
  uint8_t errors;
  bool operator==(const Rx&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rx& r) {
  return os << "{" << int{r.data} << "," << int{r.errors} << "}";
}

struct DecodeCase {
  const char* what;
  std::vector<std::string> reads;  // the bytes as successive reads deliver them
  ParmrkDecoder::Counts counts;    // counter deltas handed in before the first read
  std::vector<Rx> expected;
};

constexpr uint8_t PE = pc::kLineParity, FE = pc::kLineFraming, BI = pc::kLineBreak,
                  OE = pc::kLineOverrun;

TEST(ParmrkDecoder, Table) {
  using S = std::string;
  const DecodeCase cases[] = {
      {"plain data", {"AB"}, {}, {{'A', 0}, {'B', 0}}},
      {"doubled FF", {S("\xFF\xFF", 2)}, {}, {{0xFF, 0}}},
      {"FF FF split",
       {S("\xFF", 1), S("\xFF"
                        "C",
                        2)},
       {},
       {{0xFF, 0}, {'C', 0}}},
      {"error without counters is PE", {S("\xFF\0x", 3)}, {}, {{'x', PE}}},
      {"framing from the counters", {S("\xFF\0x", 3)}, {0, 1, 0}, {{'x', FE}}},
      {"parity from the counters", {S("\xFF\0x", 3)}, {1, 0, 0}, {{'x', PE}}},
      {"both counted at once", {S("\xFF\0x", 3)}, {1, 1, 0}, {{'x', PE | FE}}},
      {"counts are used up in order", {S("\xFF\0a\xFF\0b", 6)}, {0, 2, 0}, {{'a', FE}, {'b', FE}}},
      {"break", {S("\xFF\0\0", 3)}, {}, {{0, BI}}},
      {"mark split after FF", {S("\xFF", 1), S("\0\0", 2)}, {}, {{0, BI}}},
      {"mark split after FF 00", {S("\xFF\0", 2), S("z", 1)}, {}, {{'z', PE}}},
      {"mark split in three", {S("\xFF", 1), S("\0", 1), S("\xFF", 1)}, {}, {{0xFF, PE}}},
      {"errored FF", {S("\xFF\0\xFF", 3)}, {0, 1, 0}, {{0xFF, FE}}},
      {"overrun goes on the next byte only", {"ab"}, {0, 0, 3}, {{'a', OE}, {'b', 0}}},
      {"overrun and error on one byte", {S("\xFF\0q", 3)}, {0, 1, 1}, {{'q', FE | OE}}},
      {"FF before a plain byte stays data",
       {S("\xFF"
          "A",
          2)},
       {},
       {{0xFF, 0}, {'A', 0}}},
      {"zero bytes are data", {S("\0\0", 2)}, {}, {{0, 0}, {0, 0}}},
  };
  for (const DecodeCase& c : cases) {
    ParmrkDecoder decoder;
    decoder.AddCounts(c.counts);
    std::vector<Rx> got;
    for (const std::string& read : c.reads) {
      std::vector<pc::RxByte> out(read.size());
      const size_t n =
          decoder.Decode(reinterpret_cast<const uint8_t*>(read.data()), read.size(), out.data());
      ASSERT_LE(n, read.size()) << c.what;
      for (size_t i = 0; i < n; ++i) got.push_back({out[i].data, out[i].errors});
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace host
