#include "host/none_line.h"

namespace host {

// Nothing is wired: nothing arrives, what is sent goes nowhere, no modem input is active.
pc::LineInitialState NoneLine::InitialState() {
  return {};
}
size_t NoneLine::Receive(pc::RxByte*, size_t) {
  return 0;
}
bool NoneLine::Transmit(uint8_t) {
  return false;
}
void NoneLine::SetLineControl(uint16_t, uint8_t) {}
void NoneLine::SetModemControl(bool, bool) {}
uint8_t NoneLine::ModemStatus() {
  return 0;
}
void NoneLine::AddPollFds(std::vector<pollfd>&) {}
void NoneLine::Service(int64_t, short) {}
int64_t NoneLine::NextDeadline() const {
  return INT64_MAX;
}
std::string NoneLine::Describe() const {
  return "none";
}

}  // namespace host
