// "pty" / "pty:LINK": a new pseudo-terminal whose slave side another program opens as its
// serial port (a terminal program, a simulator of the far end, a test).
#pragma once

#include <memory>
#include <string>

#include "host/line_backend.h"
#include "host/termios2.h"

namespace host {

class PtyLine : public LineBackend {
 public:
  // Makes the pty, raw on its slave side. `link` not empty: a symlink `link` -> the slave
  // path is made (an existing symlink is replaced, any other file is refused) and removed on
  // close. nullptr and `error` when it cannot.
  static std::unique_ptr<PtyLine> Open(const std::string& link, std::string* error);
  ~PtyLine() override;

  // The path the other program opens, e.g. /dev/pts/4.
  std::string SlavePath() const { return slave_path_; }

  pc::LineInitialState InitialState() override { return initial_; }
  size_t Receive(pc::RxByte* out, size_t max) override { return rx_.Pop(out, max); }
  size_t Pending() const override { return rx_.Size(); }
  bool Transmit(uint8_t byte) override;
  void SetLineControl(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool, bool) override {}  // a pty has no modem lines
  uint8_t ModemStatus() override { return 0; }

  void AddPollFds(std::vector<pollfd>& fds) override;
  using LineBackend::Service;
  void Service(int64_t now_ns, short revents) override;
  int64_t NextDeadline() const override { return INT64_MAX; }
  std::string Describe() const override;

 private:
  PtyLine() = default;
  void ReadInput();
  void FlushOutput();

  int master_ = -1;
  // Held open so the master never reads EIO while no other program has the slave open; its
  // termios is where the rate the UART is set to shows (stty -F reads it).
  int slave_ = -1;
  std::string slave_path_;
  std::string link_;
  pc::LineInitialState initial_;
  RxQueue rx_;
  TxQueue tx_;
  uint32_t set_rate_ = 0;
  uint8_t set_format_ = 0x03;
};

}  // namespace host
