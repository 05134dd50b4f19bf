#include "host/session_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/hex_view.h"
#include "host/cp437.h"
#include "pc/host_interface.h"
#include "pc/uart.h"

namespace host {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// What is gathered is handed to the system at this size even between flushes.
constexpr size_t kWriteAt = 64 * 1024;
// A reader (a pipe, a FIFO) that takes nothing for this long: the log gives up.
constexpr int kStuckReaderMs = 1000;

// The printable form of each byte as UTF-8: what the HEX view's character column shows,
// from code page 437.
struct Printable {
  std::array<std::array<char, 4>, 256> text{};
  std::array<uint8_t, 256> size{};
  Printable() {
    for (int b = 0; b < 256; ++b) {
      const std::string s = Cp437ToUtf8(kova::PrintableForm(static_cast<uint8_t>(b)));
      std::memcpy(text[b].data(), s.data(), s.size());
      size[b] = static_cast<uint8_t>(s.size());
    }
  }
};

const Printable& PrintableTable() {
  static const Printable table;
  return table;
}

void AppendUnsigned(std::string& out, uint64_t value, int min_digits = 1) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < min_digits) digits[n++] = '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

// One port's view: its number and line name, and what was last logged of its settings and
// modem lines, so that a report of the same state again writes nothing.
class SessionLog::PortMonitor final : public pc::LineMonitor {
 public:
  PortMonitor(SessionLog& log, int com, std::string description)
      : log_(log), com_(com), description_(std::move(description)) {}

  void Received(pc::Nanos t, uint8_t byte, uint8_t errors) override {
    if (errors & pc::kLsrErrors) {
      log_.BeginEvent(t, com_, "ERROR");
      std::string& out = log_.out_;
      out += ' ';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
      if (errors & pc::kLineOverrun) out += " overrun";
      if (errors & pc::kLineParity) out += " parity";
      if (errors & pc::kLineFraming) out += " framing";
      if (errors & pc::kLineBreak) out += " break";
      log_.EndLine();
    }
    log_.Byte(com_, Direction::kRx, t, byte);
  }

  void Transmitted(pc::Nanos t, uint8_t byte) override { log_.Byte(com_, Direction::kTx, t, byte); }
  void Lost(pc::Nanos t, uint8_t byte) override { log_.Byte(com_, Direction::kLost, t, byte); }

  // The settings the line was given; written once the line is open, and on every change.
  void LineControl(pc::Nanos t, uint16_t divisor, uint8_t lcr) override {
    lcr = static_cast<uint8_t>(lcr & ~pc::kLcrDlab);
    if (line_known_ && divisor == divisor_ && lcr == lcr_) return;
    line_known_ = true;
    line_written_ = false;
    divisor_ = divisor;
    lcr_ = lcr;
    character_time_ = CharacterTime(divisor, lcr);
    WriteLine(t);
  }

  // The modem lines; written once the line is open, and on every change.
  void ModemLines(pc::Nanos t, uint8_t mcr, uint8_t inputs) override {
    mcr = static_cast<uint8_t>(mcr & pc::kMcrMask);
    inputs = static_cast<uint8_t>(inputs & pc::kMsrInputs);
    if (modem_known_ && mcr == mcr_ && inputs == inputs_) return;
    modem_known_ = true;
    modem_written_ = false;
    mcr_ = mcr;
    inputs_ = inputs;
    WriteModem(t);
  }

  // "open" once the line is first there (a network line once connected), followed by the
  // settings and modem lines it has; then "gone" and "back" on every change.
  void Presence(pc::Nanos t, bool present) {
    if (present == present_) return;
    present_ = present;
    log_.BeginEvent(t, com_, "STATE");
    log_.out_ += !present ? " gone " : was_present_ ? " back " : " open ";
    log_.out_ += description_;
    log_.EndLine();
    was_present_ = true;
    WriteLine(t);
    WriteModem(t);
  }

  pc::Nanos character_time() const { return character_time_; }

