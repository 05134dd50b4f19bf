#include "host/serial_device_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool NotSupported(int err) {
  return err == ENOTTY || err == EINVAL;
}

// The device path the lock file is named for: two names of one device share one lock.
std::string ResolvedPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

// ---- ParmrkDecoder ----

void ParmrkDecoder::AddCounts(const Counts& delta) {
  parity_ += delta.parity;
  framing_ += delta.framing;
  if (delta.overrun > 0) overrun_ = true;
}

pc::RxByte ParmrkDecoder::Take(uint8_t data, uint8_t errors) {
  if (overrun_) {
    errors |= pc::kLineOverrun;
    overrun_ = false;
  }
  return pc::RxByte{data, errors};
}

size_t ParmrkDecoder::Decode(const uint8_t* in, size_t n, pc::RxByte* out) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
      case State::kData:
        if (b == 0xFF) {
          state_ = State::kMark;
        } else {
          out[count++] = Take(b, 0);
        }
        break;
      case State::kMark:
        if (b == 0xFF) {
          out[count++] = Take(0xFF, 0);
          state_ = State::kData;
        } else if (b == 0x00) {
          state_ = State::kMarkZero;
        } else {
          // Not a mark the kernel makes; keep both bytes as data.
          out[count++] = Take(0xFF, 0);
          out[count++] = Take(b, 0);
          state_ = State::kData;
        }
        break;
      case State::kMarkZero: {
        state_ = State::kData;
        if (b == 0x00) {
          out[count++] = Take(0x00, pc::kLineBreak);
          break;
        }
        uint8_t errors = 0;
        if (parity_ > 0) {
          errors |= pc::kLineParity;
          --parity_;
        }
        if (framing_ > 0) {
          errors |= pc::kLineFraming;
          --framing_;
        }
        out[count++] = Take(b, errors != 0 ? errors : uint8_t{pc::kLineParity});
        break;
      }
    }
  }
  return count;
}

uint8_t MsrForModemBits(int tiocm) {
  uint8_t msr = 0;
  if (tiocm & TIOCM_CTS) msr |= pc::kModemCts;
  if (tiocm & TIOCM_DSR) msr |= pc::kModemDsr;
  if (tiocm & TIOCM_RNG) msr |= pc::kModemRi;
  if (tiocm & TIOCM_CAR) msr |= pc::kModemDcd;
  return msr;
}

