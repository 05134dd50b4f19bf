// The floor of the host's own work on a streaming line: what any program that shows a line's
// bytes as a hex dump must do for them, with no emulated PC and no program behind it. It runs
// beside kova in the cost table (`bench/run --cost --only kova,picocom,floor`) so that the part
// of kova's CPU no faster core could remove is measured, not estimated.
//
//   kova_seam_floor LINE [--frame-ms N]
//
// What it does, as kova's host does it:
//  - the line raw at 115200 bit/s; bytes enter one character time after another (10 bits),
//    never before they arrived;
//  - a line that is not streaming is watched, and bytes enter from when they came; a look that
//    finds the line carried all it could since the last (back to back, within 2 ms) goes on
//    looking without watching: on whole pieces when they come less than a frame apart, else
//    for the frames, watching again once what is in flight runs dry before the next look;
//  - a frame is drawn N ms (default 40) after the first byte not yet shown, at least 16 ms
//    after the one before, and on any look 16 ms after the one before; it writes the new
//    rows of the dump (80 columns: "L:nnnnn  ", 16 hex entries, 16 characters) and the two bars;
//  - every byte goes to KOVA.DAT in the folder it runs in, as hex lines, once it has entered;
//    written out 4096 bytes at a time and at the end.
// SIGTERM, SIGHUP and SIGINT end it, also in a write the terminal holds up, and so does the
// line going away; the terminal's and the line's settings are put back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kCharacterTime = 10'000'000'000 / 115200;  // ns
constexpr int64_t kMinFrameGap = 16 * kMs;
constexpr int64_t kSlack = 2 * kMs;
constexpr int kWindowRows = 23;

volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
  g_stop = 1;
}

int64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000 + ts.tv_nsec;
}

