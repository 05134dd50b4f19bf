// A line backend: one pc::Line wired to something real (a serial device, a pty, TCP, an
// RFC 2217 server, the loopback plug, nothing), plus what the host's event wait needs from it.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host_interface.h"
#include "pc/uart.h"

namespace host {

// LCR bits 0-5: word length, stop bits and parity, what a device's framing is made of (bit 6,
// break, is a state of its own; bit 7 only opens the divisor latch).
inline constexpr uint8_t kLcrFraming =
    pc::kLcrWordLengthMask | pc::kLcrStb | pc::kLcrPen | pc::kLcrEps | pc::kLcrStickParity;

// The bit rate a divisor stands for (115200 / divisor); 0 for the divisor 0.
inline constexpr uint32_t RateForDivisor(uint16_t divisor) {
  return divisor == 0 ? 0 : static_cast<uint32_t>(pc::Uart::kClockBitRate) / divisor;
}

class LineBackend : public pc::Line {
 public:
  // Descriptors the event wait should watch for this line now (append to `fds`); a backend
  // that has nothing to watch (gone, loopback, none) adds nothing. A descriptor that keeps
  // reporting POLLHUP must not be added again (that would spin the process).
  virtual void AddPollFds(std::vector<pollfd>& fds) = 0;
  // Called after every wait (whatever woke it) and at NextDeadline(): read what is there into
  // a bounded buffer (stop reading while it is full: the kernel then holds the data), write
  // queued output, refresh the cached modem inputs (when they may have changed: a notice, the
  // modem watch thread, or a poll every 50 ms where the driver cannot wait for a change),
  // notice a hang-up and reconnect in the background. `revents` is what the poll just made
  // reported for this line's descriptors together: a descriptor that reported nothing is
  // neither read nor polled again until the next look (kNotPolled: no poll result is at hand,
  // so look at everything).
  virtual void Service(int64_t now_ns, short revents) = 0;
  // Descriptors that carry only notices (a modem input changed), watched even while the line's
  // data is not looked at, so that a change shows on the bars at once; and what to do when one
  // of them reported something (`revents`, all of them together). None by default.
  virtual void AddNoticeFds(std::vector<pollfd>& /*fds*/) {}
  virtual void ServiceNotices(int64_t /*now_ns*/, short /*revents*/) {}
  void Service(int64_t now_ns) { Service(now_ns, kNotPolled); }
  static constexpr short kNotPolled = -1;
  virtual int64_t NextDeadline() const = 0;  // INT64_MAX when nothing is timed
  virtual std::string Describe() const = 0;  // "/dev/ttyUSB0", "pty /dev/pts/4", "loopback" ...
  // True while the device or peer behind the line is there and open; false while it is gone
  // (unplugged, hung up, connection lost) or not open (yet): the port then delivers nothing
  // until the backend reconnects. The UART's unplugged cable is the same question.
  virtual bool Connected() const { return true; }
  bool Unplugged() const final { return !Connected(); }
  // Why a device the program asked for was never had (busy, missing): "" when it was opened,
  // never asked for, or is not there at all (no UART).
  virtual std::string NeverOpened() const { return {}; }
  // The line's state in a word or two for the user: "connected", "gone", "waiting" ...
  virtual std::string StateText() const { return Connected() ? "connected" : "gone"; }
  // When the bytes it took in at the last look came (pc::Line::Arrival), as the event wait saw
  // them: at a time, or running on from the bytes before them.
  void SetArrival(pc::Nanos arrival) { arrival_ = arrival; }
  pc::Nanos Arrival() const final { return arrival_; }

 private:
  pc::Nanos arrival_ = kBackDated;
};

// Received bytes waiting for the UART: a fixed ring, so the per-byte path never allocates. A
// backend reads from its source only as much as fits (Free()), so when the UART takes nothing
// the data stays in the kernel.
class RxQueue {
 public:
  static constexpr size_t kCapacity = 4096;
  size_t Size() const { return size_; }
  size_t Free() const { return kCapacity - size_; }
  bool Push(pc::RxByte b) {
    if (size_ == kCapacity) return false;
    ring_[(head_ + size_) % kCapacity] = b;
    ++size_;
    return true;
  }
  size_t Pop(pc::RxByte* out, size_t max) {
    size_t n = 0;
    for (; n < max && size_ > 0; ++n, --size_, head_ = (head_ + 1) % kCapacity)
      out[n] = ring_[head_];
    return n;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  std::array<pc::RxByte, kCapacity> ring_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

// Bytes transmitted and not yet taken by the device (non-blocking writes), a fixed ring.
class TxQueue {
 public:
  static constexpr size_t kCapacity = 4096;
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  bool Push(uint8_t b) {
    if (size_ == kCapacity) return false;
    ring_[(head_ + size_) % kCapacity] = b;
    ++size_;
    return true;
  }
  // The longest run of queued bytes that lies in one piece, for one write().
  const uint8_t* Front(size_t* len) const {
    *len = size_ < kCapacity - head_ ? size_ : kCapacity - head_;
    return ring_.data() + head_;
  }
  void Drop(size_t n) {
    head_ = (head_ + n) % kCapacity;
    size_ -= n;
  }
  void Clear() { head_ = size_ = 0; }

 private:
  std::array<uint8_t, kCapacity> ring_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

// COM 1 to 4; a port without a line holds nullptr.
using Lines = std::array<std::unique_ptr<LineBackend>, 4>;

// `target`: a device path (serial device or pty), "pty" or "pty:LINK", "loopback", "none",
// "tcp:HOST:PORT", "rfc2217:HOST:PORT". Returns nullptr and a clear `error` (the device, the
// reason) when it cannot be opened; `busy` (when given) then says whether another program
// holds the device.
std::unique_ptr<LineBackend> OpenLine(const std::string& target, std::string* error,
                                      bool* busy = nullptr);

}  // namespace host