int ModemBitsForMcr(bool dtr, bool rts) {
  return (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
}

// ---- SerialDeviceLine ----

SerialDeviceLine::SerialDeviceLine(std::string path, const std::string& lock_dir)
    : path_(std::move(path)), lock_(lock_dir) {}

SerialDeviceLine::~SerialDeviceLine() {
  CloseDevice();
  lock_.Release();
}

std::unique_ptr<SerialDeviceLine> SerialDeviceLine::Open(const std::string& path,
                                                         std::string* error,
                                                         const std::string& lock_dir, bool* busy) {
  std::unique_ptr<SerialDeviceLine> line(new SerialDeviceLine(path, lock_dir));
  if (!line->OpenDevice(error)) {
    if (busy != nullptr) *busy = line->busy_;
    return nullptr;
  }
  const PortTermios& found = line->termios_;
  line->initial_.lcr = LcrForTermios(found);
  line->initial_.mcr =
      static_cast<uint8_t>((line->set_dtr_ ? pc::kMcrDtr : 0) | (line->set_rts_ ? pc::kMcrRts : 0));
  return line;
}

bool SerialDeviceLine::OpenDevice(std::string* error) {
  busy_ = true;  // until the lock and the open have been had
  if (!lock_.AcquireFile(ResolvedPath(path_), error)) return false;
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *error = path_ + ": " + std::strerror(err);
    busy_ = err == EBUSY;
    if (err == EBUSY) {
      const std::string holder = PortLock::DescribeHolder(ResolvedPath(path_), "");
      *error += holder.empty() ? " (in exclusive use)" : " (in use by " + holder + ")";
    }
    lock_.Release();
    return false;
  }
  if (!PortLock::LockDescriptor(fd, ResolvedPath(path_), error)) {
    busy_ = errno == EWOULDBLOCK;
    close(fd);
    lock_.Release();
    return false;
  }
  busy_ = false;
  PortTermios found;
  if (!GetPortTermios(fd, &found)) {
    *error = path_ + ": not a serial device: " + std::strerror(errno);
    close(fd);
    lock_.Release();
    return false;
  }
  // The settings the UART starts from are the ones found; raw mode changes none of them.
  if (!SetPortTermios(fd, RawPortTermios(found, /*mark_errors=*/true)) ||
      !GetPortTermios(fd, &termios_)) {
    *error = path_ + ": cannot set raw mode: " + std::strerror(errno);
    close(fd);
    lock_.Release();
    return false;
  }
  fd_ = fd;
  found_ = found;
  actual_rate_ = RateOfTermios(termios_);
  if (!line_set_) {
    set_rate_ = actual_rate_;
    set_lcr_ = LcrForTermios(found);
  }
  int bits = 0;
  if (modem_ioctls_ && ioctl(fd_, TIOCMGET, &bits) == 0) {
    msr_ = MsrForModemBits(bits);
    if (!modem_set_) {
      set_dtr_ = (bits & TIOCM_DTR) != 0;
      set_rts_ = (bits & TIOCM_RTS) != 0;
    }
  } else {
    modem_ioctls_ = false;
    msr_ = 0;
  }
  counters_ = true;
  ReadErrorCounts();  // the baseline for the deltas: counts from before the open are no errors
  decoder_.Reset();
  next_modem_poll_ = now_ + kModemPollInterval;
  StartModemWatch();
  return true;
}

// Where the driver can wait for a change of the modem inputs, a helper thread does and wakes
// the event wait; the timed TIOCMGET is only for drivers that cannot (and if the thread
// cannot be had). The TIOCMGET of the open comes first either way.
void SerialDeviceLine::StartModemWatch() {
  if (modem_ioctls_ && fd_ >= 0) watch_.Start(fd_);
}

void SerialDeviceLine::CloseDevice() {
  if (fd_ < 0) return;
  watch_.Stop();  // before the close: the thread's wait is on this device
  // The device gets back the settings it had before the open (a gone device refuses, which
  // does not matter), so the next program finds it as it was, not raw with marked errors.
  SetPortTermios(fd_, found_);
  ioctl(fd_, TIOCNXCL);  // the flag outlives us while another descriptor keeps the tty open
  close(fd_);
  fd_ = -1;
}

void SerialDeviceLine::HangUp() {
  CloseDevice();
  // The name is given up with the device: while it is gone another device may come under that
  // name (a pty number, a renumbered adapter); the reopen takes the lock again.
  lock_.Release();
  rx_.Clear();
  tx_.Clear();
  msr_ = 0;
  next_reopen_ = now_ + kReopenInterval;
}

bool SerialDeviceLine::Transmit(uint8_t byte) {
  if (fd_ < 0) return false;  // nobody there: the byte goes nowhere, as on an unplugged cable
  // A full queue means the device has taken nothing for a long while; drop the byte.
  if (!tx_.Push(byte)) return false;
  FlushOutput();
  return true;
}

