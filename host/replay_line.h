// --replay FILE: a COM port's line played back from a session log. Its bytes reach the UART at
// the recorded times on the PC's time line (the UART takes each at its time: a timed line), with
// their receive errors; the modem inputs follow the log, the line goes and comes back where the
// log says so, and what the program sends goes nowhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/line_backend.h"
#include "host/replay_log.h"
#include "host/run_clock.h"

namespace host {

class ReplayLine final : public LineBackend {
 public:
  // COM `com`'s records of `log` (which has some), on `clock`, the PC's.
  ReplayLine(std::shared_ptr<const ReplayLog> log, int com, const RunClock& clock);

  // The PC's time of the log's start: the PC starts as the session did.
  void SetStart(pc::Nanos start) {
    start_ = start;
    started_ = true;
  }
  // When the next event that is not a byte falls due on the PC's time line (kNever: none).
  pc::Nanos NextEvent() const;

  // pc::Line
  pc::LineInitialState InitialState() override { return {}; }
  bool Timed() const override { return true; }
  pc::Nanos NextArrival() override;
  size_t Receive(pc::RxByte* out, size_t max) override;
  bool Transmit(uint8_t) override { return false; }  // nobody at the other end
  void SetLineControl(uint16_t, uint8_t) override {}
  void SetModemControl(bool, bool) override {}
  uint8_t ModemStatus() override;

  // LineBackend
  void AddPollFds(std::vector<pollfd>&) override {}
  using LineBackend::Service;
  void Service(int64_t, short) override { Advance(); }
  int64_t NextDeadline() const override;
  // "replay s.log"
  std::string Describe() const override;
  bool Connected() const override;
  // How far the replay is, its recorded time and the line's settings then:
  // "42 % 14:03:11 9600 8N1" (after "gone" while the line is away).
  std::string StateText() const override;

 private:
  // The events that are not bytes, up to the PC's time now.
  void Advance() const;

  std::shared_ptr<const ReplayLog> log_;
  const ReplayPort& port_;
  const RunClock& clock_;
  pc::Nanos start_ = 0;
  bool started_ = false;

  // The bytes: the record of the next one, which of its bytes, and the character time of the
  // line's settings at that record.
  size_t rx_record_ = 0;
  size_t rx_byte_ = 0;
  pc::Nanos rx_character_ = 0;

  // The other events (where they stand among the records), applied as the PC's time passes
  // them.
  std::vector<size_t> state_index_;
  mutable size_t state_next_ = 0;
  mutable bool gone_ = false;
  mutable uint8_t inputs_ = 0;
  mutable uint16_t divisor_ = pc::Uart::kPowerOnDivisor;
  mutable uint8_t lcr_ = 0x03;
};

}  // namespace host
