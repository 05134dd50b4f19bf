/*
 * Lays the scrollback history and short notices over the program's live screen. Keys, pastes and
 * the wheel change the state: whether the history is open, where its page ends, the search prompt
 * and the match shown. Such changes are marked in changed_, which Compose clears as it draws the
 * state into cells of its own, or hands back the live frame when nothing covers it. The page is
 * held as bottom_, one past its last row; the rows shown are worked out from it and clamped to
 * those history_ holds.
 */
#include "host/screen_layer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace host {

namespace {

constexpr int kStatusRow = kScreenRows - 1;
constexpr uint8_t kStatusAttribute = 0x30;  // black on cyan: no bar of the program's
constexpr uint8_t kMatchAttribute = 0x2F;   // bright white on green
constexpr uint8_t kNoticeAttribute = 0x1E;  // yellow on blue
constexpr int kWheelRows = 3;
constexpr size_t kMaxQuery = 50;

constexpr uint16_t kPgUp = 0x4900, kPgDn = 0x5100, kUp = 0x4800, kDown = 0x5000;
constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kAltPgDn = 0xA100;

using Cells = std::array<uint16_t, kScreenRows * kScreenColumns>;

void PutText(Cells& cells, int row, std::string_view text, uint8_t attribute) {
  for (int c = 0; c < kScreenColumns; ++c) {
    const uint8_t ch = c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : ' ';
    cells[row * kScreenColumns + c] = static_cast<uint16_t>(ch | attribute << 8);
  }
}

}  // namespace

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insert does not shift the places still to come: 1234567 becomes
  // 1234 567, then 1 234 567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, " ");
  return digits;
}

void ScreenLayer::SetScreen(int data_top, int data_bottom) {
  // While the history is open no key reaches the program, so no other screen can come up:
  // the program only passes its hot-key step (a modifier held from before) and keeps its view.
  if (open_) return;
  if (data_top != data_top_ || data_bottom != data_bottom_) changed_ = true;
  data_top_ = data_top;
  data_bottom_ = data_bottom;
}

int ScreenLayer::PageRows() const {
  // A terminal short of rows loses the data window's top row (see HiddenRow), so the page starts
  // one lower. At least one row is kept, so that a page step is never zero.
  const int first = data_top_ + (terminal_rows_ < kScreenRows ? 1 : 0);
  return std::max(kStatusRow - first, 1);
}

uint64_t ScreenLayer::shown_end() const {
  return std::clamp(bottom_, history_.first(), history_.end());
}

uint64_t ScreenLayer::shown_first() const {
  const uint64_t end = shown_end();
  // The subtraction is limited first, as the numbers are unsigned: with 5 rows held and a page of
  // 20, 5 - 5 gives 0 instead of wrapping round.
  return end - std::min<uint64_t>(end - history_.first(), static_cast<uint64_t>(PageRows()));
}

void ScreenLayer::MoveTo(int64_t bottom) {
  const auto page = static_cast<int64_t>(PageRows());
  const auto first = static_cast<int64_t>(history_.first());
  const auto end = static_cast<int64_t>(history_.end());
  // bottom is signed since callers step past the top. The lower bound keeps a full page: with rows
  // 100 to 499 and a page of 20, MoveTo(0) gives 120 and shows 100 to 119. A history shorter than
  // a page is pinned to its end.
  bottom_ = static_cast<uint64_t>(std::clamp(bottom, std::min(first + page, end), end));
  changed_ = true;
}

void ScreenLayer::Close() {
  open_ = false;
  prompting_ = false;
  match_ = {};
  said_.clear();
  changed_ = true;
}

bool ScreenLayer::TakeKey(uint16_t word, Request* request) {
  *request = Request::kNone;
  if (!open_) {
    // False leaves the key to the program. The history opens only with a data window on the screen
    // and room for rows; once it is open, every key is taken, known or not.
    if (word != kOpenKey || data_top_ > data_bottom_ || history_.capacity() == 0) return false;
    open_ = true;
    MoveTo(static_cast<int64_t>(history_.end()));
    return true;
  }
  changed_ = true;
  said_.clear();
  // Comes before the commands, so that q, n or w typed in a query are text.
  if (prompting_) {
    PromptKey(word);
    return true;
  }
  const auto ch = static_cast<uint8_t>(word & 0xFF);
  const auto bottom = static_cast<int64_t>(shown_end());
  const int page = PageRows();
  if (word == kPgUp || word == kOpenKey) {
    MoveTo(bottom - page);
  } else if (word == kPgDn || word == kAltPgDn) {
    MoveTo(bottom + page);
  } else if (word == kUp) {
    MoveTo(bottom - 1);
  } else if (word == kDown) {
    MoveTo(bottom + 1);
  } else if (word == kHome) {
    MoveTo(0);
  } else if (word == kEnd) {
    MoveTo(std::numeric_limits<int64_t>::max());
  } else if (ch == 0x1B || ch == 'q' || ch == 3) {
    Close();
  } else if (ch == '/') {
    prompting_ = true;
    query_.clear();
  } else if (ch == 'n' || ch == 'N') {
    Find(ch == 'n');
  } else if (ch == 'w') {
    *request = Request::kWriteShown;
  } else if (ch == 'W') {
    *request = Request::kWriteAll;
  }
  return true;
}

