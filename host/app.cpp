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
#include <vector>

#include "core/program.h"
#include "core/startup.h"
#include "host/file_host.h"
#include "host/key_decoder.h"
#include "host/line_backend.h"
#include "host/printer.h"
#include "host/renderer.h"
#include "host/terminal.h"
#include "host/wake_policy.h"
#include "pc/com_ports.h"
#include "pc/key_codes.h"
#include "pc/pc.h"

namespace host {

namespace {

constexpr int64_t kTerminationRetry = 300 * pc::kMillisecond;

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

  // KeySink
  void Key(uint16_t word) override {
    typed_ = true;
    pc_->keyboard().PushKey(word, Now());
  }
  void Shift(uint8_t shift) override {
    typed_ = true;
    pc_->keyboard().PushShift(shift, Now());
  }
  void CtrlBreak() override {
    typed_ = true;
    pc_->keyboard().PushCtrlBreak(Now());
  }

 private:
  bool OpenLines();
  // Reads the terminal, services the lines; returns true when outside input came.
  bool TakeInput(const std::vector<pollfd>& fds, int64_t now);
  void ServiceLines(int64_t now);
  void CollectFds(std::vector<pollfd>* fds, bool lines_too = true);
  int64_t HostDeadline() const;
  // What the wake policy is told about now.
  WakeInputs WakeState(int64_t now, pc::Nanos deadline) const;
  bool LinesHoldData() const;
  // Each line's state as the UART sees it (connected, modem inputs), to notice a change.
  std::array<int, 4> LineStates();
  void Draw(int64_t now, bool force);
  bool ScreenChanged() const;
  Frame CurrentFrame() const;
  void HandleTermination(int64_t now);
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
  bool line_data_ = false;  // the last look at the lines found data
  bool typed_ = false;      // keys came since the last frame
  int64_t last_flush_ = 0;
  std::vector<pollfd> fds_;
  const std::vector<pollfd> no_fds_;
  bool too_small_ = false;
  std::array<uint8_t, 4000> drawn_cells_{};
  uint16_t drawn_cursor_ = 0xFFFF;
  bool drawn_cursor_visible_ = false;
  uint32_t drawn_beeps_ = 0;
  int termination_ = 0;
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
  pc_->SetAnsiDriverInstalled(options_.ansi_driver);
  for (int n = 0; n < 4; ++n) com_ports_.Wire(*pc_, n + 1, options_.uart, lines_[n].get());

  auto program = std::make_unique<kova::Program>(*pc_);
  program->Arguments = options_.program_arguments;
  const int exit_code = pc_->RunProgram([&] { kova::KovaMain(*program); });

