// A session log read back for a replay: what each COM port's line did, on the PC's time line of
// the session that wrote it (nanoseconds since its start).
//
// The log says exactly what a replay needs: each received byte's time (a byte line's time is
// its first byte's, the others followed back to back at the port's rate), the receive errors
// at their byte, the modem inputs, the line's settings and its comings and goings. What was
// sent is not played (the program sends it again), and is only checked to be a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/types.h"

namespace host {

struct ReplayRecord {
  enum Kind : uint8_t {
    kRx,     // `count` bytes from `first` on, back to back from `t`
    kLine,   // the line's rate and framing from `t` on: `divisor`, `lcr`
    kModem,  // the modem inputs from `t` on: `inputs` (ModemLine bits)
    kGone,   // the line went away (a cable pulled out)
    kBack,   // and came back
  };
  pc::Nanos t = 0;
  uint32_t first = 0;
  uint16_t divisor = 0;
  Kind kind = kRx;
  uint8_t count = 0;
  uint8_t errors = 0;  // kRx: the LineError bits of its first byte
  uint8_t lcr = 0;
  uint8_t inputs = 0;
};

// One port's records in time order, and the received bytes they point into.
struct ReplayPort {
  std::vector<ReplayRecord> records;
  std::vector<uint8_t> bytes;
};

class ReplayLog {
 public:
  // Reads the log at `path`. nullptr and `error` (the file, the line number and what is wrong
  // there; or the file and the system's reason) when it cannot be read or is no session log:
  // a line that does not parse, a time earlier than the line before.
  static std::unique_ptr<ReplayLog> Read(const std::string& path, std::string* error);
  // The same from text already read; `name` is what the messages call it.
  static std::unique_ptr<ReplayLog> Parse(std::string_view text, const std::string& name,
                                          std::string* error);

  const std::string& name() const { return name_; }
  // COM `com`'s records (1 to 4); nullptr when the session has none for it.
  const ReplayPort* port(int com) const;
  // The session's last event (its end), in nanoseconds since its start.
  pc::Nanos end() const { return end_; }
  // The session's start as wall-clock time, nanoseconds since the epoch.
  int64_t wall_at_start() const { return wall_at_start_; }

 private:
  std::string name_;
  std::vector<ReplayPort> ports_ = std::vector<ReplayPort>(4);
  pc::Nanos end_ = 0;
  int64_t wall_at_start_ = 0;
};

}  // namespace host
