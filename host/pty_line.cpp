#include "host/pty_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace host {

namespace {

// Points `link` at `target`: an existing symlink is replaced, anything else is refused.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link + ": exists and is not a symlink; not replacing it";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = link + ": cannot make the symlink: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes `link` if it still points at `target` (someone may have reused the name).
void RemoveLink(const std::string& link, const std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  if (std::string(buf, static_cast<size_t>(n)) == target) unlink(link.c_str());
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Open(const std::string& link, std::string* error) {
  std::unique_ptr<PtyLine> line(new PtyLine());
  line->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->master_ < 0) {
    *error = std::string("pty: cannot make a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  char name[PATH_MAX];
  if (grantpt(line->master_) != 0 || unlockpt(line->master_) != 0 ||
      ptsname_r(line->master_, name, sizeof name) != 0) {
    *error = std::string("pty: cannot set up the pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  line->slave_path_ = name;
  line->slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line->slave_ < 0) {
    *error = line->slave_path_ + ": " + std::strerror(errno);
    return nullptr;
  }
  struct termios t;
  if (tcgetattr(line->slave_, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(line->slave_, TCSANOW, &t);
  }
  PortTermios found;
  if (GetPortTermios(line->slave_, &found)) {
    line->initial_.lcr = LcrForTermios(found);
    line->set_format_ = line->initial_.lcr;
    line->set_rate_ = RateOfTermios(found);
  }
  if (!link.empty()) {
    if (!MakeLink(link, line->slave_path_, error)) return nullptr;
    line->link_ = link;
  }
  return line;
}

PtyLine::~PtyLine() {
  if (!link_.empty()) RemoveLink(link_, slave_path_);
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

std::string PtyLine::Describe() const {
  std::string text = "pty " + slave_path_;
  if (!link_.empty()) text += " (" + link_ + ")";
  return text;
}

bool PtyLine::Transmit(uint8_t byte) {
  if (!tx_.Push(byte)) return false;  // the peer has read nothing for a long while
  FlushOutput();
  return true;
}

void PtyLine::FlushOutput() {
  while (!tx_.Empty()) {
    size_t len = 0;
    const uint8_t* data = tx_.Front(&len);
    const ssize_t n = write(master_, data, len);
    if (n <= 0) return;  // EAGAIN: the slave's input is full until the peer reads
    tx_.Drop(static_cast<size_t>(n));
  }
}

void PtyLine::ReadInput() {
  uint8_t raw[RxQueue::kCapacity];  // as much as the ring can take, in one read
  while (rx_.Free() > 0) {
    const size_t want = rx_.Free() < sizeof raw ? rx_.Free() : sizeof raw;
    const ssize_t n = read(master_, raw, want);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) rx_.Push(pc::RxByte{raw[i], 0});
    if (static_cast<size_t>(n) < want) return;  // all there was
  }
}

void PtyLine::Service(int64_t, short revents) {
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadInput();
  FlushOutput();
}

void PtyLine::AddPollFds(std::vector<pollfd>& fds) {
  short events = 0;
  if (rx_.Free() > 0) events |= POLLIN;
  if (!tx_.Empty()) events |= POLLOUT;
  if (events != 0) fds.push_back(pollfd{master_, events, 0});
}

void PtyLine::SetLineControl(uint16_t divisor, uint8_t lcr) {
  // The slave's settings carry the rate and format for the peer to read; a pty sends at no
  // rate and forces 8 bits without parity, and loses breaks, so nothing else is done.
  const uint32_t rate = divisor != 0 ? RateForDivisor(divisor) : set_rate_;
  const uint8_t format = lcr & kLcrFraming;
  if (rate == set_rate_ && format == set_format_) return;
  PortTermios t;
  if (GetPortTermios(slave_, &t)) {
    t = TermiosForLcr(t, format);
    if (rate != 0) t = TermiosForRate(t, rate);
    SetPortTermios(slave_, t);
  }
  set_rate_ = rate;
  set_format_ = format;
}

}  // namespace host
