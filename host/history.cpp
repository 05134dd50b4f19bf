#include "host/history.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"

namespace host {

namespace {

bool BlankCell(uint16_t cell) {
  const auto c = static_cast<uint8_t>(cell & 0xFF);
  return c == ' ' || c == 0 || c == 0xFF;
}

uint8_t Lower(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A HEX view's dump line: "L:nnnnn  " then up to 16 entries of two hex digits and a blank.
constexpr int kDumpFirstEntry = 9;
constexpr int kDumpEntries = 16;

// The bytes of a dump line (none when the row is no dump line).
int DumpBytes(const HistoryRow& row, uint8_t* bytes) {
  auto ch = [&](int c) { return static_cast<char>(row.cells[c] & 0xFF); };
  if (ch(0) != 'L' || ch(1) != ':') return 0;
  int n = 0;
  for (; n < kDumpEntries; ++n) {
    const int c = kDumpFirstEntry + 3 * n;
    const int high = HexDigit(ch(c)), low = HexDigit(ch(c + 1));
    if (high < 0 || low < 0 || ch(c + 2) != ' ') break;
    bytes[n] = static_cast<uint8_t>(high << 4 | low);
  }
  return n;
}

// Where the text `query` (code page 437 bytes) first stands in the row from column `from`
// on (backwards: the last start before `from`); -1 when nowhere. Letters match either case
// when the query has no capital.
int FindInRow(const HistoryRow& row, std::string_view query, bool fold, int from, bool backwards) {
  const int n = static_cast<int>(query.size());
  auto at = [&](int start) {
    for (int i = 0; i < n; ++i) {
      uint8_t c = static_cast<uint8_t>(row.cells[start + i] & 0xFF);
      auto q = static_cast<uint8_t>(query[i]);
      if (fold) c = Lower(c);
      if (c != q && !(q == ' ' && c == 0)) return false;
    }
    return true;
  };
  if (backwards) {
    for (int start = std::min(from - 1, kHistoryColumns - n); start >= 0; --start) {
      if (at(start)) return start;
    }
  } else {
    for (int start = std::max(from, 0); start + n <= kHistoryColumns; ++start) {
      if (at(start)) return start;
    }
  }
  return -1;
}

HistoryMatch FindText(const History& h, std::string_view query, uint64_t from, int column,
                      bool backwards) {
  HistoryMatch m;
  if (query.empty() || query.size() > kHistoryColumns || h.size() == 0) return m;
  const bool fold =
      std::none_of(query.begin(), query.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  std::string folded(query);
  if (fold)
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return static_cast<char>(Lower(static_cast<uint8_t>(c))); });
  uint64_t row = std::clamp(from, h.first(), h.end() - 1);
  int start_column = column;
  for (size_t looked = 0; looked <= h.size(); ++looked) {
    const int c = FindInRow(h.Row(row), folded, fold, start_column, backwards);
    if (c >= 0) {
      m = {true, row, c, row, c + static_cast<int>(query.size())};
      return m;
    }
    if (backwards) {
      if (row == h.first()) break;
      --row;
      start_column = kHistoryColumns;
    } else {
      if (row + 1 >= h.end()) break;
      ++row;
      start_column = 0;
    }
  }
  return m;
}

HistoryMatch FindBytes(const History& h, const std::vector<uint8_t>& bytes, uint64_t from,
                       int column, bool backwards) {
  HistoryMatch m;
  if (bytes.empty() || h.size() == 0) return m;
  // Each dump line's bytes with where they stand; a row that is no dump line breaks the run.
  struct Place {
    uint64_t row;
    int column;
  };
  std::vector<uint8_t> run;
  std::vector<Place> places;
  auto search_run = [&]() -> bool {
    if (run.size() < bytes.size()) return false;
    auto accept = [&](size_t i) {
      const Place p = places[i];
      if (backwards) return p.row < from || (p.row == from && p.column < column);
      return p.row > from || (p.row == from && p.column >= column);
    };
    const size_t last = run.size() - bytes.size();
    for (size_t k = 0; k <= last; ++k) {
      const size_t i = backwards ? last - k : k;
      if (!accept(i) || std::memcmp(run.data() + i, bytes.data(), bytes.size()) != 0) continue;
      const Place start = places[i], end = places[i + bytes.size() - 1];
      m = {true, start.row, start.column, end.row, end.column + 2};
      return true;
    }
    return false;
  };
  // Forwards from the run holding `from`; backwards likewise, run by run. A run is short
  // (the dump lines between two other rows), so each is gathered whole.
  auto gather = [&](uint64_t row) {
    run.clear();
    places.clear();
    uint64_t first = row;
    uint8_t b[kDumpEntries];
    while (first > h.first() && DumpBytes(h.Row(first - 1), b) > 0) --first;
    uint64_t r = first;
    for (; r < h.end(); ++r) {
      const int n = DumpBytes(h.Row(r), b);
      if (n == 0) break;
      for (int i = 0; i < n; ++i) {
        run.push_back(b[i]);
        places.push_back({r, kDumpFirstEntry + 3 * i});
      }
    }
    return std::pair{first, std::max(r, row + 1)};  // the run's rows [first, end)
  };
  uint64_t row = std::clamp(from, h.first(), h.end() - 1);
  for (;;) {
    const auto [first, end] = gather(row);
    if (search_run()) return m;
    if (backwards) {
      if (first == h.first()) return m;
      row = first - 1;
    } else {
      if (end >= h.end()) return m;
      row = end;
    }
  }
}

using Cells = std::array<uint16_t, kHistoryColumns>;

// The cells of row `row` of `screen` (`columns` a row), blank past them. Video memory holds a
// cell as its character, then its attribute: a row's cell as a little-endian word, so a row
// is one copy (it is taken for every row that leaves).
static_assert(std::endian::native == std::endian::little);
void RowCells(const uint8_t* screen, int columns, int row, Cells* cells) {
  const int n = std::clamp(columns, 0, kHistoryColumns);
  std::memcpy(cells->data(), screen + 2 * row * columns, 2 * static_cast<size_t>(n));
  std::fill(cells->begin() + n, cells->end(), uint16_t{0x0720});
}

bool Blank(const Cells& cells) {
  return std::all_of(cells.begin(), cells.end(), BlankCell);
}

}  // namespace

History::History(size_t capacity, int64_t (*clock)(void*), void* clock_context)
    : capacity_(capacity),
      rows_(capacity > 0 ? new HistoryRow[capacity] : nullptr),
      clock_(clock),
      clock_context_(clock_context) {}

void History::RowsLeaving(const uint8_t* screen, int columns, int first, int last, bool cleared) {
  // A row being written over that is among these is judged by them: as it was there, it is
  // kept with them (once), not on its own as well. (They may be a copy of the screen taken
  // when another screen covered it.)
  EndReplacement(replaced_at_ != nullptr && replaced_row_ >= first && replaced_row_ <= last
                     ? screen + 2 * replaced_row_ * columns
                     : replaced_at_);
  if (capacity_ == 0) return;
  Cells cells;
  if (cleared) {
    // The blank rows at the end of a cleared window held nothing.
    for (; last >= first; --last) {
      RowCells(screen, columns, last, &cells);
      if (!Blank(cells)) break;
    }
  }
  const int64_t time = clock_(clock_context_);
  for (int r = first; r <= last; ++r) RowCells(screen, columns, r, &Append(time).cells);
}

void History::RowReplacing(const uint8_t* screen, int columns, int row) {
  EndReplacement(replaced_at_);
  if (capacity_ == 0) return;
  RowCells(screen, columns, row, &replaced_.cells);
  if (Blank(replaced_.cells)) return;
  replaced_.time = clock_(clock_context_);
  replaced_at_ = screen + 2 * row * columns;
  replaced_row_ = row;
  replaced_columns_ = std::min(columns, kHistoryColumns);
}

bool History::Replaced(const uint8_t* now) const {
  for (int c = 0; c < replaced_columns_; ++c) {
    if (now[2 * c] != (replaced_.cells[c] & 0xFF)) return true;
  }
  return false;
}

void History::EndReplacement(const uint8_t* now) {
  if (replaced_at_ == nullptr) return;
  if (Replaced(now)) Keep(replaced_.cells.data(), replaced_.time);
  replaced_at_ = nullptr;
}

void History::Settle() {
  // Unchanged so far, the row may yet change: it stays pending.
  if (replaced_at_ != nullptr && Replaced(replaced_at_)) EndReplacement(replaced_at_);
}

void History::Keep(const uint16_t* cells, int64_t time) {
  if (capacity_ == 0) return;
  HistoryRow& row = Append(time);
  std::memcpy(row.cells.data(), cells, sizeof row.cells);
}

HistoryRow& History::Append(int64_t time) {
  HistoryRow& row = rows_[next_];
  row.time = time;
  next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
  ++kept_;
  size_ = std::min(size_ + 1, capacity_);
  return row;
}

std::string RowText(const HistoryRow& row) {
  int end = kHistoryColumns;
  while (end > 0 && BlankCell(row.cells[end - 1])) --end;
  std::string text;
  for (int c = 0; c < end; ++c) text += Cp437ToUtf8(static_cast<uint8_t>(row.cells[c] & 0xFF));
  return text;
}

std::string TimeOfDay(int64_t time) {
  const time_t seconds = static_cast<time_t>(time / 1'000'000'000);
  tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(time / 1'000'000 % 1000));
  return text;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ') {
      if (high >= 0) return false;  // one digit alone
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  return high < 0 && !bytes->empty();
}

HistoryMatch FindInHistory(const History& history, std::string_view query, uint64_t from,
                           int column, bool backwards) {
  std::vector<uint8_t> bytes;
  if (ParseHexBytes(query, &bytes)) {
    const HistoryMatch m = FindBytes(history, bytes, from, column, backwards);
    if (m.found) return m;
  }
  return FindText(history, query, from, column, backwards);
}

std::string HistoryText(const History& history, uint64_t first, uint64_t end) {
  std::string out;
  first = std::max(first, history.first());
  end = std::min(end, history.end());
  for (uint64_t n = first; n < end; ++n) {
    const HistoryRow& row = history.Row(n);
    out += TimeOfDay(row.time);
    out += "  ";
    out += RowText(row);
    out += '\n';
  }
  return out;
}

}  // namespace host
