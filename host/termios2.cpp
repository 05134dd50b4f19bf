// termios2 through the kernel's own headers. This file must not include <termios.h> (see
// termios2.h).
#include "host/termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pc/uart.h"

namespace host {

namespace {

static_assert(sizeof(PortTermios) == sizeof(struct termios2));
static_assert(std::is_trivially_copyable_v<PortTermios>);
static_assert(offsetof(PortTermios, cc) == offsetof(struct termios2, c_cc));
static_assert(offsetof(PortTermios, ospeed) == offsetof(struct termios2, c_ospeed));
static_assert(PortTermios::kControlChars == NCCS);

// The classic speed codes, in code order: B0..B38400, then CBAUDEX|1 .. CBAUDEX|15.
constexpr uint32_t kLowRates[16] = {0,   50,   75,   110,  134,  150,  200,   300,
                                    600, 1200, 1800, 2400, 4800, 9600, 19200, 38400};
constexpr uint32_t kHighRates[16] = {0,       57600,   115200,  230400,  460800,  500000,
                                     576000,  921600,  1000000, 1152000, 1500000, 2000000,
                                     2500000, 3000000, 3500000, 4000000};

struct termios2 ToKernel(const PortTermios& in) {
  struct termios2 out;
  std::memcpy(&out, &in, sizeof out);
  return out;
}

PortTermios FromKernel(const struct termios2& in) {
  PortTermios out;
  std::memcpy(static_cast<void*>(&out), &in, sizeof out);
  return out;
}

}  // namespace

bool GetPortTermios(int fd, PortTermios* out) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  *out = FromKernel(t);
  return true;
}

bool SetPortTermios(int fd, const PortTermios& in) {
  struct termios2 t = ToKernel(in);
  return ioctl(fd, TCSETS2, &t) == 0;
}

PortTermios RawPortTermios(const PortTermios& found, bool mark_errors) {
  PortTermios t = found;
  t.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                    IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  if (mark_errors) t.iflag |= INPCK | PARMRK;
  t.oflag &= ~static_cast<uint32_t>(OPOST);
  t.lflag &= ~static_cast<uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                                    ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
  t.cflag &= ~static_cast<uint32_t>(CRTSCTS);
  t.cflag |= CLOCAL | CREAD;
  t.cc[VMIN] = 0;
  t.cc[VTIME] = 0;
  return t;
}

PortTermios TermiosForLcr(const PortTermios& base, uint8_t lcr) {
  static constexpr uint32_t kSizes[4] = {CS5, CS6, CS7, CS8};
  PortTermios t = base;
  t.cflag &= ~static_cast<uint32_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.cflag |= kSizes[lcr & pc::kLcrWordLengthMask];
  if (lcr & pc::kLcrStb) t.cflag |= CSTOPB;  // 2 stop bits (1.5 with 5-bit words)
  if (lcr & pc::kLcrPen) {
    t.cflag |= PARENB;
    // EPS clear is odd parity. With stick parity the kernel's CMSPAR sends
    // PARODD as a constant: mark is CMSPAR|PARODD, space is CMSPAR alone, which is what
    // the chip does with EPS clear (mark) and set (space).
    if (!(lcr & pc::kLcrEps)) t.cflag |= PARODD;
    if (lcr & pc::kLcrStickParity) t.cflag |= CMSPAR;
  }
  return t;
}

uint8_t LcrForTermios(const PortTermios& t) {
  // The word length field holds the data bits less 5.
  uint8_t lcr = 3;
  switch (t.cflag & CSIZE) {
    case CS5:
      lcr = 0;
      break;
    case CS6:
      lcr = 1;
      break;
    case CS7:
      lcr = 2;
      break;
    default:
      break;
  }
  if (t.cflag & CSTOPB) lcr |= pc::kLcrStb;
  if (t.cflag & PARENB) {
    lcr |= pc::kLcrPen;
    if (!(t.cflag & PARODD)) lcr |= pc::kLcrEps;
    if (t.cflag & CMSPAR) lcr |= pc::kLcrStickParity;
  }
  return lcr;
}

// The classic speed code of `rate`, or BOTHER when it has none.
uint32_t SpeedCode(uint32_t rate) {
  if (rate == 0) return BOTHER;
  for (uint32_t i = 1; i < 16; ++i) {
    if (kLowRates[i] == rate) return i;
    if (kHighRates[i] == rate) return CBAUDEX | i;
  }
  return BOTHER;
}

PortTermios TermiosForRate(const PortTermios& base, uint32_t rate) {
  PortTermios t = base;
  // A rate with a classic code gets that code, so that tools which know only tcgetattr (stty
  // among them) read it; BOTHER is for the rest. The input rate follows the output rate.
  t.cflag &= ~static_cast<uint32_t>(CBAUD | (CBAUD << IBSHIFT));
  t.cflag |= SpeedCode(rate);
  t.ispeed = rate;
  t.ospeed = rate;
  return t;
}

uint32_t RateOfTermios(const PortTermios& t) {
  const uint32_t code = t.cflag & CBAUD;
  if (code == BOTHER) return t.ospeed;
  if (code & CBAUDEX) return kHighRates[code & 0x0F];
  return kLowRates[code & 0x0F];
}

}  // namespace host
