// Draws the emulated PC's text screen into the user's terminal as bytes: code page 437 glyphs
// as UTF-8, PC attributes as colours, the hardware cursor's place and shape, and the terminal
// bell for the PC's beeps. Only cells are ever drawn, so whatever bytes the program puts on its
// screen (received line data included) cannot act on the user's terminal: every control byte
// in the output belongs to a sequence built here.
//
// Pure: no system calls. The caller writes the returned bytes (host::Terminal::Write).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct Rgb {
  uint8_t r, g, b;
};

// The 16 colours of the PC's colour adapter (brown is dark yellow with half the green).
inline constexpr std::array<Rgb, 16> kPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// What the PC's display adapter shows now.
struct Frame {
  const uint8_t* cells = nullptr;  // `rows` x `columns` cells, 2 bytes each: char, attribute
  int columns = kScreenColumns;    // 80, or 40 in the 40-column modes (the rest is drawn blank)
  int rows = kScreenRows;          // 25, or 24 for a terminal one row short
  int cursor_row = 0;              // the hardware cursor's cell
  int cursor_column = 0;
  bool cursor_visible = true;
  int cursor_start = 6;  // cursor scan lines 0..31; start > end shows no cursor
  int cursor_end = 7;
  uint32_t beeps = 0;       // running count; each new beep rings the terminal bell once
  bool monochrome = false;  // mode 7: attributes mean underline/bright/reverse, not colours
};

class Renderer {
 public:
  using Cells = std::array<uint16_t, kScreenRows * kScreenColumns>;  // char | attribute << 8

  // Most bells rung by one frame: a burst of beeps from the line stays a short burst.
  static constexpr uint32_t kMaxBellsPerFrame = 4;

  Renderer();

  // Returns the bytes that make the terminal show `frame`. Only cells that differ from the
  // last frame drawn are written (the first call and the first after Invalidate() draw all).
  // Empty when nothing changed.
  // The bytes stay valid until the next call.
  std::string_view Render(const Frame& frame);
  // The terminal's contents are unknown (resize, resume, a message drawn over the screen):
  // the next Render clears the terminal and draws everything.
  void Invalidate() { valid_ = false; }

 private:
  struct Cursor {
    int row = -1, column = -1;  // the terminal's cursor cell; -1 when unknown
    bool visible = false;
    int shape = 0;  // DECSCUSR value last sent; 0 when unknown
  };

  // Moves what the terminal shows up by whole rows when the frame's rows are the shown ones
  // moved up (a window that scrolled), so only the new rows need drawing.
  // Its sequences go at `at`, which is moved past them.
  void ScrollIfMoved(const Cells& now, int rows, char*& at);

  Cells shown_{};                                   // what the terminal shows
  Cells now_{};                                     // the frame being drawn
  std::array<bool, kScreenRows> row_unknown_{};     // rows a scroll left blank in the terminal
  std::array<uint64_t, kScreenRows> shown_hash_{};  // of shown_'s rows, when shown_hashed_
  bool shown_hashed_ = false;
  bool valid_ = false;
  int rows_ = kScreenRows;  // of the frame drawn last
  bool monochrome_ = false;
  std::vector<char> out_;  // room for the largest frame, taken once
  Cursor terminal_cursor_;
  uint32_t beeps_seen_ = 0;
  bool beeps_known_ = false;
};

// The whole frame as lines of text with colours, for the normal screen after the terminal has
// been given back: no cursor movement, each row ends with SGR 0 and CR LF, trailing blanks in
// the default attribute are left out.
std::string RenderAsLines(const Frame& frame);

}  // namespace host
