// The history of the data window: every row that scrolled out of a view's window or was
// cleared from it, with its cells (character and attribute) and the time it left. A bounded
// ring: the oldest rows go first. Rows are numbered from the first ever kept, so a place in
// the history stays put while new rows come in.
//
// Pure: no system calls. The time is what the caller gives (wall-clock nanoseconds).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/video_hw.h"

namespace host {

inline constexpr int kHistoryColumns = 80;

struct HistoryRow {
  std::array<uint16_t, kHistoryColumns> cells;  // char | attribute << 8
  int64_t time;                                 // wall clock, nanoseconds since the epoch
};

class History final : public pc::RowWatcher {
 public:
  // What one row costs in memory.
  static constexpr size_t kRowBytes = sizeof(HistoryRow);

  // `capacity` rows at most (0: nothing is kept). `clock` gives the time a row left.
  History(size_t capacity, int64_t (*clock)(void*), void* clock_context);

  // pc::RowWatcher: scrolled rows are kept as they are; of cleared rows those up to the last
  // that holds any character (the blank rest of a window was never data).
  void RowsLeaving(const uint8_t* screen, int columns, int first, int last, bool cleared) override;
  // A row written over in place is kept as it was, with the time its replacement began, once
  // its characters differ (found at Settle, or when the next row of any kind comes): not when
  // it held only blanks, or its characters came out as they were (a redraw of the same text,
  // only its colours changed).
  void RowReplacing(const uint8_t* screen, int columns, int row) override;
  void Settle() override;

  void Keep(const uint16_t* cells, int64_t time);

  size_t capacity() const { return capacity_; }
  // Rows held now, and the number of the oldest of them (rows ever kept before it went).
  size_t size() const { return size_; }
  uint64_t first() const { return kept_ - size_; }
  uint64_t end() const { return kept_; }  // one past the newest
  // The row numbered `n` (first() <= n < end()).
  const HistoryRow& Row(uint64_t n) const { return rows_[n % capacity_]; }

 private:
  size_t capacity_;
  std::unique_ptr<HistoryRow[]> rows_;  // left uninitialised: pages are touched as rows come
  size_t size_ = 0;
  uint64_t kept_ = 0;
  size_t next_ = 0;  // kept_ % capacity_: where the next row goes
  int64_t (*clock_)(void*);
  void* clock_context_;
  // The next row of the ring, its time set and counted as kept (capacity() > 0).
  HistoryRow& Append(int64_t time);
  // Whether the row being written over differs from the cells at `now` (its row as it is).
  bool Replaced(const uint8_t* now) const;
  void EndReplacement(const uint8_t* now);  // kept if replaced, then none is being written over

  // The row being written over, as it was, and where it stands on the screen (null: none).
  HistoryRow replaced_{};
  const uint8_t* replaced_at_ = nullptr;
  int replaced_row_ = 0;
  int replaced_columns_ = 0;
};

// A row's characters as UTF-8 (code page 437 glyphs), trailing blanks left out.
std::string RowText(const HistoryRow& row);
// The time as local "hh:mm:ss.mmm".
std::string TimeOfDay(int64_t time);

// A search of the history: a query that reads as hex bytes ("1b 5b 32") is looked for first
// as those bytes in a HEX view's dump lines, read across the line breaks; any query as text
// in the rows as shown.
struct HistoryMatch {
  bool found = false;
  // From row `row`, column `column` to the cell before `end_row`, `end_column`, in reading
  // order (a byte sequence may go on in the next dump line).
  uint64_t row = 0;
  int column = 0;
  uint64_t end_row = 0;
  int end_column = 0;
  bool Covers(uint64_t r, int c) const {
    return found && (r > row || (r == row && c >= column)) &&
           (r < end_row || (r == end_row && c < end_column));
  }
};

// Parses "1b 5b 32" (or "1b5b32") as bytes; false when it is no hex.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes);

// Finds the first match of `query` from row `from`, column `column` on (backwards: the last
// one that starts before it).
HistoryMatch FindInHistory(const History& history, std::string_view query, uint64_t from,
                           int column, bool backwards);

// The rows [first, end) as UTF-8 lines with their time in front: "14:03:11.254  text".
std::string HistoryText(const History& history, uint64_t first, uint64_t end);

}  // namespace host
