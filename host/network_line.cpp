#include "host/network_line.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "host/telnet_parser.h"

namespace host {

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kRetryInterval = kSecondNs;  // between connection attempts
constexpr int64_t kConnectTimeout = 5 * kSecondNs;
constexpr int64_t kUnset = -1;  // a time to be taken from the next Service()

// A fixed-size FIFO; nothing on the data path allocates.
template <typename T, size_t N>
class Ring {
 public:
  size_t Size() const { return size_; }
  size_t Free() const { return N - size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { head_ = size_ = 0; }
  void Push(const T& value) {
    items_[(head_ + size_) % N] = value;
    ++size_;
  }
  T Pop() {
    T value = items_[head_];
    head_ = (head_ + 1) % N;
    --size_;
    return value;
  }
  // The oldest items that lie in one piece, for a single write.
  std::span<const T> Front() const {
    return std::span<const T>(items_.data() + head_, std::min(size_, N - head_));
  }
  void Discard(size_t count) {
    head_ = (head_ + count) % N;
    size_ -= count;
  }

 private:
  std::array<T, N> items_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

class NetworkLine final : public LineBackend, private ComPortSession::Output {
 public:
  NetworkLine(std::string name, bool com_port_control, std::vector<SocketAddress> addresses)
      : name_(std::move(name)),
        com_port_control_(com_port_control),
        addresses_(std::move(addresses)) {
    StartConnect(kUnset);
  }
  ~NetworkLine() override { CloseSocket(); }
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  pc::LineInitialState InitialState() override { return {}; }  // 8N1, DTR and RTS off

  size_t Receive(pc::RxByte* out, size_t max) override {
    size_t count = 0;
    while (count < max && !rx_.Empty()) out[count++] = rx_.Pop();
    return count;
  }
  size_t Pending() const override { return rx_.Size(); }

  bool Transmit(uint8_t byte) override {
    if (state_ != State::kConnected) return false;  // nobody at the other end
    uint8_t encoded[2] = {byte};
    size_t length = 1;
    size_t reserve = 0;
    if (com_port_control_) {
      length = ComPortSession::EncodeData(byte, encoded);
      // Data leaves room for settings commands, so a stalled server delays those rather than
      // losing them.
      reserve = kControlReserve;
    }
    if (tx_.Free() < length + reserve) return false;  // lost, as on a line nobody reads
    for (size_t i = 0; i < length; ++i) tx_.Push(encoded[i]);
    return true;
  }

  void SetLineControl(uint16_t divisor, uint8_t lcr) override {
    want_divisor_ = divisor;
    want_lcr_ = lcr;
    line_known_ = true;
    SyncControl();
  }

  void SetModemControl(bool dtr, bool rts) override {
    want_dtr_ = dtr;
    want_rts_ = rts;
    SyncControl();
  }

  uint8_t ModemStatus() override {
    if (state_ != State::kConnected) return 0;
    if (com_port_control_) return session_.ModemStatus();
    return pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
  }

  void AddPollFds(std::vector<pollfd>& fds) override {
    short events = 0;
    if (state_ == State::kConnecting) events = POLLOUT;
    if (state_ == State::kConnected) {
      // Not asking for input while the buffer is full leaves it with the kernel. The socket is
      // polled even then: a hang-up (POLLHUP, POLLERR) is reported whatever was asked for.
      if (rx_.Free() > 0) events |= POLLIN;
      if (!tx_.Empty()) events |= POLLOUT;
      fds.push_back(pollfd{fd_, events, 0});
      return;
    }
    if (events != 0) fds.push_back(pollfd{fd_, events, 0});
  }

  using LineBackend::Service;
  void Service(int64_t now_ns, short revents) override {
    switch (state_) {
      case State::kDown:
        if (retry_at_ == kUnset) retry_at_ = now_ns + kRetryInterval;
        if (now_ns >= retry_at_) StartConnect(now_ns);
        break;
      case State::kConnecting:
        if (connect_deadline_ == kUnset) connect_deadline_ = now_ns + kConnectTimeout;
        CheckConnect(now_ns);
        break;
      case State::kConnected:
        break;
    }
    if (state_ != State::kConnected) return;
    if (revents != kNotPolled && (revents & (POLLHUP | POLLERR))) {
      // The server hung up, or the connection broke. What it sent before that is taken as far
      // as the line has room; the rest goes with the socket (a server that hangs up inside an
      // unended subnegotiation leaves a megabyte that is no line data), and the next connection
      // is tried on the usual schedule, not once the UART has worked through it all.
      ReadInput(now_ns);
      if (state_ == State::kConnected) Drop(now_ns);
      return;
    }
    if (revents & POLLIN) ReadInput(now_ns);
    if (state_ != State::kConnected) return;
    SyncControl();
    Flush(now_ns);
  }

  int64_t NextDeadline() const override {
    switch (state_) {
      case State::kDown:
        return retry_at_ == kUnset ? 0 : retry_at_;
      case State::kConnecting:
        return connect_deadline_ == kUnset ? 0 : connect_deadline_;
      case State::kConnected:
        break;
    }
    return std::numeric_limits<int64_t>::max();
  }

  std::string Describe() const override { return name_; }
  // A connection that is not up (yet, or again) is a cable without a far end: the UART keeps
  // what the program sets, so the first connection and every later one get the settings of
  // the moment.
  bool Connected() const override { return state_ == State::kConnected; }
  std::string StateText() const override {
    if (state_ == State::kConnected) return "connected";
    return ever_connected_ ? "gone" : "waiting";
  }

 private:
  enum class State : uint8_t { kDown, kConnecting, kConnected };

  static constexpr size_t kRxCapacity = 4096;
  static constexpr size_t kTxCapacity = 4096;
  // Room in the transmit queue that data leaves free: four settings commands plus break, DTR
  // and RTS, each with every value byte doubled, and negotiation replies.
  static constexpr size_t kControlReserve = 7 * telnet::kMaxCommandBytes + 32;

  // ComPortSession::Output: negotiation replies and line data from the server.
  void Send(std::span<const uint8_t> bytes) override {
    if (tx_.Free() < bytes.size()) return;  // a server that never reads gets no more replies
    for (uint8_t byte : bytes) tx_.Push(byte);
  }
  void Received(pc::RxByte byte) override {
    if (rx_.Free() > 0) rx_.Push(byte);  // always true: input is read only into free room
  }

  void CloseSocket() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Starts a non-blocking connect to the next address that takes one; when every address of
  // this round has failed at once, waits for the next round. `now_ns` is kUnset when there is
  // no time to hand (the first attempt, from the constructor).
  void StartConnect(int64_t now_ns) {
    state_ = State::kDown;
    retry_at_ = now_ns == kUnset ? kUnset : now_ns + kRetryInterval;
    connect_deadline_ = now_ns == kUnset ? kUnset : now_ns + kConnectTimeout;
    do {
      const SocketAddress& address = addresses_[next_address_];
      next_address_ = (next_address_ + 1) % addresses_.size();
      fd_ = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd_ < 0) continue;
      if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        OnConnected();
        return;
      }
      if (errno == EINPROGRESS) {
        state_ = State::kConnecting;
        return;
      }
      CloseSocket();
    } while (next_address_ != 0);
  }

