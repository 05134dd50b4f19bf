// The text display of the emulated PC: video memory at B000 and B800, the 6845 CRT
// controller's cursor registers, and the BIOS video services (INT 10h) with their state.
#pragma once

#include <array>
#include <cstdint>

#include "pc/types.h"

namespace pc {

// Told of screen rows just before they leave it: moved out at the top of a window that
// scrolls, blanked by a clear, or written over in place. The host keeps them; nothing the
// program reads changes.
class RowWatcher {
 public:
  virtual ~RowWatcher() = default;
  // Rows `first` to `last` of the screen that starts at `screen` (`columns` cells a row, two
  // bytes a cell), as they are now. `cleared`: blanked in place rather than scrolled out.
  virtual void RowsLeaving(const uint8_t* screen, int columns, int first, int last,
                           bool cleared) = 0;
  // Row `row` is about to be written over in place: the first character or erase stored in
  // it since output was on another row, or since the cursor was sent to the row's start. Its
  // cells are still as they were; the writing goes on until the next call of any of these.
  virtual void RowReplacing(const uint8_t* screen, int columns, int row) = 0;
  // Someone is about to look at what was kept: a row being written over that has changed
  // by now is kept at once.
  virtual void Settle() = 0;
};

class VideoHardware final : public IoDevice {
 public:
  static constexpr uint32_t kMonoBase = 0xB0000;    // segment B000, mode 7
  static constexpr uint32_t kColourBase = 0xB8000;  // segment B800, every other mode
  static constexpr uint16_t kCrtcColour = 0x3D4;    // index port; data at +1, status at +6
  static constexpr uint16_t kCrtcMono = 0x3B4;

  VideoHardware();

  // Video memory, addressed linearly from 0xB0000 to 0xBFFFF. Stores go straight in, as on
  // the adapter; the renderer finds the changes by comparing frames.
  uint8_t* Memory(uint32_t linear) { return &memory_[(linear - kMonoBase) & 0xFFFF]; }
  const uint8_t* Memory(uint32_t linear) const { return &memory_[(linear - kMonoBase) & 0xFFFF]; }

  // CRTC index/data and status ports of the adapter in use; the other adapter's ports are
  // not answered (the bus then reads 0xFF).
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override {
    const uint16_t base = crtc_port();
    if (port == base) {
      crtc_index_ = value;
    } else if (port == base + 1 && crtc_index_ < crtc_.size()) {
      crtc_[crtc_index_] = value;
    }
  }
  // What the four writes index 14, location high byte, index 15, location low byte to the
  // CRT controller at `port` do, in one call.
  void WriteCursorLocation(uint16_t port, uint16_t location) {
    if (!Answers(port)) return;
    crtc_index_ = kCursorLow;
    crtc_[kCursorHigh] = static_cast<uint8_t>(location >> 8);
    crtc_[kCursorLow] = static_cast<uint8_t>(location & 0xFF);
  }
  bool Answers(uint16_t port) const {
    const auto offset = static_cast<uint16_t>(port - crtc_port());  // index, data or status
    return offset == 0 || offset == 1 || offset == 6;
  }

  // INT 10h, function by function.
  void SetMode(uint8_t mode);                   // 00h: clears the screen, homes the cursor
  void SetCursorShape(uint8_t ch, uint8_t cl);  // 01h
  // 02h
  void SetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
    cursor_[page & 7] = static_cast<uint16_t>(row << 8 | column);
    if ((page & 7) == active_page_) SyncCrtcCursor();
  }
  // 02h for page 0, with the cell's `location` in the page (row * columns + column) that the
  // caller has already worked out for the CRT controller.
  void SetPage0CursorAt(uint8_t row, uint8_t column, uint16_t location) {
    cursor_[0] = static_cast<uint16_t>(row << 8 | column);
    if (active_page_ == 0) {
      crtc_[kCursorHigh] = static_cast<uint8_t>(location >> 8);
      crtc_[kCursorLow] = static_cast<uint8_t>(location & 0xFF);
    }
  }
  // 03h
  void GetCursor(uint8_t page, uint8_t* ch, uint8_t* cl, uint8_t* row, uint8_t* column) const {
    *ch = cursor_ch_;
    *cl = cursor_cl_;
    *row = static_cast<uint8_t>(cursor_[page & 7] >> 8);
    *column = static_cast<uint8_t>(cursor_[page & 7] & 0xFF);
  }
  void Teletype(uint8_t character);  // 0Eh (BEL beeps)
  // 0Fh
  void GetMode(uint8_t* mode, uint8_t* columns, uint8_t* page) const {
    *mode = mode_;
    *columns = columns_;
    *page = active_page_;
  }
  void SetBorder(uint8_t colour);                  // 0Bh, BH = 0
  uint8_t GetOverscan() const;                     // AX = 1008h, the value in BH
  uint8_t FontRowsMinusOne() const { return 24; }  // AX = 1130h, DL

