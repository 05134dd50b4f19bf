// "none": no UART behind the port at all; its registers read 0xFF.
#pragma once

#include "host/line_backend.h"

namespace host {

class NoneLine : public LineBackend {
 public:
  pc::LineInitialState InitialState() override;
  size_t Receive(pc::RxByte* out, size_t max) override;
  bool Transmit(uint8_t byte) override;
  void SetLineControl(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  bool Absent() const override { return true; }

  void AddPollFds(std::vector<pollfd>& fds) override;
  using LineBackend::Service;
  void Service(int64_t now_ns, short revents) override;
  int64_t NextDeadline() const override;
  std::string Describe() const override;
};

}  // namespace host
