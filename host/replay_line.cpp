/*
 * Plays a recorded serial line back through two separate walks over the same records. NextArrival
 * and Receive step through the bytes, while Advance applies modem, gone, back and line-setting
 * records as the clock passes them. The queries about the line's state call Advance first, so they
 * answer for the present moment. Recorded times count from the log's start, and start_ shifts them
 * onto the PC's time line.
 */
#include "host/replay_line.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "host/session_log.h"

namespace host {

// port_ refers into the log that log_ keeps alive, so log_ must stay declared before port_.
ReplayLine::ReplayLine(std::shared_ptr<const ReplayLog> log, int com, const RunClock& clock)
    : log_(std::move(log)), port_(*log_->port(com)), clock_(clock) {
  rx_character_ = SessionLog::CharacterTime(divisor_, lcr_);
  for (size_t i = 0; i < port_.records.size(); ++i) {
    if (port_.records[i].kind != ReplayRecord::kRx) state_index_.push_back(i);
  }
  // Until the first MODEM the inputs are the ones it gives: the line's as it was opened.
  for (const size_t i : state_index_) {
    if (port_.records[i].kind == ReplayRecord::kModem) {
      inputs_ = port_.records[i].inputs;
      break;
    }
  }
}

pc::Nanos ReplayLine::NextArrival() {
  const std::vector<ReplayRecord>& records = port_.records;
  while (rx_record_ < records.size()) {
    const ReplayRecord& r = records[rx_record_];
    if (r.kind == ReplayRecord::kRx && rx_byte_ < r.count) {
      // Bytes of one record are spaced by the character time: the third (rx_byte_ 2) is due two
      // character times after r.t.
      return start_ + r.t + static_cast<pc::Nanos>(rx_byte_) * rx_character_;
    }
    // The bytes of a line follow at the rate its last LINE gave.
    if (r.kind == ReplayRecord::kLine) rx_character_ = SessionLog::CharacterTime(r.divisor, r.lcr);
    ++rx_record_;
    rx_byte_ = 0;
  }
  return pc::kNever;
}

size_t ReplayLine::Receive(pc::RxByte* out, size_t max) {
  // NextArrival also moves rx_record_ to a record with a byte left, which the lines below rely on.
  // The clock is not checked here, so the caller must wait for the arrival time.
  if (max == 0 || NextArrival() == pc::kNever) return 0;
  const ReplayRecord& r = port_.records[rx_record_];
  out[0] = {port_.bytes[r.first + rx_byte_], rx_byte_ == 0 ? r.errors : uint8_t{0}};
  ++rx_byte_;
  return 1;
}

void ReplayLine::Advance() const {
  if (!started_) return;  // the PC is not there yet
  const pc::Nanos now = clock_.Now() - start_;
  for (; state_next_ < state_index_.size(); ++state_next_) {
    const ReplayRecord& r = port_.records[state_index_[state_next_]];
    // Stopping at the first later record relies on the records being in time order.
    if (r.t > now) break;
    switch (r.kind) {
      case ReplayRecord::kModem:
        inputs_ = r.inputs;
        break;
      case ReplayRecord::kGone:
        gone_ = true;
        break;
      case ReplayRecord::kBack:
        gone_ = false;
        break;
      case ReplayRecord::kLine:
        divisor_ = r.divisor;
        lcr_ = r.lcr;
        break;
      case ReplayRecord::kRx:
        break;
    }
  }
}

pc::Nanos ReplayLine::NextEvent() const {
  Advance();
  if (state_next_ >= state_index_.size()) return pc::kNever;
  return start_ + port_.records[state_index_[state_next_]].t;
}

uint8_t ReplayLine::ModemStatus() {
  Advance();
  return gone_ ? 0 : inputs_;
}

bool ReplayLine::Connected() const {
  Advance();
  return !gone_;
}

int64_t ReplayLine::NextDeadline() const {
  // The next event, or the next second of the title's time while the replay runs.
  pc::Nanos next = NextEvent();
  const pc::Nanos at = clock_.Now() - start_;
  // At 2.3 s this gives 3 s, and at exactly 3 s it gives 4 s, so the tick is always ahead of now.
  if (at < log_->end()) next = std::min(next, start_ + (at / pc::kSecond + 1) * pc::kSecond);
  return clock_.HostTime(next);
}

std::string ReplayLine::Describe() const {
  return "replay " + log_->name();
}

std::string ReplayLine::StateText() const {
  Advance();
  const pc::Nanos end = log_->end();
  const pc::Nanos at = started_ ? std::clamp<pc::Nanos>(clock_.Now() - start_, 0, end) : 0;
  // An empty log counts as finished, which also avoids dividing by zero.
  const int percent = end > 0 ? static_cast<int>(at * 100 / end) : 100;
  const time_t wall = static_cast<time_t>((log_->wall_at_start() + at) / pc::kSecond);
  tm local{};
  localtime_r(&wall, &local);
  // The UART takes divisor 0 as 65536.
  const uint32_t d = divisor_ == 0 ? 65536 : divisor_;
  static const char kParity[] = "OEMS";
  const int data = 5 + (lcr_ & pc::kLcrWordLengthMask);
  // Bits 4 and 5 pick the letter: lcr 0x1B has parity on and index 1, so it reads 8E1.
  const char parity = (lcr_ & pc::kLcrPen) ? kParity[(lcr_ >> 4) & 3] : 'N';
  const char* stop = !(lcr_ & pc::kLcrStb) ? "1" : data == 5 ? "1.5" : "2";
  char text[96];
  std::snprintf(text, sizeof text, "%s%d %% %02d:%02d:%02d %u %d%c%s%s", gone_ ? "gone " : "",
                percent, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<unsigned>((115200 + d / 2) / d), data, parity, stop,
                (lcr_ & pc::kLcrBreak) ? " break" : "");
  return text;
}

}  // namespace host