  // A connect in progress: done, failed (then the next address, if this round has one left)
  // or taking too long.
  void CheckConnect(int64_t now_ns) {
    pollfd pfd{fd_, POLLOUT, 0};
    bool failed = now_ns >= connect_deadline_;
    if (poll(&pfd, 1, 0) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        OnConnected();
        return;
      }
      failed = true;
    }
    if (!failed) return;
    if (next_address_ != 0) {
      CloseSocket();
      StartConnect(now_ns);
    } else {
      Drop(now_ns);
    }
  }

  void OnConnected() {
    state_ = State::kConnected;
    ever_connected_ = true;
    next_address_ = 0;
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // we batch writes ourselves
    // Notice a peer that vanished without closing (a pulled cable) within about half a minute.
    const int idle = 10, interval = 5, probes = 3;
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    tx_.Clear();
    // A new server knows nothing of our settings: send them all again once it takes commands.
    line_sent_ = false;
    break_sent_ = false;
    modem_sent_ = false;
    if (com_port_control_) session_.Start(*this);
  }

  // The connection is gone (or never came up): try again in a while.
  void Drop(int64_t now_ns) {
    CloseSocket();
    tx_.Clear();
    state_ = State::kDown;
    retry_at_ = now_ns + kRetryInterval;
  }