void ScreenLayer::PasteStart(int64_t now) {
  // A paste counts only if the prompt was open when it began; a prompt opened in the middle does
  // not catch its tail.
  pasting_ = open_ && prompting_;
  if (open_ && !prompting_) {
    Notice("The history is open: the paste was not sent. Esc closes the history.", now);
  }
}

void ScreenLayer::Pasted(uint16_t word) {
  if (!open_ || !prompting_ || !pasting_) return;
  const auto ch = static_cast<uint8_t>(word & 0xFF);
  if (ch == 13 || ch == 10) {
    pasting_ = false;  // a query is one line
  } else if (ch >= 0x20 && ch != 0x7F && query_.size() < kMaxQuery) {
    query_ += static_cast<char>(ch);
    changed_ = true;
  }
}

void ScreenLayer::PromptKey(uint16_t word) {
  const auto ch = static_cast<uint8_t>(word & 0xFF);
  if (ch == 3) {
    Close();
  } else if (ch == 0x1B) {
    prompting_ = false;
  } else if (ch == 8) {
    if (!query_.empty()) query_.pop_back();
  } else if (ch == 13) {
    prompting_ = false;
    // An empty query repeats the last one. Dropping match_ then starts the search from the page
    // shown, not from the old match.
    if (!query_.empty()) last_query_ = query_;
    match_ = {};
    Find(true);
  } else if (ch >= 0x20 && ch != 0x7F && query_.size() < kMaxQuery) {
    query_ += static_cast<char>(ch);
  }
}

// Searches go up the history (to older rows) from the match shown or the bottom of the page;
// `backwards` false goes down again.
void ScreenLayer::Find(bool backwards) {
  if (last_query_.empty()) return;
  uint64_t from = shown_end();
  int column = 0;
  // Goes on from the last match while its row is still held; the + 1 keeps a search downwards from
  // finding the same one again.
  if (match_.found && match_.row >= history_.first()) {
    from = match_.row;
    column = backwards ? match_.column : match_.column + 1;
  } else if (!backwards) {
    from = shown_first();
  }
  // Up from below the newest row is the search from the far end below: done once.
  HistoryMatch m;
  if (!backwards || from < history_.end()) {
    m = FindInHistory(history_, last_query_, from, column, backwards);
  }
  if (!m.found && history_.size() > 0) {
    // On from the other end of the history.
    m = backwards ? FindInHistory(history_, last_query_, history_.end() - 1, kHistoryColumns, true)
                  : FindInHistory(history_, last_query_, history_.first(), 0, false);
  }
  if (!m.found) {
    said_ = "not found: " + last_query_;
    return;
  }
  match_ = m;
  // Moves only if the match is not wholly on the page, and then puts it near the middle: row 100
  // with a page of 20 gives a bottom of 111, so rows 91 to 110 show.
  if (m.row < shown_first() || m.end_row >= shown_end()) {
    MoveTo(static_cast<int64_t>(m.row) + PageRows() / 2 + 1);
  }
}

void ScreenLayer::Wheel(int steps) {
  if (steps == 0) return;
  if (!open_) {
    Request none;
    // Only a turn up opens the history, through TakeKey so that the same conditions hold; it then
    // scrolls on from the newest row.
    if (steps > 0 || !TakeKey(kOpenKey, &none)) return;
  } else if (steps > 0 && shown_end() >= history_.end()) {
    Close();  // scrolled down past the newest row: the live screen again
    return;
  }
  MoveTo(static_cast<int64_t>(shown_end()) + steps * kWheelRows);
}

void ScreenLayer::Notice(std::string text, int64_t now) {
  notice_ = std::move(text);
  notice_until_ = now + kNoticeTime;
  changed_ = true;
}

void ScreenLayer::Say(std::string text) {
  said_ = std::move(text);
  changed_ = true;
}

int64_t ScreenLayer::NextDeadline() const {
  // Compose sets notice_shown_, so a notice has a deadline only once it is drawn; until then
  // changed_ tells that there is something to draw.
  return notice_shown_ ? notice_until_ : std::numeric_limits<int64_t>::max();
}