// All of `bytes` to a file; to the terminal (`stoppable`) until a signal asks the end, since
// a terminal nobody reads holds a write up for good.
bool WriteAll(int fd, std::string_view bytes, bool stoppable = false) {
  while (!bytes.empty()) {
    if (stoppable && g_stop) return false;
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A hex entry ("XX ") at `at` in `text`; returns where the next goes.
int Hex(char* text, int at, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text[at] = kDigits[b >> 4];
  text[at + 1] = kDigits[b & 15];
  text[at + 2] = ' ';
  return at + 3;
}

// A row's label ("L:nnnnn  ") at the start of `text`; returns its length.
int Label(char* text, size_t size, uint64_t line) {
  return std::snprintf(text, size, "L:%05llu  ", static_cast<unsigned long long>(line % 100000));
}

// The dump: rows of 16 bytes into the capture as they fill. A frame writes as many rows as
// filled since the last, each with the last full row's bytes: what it costs, not what it
// says, is the point (the row being filled is not drawn).
class Dump {
 public:
  void Add(const uint8_t* bytes, size_t n, std::string& capture) {
    for (size_t i = 0; i < n; ++i) {
      row_[fill_++] = bytes[i];
      if (fill_ == 16) {
        CaptureRow(capture);
        fill_ = 0;
        ++line_;
        ++new_rows_;
      }
    }
  }
  void Flush(std::string& capture) {
    if (fill_ > 0) CaptureRow(capture);
  }
  // The rows that changed since the last frame, then the bars, at the terminal.
  void Draw(std::string& out, uint64_t shown_bytes) {
    out.clear();
    out += "\x1b[?25l\x1b[2;24r";
    const int rows = std::min(new_rows_, kWindowRows);
    for (int r = 0; r < rows; ++r) {
      out += "\x1b[24;1H\n\x1b[24;1H";
      RowText(out, line_ - rows + r, full_row_);
    }
    new_rows_ = 0;
    out += "\x1b[r\x1b[1;1H\x1b[0;30;47m";
    char bar[96];
    std::snprintf(bar, sizeof bar, " COM1 115200 8N1  bytes %10llu  DTR RTS CTS DSR DCD      %-17s",
                  static_cast<unsigned long long>(shown_bytes), "HEX");
    out += bar;
    out += "\x1b[25;1H\x1b[0;37;44m";
    std::snprintf(bar, sizeof bar, " LSR 60 MSR B0 IIR C1 LCR 03 MCR 0B  File Dump ON %28s", " ");
    out += bar;
    out += "\x1b[0m\x1b[?25h";
  }

 private:
  void RowText(std::string& out, uint64_t line, const uint8_t* row) const {
    char text[96];
    int at = Label(text, sizeof text, line);
    for (int i = 0; i < 16; ++i) at = Hex(text, at, row[i]);
    for (int i = 0; i < 16; ++i) text[at++] = row[i] >= 0x20 && row[i] < 0x7F ? row[i] : '.';
    out.append(text, static_cast<size_t>(at));
  }
  void CaptureRow(std::string& capture) {
    std::memcpy(full_row_, row_, sizeof row_);
    char text[96];
    int at = Label(text, sizeof text, line_);
    for (int i = 0; i < 16; ++i) {
      if (i < fill_) {
        at = Hex(text, at, row_[i]);
      } else {
        std::memcpy(text + at, "   ", 3);
        at += 3;
      }
    }
    text[at++] = '\r';
    text[at++] = '\n';
    capture.append(text, static_cast<size_t>(at));
  }

  uint8_t row_[16] = {};
  uint8_t full_row_[16] = {};
  int fill_ = 0;
  uint64_t line_ = 0;
  int new_rows_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kova_seam_floor LINE [--frame-ms N]\n");
    return 2;
  }
  int64_t frame_delay = 40 * kMs;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--frame-ms" && i + 1 < argc) {
      frame_delay = std::atol(argv[++i]) * kMs;
    }
  }
  const int line = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) {
    std::fprintf(stderr, "kova_seam_floor: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const int capture_fd = open("KOVA.DAT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (capture_fd < 0) {
    std::fprintf(stderr, "kova_seam_floor: KOVA.DAT: %s\n", std::strerror(errno));
    return 1;
  }
  termios line_saved{};
  const bool line_set = tcgetattr(line, &line_saved) == 0;
  if (line_set) {
    termios raw = line_saved;
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    tcsetattr(line, TCSANOW, &raw);
  }
  termios saved{};
  const bool terminal = tcgetattr(0, &saved) == 0;
  if (terminal) {
    termios t = saved;
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  std::string out = "\x1b[2J\x1b[1;1HL:00000  waiting for the line";
  WriteAll(1, out, true);

  Dump dump;
  std::string capture;
  std::string pending;  // read, not yet entered and shown
  uint8_t buffer[4096];
  int64_t entered_by = 0;       // when the last byte read has entered
  int64_t unshown = INT64_MAX;  // the first byte not shown arrived (or began to enter) then
  int64_t last_frame = 0;
  int64_t last_look = Now();
  bool streaming = false;    // the last look found the line carrying all it could
  int64_t period = 0;        // between the last two arrivals woken for
  int64_t last_arrival = 0;  // the last arrival woken for
  int64_t paced_look = INT64_MAX;
  uint64_t shown = 0;
  while (!g_stop) {
    const int64_t now = Now();
    const int64_t frame_due = unshown == INT64_MAX
                                  ? INT64_MAX
                                  : std::max(unshown + frame_delay, last_frame + kMinFrameGap);
    // A line streaming in pieces of a known period is looked at on whole pieces and not
    // watched; one streaming in longer pieces is looked at for the frames and watched once
    // what is in flight runs dry before the next look; any other line is watched.
    const bool paced = streaming && period > 0 && period <= frame_delay;
    const int64_t next_look = paced ? paced_look : streaming ? frame_due : INT64_MAX;
    const bool watch = !paced && (!streaming || entered_by - kSlack <= next_look);
    const int64_t wake = std::min(frame_due, next_look);
    pollfd fds[2] = {{0, 0, 0}, {line, static_cast<short>(watch ? POLLIN : 0), 0}};
    int timeout = -1;
    if (wake != INT64_MAX) {
      timeout = static_cast<int>(std::max<int64_t>(0, (wake - now + kMs - 1) / kMs));
    }
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    const int64_t t = Now();
    const bool arrival = (fds[1].revents & POLLIN) != 0;
    const bool looked = arrival || t >= next_look;
    if (looked) {
      ssize_t n = 0;
      size_t found = 0;
      while ((n = read(line, buffer, sizeof buffer)) > 0) {
        pending.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        found += static_cast<size_t>(n);
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) g_stop = 1;  // the line is gone
      if (found > 0) {
        const int64_t span = static_cast<int64_t>(found) * kCharacterTime;
        // Back to back: the bytes fill the time since the last look; they entered as they came.
        streaming = span + kSlack >= t - last_look;
        entered_by = std::max(entered_by, streaming ? t - span : t) + span;
        if (arrival) {
          if (last_arrival > 0) period = t - last_arrival;
          last_arrival = t;
        }
        if (period > 0 && period <= frame_delay) {
          paced_look = t + std::max<int64_t>(1, frame_delay / period) * period;
        }
        if (unshown == INT64_MAX) unshown = t;
      } else {
        streaming = false;
        last_arrival = 0;
      }
      last_look = t;
    }
    // A frame when one is due, or on a look 16 ms after the last frame (sharing its wake-up).
    if (unshown != INT64_MAX && t >= last_frame + kMinFrameGap &&
        (t >= unshown + frame_delay || looked)) {
      // What has entered by now is shown; the rest enters from now on.
      const auto in_flight =
          std::min(pending.size(),
                   static_cast<size_t>(std::max<int64_t>(0, (entered_by - t) / kCharacterTime)));
      const size_t taken = pending.size() - in_flight;
      dump.Add(reinterpret_cast<const uint8_t*>(pending.data()), taken, capture);
      pending.erase(0, taken);
      shown += taken;
      if (capture.size() >= 4096) {
        WriteAll(capture_fd, capture);
        capture.clear();
      }
      dump.Draw(out, shown);
      WriteAll(1, out, true);
      last_frame = t;
      unshown = in_flight > 0 ? t : INT64_MAX;
    }
  }
  dump.Add(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(), capture);
  dump.Flush(capture);
  WriteAll(capture_fd, capture);
  close(capture_fd);
  if (line_set) tcsetattr(line, TCSANOW, &line_saved);
  if (terminal) tcsetattr(0, TCSANOW, &saved);
  WriteAll(1, "\x1b[0m\x1b[2J\x1b[1;1H", true);
  return 0;
}
