// The console driver behind DOS character output: an ANSI escape sequence interpreter that
// writes into the text screen at the BIOS cursor, as the DOS-era driver did.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class VideoHardware;
class Keyboard;

class AnsiDriver {
 public:
  static constexpr uint8_t kInitialAttribute = 0x07;
  static constexpr uint8_t kRows = 25;

  AnsiDriver(VideoHardware& video, Keyboard& keyboard);
  // One byte of DOS output, after function 02h's TAB expansion. `now` stamps the keys of a
  // cursor position report, which go into the BIOS keyboard buffer.
  void Output(uint8_t byte, int64_t now);

  // The attribute the next glyph is written in, and whether line wrap is on.
  uint8_t attribute() const { return attribute_; }
  bool line_wrap() const { return wrap_; }

 private:
  enum class State : uint8_t {
    kText,        // ordinary output
    kEscape,      // after ESC, waiting for '['
    kParameters,  // after ESC '[', reading parameters up to the final byte
    kQuoted,      // inside a quoted string of a sequence, up to the matching quote
  };

  struct Cursor {
    uint8_t row;
    uint8_t column;
  };

  void Ordinary(uint8_t byte);
  void Execute(uint8_t final_byte, int64_t now);
  void SelectGraphicRendition();
  void ReportCursor(int64_t now);
  void SetVideoMode(uint8_t parameter, bool on);

  // Parameter i of the current sequence; a missing one reads 0.
  uint8_t Parameter(int i) const { return i < count_ ? parameters_[i] : 0; }
  // A count parameter: 0 or none means 1.
  uint8_t Count() const { return Parameter(0) == 0 ? 1 : Parameter(0); }

  // The BIOS cursor of page 0, held inside the screen, and the screen's width.
  Cursor GetCursor() const;
  void SetCursor(Cursor cursor);
  uint8_t Columns() const;
  uint8_t* Cell(uint8_t row, uint8_t column);
  void Blank(uint8_t row, uint8_t first_column, uint8_t end_column);
  void ScrollUp();
  void NextRow(Cursor* cursor);

  VideoHardware& video_;
  Keyboard& keyboard_;

  State state_ = State::kText;
  uint8_t quote_ = 0;  // the quote byte that ends the string being skipped
  // Every parameter of the sequence is kept; the index wraps at 256, as the DOS driver's
  // counter did, so the store is bounded whatever the input.
  std::array<uint8_t, 256> parameters_{};
  uint8_t last_ = 0;  // index of the parameter being read
  int count_ = 0;     // parameters in use: last_ + 1 once a sequence has started

  uint8_t attribute_ = kInitialAttribute;
  bool wrap_ = true;
  Cursor saved_{0, 0};
};

}  // namespace pc
