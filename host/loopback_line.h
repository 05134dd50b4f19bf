// "loopback": a loopback plug on the port. What is sent comes back; RTS is wired to CTS, DTR
// to DSR and DCD. A break sent comes back as a break.
#pragma once

#include "host/line_backend.h"

namespace host {

class LoopbackLine : public LineBackend {
 public:
  pc::LineInitialState InitialState() override { return {}; }  // LCR 0x03 (8N1), MCR 0
  size_t Receive(pc::RxByte* out, size_t max) override { return rx_.Pop(out, max); }
  size_t Pending() const override { return rx_.Size(); }
  bool Transmit(uint8_t byte) override;
  void SetLineControl(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override { return msr_; }

  void AddPollFds(std::vector<pollfd>&) override {}
  using LineBackend::Service;
  void Service(int64_t, short) override {}
  int64_t NextDeadline() const override { return INT64_MAX; }
  std::string Describe() const override { return "loopback"; }

 private:
  void Loop(pc::RxByte b);
  RxQueue rx_;
  uint8_t msr_ = 0;
  bool break_on_ = false;
  bool lost_ = false;  // a byte found the queue full: the next one carries OE
};

}  // namespace host
