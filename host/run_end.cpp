#include "host/run_end.h"

#include <cstdio>
#include <string>

#include "host/end_report.h"
#include "pc/key_codes.h"

namespace host {

namespace {

constexpr int64_t kTerminationRetry = 300 * pc::kMillisecond;

bool Blank(const Frame& f) {
  for (int i = 0; i < kScreenRows * f.columns; ++i) {
    const uint8_t c = f.cells[2 * i];
    if (c != ' ' && c != 0) return false;
  }
  return true;
}

}  // namespace

// Whatever keys are queued are dropped (nothing more goes to the line), then Ctrl+C, and,
// should a screen be open that does not take it, Esc and Ctrl+C again until it ends.
void Termination::Handle(int64_t now, pc::Keyboard& keyboard) {
  if (!signal_) signal_ = TerminationRequested();
  if (!signal_ || now < next_key_) return;
  keyboard.DiscardAll();
  // One Esc in odd rounds, two in even ones: a screen that drops the key after an unknown
  // one (the help page takes two codes for any key but 1 to 6 and Esc) would otherwise eat
  // the Esc of every round and never be left.
  const int escapes = rounds_ == 0 ? 0 : 2 - rounds_ % 2;
  for (int i = 0; i < escapes; ++i) keyboard.PushKey(pc::kKeyEsc, now);
  keyboard.PushKey(pc::kKeyCtrlC, now, pc::kShiftCtrl);
  ++rounds_;
  next_key_ = now + kTerminationRetry;
}

void LeaveScreen(Terminal& terminal, const Frame& last) {
  const bool blank = Blank(last);
  const std::string lines = WithoutTrailingBlankRows(RenderAsLines(last));
  terminal.Restore();
  if (!blank) terminal.PrintAfterRestore(lines);
}

void ReportNeverOpened(const Lines& lines) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string why = lines[n] ? lines[n]->NeverOpened() : std::string();
    if (!why.empty())
      std::fprintf(stderr, "kova: COM %zu was never open: %s\n", n + 1, why.c_str());
  }
}

}  // namespace host