  void ReadInput(int64_t now_ns) {
    while (rx_.Free() > 0) {
      // Each byte read makes at most one received byte, so this never outgrows the buffer.
      const size_t want = std::min(rx_.Free(), read_buffer_.size());
      const ssize_t got = recv(fd_, read_buffer_.data(), want, MSG_DONTWAIT);
      if (got > 0) {
        const std::span<const uint8_t> bytes(read_buffer_.data(), static_cast<size_t>(got));
        if (com_port_control_) {
          session_.Feed(bytes, *this);
        } else {
          for (uint8_t byte : bytes) rx_.Push(pc::RxByte{byte, 0});
        }
        if (static_cast<size_t>(got) < want) return;  // drained for now
      } else if (got == 0) {
        Drop(now_ns);  // the server closed the connection
        return;
      } else if (errno == EINTR) {
        continue;
      } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK) Drop(now_ns);
        return;
      }
    }
  }

  void Flush(int64_t now_ns) {
    while (!tx_.Empty()) {
      const std::span<const uint8_t> chunk = tx_.Front();
      const ssize_t sent = send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        tx_.Discard(static_cast<size_t>(sent));
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Drop(now_ns);
        return;
      }
    }
  }

  void QueueCommand(uint8_t code, std::span<const uint8_t> value) {
    uint8_t bytes[telnet::kMaxCommandBytes];
    const size_t length = telnet::EncodeComPortCommand(code, value, bytes);
    for (size_t i = 0; i < length; ++i) tx_.Push(bytes[i]);
  }

  void QueueControl(uint8_t value) {
    const uint8_t bytes[] = {value};
    QueueCommand(telnet::kCpSetControl, bytes);
  }

  // Sends the settings the server has not been told yet, once it takes commands and there is
  // room in the queue (otherwise the next Service() tries again). Only real changes go out.
  void SyncControl() {
    if (!com_port_control_ || state_ != State::kConnected || !session_.ComPortEnabled()) return;
    constexpr size_t kLineBytes = 4 * telnet::kMaxCommandBytes;
    if (line_known_ && tx_.Free() >= kLineBytes &&
        (!line_sent_ || sent_divisor_ != want_divisor_ ||
         (sent_lcr_ & kLcrFraming) != (want_lcr_ & kLcrFraming))) {
      QueueLineSettings();
      sent_divisor_ = want_divisor_;
      sent_lcr_ = want_lcr_;
      line_sent_ = true;
    }
    // A fresh connection starts without a break; a break is sent on and off as LCR bit 6 is.
    const bool want_break = line_known_ && (want_lcr_ & pc::kLcrBreak) != 0;
    if (want_break != break_sent_ && tx_.Free() >= telnet::kMaxCommandBytes) {
      QueueControl(want_break ? telnet::kControlBreakOn : telnet::kControlBreakOff);
      break_sent_ = want_break;
    }
    if (tx_.Free() >= 2 * telnet::kMaxCommandBytes &&
        (!modem_sent_ || sent_dtr_ != want_dtr_ || sent_rts_ != want_rts_)) {
      if (!modem_sent_ || sent_dtr_ != want_dtr_) {
        QueueControl(want_dtr_ ? telnet::kControlDtrOn : telnet::kControlDtrOff);
      }
      if (!modem_sent_ || sent_rts_ != want_rts_) {
        QueueControl(want_rts_ ? telnet::kControlRtsOn : telnet::kControlRtsOff);
      }
      sent_dtr_ = want_dtr_;
      sent_rts_ = want_rts_;
      modem_sent_ = true;
    }
  }

  // Rate, data size, parity and stop size, in that order.
  void QueueLineSettings() {
    const uint32_t rate = RateForDivisor(std::max<uint16_t>(want_divisor_, 1));
    const uint8_t rate_bytes[] = {static_cast<uint8_t>(rate >> 24),
                                  static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 8),
                                  static_cast<uint8_t>(rate)};
    QueueCommand(telnet::kCpSetBaudrate, rate_bytes);

    const uint8_t data_bits = static_cast<uint8_t>(5 + (want_lcr_ & pc::kLcrWordLengthMask));
    const uint8_t datasize[] = {data_bits};
    QueueCommand(telnet::kCpSetDatasize, datasize);

    uint8_t parity = telnet::kParityNone;
    if (want_lcr_ & pc::kLcrPen) {
      const bool even = (want_lcr_ & pc::kLcrEps) != 0;
      if (want_lcr_ & pc::kLcrStickParity) {
        parity = even ? telnet::kParitySpace : telnet::kParityMark;  // the bit is fixed: !EPS
      } else {
        parity = even ? telnet::kParityEven : telnet::kParityOdd;
      }
    }
    const uint8_t parity_value[] = {parity};
    QueueCommand(telnet::kCpSetParity, parity_value);

    uint8_t stop = telnet::kStopOne;
    if (want_lcr_ & pc::kLcrStb) stop = data_bits == 5 ? telnet::kStopOneAndHalf : telnet::kStopTwo;
    const uint8_t stop_value[] = {stop};
    QueueCommand(telnet::kCpSetStopsize, stop_value);
  }

  const std::string name_;
  const bool com_port_control_;
  const std::vector<SocketAddress> addresses_;
  size_t next_address_ = 0;

  State state_ = State::kDown;
  bool ever_connected_ = false;
  int fd_ = -1;
  int64_t retry_at_ = kUnset;
  int64_t connect_deadline_ = kUnset;

  ComPortSession session_;
  Ring<pc::RxByte, kRxCapacity> rx_;
  Ring<uint8_t, kTxCapacity> tx_;
  std::array<uint8_t, 1024> read_buffer_{};

  // What the UART wants and what the server was last told.
  bool line_known_ = false;
  uint16_t want_divisor_ = 0;
  uint8_t want_lcr_ = 0;
  // The UART starts with DTR and RTS off (InitialState): the server is told so as soon as it
  // takes commands, not only at the program's first change.
  bool want_dtr_ = false;
  bool want_rts_ = false;
  bool line_sent_ = false;
  uint16_t sent_divisor_ = 0;
  uint8_t sent_lcr_ = 0;
  bool break_sent_ = false;
  bool modem_sent_ = false;
  bool sent_dtr_ = false;
  bool sent_rts_ = false;
};

}  // namespace

