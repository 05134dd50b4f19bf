#include "host/app.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/program.h"
#include "core/startup.h"
#include "host/file_host.h"
#include "host/key_decoder.h"
#include "host/keyboard_feed.h"
#include "host/line_backend.h"
#include "host/printer.h"
#include "host/renderer.h"
#include "host/terminal.h"
#include "host/transmit_end.h"
#include "pc/com_ports.h"
#include "pc/key_codes.h"
#include "pc/pc.h"

namespace host {

namespace {

constexpr int64_t kFrameInterval = 16 * pc::kMillisecond;  // draw at most at a display's pace
// Waking costs more than anything done per byte, so the lines are looked at no more often
// than this after a look that found them quiet (4 ms: 46 characters at 115200 bit/s; a key
// still wakes the process at once).
constexpr int64_t kWakeInterval = 4 * pc::kMillisecond;
// While data keeps coming the lines are looked at this often: 576 characters at 115200 bit/s,
// well within what a serial driver or a pty holds, and a screen drawn 20 times a second.
constexpr int64_t kBusyWakeInterval = 50 * pc::kMillisecond;
constexpr int64_t kTerminationRetry = 300 * pc::kMillisecond;
constexpr int64_t kTransmitEnd = 200 * pc::kMillisecond;  // a full FIFO at 1200 bit/s: 133 ms
constexpr int64_t kFlushInterval = 200 * pc::kMillisecond;

int64_t MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

// The selected port as the settings file names it (1 when it cannot be read), so that a
// missing device is reported before the screen is taken.
int SelectedPort() {
  FILE* f = std::fopen("KOVA.OPS", "rb");
  if (!f) return 1;
  std::array<uint8_t, 32> head{};
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (n < head.size()) return 1;
  const std::string_view version(reinterpret_cast<const char*>(head.data() + 1), head[0]);
  if (head[0] > 30 || version != kova::kVersionText) return 1;
  return (head[31] >= 1 && head[31] <= 4) ? head[31] : 1;
}

// Asks for Enter on the user's terminal before the screen is taken; false for any other key.
bool AskForEnter() {
  std::fputs("PRESS \"ENTER\" IF YOU WANT TO PROCEED", stderr);
  std::fflush(stderr);
  termios saved{};
  const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  unsigned char c = 0;
  const ssize_t n = read(STDIN_FILENO, &c, 1);
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fputs("\n", stderr);
  return n == 1 && (c == '\r' || c == '\n');
}

class App final : public pc::Host, public KeySink {
 public:
  explicit App(const Options& options) : options_(options), decoder_(*this) {}

  int Run();

  // pc::Host
  pc::Nanos Now() override { return MonotonicNow(); }
  void Pump() override;
  void FlushFiles(int64_t now);
  void Wait(pc::Nanos deadline) override;

  // KeySink: into the emulated keyboard; a paste that had to be cut rings the bell.
  void Key(uint16_t word, uint8_t derived) override { feed_->Key(word, derived); }
  void Shift(uint8_t shift) override { feed_->Shift(shift); }
  void CtrlBreak() override { feed_->CtrlBreak(); }
  void AltKeypad(uint8_t character) override { feed_->AltKeypad(character); }
  void PasteStart() override { feed_->PasteStart(); }
  void Pasted(uint16_t word) override {
    feed_->Pasted(word);
    if (feed_->TakePasteCut()) terminal_.Write("\a");
  }

 private:
  bool OpenLines();
  // Reads the terminal, services the lines; returns true when outside input came.
  bool TakeInput(const std::vector<pollfd>& fds, int64_t now);
  void ServiceLines(int64_t now);
  void CollectFds(std::vector<pollfd>* fds, bool lines_too = true);
  int64_t HostDeadline() const;
  void Draw(int64_t now, bool force);
  bool ScreenChanged() const;
  Frame CurrentFrame() const;
  void HandleTermination(int64_t now);
  void ReadTerminal(int64_t now);
  bool FinalScreenBlank() const;

  const Options& options_;
  KeyDecoder decoder_;
  Terminal terminal_;
  Renderer renderer_;
  Printers printers_;
  std::unique_ptr<PosixFileHost> files_;
  std::array<std::unique_ptr<LineBackend>, 4> lines_;
  std::unique_ptr<pc::Pc> pc_;
  pc::ComPorts com_ports_;

