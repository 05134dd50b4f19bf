// A serial device (or any terminal device path, a pty slave included) as the emulated
// UART's line, through termios2 and the modem-line ioctls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/line_backend.h"
#include "host/modem_watch.h"
#include "host/port_lock.h"
#include "host/termios2.h"

namespace host {

// Turns what the kernel delivers with PARMRK set back into bytes with their LSR error bits:
// FF FF is a data byte 0xFF, FF 00 x is byte x received with a parity or framing error, and
// FF 00 00 is a break. A mark may be split over two reads, so the state carries over. The
// marks do not say which error it was; the kernel's error counters (TIOCGICOUNT deltas, handed
// in through AddCounts) do: a marked byte takes PE and/or FE from the counts that are pending,
// and PE when none are (a driver without counters). An overrun is never marked in the data:
// a pending overrun count puts OE on the next byte.
class ParmrkDecoder {
 public:
  struct Counts {
    uint32_t parity = 0;
    uint32_t framing = 0;
    uint32_t overrun = 0;
  };
  void AddCounts(const Counts& delta);
  // Decodes `n` bytes into at most `n` received bytes at `out`; returns how many.
  size_t Decode(const uint8_t* in, size_t n, pc::RxByte* out);
  void Reset() { *this = ParmrkDecoder(); }

 private:
  enum class State : uint8_t { kData, kMark, kMarkZero };
  pc::RxByte Take(uint8_t data, uint8_t errors);
  State state_ = State::kData;
  uint32_t parity_ = 0;
  uint32_t framing_ = 0;
  bool overrun_ = false;
};

// TIOCM_* modem bits: the MSR input bits they stand for, and the outputs for DTR/RTS.
uint8_t MsrForModemBits(int tiocm);
int ModemBitsForMcr(bool dtr, bool rts);

class SerialDeviceLine : public LineBackend {
 public:
  // Opens `path` for exclusive use (lock file, flock, TIOCEXCL) in raw mode. nullptr and
  // `error` naming the device and the reason when it cannot. `lock_dir` as for PortLock.
  // `busy` (when given) says whether a failure was another program holding the device.
  static std::unique_ptr<SerialDeviceLine> Open(const std::string& path, std::string* error,
                                                const std::string& lock_dir = "",
                                                bool* busy = nullptr);
  ~SerialDeviceLine() override;

  pc::LineInitialState InitialState() override { return initial_; }
  size_t Receive(pc::RxByte* out, size_t max) override { return rx_.Pop(out, max); }
  size_t Pending() const override { return rx_.Size(); }
  bool Transmit(uint8_t byte) override;
  void SetLineControl(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override { return fd_ >= 0 ? msr_ : 0; }

  void AddPollFds(std::vector<pollfd>& fds) override;
  using LineBackend::Service;
  void Service(int64_t now_ns, short revents) override;
  void AddNoticeFds(std::vector<pollfd>& fds) override;
  void ServiceNotices(int64_t now_ns, short revents) override;
  int64_t NextDeadline() const override;
  std::string Describe() const override { return path_; }
  bool Connected() const override { return fd_ >= 0; }

  // The rate the device really runs at, as read back after the last change (0 if unknown).
  int actual_rate() const { return static_cast<int>(actual_rate_); }

  // ns between TIOCMGETs where the driver cannot wait for a change (see ModemWatch)
  static constexpr int64_t kModemPollInterval = 50'000'000;
  static constexpr int64_t kReopenInterval = 500'000'000;  // ns between reopen attempts

 private:
  SerialDeviceLine(std::string path, const std::string& lock_dir);
  // Opens, locks and sets raw mode; keeps the settings as found in `found_`.
  bool OpenDevice(std::string* error);
  void CloseDevice();
  void HangUp();
  void ReadInput();
  void FlushOutput();
  void PollModemLines(int64_t now_ns);
  void ReadModemLines();
  void StartModemWatch();
  // After the watch's descriptor woke the wait: read the inputs, or fall back to the poll.
  void TakeModemWake(int64_t now_ns);
  // True while the helper thread waits for the modem inputs: no timed TIOCMGET then.
  bool Watching() const { return watch_.state() == ModemWatch::State::kWatching; }
  void ApplyLine(bool force);
  void ApplyModem(bool force);
  void ReadErrorCounts();

  std::string path_;
  bool busy_ = false;  // the last open failed because another program holds the device
  PortLock lock_;
  int fd_ = -1;
  PortTermios termios_;  // as last read back from the device
  PortTermios found_;    // as the open found it, put back on close
  pc::LineInitialState initial_;
  RxQueue rx_;
  TxQueue tx_;
  ParmrkDecoder decoder_;

  // What the UART asked for last, and what the device was last set to.
  uint32_t want_rate_ = 0;
  uint8_t want_lcr_ = 0x03;  // bits 0-6 (break included)
  bool want_dtr_ = false;
  bool want_rts_ = false;
  bool line_set_ = false;   // SetLineControl came at least once
  bool modem_set_ = false;  // SetModemControl came at least once
  uint32_t set_rate_ = 0;
  uint8_t set_lcr_ = 0x03;
  bool set_dtr_ = false;
  bool set_rts_ = false;
  uint32_t actual_rate_ = 0;

  bool modem_ioctls_ = true;  // false once TIOCM* said ENOTTY (a pty)
  bool counters_ = true;      // false once TIOCGICOUNT was refused
  uint8_t msr_ = 0;
  ModemWatch watch_;  // runs while the device is open and has modem lines
  int64_t now_ = 0;
  int64_t next_modem_poll_ = 0;
  int64_t next_reopen_ = 0;
  // The last error counter readings, for the deltas.
  uint32_t last_parity_ = 0;
  uint32_t last_framing_ = 0;
  uint32_t last_overrun_ = 0;
};

}  // namespace host
