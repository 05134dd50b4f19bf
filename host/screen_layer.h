// What the terminal shows above the emulated screen: the history viewer over the data
// window, a one-row notice for a few seconds, and, in a terminal one row short, the screen
// without the row that costs least. Drawn into a frame of its own from video memory: video
// memory itself is never written, so the program never reads a cell of this layer.
//
// Pure: no system calls. Keys come in as BIOS key words; what needs the system (writing the
// history to a file) comes back as a request.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/history.h"
#include "host/renderer.h"

namespace host {

class ScreenLayer {
 public:
  static constexpr int64_t kNoticeTime = 3'000'000'000;  // a notice stays 3 s
  static constexpr uint16_t kOpenKey = 0x9900;           // Alt+PgUp

  // What a key asks of the caller.
  enum class Request { kNone, kWriteShown, kWriteAll };

  explicit ScreenLayer(History& history) : history_(history) {}

  // Where the program's screen shows line data now: the rows of a view's data window, or
  // none (top > bottom) while another screen is up; and the terminal's height.
  void SetScreen(int data_top, int data_bottom);
  void SetTerminalRows(int rows) { terminal_rows_ = rows; }

  bool open() const { return open_; }
  // A key typed: true when the layer took it (the history's keys while it is open, and
  // Alt+PgUp in a view, which opens it); false: it is the program's.
  bool TakeKey(uint16_t word, Request* request);
  // The mouse wheel, `steps` rows (negative: up). Wheel up in a view opens the history.
  // Every wheel movement is the layer's: none reaches the program.
  void Wheel(int steps);
  // A paste while the history is open is the history's as well: into the find prompt while
  // it asks (its characters up to the first line end), else dropped with a notice.
  void PasteStart(int64_t now);
  void Pasted(uint16_t word);
  void Close();

  // A notice over the row that costs least until `now` + kNoticeTime.
  void Notice(std::string text, int64_t now);
  // The history's own status row says `text` until the next key.
  void Say(std::string text);
  // When the layer must draw again on its own (a notice ends), or INT64_MAX.
  int64_t NextDeadline() const;
  // True when the layer shows something else at `now` than at the last Compose (a key moved
  // it, a notice came or its time is up).
  bool Changed(int64_t now) const { return changed_ || (notice_shown_ && now >= notice_until_); }

  // The frame the terminal shows: `live` (video memory) with the layer over it, as many
  // rows as the terminal has (24 or 25). The frame's cells stay valid until the next call.
  Frame Compose(const Frame& live, int64_t now);

  // The rows on screen in the viewer: [first, end).
  uint64_t shown_first() const;
  uint64_t shown_end() const;
  // Which screen row is left out in a terminal one row short: the data window's top row in a
  // view, else the lowest row that holds only blanks of one colour (the last row if none);
  // -1 when the terminal has all 25 rows.
  int HiddenRow(const Frame& live) const;

 private:
  int PageRows() const;
  // The lowest row that holds only blanks of one colour (the last row if none).
  static int BlankRow(const Frame& live);
  void MoveTo(int64_t bottom);
  void Find(bool backwards);
  void PromptKey(uint16_t word);
  void DrawViewer(std::array<uint16_t, kScreenRows * kScreenColumns>& cells) const;
  std::string StatusText() const;

  History& history_;
  int terminal_rows_ = kScreenRows;
  int data_top_ = 1, data_bottom_ = 0;
  bool open_ = false;
  uint64_t bottom_ = 0;  // one past the newest row shown
  bool prompting_ = false;
  std::string query_;       // code page 437 bytes
  std::string last_query_;  // the last one searched for
  bool pasting_ = false;    // a paste is going into the prompt
  HistoryMatch match_;
  std::string said_;
  std::string notice_;
  int64_t notice_until_ = 0;
  bool notice_shown_ = false;
  bool changed_ = false;
  std::array<uint8_t, kScreenRows * kScreenColumns * 2> frame_cells_{};
};

// "1 234 567": a count with its thousands apart.
std::string Grouped(uint64_t n);

}  // namespace host