void SerialDeviceLine::FlushOutput() {
  while (fd_ >= 0 && !tx_.Empty()) {
    size_t len = 0;
    const uint8_t* data = tx_.Front(&len);
    const ssize_t n = write(fd_, data, len);
    if (n > 0) {
      tx_.Drop(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    HangUp();  // EIO: the device went away
  }
}

void SerialDeviceLine::ReadErrorCounts() {
  if (!counters_ || fd_ < 0) return;
  struct serial_icounter_struct ic;
  std::memset(&ic, 0, sizeof ic);
  if (ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
    counters_ = false;
    return;
  }
  const auto parity = static_cast<uint32_t>(ic.parity);
  const auto framing = static_cast<uint32_t>(ic.frame);
  const auto overrun = static_cast<uint32_t>(ic.overrun) + static_cast<uint32_t>(ic.buf_overrun);
  decoder_.AddCounts({parity - last_parity_, framing - last_framing_, overrun - last_overrun_});
  last_parity_ = parity;
  last_framing_ = framing;
  last_overrun_ = overrun;
}

void SerialDeviceLine::ReadInput() {
  uint8_t raw[RxQueue::kCapacity];  // as much as the ring can take, in one read
  pc::RxByte decoded[sizeof raw];
  while (fd_ >= 0 && rx_.Free() > 0) {
    // One input byte gives at most one received byte (marks only shrink), so reading no
    // more than there is room for keeps everything else in the kernel.
    const size_t want = rx_.Free() < sizeof raw ? rx_.Free() : sizeof raw;
    const ssize_t n = read(fd_, raw, want);
    // With VMIN 0 and VTIME 0 a read of a terminal returns 0 when nothing is there, so 0 is
    // no sign of a hang-up; poll's POLLHUP (checked in Service) and EIO are.
    if (n == 0) return;
    if (n < 0) {
      if (errno == EIO) HangUp();
      return;
    }
    ReadErrorCounts();
    const size_t count = decoder_.Decode(raw, static_cast<size_t>(n), decoded);
    for (size_t i = 0; i < count; ++i) rx_.Push(decoded[i]);
    if (static_cast<size_t>(n) < want) return;  // all there was: no second read to learn that
  }
}

void SerialDeviceLine::PollModemLines(int64_t now_ns) {
  if (!modem_ioctls_ || Watching() || now_ns < next_modem_poll_) return;
  next_modem_poll_ = now_ns + kModemPollInterval;
  ReadModemLines();
}

void SerialDeviceLine::ReadModemLines() {
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) == 0) {
    msr_ = MsrForModemBits(bits);
  } else if (errno == EIO) {
    HangUp();
  } else {
    modem_ioctls_ = false;  // a pty: no modem lines at all
    msr_ = 0;
    watch_.Stop();
  }
}

void SerialDeviceLine::TakeModemWake(int64_t now_ns) {
  if (!watch_.TakeWake()) return;
  switch (watch_.state()) {
    case ModemWatch::State::kWatching:
      ReadModemLines();  // an input changed (or the watch has just begun)
      return;
    case ModemWatch::State::kGone:
      HangUp();  // the device went away under the wait: the reopen takes over
      return;
    default:
      // The driver cannot wait for changes, or the wait kept failing: ask it at intervals, the
      // first time now.
      watch_.Stop();
      next_modem_poll_ = now_ns;
      return;
  }
}

void SerialDeviceLine::Service(int64_t now_ns, short revents) {
  now_ = now_ns;
  if (fd_ < 0) {
    if (now_ns < next_reopen_) return;
    std::string error;
    if (!OpenDevice(&error)) {
      next_reopen_ = now_ns + kReopenInterval;
      return;
    }
    // Back: the device gets the settings the UART holds now.
    ApplyLine(/*force=*/line_set_);
    ApplyModem(/*force=*/modem_set_);
    revents = kNotPolled;  // the new descriptor has not been polled yet
  }
  // The modem watch's descriptor is read only when the poll saw something (or did not run).
  const bool look_at_watch = revents == kNotPolled || (revents & POLLIN) != 0;
  // A hung-up descriptor reports POLLHUP whatever is asked, also while we do not read.
  if (revents == kNotPolled) {
    pollfd p{fd_, POLLIN, 0};
    revents = poll(&p, 1, 0) > 0 ? p.revents : 0;
    if (revents == 0) revents = POLLIN;  // a poll with nothing to say: read as before
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    HangUp();
    return;
  }
  if (revents & POLLIN) ReadInput();
  FlushOutput();
  if (fd_ >= 0 && look_at_watch) TakeModemWake(now_ns);
  if (fd_ >= 0) PollModemLines(now_ns);
}