 private:
  void WriteLine(pc::Nanos t) {
    if (!was_present_ || !line_known_ || line_written_) return;
    line_written_ = true;
    log_.BeginEvent(t, com_, "LINE");
    std::string& out = log_.out_;
    const uint8_t lcr = lcr_;
    // 115200 / divisor bit/s, to two decimals when not whole (a zero divisor divides by 2^16).
    const uint64_t d = divisor_ == 0 ? 65536 : divisor_;
    const uint64_t hundredths = (11'520'000 + d / 2) / d;
    out += " rate=";
    AppendUnsigned(out, hundredths / 100);
    if (11'520'000 % d != 0) {
      out += '.';
      AppendUnsigned(out, hundredths % 100, 2);
    }
    const int data_bits = 5 + (lcr & pc::kLcrWordLengthMask);
    out += " data=";
    out += static_cast<char>('0' + data_bits);
    static const char* const kParity[] = {"odd", "even", "mark", "space"};
    out += " parity=";
    out += !(lcr & pc::kLcrPen) ? "none" : kParity[(lcr >> 4) & 3];
    out += " stop=";
    out += !(lcr & pc::kLcrStb) ? "1" : data_bits == 5 ? "1.5" : "2";
    out += (lcr & pc::kLcrBreak) ? " break=on" : " break=off";
    log_.EndLine();
  }

  void WriteModem(pc::Nanos t) {
    if (!was_present_ || !modem_known_ || modem_written_) return;
    modem_written_ = true;
    const uint8_t mcr = mcr_, inputs = inputs_;
    log_.BeginEvent(t, com_, "MODEM");
    std::string& out = log_.out_;
    auto bit = [&out](const char* name, bool on) {
      out += ' ';
      out += name;
      out += on ? "=1" : "=0";
    };
    bit("DTR", mcr & pc::kMcrDtr);
    bit("RTS", mcr & pc::kMcrRts);
    bit("OUT1", mcr & pc::kMcrOut1);
    bit("OUT2", mcr & pc::kMcrOut2);
    bit("LOOP", mcr & pc::kMcrLoop);
    bit("CTS", inputs & pc::kModemCts);
    bit("DSR", inputs & pc::kModemDsr);
    bit("RI", inputs & pc::kModemRi);
    bit("DCD", inputs & pc::kModemDcd);
    log_.EndLine();
  }

  SessionLog& log_;
  const int com_;
  const std::string description_;
  bool line_known_ = false;
  bool line_written_ = false;
  uint16_t divisor_ = 0;
  uint8_t lcr_ = 0;
  pc::Nanos character_time_ = CharacterTime(pc::Uart::kPowerOnDivisor, 0x03);
  bool modem_known_ = false;
  bool modem_written_ = false;
  uint8_t mcr_ = 0;
  uint8_t inputs_ = 0;
  bool present_ = false;
  bool was_present_ = false;  // the line has been there
};

std::unique_ptr<SessionLog> SessionLog::Open(const std::string& path, std::string* error) {
  // Non-blocking, so that a FIFO without a reader is an error here rather than a hang.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // A pipe or FIFO whose reader has gone must end the log (EPIPE), not the process.
  struct stat st {};
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const int64_t wall_at_zero = (static_cast<int64_t>(real.tv_sec) - mono.tv_sec) * pc::kSecond +
                               (real.tv_nsec - mono.tv_nsec);
  return std::make_unique<SessionLog>(fd, path, wall_at_zero);
}

bool SessionLog::Check(const std::string& path, std::string* error) {
  struct stat st {};
  int err = 0;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      err = EISDIR;
    else if (access(path.c_str(), W_OK) != 0)
      err = errno;
  } else if (errno == ENOENT) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0)
      err = errno;
    else if (!S_ISDIR(st.st_mode))
      err = ENOTDIR;
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
      err = errno;
  } else {
    err = errno;
  }
  if (err == 0) return true;
  *error = path + ": " + std::strerror(err);
  return false;
}

