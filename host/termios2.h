// The port settings as the kernel's termios2 holds them, and the mapping between them and the
// UART's LCR. The kernel's <asm/termbits.h> cannot share a translation unit with glibc's
// <termios.h> (both define struct termios, with different NCCS), so this header includes no
// system header at all and termios2.cpp is the one file that includes the kernel's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// A copy of struct termios2 in plain types (same fields, same order).
struct PortTermios {
  static constexpr size_t kControlChars = 19;  // the kernel's NCCS
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
  uint8_t line = 0;
  uint8_t cc[kControlChars] = {};
  uint32_t ispeed = 0;
  uint32_t ospeed = 0;
};

// TCGETS2 / TCSETS2 on `fd`. False with errno set when the ioctl fails.
bool GetPortTermios(int fd, PortTermios* out);
bool SetPortTermios(int fd, const PortTermios& in);

// Raw mode for a serial device: no echo, no canonical input, no signals, no output processing,
// no software or hardware flow control (the program drives RTS and reads CTS itself), the
// receiver on and modem lines ignored for open and read, VMIN 0 VTIME 0. With `mark_errors`
// line errors come in marked (INPCK|PARMRK, IGNPAR/IGNBRK/BRKINT/ISTRIP clear): 0xFF arrives
// as FF FF, a parity or framing error as FF 00 x, a break as FF 00 00.
PortTermios RawPortTermios(const PortTermios& found, bool mark_errors);

// Word length, stop bits and parity of LCR bits 0-5 into the c_cflag bits (CSIZE, CSTOPB,
// PARENB, PARODD, CMSPAR); every other field of `base` is kept.
PortTermios TermiosForLcr(const PortTermios& base, uint8_t lcr);
// The LCR bits 0-5 the settings stand for (the reverse of TermiosForLcr).
uint8_t LcrForTermios(const PortTermios& t);

// `rate` for both directions: its classic speed code where it has one (B9600, B115200 ...),
// else BOTHER with the rate itself.
PortTermios TermiosForRate(const PortTermios& base, uint32_t rate);
// The output rate the settings stand for, in bit/s (0 for B0 or an unknown code).
uint32_t RateOfTermios(const PortTermios& t);

}  // namespace host