std::string ScreenLayer::StatusText() const {
  if (prompting_) {
    return " Find (text or hex bytes): " + query_;
  }
  std::string text = " HISTORY  ";
  if (history_.size() == 0) {
    text += "no rows yet";
  } else {
    // Names the match's row while it is on the page, else the top row. Numbers count from the
    // oldest row held: with first() at 100, row 149 is shown as 50.
    const uint64_t row = match_.found && match_.row >= shown_first() && match_.row < shown_end()
                             ? match_.row
                             : shown_first();
    text += "row " + Grouped(row - history_.first() + 1) + " of " + Grouped(history_.size()) +
            ", " + TimeOfDay(history_.Row(row).time);
  }
  text += "   ";
  text += said_.empty() ? "PgUp PgDn Home End / n N w W Esc" : said_;
  return text;
}

void ScreenLayer::DrawViewer(Cells& cells) const {
  const int page = PageRows();
  const int first_row = kStatusRow - page;
  const uint64_t first = shown_first(), end = shown_end();
  for (int r = 0; r < page; ++r) {
    // The newest row shown stands just above the status row; above the oldest, blanks.
    const int64_t n = static_cast<int64_t>(end) - page + r;
    uint16_t* out = cells.data() + (first_row + r) * kScreenColumns;
    // n is signed for this test: with 5 rows and a page of 20 it starts at -15, and the first 15
    // lines are blank.
    if (n < static_cast<int64_t>(first)) {
      std::fill(out, out + kScreenColumns, uint16_t{0x0720});
      continue;
    }
    const HistoryRow& row = history_.Row(static_cast<uint64_t>(n));
    std::memcpy(out, row.cells.data(), sizeof row.cells);
    for (int c = 0; c < kScreenColumns; ++c) {
      if (match_.Covers(static_cast<uint64_t>(n), c)) {
        out[c] = static_cast<uint16_t>((out[c] & 0xFF) | kMatchAttribute << 8);
      }
    }
  }
  PutText(cells, kStatusRow, StatusText(), kStatusAttribute);
}

int ScreenLayer::HiddenRow(const Frame& live) const {
  if (terminal_rows_ >= kScreenRows) return -1;
  if (data_top_ <= data_bottom_) return data_top_;
  return BlankRow(live);
}

int ScreenLayer::BlankRow(const Frame& live) {
  for (int row = kScreenRows - 1; row >= 0; --row) {
    const uint8_t* cell = live.cells + row * live.columns * 2;
    bool blank = true;
    for (int c = 0; c < live.columns && blank; ++c) {
      const uint8_t ch = cell[2 * c];
      // Blank means no character and one background throughout, that of the row's first cell. The
      // foreground does not show on a blank and is not compared.
      blank = (ch == ' ' || ch == 0) && (cell[2 * c + 1] & 0x70) == (cell[1] & 0x70);
    }
    if (blank) return row;
  }
  return kScreenRows - 1;
}

Frame ScreenLayer::Compose(const Frame& live, int64_t now) {
  changed_ = false;
  notice_shown_ = !notice_.empty() && now < notice_until_;
  if (!notice_shown_) notice_.clear();
  const int hidden = HiddenRow(live);
  if (!open_ && !notice_shown_ && hidden < 0) return live;

  Cells cells;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const uint8_t* cell = live.cells + (row * live.columns + c) * 2;
      cells[row * kScreenColumns + c] =
          c < live.columns ? static_cast<uint16_t>(cell[0] | cell[1] << 8) : uint16_t{0x0720};
    }
  }
  Frame f = live;
  if (open_) {
    DrawViewer(cells);
    f.cursor_visible = prompting_;
    f.cursor_row = kStatusRow;
    f.cursor_column = static_cast<int>(StatusText().size());
  }
  if (notice_shown_) {
    // Over the row that costs least, as for a terminal one row short: in a view the data
    // window's top row (in the history the top row of its page), else a blank row.
    int row = open_                       ? kStatusRow - PageRows()
              : data_top_ <= data_bottom_ ? data_top_
                                          : BlankRow(live);
    if (row == hidden) ++row;
    PutText(cells, row, " " + notice_, kNoticeAttribute);
  }

  int out_row = 0;
  for (int row = 0; row < kScreenRows; ++row) {
    // Rows below the hidden one move up by one, which is why the cursor is moved as well further
    // down.
    if (row == hidden) continue;
    for (int c = 0; c < kScreenColumns; ++c) {
      const uint16_t cell = cells[row * kScreenColumns + c];
      frame_cells_[(out_row * kScreenColumns + c) * 2] = static_cast<uint8_t>(cell & 0xFF);
      frame_cells_[(out_row * kScreenColumns + c) * 2 + 1] = static_cast<uint8_t>(cell >> 8);
    }
    ++out_row;
  }
  // The frame points into this object, so its cells last only until the next Compose that draws.
  f.cells = frame_cells_.data();
  f.columns = kScreenColumns;
  f.rows = out_row;
  if (hidden >= 0) {
    if (f.cursor_row == hidden) f.cursor_visible = false;
    if (f.cursor_row > hidden) --f.cursor_row;
  }
  return f;
}

}  // namespace host
