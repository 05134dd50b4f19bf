// The terminal's answer to the device attributes query (ESC [ ? ... c), the last of the
// queries sent when the terminal is taken. A run that ends before it came (an error at once)
// waits a moment for it, so that the answer is not echoed onto the user's screen once the
// terminal is back in its own modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class QueryReplyWatch {
 public:
  // Looks at terminal input as it is read; the answer may be split between reads.
  void Feed(const uint8_t* data, size_t count);
  bool seen() const { return seen_; }
  // Reads and drops input from `fd` until the answer has come or `limit_ms` passed.
  void AwaitReply(int fd, int limit_ms);

 private:
  enum class State : uint8_t { kIdle, kEsc, kCsi, kParameters };
  State state_ = State::kIdle;
  bool seen_ = false;
};

}  // namespace host