  int64_t last_frame_ = 0;
  bool size_known_ = false;
  int rows_ = 0, columns_ = 0;
  int64_t last_line_look_ = 0;
  bool line_busy_ = false;  // the last look at the lines found data
  int64_t last_flush_ = 0;
  std::vector<pollfd> fds_;
  const std::vector<pollfd> no_fds_;
  bool too_small_ = false;
  std::array<uint8_t, 4000> drawn_cells_{};
  uint16_t drawn_cursor_ = 0xFFFF;
  bool drawn_cursor_visible_ = false;
  uint32_t drawn_beeps_ = 0;
  int termination_ = 0;
  bool terminal_gone_ = false;  // its input ended (the terminal closed)
  std::unique_ptr<KeyboardFeed> feed_;
  int64_t next_termination_key_ = 0;
  int termination_rounds_ = 0;
};

bool App::OpenLines() {
  const int selected = SelectedPort();
  for (int n = 0; n < 4; ++n) {
    std::string error;
    lines_[n] = OpenLine(options_.com[n], &error);
    if (lines_[n]) continue;
    // A port nobody named and nobody selected simply has no UART.
    if (n + 1 != selected && !options_.com_given[n]) continue;
    std::fprintf(
        stderr,
        "kova: COM %d: %s\n"
        "Name another line with --com%d LINE (a device path, pty, loopback, tcp:HOST:PORT,\n"
        "rfc2217:HOST:PORT or none); see kova --help. Going on, COM %d has no UART.\n",
        n + 1, error.c_str(), n + 1, n + 1);
    if (!AskForEnter()) return false;
  }
  for (int n = 0; n < 4; ++n) {
    if (lines_[n] && options_.com[n].rfind("pty", 0) == 0) {
      std::fprintf(stderr, "kova: COM %d is %s\n", n + 1, lines_[n]->Describe().c_str());
    }
  }
  return true;
}

int App::Run() {
  for (int n = 0; n < 4; ++n) {
    std::string error;
    if (!options_.lpt[n].empty() && !printers_.Configure(n + 1, options_.lpt[n], &error)) {
      std::fprintf(stderr, "kova: --lpt%d: %s\n", n + 1, error.c_str());
      return 2;
    }
  }
  if (!OpenLines()) return 0;

  std::string error;
  if (!terminal_.Open(STDIN_FILENO, STDOUT_FILENO, &error)) {
    std::fprintf(stderr, "kova: %s\n", error.c_str());
    return 2;
  }
  InstallTerminalGuards(&terminal_);

  files_ = std::make_unique<PosixFileHost>(printers_);
  pc_ = std::make_unique<pc::Pc>(*this, *files_);
  feed_ = std::make_unique<KeyboardFeed>(pc_->keyboard(), [this] { return Now(); });
  pc_->SetAnsiDriverInstalled(options_.ansi_driver);
  for (int n = 0; n < 4; ++n) com_ports_.Wire(*pc_, n + 1, options_.uart, lines_[n].get());

  auto program = std::make_unique<kova::Program>(*pc_);
  program->Arguments = options_.program_arguments;
  const int exit_code = pc_->RunProgram([&] { kova::KovaMain(*program); });
  // Ended by the user: what the program wrote last still goes out. (A signal or a closed
  // terminal sends nothing more.)
  if (!termination_) FinishTransmitting(*pc_, kTransmitEnd);

  // What the program left on the screen (an error screen, a message) stays visible.
  const bool blank = FinalScreenBlank();
  std::string last = RenderAsLines(CurrentFrame());
  // Down to the last row with text: the empty rows below it would push a short message (an
  // early end) off the user's screen.
  static constexpr std::string_view kEmptyRow = "\x1b[0m\r\n";
  while (last.size() > kEmptyRow.size() && last.ends_with(kEmptyRow) &&
         std::string_view(last).substr(0, last.size() - kEmptyRow.size()).ends_with("\n")) {
    last.resize(last.size() - kEmptyRow.size());
  }
  terminal_.Restore();
  if (!blank) terminal_.PrintAfterRestore(last);
  return exit_code;
}

Frame App::CurrentFrame() const {
  const pc::VideoHardware& video = pc_->video();
  Frame f;
  f.cells = video.Memory(video.display_base());
  f.columns = video.columns();
  const uint16_t location = video.crtc_cursor_location();
  f.cursor_row = location / f.columns;
  f.cursor_column = location % f.columns;
  f.cursor_visible = video.crtc_cursor_visible() && f.cursor_row < kScreenRows;
  f.cursor_start = video.crtc_cursor_start();
  f.cursor_end = video.crtc_cursor_end();
  f.beeps = video.beeps();
  f.monochrome = video.mode() == 7;
  return f;
}

bool App::FinalScreenBlank() const {
  const Frame f = CurrentFrame();
  for (int i = 0; i < kScreenRows * f.columns; ++i) {
    const uint8_t c = f.cells[2 * i];
    if (c != ' ' && c != 0) return false;
  }
  return true;
}

bool App::ScreenChanged() const {
  const Frame f = CurrentFrame();
  return std::memcmp(drawn_cells_.data(), f.cells, drawn_cells_.size()) != 0 ||
         drawn_cursor_ != pc_->video().crtc_cursor_location() ||
         drawn_cursor_visible_ != f.cursor_visible || drawn_beeps_ != f.beeps;
}

void App::Draw(int64_t now, bool force) {
  if (TakeResize() || TakeResumed()) {
    renderer_.Invalidate();
    too_small_ = false;
    force = true;
    size_known_ = false;
  }
  if (!force && (now - last_frame_ < kFrameInterval || !ScreenChanged())) return;
  last_frame_ = now;
  // The size is asked for again only after a resize (or a resume: the terminal may be
  // another size by then).
  if (!size_known_) size_known_ = terminal_.Size(&rows_, &columns_);
  if (size_known_ && (rows_ < kScreenRows || columns_ < kScreenColumns)) {
    if (!too_small_) terminal_.Write(TooSmallMessage(rows_, columns_));
    too_small_ = true;
    renderer_.Invalidate();
    return;
  }
  too_small_ = false;
  const Frame f = CurrentFrame();
  std::memcpy(drawn_cells_.data(), f.cells, drawn_cells_.size());
  drawn_cursor_ = pc_->video().crtc_cursor_location();
  drawn_cursor_visible_ = f.cursor_visible;
  drawn_beeps_ = f.beeps;
  const std::string& bytes = renderer_.Render(f);
  if (!bytes.empty()) terminal_.Write(bytes);
}

void App::CollectFds(std::vector<pollfd>* fds, bool lines_too) {
  fds->clear();
  // The terminal stays first. Once it has closed it is left out (it would report the hang-up
  // at every poll); while the program has a full queue of typed keys to take, only its hang-up
  // is watched and the rest waits in the terminal.
  const bool typed_full =
      pc_->keyboard().typed_ahead() >= pc::Keyboard::kTypedAheadLimit && !termination_;
  fds->push_back(
      {terminal_gone_ ? -1 : terminal_.input_fd(), static_cast<short>(typed_full ? 0 : POLLIN), 0});
  if (!lines_too) return;
  for (auto& line : lines_) {
    if (line) line->AddPollFds(*fds);
  }
}

int64_t App::HostDeadline() const {
  int64_t next = decoder_.NextDeadline();
  for (const auto& line : lines_) {
    if (line) next = std::min(next, line->NextDeadline());
  }
  if (termination_) next = std::min(next, next_termination_key_);
  return next;
}

void App::ServiceLines(int64_t now) {
  for (auto& line : lines_) {
    if (line) line->Service(now);
  }
}

bool App::TakeInput(const std::vector<pollfd>& fds, int64_t now) {
  bool input = false;
  if (!fds.empty() && !terminal_gone_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadTerminal(now);
    input = true;
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents) input = true;
  }
  decoder_.Tick(now);
  ServiceLines(now);
  HandleTermination(now);
  return input;
}

// One read of the terminal for the key decoder. The end of its input (the terminal closed,
// or the pty's other side went away: EIO) ends the program as a hang-up does. Once the
// program is being ended, what is typed is read and dropped.
void App::ReadTerminal(int64_t now) {
  std::array<uint8_t, 4096> buffer{};
  const ssize_t n = read(terminal_.input_fd(), buffer.data(), buffer.size());
  if (n > 0) {
    if (!termination_) decoder_.Feed(buffer.data(), static_cast<size_t>(n), now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    terminal_gone_ = true;
    if (!termination_) termination_ = SIGHUP;
  }
}

// SIGTERM, SIGHUP, SIGINT or a closed terminal: the program is asked to end as the user would
// end it, so the settings are written and the capture flushed. Whatever keys are queued are
// dropped (nothing more goes to the line), then Ctrl+C, and, should a screen be open that
// does not take it, Esc and Ctrl+C again until it ends.
void App::HandleTermination(int64_t now) {
  if (!termination_) termination_ = TerminationRequested();
  if (!termination_ || now < next_termination_key_) return;
  pc::Keyboard& k = pc_->keyboard();
  k.DiscardAll();
  // One Esc in odd rounds, two in even ones: a screen that drops the key after an unknown
  // one (the help page takes two codes for any key but 1 to 6 and Esc) would otherwise eat
  // the Esc of every round and never be left.
  const int escapes = termination_rounds_ == 0 ? 0 : 2 - termination_rounds_ % 2;
  for (int i = 0; i < escapes; ++i) k.PushKey(pc::kKeyEsc, now);
  k.PushKey(pc::kKeyCtrlC, now, pc::kShiftCtrl);
  ++termination_rounds_;
  next_termination_key_ = now + kTerminationRetry;
}

// What the program wrote reaches the system before the process sleeps; while the line keeps
// delivering, every kFlushInterval (the next look brings more anyway).
void App::FlushFiles(int64_t now) {
  if (line_busy_ && now - last_flush_ < kFlushInterval) return;
  files_->Flush();
  last_flush_ = now;
}

void App::Pump() {
  CollectFds(&fds_, true);
  const int64_t now = Now();
  FlushFiles(now);
  if (poll(fds_.data(), fds_.size(), 0) > 0) {
    TakeInput(fds_, now);
  } else {
    decoder_.Tick(now);
    ServiceLines(now);
    HandleTermination(now);
  }
  Draw(now, false);
}

void App::Wait(pc::Nanos deadline) {
  for (;;) {
    int64_t now = Now();
    Draw(now, false);
    FlushFiles(now);
    int64_t until = std::min<int64_t>(deadline, HostDeadline());
    // Nothing but a key (or a frame) wakes the process sooner than the wake interval after
    // it last looked at the lines: the PC runs every event at its own time whenever it looks,
    // so looking later loses and shifts nothing. While the last look found data the interval
    // is kBusyWakeInterval, so a busy line costs some 20 wake-ups a second; a quiet line is
    // looked at again soon, so that an answer to a key shows at once.
    // What falls due before then is waited for with the keys alone.
    const int64_t floor = last_line_look_ + (line_busy_ ? kBusyWakeInterval : kWakeInterval);
    const bool keys_only = now < floor && until <= floor;
    if (keys_only) until = floor;
    // A frame that is due but was drawn too recently is drawn when its interval is over.
    if (ScreenChanged()) until = std::min(until, last_frame_ + kFrameInterval);
    CollectFds(&fds_, !keys_only);
    const int64_t wait = std::max<int64_t>(until - now, 0);
    timespec timeout{wait / pc::kSecond, static_cast<long>(wait % pc::kSecond)};
    const int r =
        ppoll(fds_.data(), fds_.size(), until == pc::kNever ? nullptr : &timeout, nullptr);
    now = Now();
    if (keys_only) {
      // At the floor the lines are looked at in the next round, which polls them at once.
      if (r == 0 && now >= floor) continue;
    } else {
      bool data = false;
      for (size_t i = 1; r > 0 && i < fds_.size(); ++i) data |= (fds_[i].revents & POLLIN) != 0;
      if (data && !fds_[0].revents && now < floor) {
        // The first bytes after a quiet spell: let the rest of the interval gather, unless a
        // key comes.
        pollfd keys{terminal_.input_fd(), POLLIN, 0};
        const int64_t rest_ns = floor - now;
        const timespec rest{rest_ns / pc::kSecond, static_cast<long>(rest_ns % pc::kSecond)};
        if (ppoll(&keys, 1, &rest, nullptr) > 0) fds_[0].revents = keys.revents;
        now = Now();
      }
      last_line_look_ = now;
      line_busy_ = data;
    }
    const bool input = TakeInput(r > 0 ? fds_ : no_fds_, now);
    if (input || r < 0 || termination_ || now >= deadline) return;
  }
}

}  // namespace

int RunApp(const Options& options) {
  App app(options);
  return app.Run();
}

}  // namespace host
