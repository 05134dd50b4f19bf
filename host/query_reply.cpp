/*
 * Matches the answer one byte at a time with a state machine that Feed advances, and AwaitReply
 * drives the same machine from its own timed reads, so a half-received answer carries over.
 */
#include "host/query_reply.h"

#include <poll.h>
#include <unistd.h>

#include <array>

#include "host/bounded_wait.h"

namespace host {

void QueryReplyWatch::Feed(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count && !seen_; ++i) {
    const uint8_t c = data[i];
    switch (state_) {
      case State::kIdle:
        if (c == 0x1B) state_ = State::kEsc;
        break;
      case State::kEsc:
        state_ = c == '[' ? State::kCsi : c == 0x1B ? State::kEsc : State::kIdle;
        break;
      case State::kCsi:
        state_ = c == '?' ? State::kParameters : c == 0x1B ? State::kEsc : State::kIdle;
        break;
      case State::kParameters:
        if (c == 'c') {
          seen_ = true;
        } else if (!((c >= '0' && c <= '9') || c == ';')) {
          // An ESC that cuts one sequence short may open the next: ESC [ ? 1 ESC [ ? 6 c still
          // matches.
          state_ = c == 0x1B ? State::kEsc : State::kIdle;
        }
        break;
    }
  }
}

void QueryReplyWatch::AwaitReply(int fd, int limit_ms) {
  // Fixed once, so unrelated input cannot prolong the wait: with a limit of 100 and 30 ms gone,
  // poll gets 70.
  const int64_t deadline = MonotonicMillis() + limit_ms;
  while (!seen_) {
    const int64_t left = deadline - MonotonicMillis();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
    std::array<uint8_t, 256> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) return;
    Feed(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace host