SessionLog::SessionLog(int fd, std::string name, int64_t wall_at_zero)
    : fd_(fd), name_(std::move(name)), wall_at_zero_(wall_at_zero) {
  struct stat st {};
  regular_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  out_.reserve(kWriteAt + 4096);
  tzset();
}

SessionLog::~SessionLog() {
  Close();
}

pc::LineMonitor* SessionLog::Port(int com, const std::string& description) {
  auto& port = ports_[com - 1];
  port = std::make_unique<PortMonitor>(*this, com, description);
  return port.get();
}

void SessionLog::Presence(int com, pc::Nanos t, bool present) {
  if (PortMonitor* port = ports_[com - 1].get()) port->Presence(t, present);
}

void SessionLog::ProgramStart(pc::Nanos t, const std::string& version) {
  BeginEvent(t, 0, "STATE");
  out_ += " start kova ";
  out_ += version;
  EndLine();
}

void SessionLog::ProgramEnd(pc::Nanos t, int exit_code) {
  BeginEvent(t, 0, "STATE");
  out_ += " end ";
  out_ += std::to_string(exit_code);
  EndLine();
}

pc::Nanos SessionLog::CharacterTime(uint16_t divisor, uint8_t lcr) {
  // In half bits, for the 1.5 stop bits of a 5-bit word.
  const int data_bits = 5 + (lcr & pc::kLcrWordLengthMask);
  int half_bits = 2 * (1 + data_bits + ((lcr & pc::kLcrPen) ? 1 : 0));
  half_bits += !(lcr & pc::kLcrStb) ? 2 : data_bits == 5 ? 3 : 4;
  const int64_t d = divisor == 0 ? 65536 : divisor;
  return half_bits * d * pc::kSecond / (2 * pc::Uart::kClockBitRate);
}

pc::Nanos SessionLog::Later(pc::Nanos t) {
  if (t > last_time_) last_time_ = t;
  return last_time_;
}

void SessionLog::Byte(int com, Direction direction, pc::Nanos t, uint8_t byte) {
  t = Later(t);
  // A line holds bytes that followed each other back to back: each one character time after
  // the one before, so that its first byte's time gives every byte's.
  if (open_ &&
      (com != open_com_ || direction != open_direction_ || t != open_last_ + open_character_)) {
    CloseByteLine();
  }
  if (!open_) {
    open_ = true;
    open_com_ = com;
    open_direction_ = direction;
    open_first_ = t;
    open_count_ = 0;
    const auto& port = ports_[com - 1];
    open_character_ =
        port ? port->character_time() : CharacterTime(pc::Uart::kPowerOnDivisor, 0x03);
  }
  open_last_ = t;
  open_bytes_[open_count_++] = byte;
  if (open_count_ == static_cast<int>(open_bytes_.size())) CloseByteLine();
}

void SessionLog::CloseByteLine() {
  if (!open_) return;
  open_ = false;
  // Built in one piece: this is the one line written at the line rate.
  std::array<char, kHeadSize + 16 * 3 + 2 + 16 * 3 + 2> line;
  static const char* const kKinds[] = {"RX", "TX", "LOST"};
  char* p =
      WriteHead(line.data(), open_first_, open_com_, kKinds[static_cast<int>(open_direction_)]);
  for (int i = 0; i < open_count_; ++i) {
    *p++ = ' ';
    *p++ = kHexDigits[open_bytes_[i] >> 4];
    *p++ = kHexDigits[open_bytes_[i] & 15];
  }
  *p++ = ' ';
  *p++ = '|';
  const Printable& table = PrintableTable();
  for (int i = 0; i < open_count_; ++i) {
    std::memcpy(p, table.text[open_bytes_[i]].data(), 4);
    p += table.size[open_bytes_[i]];
  }
  *p++ = '|';
  out_.append(line.data(), static_cast<size_t>(p - line.data()));
  EndLine();
}

