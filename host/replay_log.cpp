/*
 * Turns the text of a session log into timed records for each COM port, with the received bytes
 * kept beside them. Read loads a regular file whole and hands it to Parse, which walks it line by
 * line: Fields cuts a line at its blanks, TimeReader turns the first field into nanoseconds, and
 * the event's name picks how the rest is checked. The first malformed line ends the parse with a
 * message and no log. State is carried between lines, so they must be taken in file order.
 */
#include "host/replay_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "pc/host_interface.h"
#include "pc/uart.h"

namespace host {

namespace {

// One line split into its blank-separated fields, as views into the text.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}
  // The next field; false at the end of the line. Two blanks in a row make an empty field.
  bool Next(std::string_view* field) {
    // at_ stands one past the end once the last field is taken, so this test ends the walk but
    // still gives the empty field after a trailing blank. An empty line gives one empty field.
    if (at_ > line_.size()) return false;
    size_t end = line_.find(' ', at_);
    if (end == std::string_view::npos) end = line_.size();
    *field = line_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  // What is left of the line from the next field on.
  std::string_view Rest() const { return at_ > line_.size() ? "" : line_.substr(at_); }

 private:
  std::string_view line_;
  size_t at_ = 0;
};

bool Digits(std::string_view s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "HH": a byte.
bool HexByte(std::string_view field, uint8_t* byte) {
  if (field.size() != 2) return false;
  const int high = HexDigit(field[0]), low = HexDigit(field[1]);
  if (high < 0 || low < 0) return false;
  *byte = static_cast<uint8_t>(high << 4 | low);
  return true;
}

// The times of a log: the date and time up to the seconds and the offset change seldom, so
// the last one's seconds since the epoch are kept.
class TimeReader {
 public:
  // "2026-12-20T18:41:02.123456789+01:00" (1 to 9 digits of the second) to nanoseconds since
  // the epoch.
  bool Read(std::string_view s, int64_t* ns) {
    // 27 is the shortest form: 19 characters up to the seconds, the point, one digit and a
    // six-character offset. Checking it first keeps the fixed indexes inside the text.
    if (s.size() < 27 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || s[19] != '.') {
      return false;
    }
    size_t end = 20;
    int64_t fraction = 0;
    while (end < s.size() && end < 29 && s[end] >= '0' && s[end] <= '9') {
      fraction = fraction * 10 + (s[end] - '0');
      ++end;
    }
    const size_t digits = end - 20;
    if (digits == 0 || s.size() != end + 6 || (s[end] != '+' && s[end] != '-') ||
        s[end + 3] != ':') {
      return false;
    }
    // Scales a short fraction to nanoseconds: .5 gives fraction 5 with one digit, and eight more
    // zeros make 500000000.
    for (size_t i = digits; i < 9; ++i) fraction *= 10;
    const std::string_view key_date = s.substr(0, 19), key_offset = s.substr(end);
    // The same second and offset as the last line's skip the checks and timegm. The cache is
    // filled only after a text has passed them, so a match needs no second look.
    if (key_date != cached_date_ || key_offset != cached_offset_) {
      int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
      if (!Digits(s, 0, 4, &year) || !Digits(s, 5, 2, &month) || !Digits(s, 8, 2, &day) ||
          !Digits(s, 11, 2, &hour) || !Digits(s, 14, 2, &minute) || !Digits(s, 17, 2, &second) ||
          !Digits(s, end + 1, 2, &zh) || !Digits(s, end + 4, 2, &zm) || month < 1 || month > 12 ||
          day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || zm > 59) {
        return false;
      }
      tm t{};
      t.tm_year = year - 1900;
      t.tm_mon = month - 1;
      t.tm_mday = day;
      t.tm_hour = hour;
      t.tm_min = minute;
      t.tm_sec = second;
      // The sign comes from the character, not from zh, so -00:30 gives -1800. Subtracting the
      // offset turns local time into UTC: 18:41:02 at +01:00 is 17:41:02.
      const int64_t offset = (s[end] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
      cached_seconds_ = static_cast<int64_t>(timegm(&t)) - offset;
      cached_date_.assign(key_date);
      cached_offset_.assign(key_offset);
    }
    *ns = cached_seconds_ * pc::kSecond + fraction;
    return true;
  }

 private:
  std::string cached_date_;
  std::string cached_offset_;
  int64_t cached_seconds_ = 0;
};

// LINE's fields to a divisor and LCR; false when one of them is malformed.
bool ReadLine(Fields& fields, uint16_t* divisor, uint8_t* lcr) {
  uint64_t hundredths = 0;
  // A field left out keeps its default: 8 data bits, no parity, one stop bit, no break. Unknown
  // names are passed over; only the rate must be present.
  int data = 8;
  uint8_t parity = 0, stop = 0, brk = 0;
  std::string_view f;
  while (fields.Next(&f)) {
    const size_t eq = f.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = f.substr(0, eq), value = f.substr(eq + 1);
    if (name == "rate") {
      // Whole bit/s, or with two decimals.
      hundredths = 0;
      size_t i = 0;
      // The rate is kept in whole hundredths to stay exact: 9600 becomes 960000, and 134.5 becomes
      // 1345, then 13450 when the missing decimal is added. A tenth whole digit or a third decimal
      // stays unread, and the test of i against the size refuses it.
      for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 9; ++i)
        hundredths = hundredths * 10 + static_cast<uint64_t>(value[i] - '0');
      int decimals = 0;
      if (i < value.size() && value[i] == '.') {
        for (++i; i < value.size() && value[i] >= '0' && value[i] <= '9' && decimals < 2; ++i) {
          hundredths = hundredths * 10 + static_cast<uint64_t>(value[i] - '0');
          ++decimals;
        }
        if (decimals == 0) return false;
      }
      if (i != value.size() || hundredths == 0) return false;
      for (; decimals < 2; ++decimals) hundredths *= 10;
    } else if (name == "data") {
      if (value.size() != 1 || value[0] < '5' || value[0] > '8') return false;
      data = value[0] - '0';
    } else if (name == "parity") {
      if (value == "none") {
        parity = 0;
      } else if (value == "odd") {
        parity = pc::kLcrPen;
      } else if (value == "even") {
        parity = pc::kLcrPen | pc::kLcrEps;
      } else if (value == "mark") {
        parity = pc::kLcrPen | pc::kLcrStickParity;
      } else if (value == "space") {
        parity = pc::kLcrPen | pc::kLcrEps | pc::kLcrStickParity;
      } else {
        return false;
      }
    } else if (name == "stop") {
      if (value == "1") {
        stop = 0;
      } else if (value == "1.5" || value == "2") {
        // The UART has one bit for both: the data length decides whether it means 1.5 or 2.
        stop = pc::kLcrStb;
      } else {
        return false;
      }
    } else if (name == "break") {
      if (value != "on" && value != "off") return false;
      brk = value == "on" ? pc::kLcrBreak : 0;
    }
  }
  if (hundredths == 0) return false;
  // The divisor nearest to the rate (115200 / divisor bit/s, written to two decimals).
  const uint64_t d = (2 * 11'520'000 + hundredths) / (2 * hundredths);
  // 9600 bit/s gives (23040000 + 960000) / 1920000 = 12.5, cut to 12. A rate above 230400 rounds
  // to 0 and is refused; 65536 does not fit in 16 bits and is passed on as 0.
  if (d == 0 || d > 65536) return false;
  *divisor = static_cast<uint16_t>(d == 65536 ? 0 : d);
  *lcr = static_cast<uint8_t>((data - 5) | stop | parity | brk);
  return true;
}

// Starts from 0, so an input the line does not name reads as off: a MODEM record is the full
// state, not a change. Another name passes the shape test and sets nothing.
bool ReadModem(Fields& fields, uint8_t* inputs) {
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 4> kInputs = {{
      {"CTS", pc::kModemCts},
      {"DSR", pc::kModemDsr},
      {"RI", pc::kModemRi},
      {"DCD", pc::kModemDcd},
  }};
  *inputs = 0;
  std::string_view f;
  while (fields.Next(&f)) {
    if (f.size() < 3 || f[f.size() - 2] != '=' || (f.back() != '0' && f.back() != '1'))
      return false;
    for (const auto& [name, bit] : kInputs) {
      if (f.substr(0, f.size() - 2) == name && f.back() == '1') *inputs |= bit;
    }
  }
  return true;
}

bool ReadErrors(Fields& fields, uint8_t* byte, uint8_t* errors) {
  std::string_view f;
  if (!fields.Next(&f) || !HexByte(f, byte)) return false;
  *errors = 0;
  while (fields.Next(&f)) {
    if (f == "overrun") {
      *errors |= pc::kLineOverrun;
    } else if (f == "parity") {
      *errors |= pc::kLineParity;
    } else if (f == "framing") {
      *errors |= pc::kLineFraming;
    } else if (f == "break") {
      *errors |= pc::kLineBreak;
    } else {
      return false;
    }
  }
  return *errors != 0;
}

}  // namespace

std::unique_ptr<ReplayLog> ReplayLog::Read(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps the open of a FIFO with no writer from hanging; the type check below then
  // turns it away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = path + ": " + std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    close(fd);
    return nullptr;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // A read may return less than asked, so it goes on until the size from fstat is filled. If the
  // file shrank meanwhile, n == 0 ends the loop and text is cut to what came.
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + std::strerror(errno);
      close(fd);
      return nullptr;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(done);
  return Parse(text, path, error);
}

std::unique_ptr<ReplayLog> ReplayLog::Parse(std::string_view text, const std::string& name,
                                            std::string* error) {
  auto log = std::make_unique<ReplayLog>();
  log->name_ = name;
  TimeReader times;
  int64_t last_wall = INT64_MIN;
  int64_t previous_wall = 0;           // the line before's time
  bool started = false;                // the session's start (or its first event) is known
  bool ended = false;                  // the session is over: what follows is checked, not played
  std::array<uint8_t, 4> errors_at{};  // an ERROR's bits, for the RX line that follows
  std::array<int, 4> errors_byte{};    // and its byte
  size_t line_start = 0;
  int number = 0;
  while (line_start < text.size()) {
    ++number;
    size_t line_end = text.find('\n', line_start);
    // The last line needs no newline, and a final newline makes no extra line. An empty line
    // between others fails for want of a time.
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    auto fail = [&](const std::string& why) {
      *error = name + ": line " + std::to_string(number) + ": " + why;
      return nullptr;
    };
    Fields fields(line);
    std::string_view time_text, port, kind;
    int64_t wall = 0;
    if (!fields.Next(&time_text) || !times.Read(time_text, &wall)) {
      return fail(
          "no time at its start (a session log line begins 2026-12-20T18:41:02.123456789"
          "+01:00)");
    }
    // Equal times are allowed. This order keeps t below from going negative and each port's
    // records in time order without a sort.
    if (wall < last_wall) return fail("its time is earlier than the line's before it");
    previous_wall = last_wall;
    last_wall = wall;
    if (!fields.Next(&port) || !fields.Next(&kind) || kind.empty()) {
      return fail("no port and event after the time");
    }
    int com = 0;
    if (port == "-") {
      com = 0;
    } else if (port.size() == 4 && port.substr(0, 3) == "COM" && port[3] >= '1' && port[3] <= '4') {
      com = port[3] - '0';
    } else {
      return fail("\"" + std::string(port) + "\" is no port (COM1 to COM4, or -)");
    }
    if (com == 0 && kind == "STATE") {
      std::string_view what;
      fields.Next(&what);
      // The gap before a second session is not played, as end_ is the time of the line before this
      // one. With a start at 10 s, a last event at 50 s and the next start at 900 s, end_ is 40 s.
      if (what == "start" && started && !ended) {
        ended = true;  // a second session: the replay plays the first
        log->end_ = previous_wall - log->wall_at_start_;
      } else if (what == "start" && !started) {
        started = true;
        log->wall_at_start_ = wall;
      } else if (what == "end" && started && !ended) {
        ended = true;
        log->end_ = wall - log->wall_at_start_;
      }
      continue;
    }
    if (!started) {
      // A log without its start line: time counts from its first event.
      started = true;
      log->wall_at_start_ = wall;
    }
    const pc::Nanos t = wall - log->wall_at_start_;
    ReplayRecord record;
    record.t = t;
    // Lines after the end and lines of no port get no target: they are still parsed, so a
    // malformed one fails the whole log, but nothing is stored.
    ReplayPort* target = com == 0 || ended ? nullptr : &log->ports_[static_cast<size_t>(com - 1)];
    if (kind == "RX" || kind == "TX" || kind == "LOST") {
      std::array<uint8_t, 16> bytes{};
      size_t count = 0;
      std::string_view f;
      // Stops at the first bar, because the printable part may hold blanks itself: of 41 20 |A |
      // the bytes are 41 and 20, and Rest is |A |.
      while (!fields.Rest().empty() && fields.Rest()[0] != '|' && fields.Next(&f)) {
        if (count == bytes.size() || !HexByte(f, &bytes[count])) {
          return fail("\"" + std::string(f) +
                      "\" is not a byte of two hex digits (or more than "
                      "16 bytes)");
        }
        ++count;
      }
      const std::string_view printable = fields.Rest();
      // Two characters at least, so that one bar cannot pass as both. Bars in between are
      // accepted, as a received byte may be a bar.
      if (count == 0 || printable.size() < 2 || printable[0] != '|' || printable.back() != '|') {
        return fail(std::string(kind) +
                    " needs 1 to 16 bytes and their printable part between bars");
      }
      if (kind != "RX" || target == nullptr) continue;
      const size_t port_index = static_cast<size_t>(com - 1);
      record.kind = ReplayRecord::kRx;
      record.first = static_cast<uint32_t>(target->bytes.size());
      record.count = static_cast<uint8_t>(count);
      // The bits go to this line only if its first byte is the one ERROR named. They are dropped
      // either way, so a mismatch cannot mark a later line. ERROR 41 parity, then RX 41 42, gives
      // one record of two bytes with parity on the 41.
      if (errors_at[port_index] != 0 && errors_byte[port_index] == bytes[0]) {
        record.errors = errors_at[port_index];
      }
      errors_at[port_index] = 0;
      target->bytes.insert(target->bytes.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(count));
    } else if (kind == "ERROR") {
      uint8_t byte = 0, bits = 0;
      if (!ReadErrors(fields, &byte, &bits)) {
        return fail("ERROR needs a byte and overrun, parity, framing or break");
      }
      if (com == 0) return fail("ERROR needs a port");
      errors_at[static_cast<size_t>(com - 1)] = bits;
      errors_byte[static_cast<size_t>(com - 1)] = byte;
      continue;
    } else if (kind == "LINE") {
      record.kind = ReplayRecord::kLine;
      if (!ReadLine(fields, &record.divisor, &record.lcr)) {
        return fail("LINE needs rate=, data= 5 to 8, parity=, stop= 1, 1.5 or 2 and break=");
      }
    } else if (kind == "MODEM") {
      record.kind = ReplayRecord::kModem;
      if (!ReadModem(fields, &record.inputs)) return fail("MODEM needs NAME=0 or NAME=1 fields");
    } else if (kind == "STATE") {
      std::string_view what;
      fields.Next(&what);
      if (what == "gone") {
        record.kind = ReplayRecord::kGone;
      } else if (what == "back") {
        record.kind = ReplayRecord::kBack;
      } else if (what == "open") {
        continue;
      } else {
        return fail("STATE of a port is open, gone or back");
      }
    } else {
      continue;  // an event of a later version: nothing to play
    }
    if (target != nullptr) target->records.push_back(record);
  }
  // Also reached when the file holds only STATE lines without a port and none of them is a start.
  if (!started) {
    *error = name + ": no session in it (the file is empty)";
    return nullptr;
  }
  if (!ended) log->end_ = last_wall - log->wall_at_start_;
  return log;
}

// The index is com - 1, so com must be 1 to 4. The pointer is into this log and holds only as long
// as the log does.
const ReplayPort* ReplayLog::port(int com) const {
  const ReplayPort& p = ports_[static_cast<size_t>(com - 1)];
  return p.records.empty() ? nullptr : &p;
}

}  // namespace host