bool ParseNetworkName(const std::string& name, NetworkEndpoint* out, std::string* error) {
  auto fail = [&](const char* reason) {
    *error = name + ": " + reason;
    return false;
  };
  std::string_view rest = name;
  NetworkEndpoint endpoint;
  if (rest.starts_with("tcp:")) {
    rest.remove_prefix(4);
  } else if (rest.starts_with("rfc2217:")) {
    rest.remove_prefix(8);
    endpoint.com_port_control = true;
  } else {
    return fail("not a network line (tcp:HOST:PORT or rfc2217:HOST:PORT)");
  }
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("missing ']' after the IPv6 address");
    endpoint.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.starts_with(':')) return fail("missing :PORT after the host");
    port = rest.substr(1);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return fail("missing :PORT after the host");
    endpoint.host = std::string(rest.substr(0, colon));
    if (endpoint.host.find(':') != std::string::npos) {
      return fail("an IPv6 address needs brackets, as in [::1]:PORT");
    }
    port = rest.substr(colon + 1);
  }
  if (endpoint.host.empty()) return fail("no host before :PORT");
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return fail("the port must be a number from 1 to 65535");
  }
  endpoint.port = static_cast<uint16_t>(value);
  *out = std::move(endpoint);
  return true;
}

std::unique_ptr<LineBackend> OpenNetworkLine(const std::string& name, std::string* error) {
  NetworkEndpoint endpoint;
  if (!ParseNetworkName(name, &endpoint, error)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  const int status = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    *error = name + ": cannot resolve " + endpoint.host + ": " + gai_strerror(status);
    return nullptr;
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) {
    *error = name + ": no address found for " + endpoint.host;
    return nullptr;
  }
  return std::make_unique<NetworkLine>(name, endpoint.com_port_control, std::move(addresses));
}

}  // namespace host
