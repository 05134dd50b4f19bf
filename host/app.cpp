#include "host/app.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/startup.h"
#include "host/bounded_wait.h"
#include "host/end_report.h"
#include "host/event_wait.h"
#include "host/file_host.h"
#include "host/history.h"
#include "host/key_decoder.h"
#include "host/keyboard_feed.h"
#include "host/line_backend.h"
#include "host/on_demand_line.h"
#include "host/printer.h"
#include "host/renderer.h"
#include "host/replay_line.h"
#include "host/replay_log.h"
#include "host/run_clock.h"
#include "host/run_end.h"
#include "host/screen_layer.h"
#include "host/session_log.h"
#include "host/terminal.h"
#include "host/transmit_end.h"
#include "host/wake_policy.h"
#include "host/window_title.h"
#include "pc/com_ports.h"
#include "pc/pc.h"
#include "state/program.h"

namespace host {

namespace {

constexpr int64_t kTransmitEnd = 200 * pc::kMillisecond;  // a full FIFO at 1200 bit/s: 133 ms

// The selected port as the settings file names it (1 when it cannot be read), so that a
// missing device is reported before the screen is taken.
int SelectedPort() {
  // Only a plain file is read: a FIFO would hold the start up.
  std::array<uint8_t, sizeof(kova::SettingsRecord)> stored{};
  ssize_t n = 0;
  const int fd = open("KOVA.OPS", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, stored.data(), stored.size());
    close(fd);
  }
  return kova::StoredComPort(
      std::span<const uint8_t>(stored.data(), n > 0 ? static_cast<size_t>(n) : 0));
}

// Asks for Enter on the user's terminal before the screen is taken; false for any other key,
// and at once, without asking, when standard input is no terminal to answer on.
bool AskForEnter() {
  if (!isatty(STDIN_FILENO)) return false;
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

int64_t WallClock(void*) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

class App final : public pc::Host, public KeySink, public EventWait::Client {
 public:
  explicit App(const Options& options)
      : options_(options),
        decoder_(*this),
        wait_(*this, lines_),
        history_(options.history, RowTime, this),
        layer_(history_) {}

  int Run();
  // When a row left: the PC's time (a byte's arrival, back-dated as the PC ran it) on the
  // wall clock. A field read: rows leave at the line rate.
  static int64_t RowTime(void* app) {
    const App& self = *static_cast<App*>(app);
    return self.pc_->Now() + self.wall_offset_;
  }

  // pc::Host: the PC's clock is the run's (a replay's may run faster, or free), the host's
  // waits are on the host's clock.
  pc::Nanos Now() override { return clock_.Now(); }
  void Pump() override;
  void Wait(pc::Nanos deadline) override;
  // What the decoder gives counts as typed for the wait; the feed takes it on.
  KeyboardFeed& Typed() {
    typed_ = true;
    last_typed_ = MonotonicNanos();
    ++keys_fed_;
    return *feed_;
  }

  // KeySink: into the emulated keyboard; a paste that had to be cut rings the bell and says so
  // in the window title until the next paste, and a character the PC has no byte for rings it
  // too; each says so in a notice. Whatever comes counts as typed for the wait.
  // The history's keys go to the history, never to the program: while it is open nothing
  // typed reaches the PC but modifier keys let go (the program saw them go down).
  void Key(uint16_t word, uint8_t derived) override {
    if (LayerKey(word)) return;
    Typed().Key(word, derived);
  }
  void Shift(uint8_t shift) override {
    if (layer_.open()) shift &= shift_given_;
    shift_given_ = shift;
    Typed().Shift(shift);
  }
  void CtrlBreak() override {
    if (!layer_.open()) Typed().CtrlBreak();
  }
  void AltKeypad(uint8_t character) override {
    if (!layer_.open()) Typed().AltKeypad(character);
  }
  void PasteStart() override {
    if (layer_.open()) {
      typed_ = true;  // drawn at typing pace
      layer_.PasteStart(MonotonicNanos());
      return;
    }
    Typed().PasteStart();
    title_.set_paste_cut(false);
  }
  void Pasted(uint16_t word) override {
    if (layer_.open()) {
      layer_.Pasted(word);
      return;
    }
    Typed().Pasted(word);
    if (!feed_->TakePasteCut()) return;
    terminal_.Write("\a");
    title_.set_paste_cut(true);
    layer_.Notice("The paste was too long: it was cut.", MonotonicNanos());
    UpdateTitle(false);
  }
  void Wheel(int direction) override {
    if (!pc_) return;
    SyncLayer();
    layer_.Wheel(direction);
    typed_ = true;
  }
  void Unmapped(uint32_t code_point, bool pasted) override {
    terminal_.Write("\a");
    char text[80];
    std::snprintf(text, sizeof text,
                  pasted ? "The paste had characters with no code page 437 byte (U+%04X): left out."
                         : "U+%04X has no code page 437 byte: left out.",
                  static_cast<unsigned>(code_point));
    layer_.Notice(text, MonotonicNanos());
  }

  // EventWait::Client
  pollfd TerminalPoll() const override;
  bool TakeKeys(short revents, int64_t now) override;
  void Settle(int64_t now) override {
    LogPresence();
    UpdateTitle(false);
    termination_.Handle(now, pc_->keyboard());
  }
  void Draw(int64_t now) override { Draw(now, false); }
  void FlushFiles(int64_t now) override;
  WakeInputs WakeState(int64_t now, pc::Nanos deadline) const override;
  int64_t CharacterTime(int n) const override {
    const pc::Uart* uart = com_ports_.uart(n + 1);
    return uart ? uart->CharacterTime() : 0;
  }
  bool Ending() const override { return termination_.signal() != 0; }

 private:
  // 0 to go on, else the exit code of a start the user declined.
  int OpenLines();
  void LogPresence();
  bool HelpArgument() const {
    return !options_.program_arguments.empty() && options_.program_arguments[0] == "?";
  }
  int64_t HostDeadline() const;
  void Draw(int64_t now, bool force);
  bool ScreenChanged() const;
  // Received bytes have not all entered their UARTs yet.
  bool InFlight() const {
    for (int n = 1; n <= 4; ++n) {
      if (const pc::Uart* uart = com_ports_.uart(n); uart && uart->host_queue_count() > 0) {
        return true;
      }
    }
    return wait_.LinesHoldData();
  }
  Frame CurrentFrame() const;
  // The window title: the port the program uses, its line and its state.
  // Checked after every look at the lines (where a state changes), so a change shows at once.
  void UpdateTitle(bool force);
  void ReadTerminal(int64_t now);
  // The layer learns where the program shows line data now.
  void SyncLayer();
  // A key for the history (true: taken).
  bool LayerKey(uint16_t word);
  void WriteHistory(bool all);
  // A line that went, came back or is busy is said over the screen for a moment.
  void NoticeLineStates(int com);

  const Options& options_;
  KeyDecoder decoder_;
  Terminal terminal_;
  Renderer renderer_;
  Printers printers_;
  std::unique_ptr<PosixFileHost> files_;
  RunClock clock_ = options_.replay.empty() ? RunClock() : RunClock(options_.speed);
  std::shared_ptr<const ReplayLog> replay_;    // --replay FILE, read at the start
  std::array<ReplayLine*, 4> replay_lines_{};  // the ports it plays, in lines_
  int64_t last_free_look_ = INT64_MIN / 2;     // a stepped clock's last look at keys and lines
  uint32_t stepped_pumps_ = 0;                 // the PC's pumps on a stepped clock, counted
  Lines lines_;
  std::unique_ptr<SessionLog> log_;  // outlives the UARTs that report to it
  std::unique_ptr<pc::Pc> pc_;
  pc::ComPorts com_ports_;
  EventWait wait_;
  Termination termination_;

  int64_t last_frame_ = 0;
  int64_t unshown_ = INT64_MAX;  // received bytes the last frame did not show entered from then
  bool size_known_ = false;
  int rows_ = 0, columns_ = 0;
  bool typed_ = false;                  // keys came since the last frame
  int64_t last_typed_ = INT64_MIN / 2;  // when the last key came
  uint64_t keys_fed_ = 0;               // what the decoder gave, counted
  int64_t last_flush_ = 0;
  bool too_small_ = false;
  std::array<uint8_t, 4000> drawn_cells_{};
  uint16_t drawn_cursor_ = 0xFFFF;
  bool drawn_cursor_visible_ = false;
  uint32_t drawn_beeps_ = 0;
  int selected_ = 1;  // the port the settings select, until the program touches one
  ShownTitle title_;
  bool terminal_gone_ = false;  // its input ended (the terminal closed)
  std::unique_ptr<KeyboardFeed> feed_;
  int64_t wall_offset_ = WallClock(nullptr) - MonotonicNanos();  // wall clock - host clock
  History history_;
  ScreenLayer layer_;
  uint8_t shift_given_ = 0;                 // the shift byte the PC has from real modifier keys
  bool short_told_ = false;                 // the one-row-short layout has been said
  std::array<std::string, 4> line_states_;  // each line's state as last told
};

// Devices and servers are opened when the program first touches their port; the port the run
// starts on (the one line the command line names, else the settings' port) is touched at the
// start anyway, so it is opened here, where a missing or busy
// device can still be asked about before the screen is taken. The help argument's run opens
// no line at all.
int App::OpenLines() {
  const bool help = HelpArgument();
  const int named = NamedPort(options_);
  const int selected = help ? 0 : named != 0 ? named : SelectedPort();
  selected_ = help ? 1 : selected;
  for (int n = 0; n < 4; ++n) {
    const std::string& target = options_.com[n];
    if (replay_ && !options_.com_given[n] && replay_->port(n + 1) && !help) {
      auto line = std::make_unique<ReplayLine>(replay_, n + 1, clock_);
      replay_lines_[n] = line.get();
      lines_[n] = std::move(line);
      continue;
    }
    const bool made_here = target == "none" || target == "loopback" || target.rfind("pty", 0) == 0;
    std::string error;
    bool absent = false;
    bool retried = false;
    if (made_here && (!help || target == "none")) {
      lines_[n] = OpenLine(target, &error);
      if (lines_[n]) continue;
      absent = true;
    } else {
      using Mode = OnDemandLine::Mode;
      const Mode mode = help                    ? Mode::kNeverOpen
                        : options_.com_given[n] ? Mode::kNamed
                                                : Mode::kDefault;
      auto line = std::make_unique<OnDemandLine>(target, mode);
      const bool open = n + 1 != selected || line->OpenNow();
      error = line->problem();
      absent = line->Absent();
      retried = line->Retryable();
      lines_[n] = std::move(line);
      if (open) continue;
    }
    std::fprintf(stderr,
                 "kova: COM %d: %s\n"
                 "Name another line with --com%d LINE (a device path, pty, loopback, "
                 "tcp:HOST:PORT,\nrfc2217:HOST:PORT or none); see kova --help.\n",
                 n + 1, error.c_str(), n + 1);
    if (isatty(STDIN_FILENO)) {
      if (absent) {
        std::fprintf(stderr, "Enter goes on with COM %d without a UART.\n", n + 1);
      } else {
        std::fprintf(stderr, "Enter goes on with COM %d as a cable with nothing at its end%s.\n",
                     n + 1, retried ? " (the device is tried again every half second)" : "");
      }
    }
    if (!AskForEnter()) {
      std::fprintf(stderr, "kova: not started: COM %d has no line%s\n", n + 1,
                   isatty(STDIN_FILENO) ? "" : " (standard input is no terminal to ask on)");
      return 1;
    }
  }
  for (int n = 0; n < 4; ++n) {
    if (lines_[n] && options_.com[n].rfind("pty", 0) == 0) {
      std::fprintf(stderr, "kova: COM %d is %s\n", n + 1, lines_[n]->Describe().c_str());
    }
  }
  return 0;
}

int App::Run() {
  // The log is created last, once everything that can end the start has been checked: a start
  // that does not happen leaves no file behind.
  std::string error;
  if (!options_.log.empty() && !SessionLog::Check(options_.log, &error)) {
    std::fprintf(stderr, "kova: --log %s\n", error.c_str());
    return 2;
  }
  if (!options_.replay.empty()) {
    replay_ = ReplayLog::Read(options_.replay, &error);
    if (!replay_) {
      std::fprintf(stderr, "kova: --replay %s\n", error.c_str());
      return 2;
    }
  }
  for (int n = 0; n < 4; ++n) {
    if (!options_.lpt[n].empty() && !printers_.Configure(n + 1, options_.lpt[n], &error)) {
      std::fprintf(stderr, "kova: --lpt%d: %s\n", n + 1, error.c_str());
      return 2;
    }
  }
  if (const int declined = OpenLines(); declined != 0) return declined;
  if (!Terminal::Usable(STDIN_FILENO, STDOUT_FILENO, &error)) {
    std::fprintf(stderr, "kova: %s\n", error.c_str());
    return 2;
  }
  if (!options_.log.empty() && !(log_ = SessionLog::Open(options_.log, &error))) {
    std::fprintf(stderr, "kova: --log %s\n", error.c_str());
    return 2;
  }

  if (!terminal_.Open(STDIN_FILENO, STDOUT_FILENO, &error)) {
    std::fprintf(stderr, "kova: %s\n", error.c_str());
    return 2;
  }
  InstallTerminalGuards(&terminal_);
  // The waking signals come in only inside the waits, which let them in themselves.
  HoldWakeSignals();
  UpdateTitle(true);

  files_ = std::make_unique<PosixFileHost>(printers_);
  pc_ = std::make_unique<pc::Pc>(*this, *files_);
  pc_->video().SetRowWatcher(&history_);
  feed_ = std::make_unique<KeyboardFeed>(pc_->keyboard(), [this] { return Now(); });
  pc_->SetAnsiDriverInstalled(options_.ansi_driver);
  // The replay's time line starts with the PC's, as the session's did; a free clock runs
  // free through its last event.
  for (ReplayLine* line : replay_lines_) {
    if (line) line->SetStart(pc_->Now());
  }
  if (replay_) clock_.SetEnd(pc_->Now() + replay_->end());
  for (int n = 0; n < 4; ++n) com_ports_.Wire(*pc_, n + 1, options_.uart, lines_[n].get());
  if (log_) log_->ProgramStart(pc_->Now(), KOVA_VERSION);
  for (int n = 0; n < 4 && log_; ++n) {
    if (pc::Uart* uart = com_ports_.uart(n + 1)) {
      uart->SetMonitor(log_->Port(n + 1, lines_[n]->Describe()));
    }
  }

  auto program = std::make_unique<kova::Program>(*pc_);
  program->Arguments = options_.program_arguments;
  if (options_.baud != 0) program->StartDivisor = kova::NearestDivisor(options_.baud);
  program->StartComPort = static_cast<uint8_t>(NamedPort(options_));
  const int exit_code = pc_->RunProgram([&] { kova::KovaMain(*program); });
  // Ended by the user: what the program wrote last still goes out. (A signal or a closed
  // terminal sends nothing more.)
  if (!termination_.signal()) FinishTransmitting(*pc_, com_ports_, kTransmitEnd);
  if (log_) {
    log_->ProgramEnd(pc_->Now(), exit_code);
    log_->Close();
  }

  // What the program left on the screen (an error screen, a message) stays visible, and after
  // an error end a line says what failed; then the files and printers are closed.
  LeaveScreen(terminal_, CurrentFrame());
  if (log_ && !log_->error().empty()) {
    std::fprintf(stderr, "kova: --log stopped: %s\n", log_->error().c_str());
  }
  ReportNeverOpened(lines_);
  FinishRun(exit_code, pc_->dos().last_failure(), *files_, printers_);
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

bool App::ScreenChanged() const {
  const Frame f = CurrentFrame();
  return std::memcmp(drawn_cells_.data(), f.cells, drawn_cells_.size()) != 0 ||
         drawn_cursor_ != pc_->video().crtc_cursor_location() ||
         drawn_cursor_visible_ != f.cursor_visible || drawn_beeps_ != f.beeps;
}

void App::Draw(int64_t now, bool force) {
  if (TakeResize() || TakeResumed()) {
    UpdateTitle(true);  // a resumed terminal shows its own title again
    renderer_.Invalidate();
    too_small_ = false;
    force = true;
    size_known_ = false;
  }
  if (!force && (now - last_frame_ < WakePolicy::kTypingFrame ||
                 !WakePolicy::FrameDue(WakeState(now, pc::kNever)))) {
    return;
  }
  last_frame_ = now;
  typed_ = false;
  // The size is asked for again only after a resize (or a resume: the terminal may be
  // another size by then).
  if (!size_known_) size_known_ = terminal_.Size(&rows_, &columns_);
  if (size_known_ && (rows_ < kScreenRows - 1 || columns_ < kScreenColumns)) {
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
  const bool short_terminal = size_known_ && rows_ < kScreenRows;
  layer_.SetTerminalRows(short_terminal ? rows_ : kScreenRows);
  if (short_terminal && !short_told_) {
    short_told_ = true;
    layer_.Notice("This terminal has 24 rows: the data window's top row is not shown. 25 show all.",
                  now);
  }
  SyncLayer();
  const std::string_view bytes = renderer_.Render(layer_.Compose(f, now));
  if (!bytes.empty()) terminal_.Write(bytes);
  // What this frame shows: every byte that has entered; those still on their way enter from
  // now on.
  unshown_ = InFlight() ? now : INT64_MAX;
  wait_.Shown();
}

pollfd App::TerminalPoll() const {
  const bool typed_full =
      pc_->keyboard().typed_ahead() >= pc::Keyboard::kTypedAheadLimit && !termination_.signal();
  return {terminal_gone_ ? -1 : terminal_.input_fd(), static_cast<short>(typed_full ? 0 : POLLIN),
          0};
}

bool App::TakeKeys(short revents, int64_t now) {
  bool input = false;
  if (!terminal_gone_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadTerminal(now);
    input = true;
  }
  const uint64_t fed = keys_fed_;
  decoder_.Tick(now);
  return input || keys_fed_ != fed;
}

WakeInputs App::WakeState(int64_t now, pc::Nanos deadline) const {
  const pc::Keyboard& k = pc_->keyboard();
  WakeInputs in = wait_.LookState(now);
  // Bytes on their way in enter one character after another from now (or sooner: those the
  // PC has not caught up with yet).
  for (int n = 1; n <= 4; ++n) {
    const pc::Uart* uart = com_ports_.uart(n);
    if (!uart || !lines_[n - 1]) continue;
    const auto waiting = static_cast<int64_t>(uart->host_queue_count() + lines_[n - 1]->Pending());
    if (waiting > 0) in.in_flight = true;
    in.entered_by = std::max(in.entered_by, now + waiting * uart->CharacterTime());
  }
  in.unshown = std::min(unshown_, wait_.first_take());
  in.take_gap = wait_.take_gap();
  in.pc_deadline = deadline;
  in.host_deadline = HostDeadline();
  in.keys_waiting = !k.HostQueueEmpty() || !k.BufferEmpty();
  in.sending = com_ports_.Transmitting();
  in.screen_changed = ScreenChanged() || layer_.Changed(now);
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
  next = std::min(next, termination_.NextDeadline());
  if (log_) next = std::min(next, clock_.HostTime(log_->NextDeadline()));
  return std::min(next, layer_.NextDeadline());
}

void App::Pump() {
  // A stepped clock's PC may pump a thousand times a host millisecond: the keys and lines are
  // looked at once a millisecond of the host's.
  if (clock_.stepped()) {
    // The host's clock itself is read at every 16th call only: the PC calls for every event.
    if (++stepped_pumps_ % 16 != 0) return;
    const int64_t now = MonotonicNanos();
    if (now - last_free_look_ < pc::kMillisecond) return;
    last_free_look_ = now;
  }
  wait_.Pump();
}

void App::Wait(pc::Nanos deadline) {
  if (!clock_.stepped()) return wait_.Wait(clock_.HostTime(deadline));
  // A replay's PC time goes on to what the PC waits for, the replay's next event or its end,
  // whichever comes first, at the replay's pace (as fast as the PC runs: at once).
  deadline = std::min(deadline, clock_.end());
  for (ReplayLine* line : replay_lines_) {
    if (line) deadline = std::min({deadline, line->NextEvent(), line->NextArrival()});
  }
  // A deadline the pace has passed already (the PC was busy, or the wait woke late) is not
  // waited for: the pace catches up.
  if (clock_.free_running()) {
    Pump();
  } else if (const int64_t host = clock_.HostTime(deadline); host <= MonotonicNanos()) {
    Pump();
  } else {
    wait_.Wait(host);
  }
  clock_.Waited(deadline);
  // How far the replay is (running free, the looks above tell it often enough).
  if (!clock_.free_running()) UpdateTitle(false);
}

// A port is in the log once the program uses it and its line is there, on the PC's time line:
// what the PC runs next comes after it.
void App::LogPresence() {
  for (int n = 0; n < 4 && log_; ++n) {
    const pc::Uart* uart = com_ports_.uart(n + 1);
    if (lines_[n] && uart != nullptr) {
      log_->Presence(n + 1, pc_->Now(), uart->answering() && lines_[n]->Connected());
    }
  }
}

void App::UpdateTitle(bool force) {
  const int com = com_ports_.last_touched() != 0 ? com_ports_.last_touched() : selected_;
  const pc::Uart* uart = com_ports_.uart(com);
  const std::string sequence = title_.Update(com, lines_[com - 1].get(), options_.com[com - 1],
                                             uart != nullptr && uart->absent(), force);
  if (!sequence.empty()) terminal_.Write(sequence);
  NoticeLineStates(com);
}

void App::NoticeLineStates(int com) {
  for (int n = 0; n < 4; ++n) {
    const LineBackend* l = lines_[n].get();
    const std::string state = l == nullptr || l->Absent() ? "" : l->StateText();
    std::string& was = line_states_[n];
    if (state == was) continue;  // as after nearly every wake-up: nothing to tell or keep
    // A line that was never there at the start was told before the screen was taken.
    const bool lost = (was == "connected" && state == "gone") || (!was.empty() && state == "busy");
    const bool back = state == "connected" && (was == "gone" || was == "busy");
    if ((lost || back) && n + 1 == com) {
      const std::string what = "COM " + std::to_string(n + 1) + " " + l->Describe();
      layer_.Notice(state == "gone"   ? what + " gone: waiting for it"
                    : state == "busy" ? what + " busy: in use by another program, tried again"
                                      : what + " is back",
                    MonotonicNanos());
    }
    was = state;
  }
}

void App::SyncLayer() {
  pc::VideoHardware& video = pc_->video();
  video.SettleRows();  // the rows the history is to show are all in it
  layer_.SetScreen(video.data_top(), video.data_bottom());
}

bool App::LayerKey(uint16_t word) {
  if (!pc_) return false;
  SyncLayer();
  ScreenLayer::Request request = ScreenLayer::Request::kNone;
  if (!layer_.TakeKey(word, &request)) return false;
  typed_ = true;  // drawn at typing pace
  if (request != ScreenLayer::Request::kNone) {
    WriteHistory(request == ScreenLayer::Request::kWriteAll);
  }
  return true;
}

// The rows to a file in the current folder named with the time, as UTF-8 lines with their
// time in front; the status row says where (or why not).
void App::WriteHistory(bool all) {
  const int64_t now = WallClock(nullptr);
  const time_t seconds = static_cast<time_t>(now / pc::kSecond);
  tm local{};
  localtime_r(&seconds, &local);
  char name[48];
  strftime(name, sizeof name, "kova-history-%Y%m%d-%H%M%S.txt", &local);
  const uint64_t first = all ? history_.first() : layer_.shown_first();
  const uint64_t end = all ? history_.end() : layer_.shown_end();
  const std::string text = HistoryText(history_, first, end);
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  const int error = errno;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    layer_.Say(std::string("not written: ") + name + ": " + std::strerror(error));
    if (fd >= 0) unlink(name);
    return;
  }
  layer_.Say("wrote " + Grouped(end - first) + " rows to " + name);
}

// One read of the terminal for the key decoder. The end of its input (the terminal closed,
// or the pty's other side went away: EIO) ends the program as a hang-up does. Once the
// program is being ended, what is typed is read and dropped.
void App::ReadTerminal(int64_t now) {
  std::array<uint8_t, 4096> buffer{};
  const ssize_t n = read(terminal_.input_fd(), buffer.data(), buffer.size());
  if (n > 0) {
    if (!termination_.signal()) decoder_.Feed(buffer.data(), static_cast<size_t>(n), now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    terminal_gone_ = true;
    termination_.TerminalClosed();
  }
}

// What the program wrote reaches the system before the process sleeps; while the line keeps
// delivering, at the policy's interval (the next look brings more anyway).
void App::FlushFiles(int64_t now) {
  if (!WakePolicy::FlushDue(now, last_flush_, wait_.LinesBusy())) return;
  files_->Flush();
  // The log's byte line is complete once its silence has lasted past the PC's time (no event
  // comes earlier), or half a second of the host's: written at least once a second.
  if (log_) log_->Flush(std::max(pc_->Now(), Now() - pc::kSecond / 2));
  last_flush_ = now;
}

}  // namespace

int RunApp(const Options& options) {
  App app(options);
  return app.Run();
}

}  // namespace host
