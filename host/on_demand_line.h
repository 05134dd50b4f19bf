// A line that opens its device (or connects) only when the program first touches the port's
// registers, and keeps it until the end. Before that the port is a UART with nothing behind
// it; a device that cannot be had then is a pulled cable, tried again now and then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/line_backend.h"

namespace host {

class OnDemandLine final : public LineBackend {
 public:
  enum class Mode : uint8_t {
    kNamed,      // named on the command line or selected by the settings: a device that
                 // cannot be had is retried (busy, not plugged in yet)
    kDefault,    // a port's default device, nobody asked for it: missing means no UART
    kNeverOpen,  // the help argument's run: the port is never opened at all
  };

  OnDemandLine(std::string target, Mode mode) : target_(std::move(target)), mode_(mode) {}

  // Opens now (the first touch, or the host asking before the screen is taken). True when the
  // line is open; otherwise problem() says why.
  bool OpenNow();
  // Why the line is not open ("" when it is or was not tried).
  const std::string& problem() const { return problem_; }
  bool busy() const { return busy_; }
  // A device path that may come (plugged in) or be let go (by another program) later: tried
  // again while it cannot be had.
  bool Retryable() const;
  bool opened() const { return inner_ != nullptr; }

  // pc::Line
  bool Touch() override;
  pc::LineInitialState InitialState() override;
  size_t Receive(pc::RxByte* out, size_t max) override;
  size_t Pending() const override { return inner_ ? inner_->Pending() : 0; }
  bool Transmit(uint8_t byte) override;
  void SetLineControl(uint16_t divisor, uint8_t lcr) override;
  void SetModemControl(bool dtr, bool rts) override;
  uint8_t ModemStatus() override;
  bool Absent() const override { return absent_; }

  // LineBackend
  void AddPollFds(std::vector<pollfd>& fds) override;
  void AddNoticeFds(std::vector<pollfd>& fds) override {
    if (inner_) inner_->AddNoticeFds(fds);
  }
  void ServiceNotices(int64_t now_ns, short revents) override {
    if (inner_) inner_->ServiceNotices(now_ns, revents);
  }
  using LineBackend::Service;
  void Service(int64_t now_ns, short revents) override;
  int64_t NextDeadline() const override;
  std::string Describe() const override;
  bool Connected() const override;
  std::string NeverOpened() const override;
  std::string StateText() const override;

  static constexpr int64_t kRetryInterval = 500'000'000;  // ns between attempts to open

 private:
  const std::string target_;
  const Mode mode_;
  std::unique_ptr<LineBackend> inner_;
  bool touched_ = false;
  bool absent_ = false;
  bool busy_ = false;
  std::string problem_;
  int64_t retry_at_ = -1;  // -1: from the next Service

  // What the UART set while no device was there, for the device when it comes. DTR and RTS
  // start off, as InitialState() said while closed.
  bool line_known_ = false;
  uint16_t divisor_ = 0;
  uint8_t lcr_ = 0;
  bool modem_known_ = true;
  bool dtr_ = false;
  bool rts_ = false;
};

}  // namespace host
