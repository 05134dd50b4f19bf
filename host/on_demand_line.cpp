#include "host/on_demand_line.h"

#include <climits>

namespace host {

bool OnDemandLine::Retryable() const {
  return target_.rfind("tcp:", 0) != 0 && target_.rfind("rfc2217:", 0) != 0 &&
         target_.rfind("pty", 0) != 0;
}

bool OnDemandLine::OpenNow() {
  touched_ = true;
  if (inner_) return true;
  if (mode_ == Mode::kNeverOpen || absent_) return false;
  std::string error;
  bool busy = false;
  inner_ = OpenLine(target_, &error, &busy);
  if (!inner_) {
    problem_ = error;
    busy_ = busy;
    // A default device that is not there is a PC without that card; one that is busy exists.
    if (mode_ == Mode::kDefault && !busy) absent_ = true;
    return false;
  }
  problem_.clear();
  busy_ = false;
  // The UART's settings of the moment, before any byte passes.
  if (line_known_) inner_->SetLineControl(divisor_, lcr_);
  if (modem_known_) inner_->SetModemControl(dtr_, rts_);
  return true;
}

bool OnDemandLine::Touch() {
  if (touched_) return false;
  // Whether or not it opens, the UART asks for the state again: it is the device's when it did.
  return OpenNow();
}

pc::LineInitialState OnDemandLine::InitialState() {
  return inner_ ? inner_->InitialState() : pc::LineInitialState{};
}

size_t OnDemandLine::Receive(pc::RxByte* out, size_t max) {
  return inner_ ? inner_->Receive(out, max) : 0;
}

bool OnDemandLine::Transmit(uint8_t byte) {
  return inner_ && inner_->Transmit(byte);  // else nobody there: the byte goes nowhere
}

void OnDemandLine::SetLineControl(uint16_t divisor, uint8_t lcr) {
  line_known_ = true;
  divisor_ = divisor;
  lcr_ = lcr;
  if (inner_) inner_->SetLineControl(divisor, lcr);
}

void OnDemandLine::SetModemControl(bool dtr, bool rts) {
  modem_known_ = true;
  dtr_ = dtr;
  rts_ = rts;
  if (inner_) inner_->SetModemControl(dtr, rts);
}

uint8_t OnDemandLine::ModemStatus() {
  return inner_ ? inner_->ModemStatus() : 0;
}

void OnDemandLine::AddPollFds(std::vector<pollfd>& fds) {
  if (inner_) inner_->AddPollFds(fds);
}

void OnDemandLine::Service(int64_t now_ns, short revents) {
  if (inner_) {
    inner_->Service(now_ns, revents);
    return;
  }
  if (!touched_ || absent_ || mode_ == Mode::kNeverOpen || !Retryable()) return;
  if (retry_at_ < 0) retry_at_ = now_ns + kRetryInterval;
  if (now_ns < retry_at_) return;
  if (!OpenNow()) retry_at_ = now_ns + kRetryInterval;
}

int64_t OnDemandLine::NextDeadline() const {
  if (inner_) return inner_->NextDeadline();
  if (!touched_ || absent_ || mode_ == Mode::kNeverOpen || !Retryable()) return INT64_MAX;
  return retry_at_ < 0 ? 0 : retry_at_;
}

std::string OnDemandLine::Describe() const {
  return inner_ ? inner_->Describe() : target_;
}

bool OnDemandLine::Connected() const {
  return inner_ && inner_->Connected();
}

std::string OnDemandLine::NeverOpened() const {
  return opened() || absent_ ? std::string() : problem_;
}

std::string OnDemandLine::StateText() const {
  if (mode_ == Mode::kNeverOpen) return "not open";
  if (inner_) return inner_->StateText();
  if (!touched_) return "not open yet";
  if (absent_) return "no device";
  return busy_ ? "busy" : "gone";
}

}  // namespace host