  // The rows that show line data (a view's data window), or none (another screen is up).
  // Only rows leaving from inside them are told to the watcher. Rows another screen covers
  // are told as cleared once the data rows are back, unless they came back as they were;
  // that is found at the first row told after (or at SettleRows), not in every pass.
  void SetRowWatcher(RowWatcher* watcher) { row_watcher_ = watcher; }
  void SetDataRows(uint8_t top, uint8_t bottom) {
    data_top_ = top;
    data_bottom_ = bottom;
  }
  void ClearDataRows() {
    NoteCovered();
    data_top_ = 1, data_bottom_ = 0;
  }
  // For the host, before it shows what the watcher holds: what is pending is told now.
  void SettleRows();
  bool data_rows_shown() const { return data_top_ <= data_bottom_; }
  uint8_t data_top() const { return data_top_; }
  uint8_t data_bottom() const { return data_bottom_; }
  // Rows `first` to `last`, columns `left` to `right`, are about to scroll out or be cleared.
  void RowsLeaving(unsigned first, unsigned last, unsigned left, unsigned right, bool cleared) {
    if (row_watcher_ != nullptr && data_top_ <= data_bottom_) {
      NoteRowsLeaving(first, last, left, right, cleared);
    }
  }
  // A character or an erase is about to be stored in row `row`. Writes that follow each other
  // in one row are one replacement of it: one comparison a write.
  void WritingRow(unsigned row) {
    if (row != open_row_) NoteWritingRow(row);
  }
  // The cursor was sent to `row`, `column`: sent to the start of the row being written, the
  // next write there starts another replacement of it.
  void CursorSent(unsigned row, unsigned column) {
    if (column == 0 && row == open_row_) open_row_ = kNoRow;
  }

  // For the renderer: what the adapter shows now.
  uint8_t mode() const { return mode_; }
  uint8_t columns() const { return columns_; }
  uint32_t display_base() const { return mode_ == 7 ? kMonoBase : kColourBase; }
  // The cursor as the CRT controller draws it: its cell and whether it is on.
  uint16_t crtc_cursor_location() const;
  bool crtc_cursor_visible() const;
  uint8_t crtc_cursor_start() const { return crtc_[10] & 0x1F; }
  uint8_t crtc_cursor_end() const { return crtc_[11] & 0x1F; }
  uint8_t border() const { return border_; }
  // Beeps sounded so far (BEL through the BIOS); the renderer rings the terminal's bell.
  uint32_t beeps() const { return beeps_; }

 private:
  // The CRT controller's cursor location registers.
  static constexpr int kCursorHigh = 14;
  static constexpr int kCursorLow = 15;

  uint16_t crtc_port() const { return mode_ == 7 ? kCrtcMono : kCrtcColour; }
  void NoteRowsLeaving(unsigned first, unsigned last, unsigned left, unsigned right, bool cleared);
  void NoteWritingRow(unsigned row);
  void NoteCovered();
  void NoteDataRowsBack();
  void SyncCrtcCursor() {
    const uint16_t pos = cursor_[active_page_];
    const uint16_t location = static_cast<uint16_t>((pos >> 8) * columns_ + (pos & 0xFF));
    crtc_[kCursorHigh] = static_cast<uint8_t>(location >> 8);
    crtc_[kCursorLow] = static_cast<uint8_t>(location & 0xFF);
  }

  std::array<uint8_t, 0x10000> memory_{};
  uint8_t mode_ = 3;
  uint8_t columns_ = 80;
  uint8_t active_page_ = 0;
  std::array<uint16_t, 8> cursor_{};  // per page: row << 8 | column
  uint8_t cursor_ch_ = 0x06;          // start line and control bits, as INT 10h keeps them
  uint8_t cursor_cl_ = 0x07;
  uint8_t border_ = 0;
  std::array<uint8_t, 18> crtc_{};  // registers 0 to 17 (14 and 15: the cursor location)
  uint8_t crtc_index_ = 0;
  uint8_t status_toggle_ = 0;
  uint32_t beeps_ = 0;
  RowWatcher* row_watcher_ = nullptr;
  uint8_t data_top_ = 1, data_bottom_ = 0;  // none
  // The data row being written since its replacement was told, or none.
  static constexpr unsigned kNoRow = ~0u;
  unsigned open_row_ = kNoRow;
  // The data rows have not been looked at since they were last shown (from the start, or
  // since another screen covered them); `covered_`: the screen as that screen found it, the
  // data rows `covered_top_` to `covered_bottom_` and the cursor's row then.
  bool rows_back_ = true;
  bool covered_ = false;
  uint8_t covered_top_ = 0, covered_bottom_ = 0, covered_columns_ = 0, covered_cursor_row_ = 0;
  std::array<uint8_t, 2 * 80 * 25> covered_cells_{};
};

}  // namespace pc
