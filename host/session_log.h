// The session log (--log FILE): every byte both ways on every wired COM port, with its time,
// the line settings, the modem lines, the receive errors and the line's comings and goings,
// one event a line of text, appended to a file.
//
// A line is a timestamp (local time, ISO 8601 with nanoseconds and the UTC offset), the port
// (COM1 to COM4, or "-" for the program itself), the event and its fields, all separated by
// single blanks:
//
//   2026-12-20T18:41:02.123456789+01:00 COM1 RX 41 54 0D |AT.|
//   2026-12-20T18:41:02.125000000+01:00 COM1 TX 4F 4B |OK|
//   2026-12-20T18:41:02.126000000+01:00 COM1 LOST 4C |L|
//   2026-12-20T18:41:02.130000000+01:00 COM1 LINE rate=2400 data=8 parity=none stop=1 break=off
//   2026-12-20T18:41:02.140000000+01:00 COM1 MODEM DTR=1 RTS=0 OUT1=0 OUT2=1 LOOP=0 CTS=0 ...
//   2026-12-20T18:41:02.150000000+01:00 COM1 ERROR 00 framing break
//   2026-12-20T18:41:02.160000000+01:00 COM1 STATE gone /dev/ttyUSB0
//
// RX, TX and LOST (sent bytes that went nowhere) carry up to 16 bytes as two-digit
// hexadecimal, then their printable form between bars (as the HEX view's character column
// shows them, in UTF-8; it holds no blank). The time is that of the first byte; the others
// followed it back to back, one character time apart at the line's rate. So a byte line ends
// after 16 bytes, when the direction changes, where a byte does not follow the one before back
// to back, and where any other event comes between. An ERROR line stands just before the RX
// line that starts with its byte. A port's LINE and MODEM lines come once it is open, with
// what the line was given, and on every change.
//
// Times are the PC's: received bytes when they reached the UART, sent bytes when the UART put
// them on the line. They never go backwards in the file, and the file ends on a whole line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/line_monitor.h"
#include "pc/types.h"

namespace host {

class SessionLog {
 public:
  // Opens `path` for appending (created if need be). nullptr and `error` when it cannot.
  static std::unique_ptr<SessionLog> Open(const std::string& path, std::string* error);
  // What can be told of `path` without creating or opening it (a folder, a file or folder
  // that may not be written, a folder that is not there); false and `error` as Open gives it.
  static bool Check(const std::string& path, std::string* error);

  // Writes to `fd` (owned from now on). PC time t is wall-clock time `wall_at_zero` + t, in
  // nanoseconds since the epoch, shown in the local time zone.
  SessionLog(int fd, std::string name, int64_t wall_at_zero);
  ~SessionLog();  // closes as Close does
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // The observer for COM `com` (1 to 4), whose line `description` names (a device path,
  // host:port ...). Hand it to that port's UART; it lives as long as the log.
  pc::LineMonitor* Port(int com, const std::string& description);

  // Whether the line of COM `com` is there (connected, plugged in) at time `t`: at the start
  // and whenever the host looks; a change is logged.
  void Presence(int com, pc::Nanos t, bool present);

  // The program's start, with the version, and its end with the exit code.
  void ProgramStart(pc::Nanos t, const std::string& version);
  void ProgramEnd(pc::Nanos t, int exit_code);

  // No event will come with a time before `settled`: the byte line whose silence has lasted
  // long enough by then is complete. Everything complete goes to the file.
  void Flush(pc::Nanos settled);
  // When a Flush, on the host's clock, writes out the byte line gathered so far (its silence
  // has lasted, or half a second of the host's has passed past that); kNever when none is open.
  // The host wakes for it, so a partial line reaches the file while the program sleeps.
  pc::Nanos NextDeadline() const {
    return open_ ? open_last_ + open_character_ + pc::kSecond / 2 + 1 : pc::kNever;
  }
  // Writes out everything, the open byte line too, and closes the file.
  void Close();

  // The first failure to write (the log stops there), or "".
  const std::string& error() const { return error_; }

  // The character time at a divisor (115200 / divisor bit/s) and LCR: start, data, parity
  // and stop bits.
  static pc::Nanos CharacterTime(uint16_t divisor, uint8_t lcr);

 private:
  class PortMonitor;
  enum class Direction : uint8_t { kRx, kTx, kLost };

  void Byte(int com, Direction direction, pc::Nanos t, uint8_t byte);
  void CloseByteLine();
  // Starts the line of an event other than bytes, after the byte line gathered so far.
  void BeginEvent(pc::Nanos t, int com, const char* kind);
  void EndLine();
  // Writes "TIME COMn KIND" (COM0: "-") at `p` (kHeadSize bytes at most); returns its end.
  static constexpr size_t kHeadSize = 35 + 6 + 6;
  char* WriteHead(char* p, pc::Nanos t, int com, const char* kind);
  pc::Nanos Later(pc::Nanos t);  // t, or the last event's time when that is later
  void WriteOut();

  int fd_ = -1;
  bool regular_ = false;  // a regular file (not a pipe, FIFO or device)
  const std::string name_;
  const int64_t wall_at_zero_;
  std::string error_;
  std::string out_;
  pc::Nanos last_time_ = 0;
  std::array<std::unique_ptr<PortMonitor>, 4> ports_;

  // The byte line being gathered.
  bool open_ = false;
  int open_com_ = 0;
  Direction open_direction_ = Direction::kRx;
  pc::Nanos open_first_ = 0;
  pc::Nanos open_last_ = 0;
  pc::Nanos open_character_ = 0;  // the next byte back to back comes this long after the last
  int open_count_ = 0;
  std::array<uint8_t, 16> open_bytes_{};

  // The date and time up to the seconds, and the offset, of the second last written.
  int64_t cached_second_ = INT64_MIN;
  std::array<char, 20> cached_date_{};   // "2026-12-20T18:41:02."
  std::array<char, 6> cached_offset_{};  // "+01:00"
};

}  // namespace host
