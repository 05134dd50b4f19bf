// What the emulated PC needs from the outside world. host/ implements these for a real
// terminal, real lines and real files; the test rig implements them on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/types.h"

namespace pc {

// The clock and the event wait.
class Host {
 public:
  virtual ~Host() = default;
  // The current time. Never goes backwards.
  virtual Nanos Now() = 0;
  // Takes in outside input that is there now (keys from the terminal, bytes and modem line
  // changes from the lines) and draws the screen when a frame is due. Never blocks.
  virtual void Pump() = 0;
  // Blocks until `deadline` or until outside input arrives, whichever is first, then pumps.
  virtual void Wait(Nanos deadline) = 0;
};

// LSR error bits as a received byte carries them.
enum LineError : uint8_t {
  kLineOverrun = 0x02,  // OE: a byte was lost before this one
  kLineParity = 0x04,   // PE
  kLineFraming = 0x08,  // FE
  kLineBreak = 0x10,    // BI: a break (the data byte is 0)
};

struct RxByte {
  uint8_t data = 0;
  uint8_t errors = 0;  // LineError bits
};

// MSR input bits as a line reports them (bits 4 to 7 of MSR).
enum ModemLine : uint8_t {
  kModemCts = 0x10,
  kModemDsr = 0x20,
  kModemRi = 0x40,
  kModemDcd = 0x80,
};

// The state a host port had when it was opened, for the UART's power-on registers.
struct LineInitialState {
  uint8_t lcr = 0x03;  // word length, stop bits, parity as the port was set (8N1: 0x03)
  uint8_t mcr = 0x00;  // DTR (bit 0) and RTS (bit 1) as the open left them
};

// One serial line: a serial device, a pty, TCP, RFC 2217, a loopback plug. The UART model
// talks to its line only through this.
class Line {
 public:
  virtual ~Line() = default;
  // The program touches the port's registers for the first time: a line that opens its device
  // only when it is used opens it now, and returns true when that changed its InitialState()
  // (the UART then takes it again).
  virtual bool Touch() { return false; }
  virtual LineInitialState InitialState() = 0;
  // Bytes that have arrived and not been taken yet, up to `max`; returns how many. Never
  // blocks. The line stops reading its source while the caller takes nothing.
  virtual size_t Receive(RxByte* out, size_t max) = 0;
  // How many received bytes the line itself still holds for Receive (0 when it keeps none).
  virtual size_t Pending() const { return 0; }
  // When the oldest byte the line holds came, as far as it knows: a time (the UART takes it in
  // then, or at the line rate behind the byte before it); kRunOn, when the bytes followed the
  // ones before them back to back (a busy line); kBackDated, when nothing is known (a batch is
  // back-dated at the line rate into the time since the UART last looked, ending now).
  // Bytes that came within this of the end of the run before them are taken as running on.
  static constexpr Nanos kRunOnWithin = 2 * kMillisecond;
  static constexpr Nanos kBackDated = INT64_MIN;
  static constexpr Nanos kRunOn = INT64_MIN + 1;
  virtual Nanos Arrival() const { return kBackDated; }
  // Sends one byte, as the transmitter shifts it out. False when it went nowhere: nobody is
  // at the other end (the device gone, a connection not made yet) or the line has had no room
  // for it for a long while.
  virtual bool Transmit(uint8_t byte) = 0;
  // The rate as the divisor (115200 / divisor bit/s) and LCR (word length, stop bits,
  // parity, break in bit 6; bit 7 is ignored). Called on every change the UART sees.
  virtual void SetLineControl(uint16_t divisor, uint8_t lcr) = 0;
  // DTR and RTS as the UART drives them (inactive while the UART is in loopback).
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // The modem inputs now, as ModemLine bits. Cheap: the line caches what it last learnt.
  virtual uint8_t ModemStatus() = 0;
  // True when no UART is behind the port at all (`none`, or no device found when the port was
  // first touched): its registers read 0xFF.
  virtual bool Absent() const { return false; }
  // A line that keeps a time line of its own (a replay) says so: the UART then takes its bytes
  // one at a time (Receive with max 1) at the times NextArrival gives, on the PC's time line,
  // rather than placing them by when it saw them.
  virtual bool Timed() const { return false; }
  // When the next byte reaches the receiver (kNever: no more will come). Timed lines only.
  virtual Nanos NextArrival() { return kNever; }
  // True while the line's device is gone (unplugged, connection lost): a cable pulled out. The
  // UART stays and keeps its registers, the modem inputs read 0, nothing arrives and what is
  // sent goes nowhere; the line applies the UART's settings again when it is back.
  virtual bool Unplugged() const { return false; }
};

// Error codes of DOS file operations and the run-time library, as the program sees them.
enum IoCode : uint16_t {
  kIoOk = 0,
  kIoFileNotFound = 2,
  kIoPathNotFound = 3,
  kIoTooManyFiles = 4,
  kIoAccessDenied = 5,
  kIoInvalidHandle = 6,
  kIoReadPastEnd = 100,
  kIoDiskFull = 101,
  kIoNotOpen = 103,
  kIoNotForInput = 104,
  kIoNotForOutput = 105,
  kIoOutOfPaper = 159,
  kIoNotReady = 160,
};

// Files by DOS name in the current folder, and the printer devices LPT1 to LPT4. Each call
// returns 0 or a DOS error code (IoCode); the host maps its own errors to these.
class FileHost {
 public:
  virtual ~FileHost() = default;
  // Opens an existing file for reading and writing (for reading only when `write` is false).
  virtual uint16_t OpenExisting(const std::string& name, bool write, int* handle) = 0;
  // Creates a file, or truncates it when it exists, for writing. Device names open the device.
  virtual uint16_t Create(const std::string& name, int* handle) = 0;
  // Opens an existing file for writing at its end. Device names open the device.
  virtual uint16_t OpenAppend(const std::string& name, int* handle) = 0;
  virtual uint16_t Read(int handle, uint8_t* buffer, size_t count, size_t* done) = 0;
  virtual uint16_t Write(int handle, const uint8_t* data, size_t count) = 0;
  virtual uint16_t Seek(int handle, uint64_t position) = 0;
  virtual uint16_t Size(int handle, uint64_t* size) = 0;
  virtual uint16_t Close(int handle) = 0;
  // True when the handle is a character device (a printer), whose writes are not buffered.
  virtual bool IsDevice(int handle) = 0;
};

}  // namespace pc