  // What the program left on the screen (an error screen, a message) stays visible.
  const bool blank = FinalScreenBlank();
  const std::string last = RenderAsLines(CurrentFrame());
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
  if (!force && (now - last_frame_ < WakePolicy::FrameInterval(typed_) ||
                 !WakePolicy::FrameDue(WakeState(now, pc::kNever)))) {
    return;
  }
  last_frame_ = now;
  typed_ = false;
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
  fds->push_back({terminal_.input_fd(), POLLIN, 0});
  if (!lines_too) return;
  for (auto& line : lines_) {
    if (line) line->AddPollFds(*fds);
  }
}

bool App::LinesHoldData() const {
  for (const auto& line : lines_) {
    if (line && line->Pending() > 0) return true;
  }
  return false;
}

std::array<int, 4> App::LineStates() {
  std::array<int, 4> states{};
  for (size_t n = 0; n < lines_.size(); ++n) {
    if (lines_[n]) states[n] = (lines_[n]->Connected() ? 0x100 : 0) | lines_[n]->ModemStatus();
  }
  return states;
}

WakeInputs App::WakeState(int64_t now, pc::Nanos deadline) const {
  const pc::Keyboard& k = pc_->keyboard();
  WakeInputs in;
  in.now = now;
  in.pc_deadline = deadline;
  in.host_deadline = HostDeadline();
  in.last_line_look = last_line_look_;
  in.line_busy = line_data_ || LinesHoldData();
  in.keys_waiting = !k.HostQueueEmpty() || !k.BufferEmpty();
  in.screen_changed = ScreenChanged();
  in.can_draw = !too_small_;
  in.last_frame = last_frame_;
  in.typing = typed_;
  return in;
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
  if (!fds.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    std::array<uint8_t, 4096> buffer{};
    const ssize_t n = read(fds[0].fd, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.Feed(buffer.data(), static_cast<size_t>(n), now);
      input = true;
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents) input = true;
  }
  decoder_.Tick(now);
  ServiceLines(now);
  HandleTermination(now);
  return input;
}

// SIGTERM, SIGHUP, SIGINT: the program is asked to end as the user would end it, so the
// settings are written and the capture flushed: Ctrl+C, and, should a screen be open that
// does not take it, Esc and Ctrl+C again until it ends.
void App::HandleTermination(int64_t now) {
  if (!termination_) termination_ = TerminationRequested();
  if (!termination_ || now < next_termination_key_) return;
  pc::Keyboard& k = pc_->keyboard();
  // One Esc in odd rounds, two in even ones: a screen that drops the key after an unknown
  // one (the help page takes two codes for any key but 1 to 6 and Esc) would otherwise eat
  // the Esc of every round and never be left.
  const int escapes = termination_rounds_ == 0 ? 0 : 2 - termination_rounds_ % 2;
  for (int i = 0; i < escapes; ++i) {
    k.PushShift(0, now);
    k.PushKey(pc::kKeyEsc, now);
  }
  k.PushShift(pc::kShiftCtrl, now);
  k.PushKey(pc::kKeyCtrlC, now);
  k.PushShift(0, now);
  ++termination_rounds_;
  next_termination_key_ = now + kTerminationRetry;
}

// What the program wrote reaches the system before the process sleeps; while the line keeps
// delivering, at the policy's interval (the next look brings more anyway).
void App::FlushFiles(int64_t now) {
  if (!WakePolicy::FlushDue(now, last_flush_, line_data_ || LinesHoldData())) return;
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
    const WakeInputs in = WakeState(now, deadline);
    const std::array<int, 4> states = LineStates();
    const WakePlan plan = WakePolicy::Plan(in);
    CollectFds(&fds_, plan.watch_lines);
    const int64_t wait = std::max<int64_t>(plan.until - now, 0);
    timespec timeout{wait / pc::kSecond, static_cast<long>(wait % pc::kSecond)};
    const int r =
        ppoll(fds_.data(), fds_.size(), plan.until == pc::kNever ? nullptr : &timeout, nullptr);
    now = Now();
    if (!plan.watch_lines) {
      // At the look floor the lines are looked at in the next round, which polls them at once.
      if (r == 0 && now >= plan.until) continue;
    } else {
      bool data = false;
      for (size_t i = 1; r > 0 && i < fds_.size(); ++i) data |= (fds_[i].revents & POLLIN) != 0;
      const int64_t gather = data && !fds_[0].revents ? WakePolicy::GatherUntil(in) : now;
      if (gather > now) {
        // The first bytes after a quiet spell: let the rest of the interval gather, unless a
        // key comes.
        pollfd keys{terminal_.input_fd(), POLLIN, 0};
        const int64_t rest_ns = gather - now;
        const timespec rest{rest_ns / pc::kSecond, static_cast<long>(rest_ns % pc::kSecond)};
        if (ppoll(&keys, 1, &rest, nullptr) > 0) fds_[0].revents = keys.revents;
        now = Now();
      }
      last_line_look_ = now;
      line_data_ = data;
    }
    const bool input = TakeInput(r > 0 ? fds_ : no_fds_, now);
    // A line that went away or came back, or a modem input that changed, is news for the PC
    // (its bars show them) even when no byte came.
    if (input || r < 0 || termination_ || now >= deadline || LineStates() != states) return;
  }
}

}  // namespace

int RunApp(const Options& options) {
  App app(options);
  return app.Run();
}

}  // namespace host