void SessionLog::BeginEvent(pc::Nanos t, int com, const char* kind) {
  // The byte line gathered so far began before this event, so it goes first.
  CloseByteLine();
  std::array<char, kHeadSize> head;
  const char* end = WriteHead(head.data(), Later(t), com, kind);
  out_.append(head.data(), static_cast<size_t>(end - head.data()));
}

void SessionLog::EndLine() {
  out_ += '\n';
  if (out_.size() >= kWriteAt) WriteOut();
}

char* SessionLog::WriteHead(char* p, pc::Nanos t, int com, const char* kind) {
  const int64_t wall = wall_at_zero_ + t;
  int64_t second = wall / pc::kSecond;
  int64_t nanos = wall % pc::kSecond;
  if (nanos < 0) nanos += pc::kSecond, --second;
  if (second != cached_second_) {
    cached_second_ = second;
    const time_t s = static_cast<time_t>(second);
    tm local{};
    localtime_r(&s, &local);
    // The offset in whole minutes, kept to two digits of hours.
    const long offset = local.tm_gmtoff;
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (100 * 60));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::memcpy(cached_date_.data(), text, cached_date_.size());
    std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    std::memcpy(cached_offset_.data(), text, cached_offset_.size());
  }
  std::memcpy(p, cached_date_.data(), cached_date_.size());
  p += cached_date_.size();
  for (int i = 8; i >= 0; --i, nanos /= 10) p[i] = static_cast<char>('0' + nanos % 10);
  p += 9;
  std::memcpy(p, cached_offset_.data(), cached_offset_.size());
  p += cached_offset_.size();
  *p++ = ' ';
  if (com == 0) {
    *p++ = '-';
  } else {
    std::memcpy(p, "COM", 3);
    p[3] = static_cast<char>('0' + com);
    p += 4;
  }
  *p++ = ' ';
  const size_t n = std::strlen(kind);
  std::memcpy(p, kind, n);
  return p + n;
}

void SessionLog::Flush(pc::Nanos settled) {
  if (open_ && settled - open_last_ > open_character_) CloseByteLine();
  WriteOut();
}

void SessionLog::Close() {
  if (fd_ < 0) return;
  CloseByteLine();
  WriteOut();
  if (fd_ >= 0 && close(fd_) != 0 && error_.empty()) {
    error_ = name_ + ": " + std::strerror(errno);
  }
  fd_ = -1;
}

// What is gathered always ends on a whole line here, and the file is left ending on one: a
// pipe takes a write of up to PIPE_BUF bytes whole or not at all, so there each write ends at
// a line's end; a file that took part of a line before it failed (a full disk) is cut back
// to the line before.
void SessionLog::WriteOut() {
  size_t done = 0;
  while (fd_ >= 0 && done < out_.size()) {
    size_t length = out_.size() - done;
    if (!regular_ && length > PIPE_BUF) {
      const size_t end = out_.rfind('\n', done + PIPE_BUF - 1);
      length = end != std::string::npos && end >= done ? end + 1 - done : PIPE_BUF;
    }
    const ssize_t n = write(fd_, out_.data() + done, length);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, kStuckReaderMs) > 0) continue;
      errno = EAGAIN;
    }
    // The log cannot go on: it stops here, the run goes on, and the reason is kept.
    error_ = name_ + ": " +
             (errno == EAGAIN ? std::string("its reader takes nothing") : std::strerror(errno));
    const size_t line_start = done == 0 ? 0 : out_.rfind('\n', done - 1) + 1;
    struct stat st {};
    if (regular_ && done > line_start && fstat(fd_, &st) == 0) {
      const off_t cut = static_cast<off_t>(done - line_start);
      if (st.st_size >= cut && ftruncate(fd_, st.st_size - cut) != 0) {
        error_ +=
            std::string(" (and its last line could not be cut: ") + std::strerror(errno) + ")";
      }
    }
    close(fd_);
    fd_ = -1;
  }
  out_.clear();
}

}  // namespace host
