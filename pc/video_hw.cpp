#include "pc/video_hw.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {
constexpr uint8_t kRows = 25;
constexpr uint8_t kBlankAttribute = 0x07;
// CRTC registers the BIOS and the program use.
constexpr int kCursorStart = 10;  // bit 5: cursor off
constexpr int kCursorEnd = 11;
}  // namespace

VideoHardware::VideoHardware() {
  SetMode(3);
}

uint8_t VideoHardware::In(uint16_t port) {
  const uint16_t base = crtc_port();
  if (port == base) return crtc_index_;
  if (port == base + 1) return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0xFF;
  if (port == base + 6) {
    // Status: bit 0 display enable (retrace) and bit 3 vertical retrace toggle on every read,
    // so a program that waits for retrace never waits long.
    status_toggle_ ^= 0x09;
    return status_toggle_;
  }
  return 0xFF;
}

void VideoHardware::NoteRowsLeaving(unsigned first, unsigned last, unsigned left, unsigned right,
                                    bool cleared) {
  if (rows_back_) NoteDataRowsBack();
  // Whole rows only: a part of a row (a box, a field) is no row of data.
  const bool whole = left == 0 && right + 1 >= columns_;
  // A view scrolls its whole data window: the row it blanks at the bottom is where writing
  // goes on, and there is nothing in it to replace.
  open_row_ = whole && !cleared ? data_bottom_ : kNoRow;
  if (!whole) return;
  first = std::max<unsigned>(first, data_top_);
  last = std::min<unsigned>(last, data_bottom_);
  if (first > last) return;
  row_watcher_->RowsLeaving(Memory(display_base()), columns_, static_cast<int>(first),
                            static_cast<int>(last), cleared);
}

void VideoHardware::NoteWritingRow(unsigned row) {
  // Writes outside the data rows (another screen, a bar) leave the row being written as it is.
  if (row < data_top_ || row > data_bottom_) return;
  if (rows_back_) {
    NoteDataRowsBack();
    if (row == open_row_) return;
  }
  open_row_ = row;
  if (row_watcher_ != nullptr) {
    row_watcher_->RowReplacing(Memory(display_base()), columns_, static_cast<int>(row));
  }
}

void VideoHardware::NoteCovered() {
  if (data_top_ > data_bottom_) return;
  if (rows_back_) NoteDataRowsBack();
  if (row_watcher_ != nullptr) row_watcher_->Settle();
  open_row_ = kNoRow;
  rows_back_ = true;
  covered_ = true;
  covered_top_ = data_top_;
  covered_bottom_ = std::min<uint8_t>(data_bottom_, kRows - 1);
  covered_columns_ = columns_;
  covered_cursor_row_ = static_cast<uint8_t>(cursor_[0] >> 8);
  std::memcpy(covered_cells_.data(), Memory(display_base()), 2u * columns_ * kRows);
}

void VideoHardware::NoteDataRowsBack() {
  rows_back_ = false;
  // The view goes on writing in the row it had begun: where its cursor stands at the start,
  // where it stood when another screen covered the rows that came back.
  if (!covered_) {
    open_row_ = cursor_[0] >> 8;
    return;
  }
  covered_ = false;
  const size_t stride = 2u * columns_;
  const size_t offset = stride * covered_top_;
  const size_t length = stride * (covered_bottom_ + 1u - covered_top_);
  if (covered_columns_ == columns_ && covered_top_ <= covered_bottom_ &&
      std::memcmp(covered_cells_.data() + offset, Memory(display_base()) + offset, length) == 0) {
    open_row_ = covered_cursor_row_;
    return;
  }
  open_row_ = kNoRow;
  if (row_watcher_ != nullptr && covered_columns_ == columns_) {
    row_watcher_->RowsLeaving(covered_cells_.data(), columns_, covered_top_, covered_bottom_, true);
  }
}

void VideoHardware::SettleRows() {
  if (data_top_ > data_bottom_) return;
  if (rows_back_) NoteDataRowsBack();
  if (row_watcher_ != nullptr) row_watcher_->Settle();
}

void VideoHardware::SetMode(uint8_t mode) {
  RowsLeaving(0, kRows - 1u, 0, columns_ - 1u, true);
  mode_ = mode;
  columns_ = (mode <= 1) ? 40 : 80;
  // The BIOS clears the display memory of the new mode.
  const uint32_t base = display_base();
  for (uint32_t i = 0; i < 0x8000; i += 2) {
    Memory(base + i)[0] = 0x20;
    Memory(base + i)[1] = kBlankAttribute;
  }
  active_page_ = 0;
  cursor_.fill(0);
  if (mode == 7) {
    cursor_ch_ = 0x0B;
    cursor_cl_ = 0x0C;
  } else {
    cursor_ch_ = 0x06;
    cursor_cl_ = 0x07;
  }
  crtc_[kCursorStart] = cursor_ch_;
  crtc_[kCursorEnd] = cursor_cl_;
  SyncCrtcCursor();
}

void VideoHardware::SetCursorShape(uint8_t ch, uint8_t cl) {
  cursor_ch_ = ch;
  cursor_cl_ = cl;
  crtc_[kCursorStart] = ch;
  crtc_[kCursorEnd] = cl;
}

void VideoHardware::Teletype(uint8_t character) {
  uint8_t row = static_cast<uint8_t>(cursor_[active_page_] >> 8);
  uint8_t column = static_cast<uint8_t>(cursor_[active_page_] & 0xFF);
  const uint32_t base = display_base();
  const uint32_t stride = columns_ * 2u;
  auto scroll = [&] {
    RowsLeaving(0, 0, 0, columns_ - 1u, false);
    std::memmove(Memory(base), Memory(base + stride), stride * (kRows - 1u));
    for (uint32_t i = 0; i < stride; i += 2) {
      Memory(base + stride * (kRows - 1u) + i)[0] = 0x20;
      Memory(base + stride * (kRows - 1u) + i)[1] = kBlankAttribute;
    }
  };
  switch (character) {
    case 7:
      ++beeps_;
      return;
    case 8:
      if (column > 0) --column;
      break;
    case 13:
      column = 0;
      break;
    case 10:
      if (row + 1 >= kRows) {
        scroll();
      } else {
        ++row;
      }
      break;
    default:
      WritingRow(row);
      Memory(base + row * stride + column * 2u)[0] = character;
      if (++column >= columns_) {
        column = 0;
        if (row + 1 >= kRows) {
          scroll();
        } else {
          ++row;
        }
      }
      break;
  }
  SetCursorPosition(active_page_, row, column);
}

void VideoHardware::SetBorder(uint8_t colour) {
  border_ = static_cast<uint8_t>(colour & 0x0F);
}

uint8_t VideoHardware::GetOverscan() const {
  return border_;
}

uint16_t VideoHardware::crtc_cursor_location() const {
  return static_cast<uint16_t>(crtc_[kCursorHigh] << 8 | crtc_[kCursorLow]);
}

bool VideoHardware::crtc_cursor_visible() const {
  // Bit 5 hides the cursor, and so does a start line below the end line, such as start 7 with end
  // 6.
  return !(crtc_[kCursorStart] & 0x20) && crtc_cursor_start() <= crtc_cursor_end();
}

}  // namespace pc