void SerialDeviceLine::AddNoticeFds(std::vector<pollfd>& fds) {
  if (fd_ >= 0 && watch_.Running()) fds.push_back(pollfd{watch_.wake_fd(), POLLIN, 0});
}

void SerialDeviceLine::ServiceNotices(int64_t now_ns, short revents) {
  now_ = now_ns;
  if (fd_ >= 0 && (revents & POLLIN)) TakeModemWake(now_ns);
}

void SerialDeviceLine::AddPollFds(std::vector<pollfd>& fds) {
  if (fd_ < 0) return;
  short events = 0;
  if (rx_.Free() > 0) events |= POLLIN;
  if (!tx_.Empty()) events |= POLLOUT;
  // Even with no events asked, poll reports a hang-up on this descriptor, which Service then
  // handles by closing it.
  fds.push_back(pollfd{fd_, events, 0});
  if (watch_.Running()) fds.push_back(pollfd{watch_.wake_fd(), POLLIN, 0});
}

int64_t SerialDeviceLine::NextDeadline() const {
  if (fd_ < 0) return next_reopen_;
  return modem_ioctls_ && !Watching() ? next_modem_poll_ : INT64_MAX;
}

void SerialDeviceLine::SetLineControl(uint16_t divisor, uint8_t lcr) {
  if (divisor != 0) want_rate_ = RateForDivisor(divisor);
  want_lcr_ = static_cast<uint8_t>(lcr & (kLcrFraming | pc::kLcrBreak));
  line_set_ = true;
  ApplyLine(/*force=*/false);
}

void SerialDeviceLine::ApplyLine(bool force) {
  if (fd_ < 0) return;
  const uint8_t format = want_lcr_ & kLcrFraming;
  const uint32_t rate = want_rate_ != 0 ? want_rate_ : set_rate_;
  // Only a real change reaches the device: some adapters lose bytes on a redundant set.
  if (force || rate != set_rate_ || format != (set_lcr_ & kLcrFraming)) {
    PortTermios t = TermiosForLcr(termios_, format);
    if (rate != 0) t = TermiosForRate(t, rate);
    if (SetPortTermios(fd_, t)) {
      GetPortTermios(fd_, &termios_);
      actual_rate_ = RateOfTermios(termios_);
    } else if (errno == EIO) {
      HangUp();
      return;
    }
    set_rate_ = rate;
  }
  const bool brk = (want_lcr_ & pc::kLcrBreak) != 0;
  if (brk != ((set_lcr_ & pc::kLcrBreak) != 0) || (force && brk)) {
    ioctl(fd_, brk ? TIOCSBRK : TIOCCBRK);
  }
  set_lcr_ = want_lcr_;
}

void SerialDeviceLine::SetModemControl(bool dtr, bool rts) {
  want_dtr_ = dtr;
  want_rts_ = rts;
  modem_set_ = true;
  ApplyModem(/*force=*/false);
}

void SerialDeviceLine::ApplyModem(bool force) {
  if (fd_ < 0) return;
  if (modem_ioctls_) {
    const int want = ModemBitsForMcr(want_dtr_, want_rts_);
    const int have = ModemBitsForMcr(set_dtr_, set_rts_);
    const int changed = force ? ModemBitsForMcr(true, true) : want ^ have;
    int on = want & changed;
    int off = ~want & changed;
    if ((on != 0 && ioctl(fd_, TIOCMBIS, &on) != 0) ||
        (off != 0 && ioctl(fd_, TIOCMBIC, &off) != 0)) {
      if (errno == EIO) {
        HangUp();
        return;
      }
      if (NotSupported(errno)) modem_ioctls_ = false;
    }
  }
  set_dtr_ = want_dtr_;
  set_rts_ = want_rts_;
}

}  // namespace host
