// Pictures of the program's screens for the documentation, as SVG files: CGA colours,
// monospace text, the code page 437 glyphs as the terminal shows them, and the cursor.
//
// Most scenes run the whole program on the test rig (virtual clock, scripted keys and line
// bytes, real files in a temporary folder) and take the 80 x 25 cells of the emulated display
// at a chosen moment. Each of those pictures comes twice: as the program draws it, and as a
// terminal of 80 x 24 shows it (NAME-24.svg, one row left out); a scene may also show the
// history of the data window over its screen. The scenes of what a user sees first run the
// real binary in a pseudo-terminal read by a terminal emulator (libvterm) and take its screen.
//
// Usage: kova_screenshots OUTPUT_FOLDER            writes every picture there
//        kova_screenshots --check FOLDER README    makes them again in a temporary folder and
//                                                  fails when one differs from FOLDER's, or
//                                                  when README does not show each one once
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "host/cp437.h"
#include "host/renderer.h"
#include "host/screen_layer.h"
#include "pc/key_codes.h"
#include "tests/e2e_harness.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
constexpr Nanos kKeyGap = 40 * pc::kMillisecond;

constexpr int kRows = host::kScreenRows;
constexpr int kColumns = host::kScreenColumns;
constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
constexpr int kFontSize = 16;

std::string Hex(host::Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// The CGA colour nearest to a terminal's colour (the program's own are exact; a plain
// terminal's default text is a light grey of its own).
int NearestCga(e2e::Rgb rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = rgb.r - host::kPalette[i].r, dg = rgb.g - host::kPalette[i].g,
               db = rgb.b - host::kPalette[i].b;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

struct Cell {
  std::string glyph = " ";  // UTF-8; " " for a blank
  int fg = 7, bg = 0;
};

// A screen at one moment: the emulated display's or the terminal's.
struct Shot {
  int rows = kRows;
  std::vector<Cell> cells = std::vector<Cell>(kRows * kColumns);
  int cursor_row = 0, cursor_column = 0;
  bool cursor_visible = false;
  int cursor_start = 6, cursor_end = 7;  // scan lines of the 8-line cell
  bool taken = false;

  Cell& at(int row, int column) { return cells[row * kColumns + column]; }
  const Cell& at(int row, int column) const { return cells[row * kColumns + column]; }
};

bool Blank(uint8_t ch) {
  return ch == ' ' || ch == 0x00 || ch == 0xFF;
}

// The emulated display at one moment, as its memory holds it (character, attribute).
struct RawShot {
  std::array<uint8_t, kRows * kColumns * 2> cells{};
  int rows = kRows;
  int cursor_row = 0, cursor_column = 0;
  bool cursor_visible = false;
  int cursor_start = 6, cursor_end = 7;
};

RawShot Take(const pc::Pc& machine) {
  const pc::VideoHardware& video = machine.video();
  RawShot s;
  const uint8_t* memory = video.Memory(video.display_base());
  std::copy(memory, memory + s.cells.size(), s.cells.begin());
  const uint16_t location = video.crtc_cursor_location();
  s.cursor_row = location / kColumns;
  s.cursor_column = location % kColumns;
  s.cursor_visible = video.crtc_cursor_visible() && s.cursor_row < kRows;
  s.cursor_start = video.crtc_cursor_start();
  s.cursor_end = video.crtc_cursor_end();
  return s;
}

host::Frame FrameOf(const RawShot& s) {
  host::Frame f;
  f.cells = s.cells.data();
  f.cursor_row = s.cursor_row;
  f.cursor_column = s.cursor_column;
  f.cursor_visible = s.cursor_visible;
  f.cursor_start = s.cursor_start;
  f.cursor_end = s.cursor_end;
  return f;
}

// The shot as the terminal shows it with the host's layer over it.
RawShot Composed(host::ScreenLayer& layer, const RawShot& s) {
  const host::Frame f = layer.Compose(FrameOf(s), 0);
  RawShot out = s;
  out.rows = f.rows;
  std::copy(f.cells, f.cells + f.rows * kColumns * 2, out.cells.begin());
  out.cursor_row = f.cursor_row;
  out.cursor_column = f.cursor_column;
  out.cursor_visible = f.cursor_visible;
  return out;
}

// The cells as the terminal shows them: code page 437 glyphs, CGA colours.
Shot Cells(const RawShot& raw) {
  Shot s;
  s.rows = raw.rows;
  s.cells.resize(raw.rows * kColumns);
  for (int i = 0; i < raw.rows * kColumns; ++i) {
    const uint8_t ch = raw.cells[2 * i], attribute = raw.cells[2 * i + 1];
    s.cells[i].glyph = Blank(ch) ? " " : host::Cp437ToUtf8(ch);
    s.cells[i].fg = attribute & 15;
    s.cells[i].bg = (attribute >> 4) & 7;  // bit 7 blinks
  }
  s.cursor_row = raw.cursor_row;
  s.cursor_column = raw.cursor_column;
  s.cursor_visible = raw.cursor_visible;
  s.cursor_start = raw.cursor_start;
  s.cursor_end = raw.cursor_end;
  s.taken = true;
  return s;
}

// The terminal's screen, its first `rows` rows.
Shot Take(const e2e::KovaRun& run, int rows) {
  Shot s;
  s.rows = rows;
  s.cells.resize(rows * kColumns);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      Cell& cell = s.at(row, column);
      cell.glyph = run.Text(row, column, 1);
      if (cell.glyph.empty()) cell.glyph = " ";
      cell.fg = NearestCga(run.Fg(row, column));
      cell.bg = NearestCga(run.Bg(row, column));
    }
  }
  const VTermPos cursor = run.Cursor();
  s.cursor_row = cursor.row;
  s.cursor_column = cursor.col;
  s.cursor_visible = run.cursor_visible() && cursor.row < rows;
  s.taken = true;
  return s;
}

// Puts `to` in place of the first `from` on `row` (the rest of the row moves to follow it):
// for what changes from run to run, such as a pid.
void Replace(Shot& s, int row, const std::string& from, const std::string& to) {
  const auto first = s.cells.begin() + row * kColumns, last = first + kColumns;
  const auto match =
      std::search(first, last, from.begin(), from.end(),
                  [](const Cell& cell, char c) { return cell.glyph == std::string(1, c); });
  if (match == last) return;
  const int at = static_cast<int>(match - first);
  std::vector<Cell> cells(first, last);
  const Cell style = cells[at];
  cells.erase(cells.begin() + at, cells.begin() + at + static_cast<int>(from.size()));
  for (size_t i = 0; i < to.size(); ++i) {
    Cell c = style;
    c.glyph = std::string(1, to[i]);
    cells.insert(cells.begin() + at + static_cast<int>(i), c);
  }
  cells.resize(kColumns, Cell{" ", style.fg, 0});
  std::copy(cells.begin(), cells.end(), first);
  if (s.cursor_row == row && s.cursor_column > at) {
    s.cursor_column += static_cast<int>(to.size()) - static_cast<int>(from.size());
  }
}

std::string Escaped(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Backgrounds as runs of one colour per row, then text as runs of one colour (single blanks
// inside), each run stretched to its cells so that any monospace font keeps the grid.
std::string Svg(const Shot& s, const std::string& title) {
  const int width = kColumns * kCellWidth, height = s.rows * kCellHeight;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\">\n";
  out += "<title>" + Escaped(title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
  for (int row = 0; row < s.rows; ++row) {
    for (int column = 0; column < kColumns;) {
      const int bg = s.at(row, column).bg;
      int end = column + 1;
      while (end < kColumns && s.at(row, end).bg == bg) ++end;
      if (bg != 0) {
        out += "<rect x=\"" + std::to_string(column * kCellWidth) + "\" y=\"" +
               std::to_string(row * kCellHeight) + "\" width=\"" +
               std::to_string((end - column) * kCellWidth) + "\" height=\"" +
               std::to_string(kCellHeight) + "\" fill=\"" + Hex(host::kPalette[bg]) + "\"/>\n";
      }
      column = end;
    }
  }
  out +=
      "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" "
      "font-size=\"" +
      std::to_string(kFontSize) + "\" xml:space=\"preserve\">\n";
  const auto blank = [&](int row, int column) { return s.at(row, column).glyph == " "; };
  for (int row = 0; row < s.rows; ++row) {
    for (int column = 0; column < kColumns;) {
      if (blank(row, column)) {
        ++column;
        continue;
      }
      const int fg = s.at(row, column).fg;
      int end = column + 1;
      int last = column;  // the last non-blank cell of the run
      // A gap of two blanks or more ends the run too: viewers differ in how they stretch
      // long runs of spaces.
      while (end < kColumns && (blank(row, end) || s.at(row, end).fg == fg) &&
             !(blank(row, end) && (end + 1 >= kColumns || blank(row, end + 1)))) {
        if (!blank(row, end)) last = end;
        ++end;
      }
      // Trailing blanks stay out of the run.
      end = last + 1;
      std::string text;
      for (int c = column; c < end; ++c) text += s.at(row, c).glyph;
      out += "<text x=\"" + std::to_string(column * kCellWidth) + "\" y=\"" +
             std::to_string(row * kCellHeight + 15) + "\" textLength=\"" +
             std::to_string((end - column) * kCellWidth) +
             "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" + Hex(host::kPalette[fg]) + "\">" +
             Escaped(text) + "</text>\n";
      column = end;
    }
  }
  out += "</g>\n";
  // The cursor: its scan lines of the 8-line character cell, in the cell's text colour.
  if (s.cursor_visible && s.cursor_start <= s.cursor_end && s.cursor_start < 8) {
    const int last = s.cursor_end < 8 ? s.cursor_end : 7;
    const int top = s.cursor_row * kCellHeight + s.cursor_start * kCellHeight / 8;
    const int bottom = s.cursor_row * kCellHeight + (last + 1) * kCellHeight / 8;
    const int fg = s.at(s.cursor_row, s.cursor_column).fg;
    out += "<rect x=\"" + std::to_string(s.cursor_column * kCellWidth) + "\" y=\"" +
           std::to_string(top) + "\" width=\"" + std::to_string(kCellWidth) + "\" height=\"" +
           std::to_string(bottom - top) + "\" fill=\"" + Hex(host::kPalette[fg]) + "\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

// One run of the program on the rig with its script: keys and line bytes placed one after
// another on the virtual time line, and the moment the picture is taken.
class Scene {
 public:
  Scene() {
    rig.line.modem = 0xB0;  // the far end holds CTS, DSR and DCD
    rig.machine.pc.video().SetRowWatcher(&history);
  }

  void Pause(Nanos d) { t_ += d; }
  void Key(uint16_t word) {
    rig.machine.KeyAt(t_, word);
    t_ += kKeyGap;
  }
  void Type(std::string_view text) {
    for (char c : text) Key(static_cast<uint8_t>(c));
  }
  // An extended key (character 0) typed with `shift` held, then released.
  void Held(uint8_t shift, uint16_t word) {
    rig.machine.ShiftAt(t_, shift);
    rig.machine.KeyAt(t_, word);
    t_ += kKeyGap;
    rig.machine.ShiftAt(t_, 0);
    t_ += kKeyGap;
  }
  void Shift(uint8_t shift) {
    rig.machine.ShiftAt(t_, shift);
    t_ += kKeyGap;
  }
  // Bytes sent by the far end now; the script then waits `after`.
  void Line(std::string bytes, Nanos after) {
    rig.LineAt(t_, std::move(bytes));
    t_ += after;
  }
  // The settings file the run starts with: the defaults in another view.
  void StartInView(uint8_t view) { rig.folder.Write("KOVA.OPS", rig::SettingsBytes({{39, view}})); }
  // The picture, and where the screen shows line data at that moment.
  void Snap() {
    t_ += 10 * kTick;
    rig.machine.host.At(t_, [this] {
      shot = Take(rig.machine.pc);
      taken = true;
      const pc::VideoHardware& video = rig.machine.pc.video();
      data_top = video.data_top();
      data_bottom = video.data_bottom();
      if (!history_keys.empty()) {
        host::ScreenLayer layer(history);
        layer.SetScreen(data_top, data_bottom);
        host::ScreenLayer::Request request;
        for (uint16_t key : history_keys) layer.TakeKey(key, &request);
        shot = Composed(layer, shot);
      }
    });
    t_ += kTick;
  }
  // Ends the run the way the user does, then runs it all.
  int Run() {
    rig.machine.ShiftAt(t_, pc::kShiftCtrl);
    rig.machine.KeyAt(t_, pc::kKeyCtrlC);
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }

  rig::ProgramRig rig;
  RawShot shot;
  bool taken = false;
  int data_top = 1, data_bottom = 0;
  // Keys for the history at the picture's moment: it is shown over the screen.
  std::vector<uint16_t> history_keys;
  // The rows the views let go, timed from 14:03:00 UTC on the day the pictures were made.
  host::History history{1000,
                        [](void* scene) {
                          return 1'798'725'780 * pc::kSecond +
                                 static_cast<Scene*>(scene)->rig.machine.pc.Now();
                        },
                        this};

 private:
  Nanos t_ = 5 * kTick;
};

// A modem's dialogue and a few bytes of a binary protocol.
void ModemDialogue(Scene& s) {
  s.Line("ATZ\r\r\nOK\r\n", 2 * pc::kSecond);
  s.Line("ATDT5551234\r", 2 * pc::kSecond);
  s.Line("\r\nCONNECT 1200\r\n", 2 * pc::kSecond);
  s.Line(std::string("\x02KOVA\x1B[1m\x00\x01\xFF\x7F\x80\x91\x9B\x86\x03\x10\x02", 20) +
             "Status OK\x03",
         2 * pc::kSecond);
}

// A bulletin board's welcome screen: colours, a double-line frame and shaded blocks in code
// page 437, as the console driver draws them.
std::string AnsiArt() {
  const std::string esc = "\x1B[";
  std::string art = esc + "0m" + esc + "2J";
  const auto at = [&](int row, int column) {
    return esc + std::to_string(row) + ";" + std::to_string(column) + "H";
  };
  const int left = 12, width = 56;
  art += esc + "1;36m" + at(3, left) + "\xC9" + std::string(width - 2, '\xCD') + "\xBB";
  for (int row = 4; row <= 17; ++row) {
    art += at(row, left) + "\xBA" + at(row, left + width - 1) + "\xBA";
  }
  art += at(18, left) + "\xC8" + std::string(width - 2, '\xCD') + "\xBC";
  // A title in bright yellow on blue, a shaded band on each side.
  art += at(5, left + 3) + esc + "0;34m" + "\xB0\xB1\xB2\xDB" + esc + "1;33;44m" +
         "  THE  HARBOUR  LINE  BBS  " + esc + "0;34m" + "\xDB\xB2\xB1\xB0";
  art += at(6, left + 3) + esc + "0;36m" + "      node 2 of 4   1200-8-N-1 ";
  const char* const items[][2] = {{"M", "Message areas"},
                                  {"F", "File library"},
                                  {"D", "Door games"},
                                  {"W", "Who is on line"},
                                  {"G", "Goodbye"}};
  int row = 8;
  for (const auto& item : items) {
    art += at(row++, left + 10) + esc + "1;37m" + "[" + esc + "1;32m" + item[0] + esc + "1;37m" +
           "] " + esc + "0;37m" + item[1];
  }
  art += at(14, left + 4) + esc + "1;31m" + "\x03 " + esc + "0;35m" + "Callers today: 17" + esc +
         "1;31m" + " \x03";
  art += at(16, left + 4) + esc + "5;1;33m" + "Your choice: " + esc + "0;37m";
  return art;
}

// A Z80 board's display as its protocol draws it: clear the window, then each text at its cell
// (B5h column row; the rows count from the window's top).
std::string Z80Display() {
  std::string bytes = "\xB6";
  const auto put = [&](int column, int row, const std::string& text) {
    bytes += '\xB5';
    bytes += static_cast<char>(column);
    bytes += static_cast<char>(row);
    bytes += text;
  };
  put(2, 1, "Z80 TRAINER  MONITOR 2.1");
  put(2, 3, "PC=0100  SP=FFF0  AF=3E44  BC=0000  DE=1234  HL=8000");
  put(2, 4, "IX=0000  IY=0000  I=00  IFF=1  flags: Z . H . N .");
  put(2, 6, "0100  3E 41      LD   A,41H");
  put(2, 7, "0102  D3 01      OUT  (01H),A");
  put(2, 8, "0104  21 00 80   LD   HL,8000H");
  put(2, 9, "0107  77         LD   (HL),A");
  put(2, 10, "0108  C3 00 01   JP   0100H");
  put(2, 12, "8000  41 00 00 00 00 00 00 00");
  put(2, 20, "STEP> ");
  return bytes;
}

struct Picture {
  const char* file;
  const char* title;
  int exit_code;  // what the run must end with
  std::function<void(Scene&)> script;
};

const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures{
      {"hex-view.svg", "HEX view with received data", 0,
       [](Scene& s) {
         ModemDialogue(s);
         s.Snap();
       }},
      {"text-view.svg", "TEXT view", 0,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltS);
         s.Type("m");
         s.Key(pc::kKeyEsc);
         s.Line("Temperature log, station 4\r\n", pc::kSecond);
         s.Line("  08:00  12.5 C\r\n  09:00  13.1 C\r\n  10:00  14.8 C\r\n", pc::kSecond);
         s.Line("\xCD\xCD\xCD end of block \xCD\xCD\xCD\r\n", pc::kSecond);
         s.Snap();
       }},
      {"ansi-view.svg", "ANSI view: a bulletin board's welcome screen", 0,
       [](Scene& s) {
         s.StartInView(kova::kViewAnsi);
         s.Line(AnsiArt(), 15 * pc::kSecond);  // about 1000 bytes at 1200 bit/s
         s.Snap();
       }},
      {"z80-view.svg", "Z80 view: a trainer board's display", 0,
       [](Scene& s) {
         s.StartInView(kova::kViewZ80);
         s.Line(Z80Display(), 5 * pc::kSecond);
         s.Snap();
       }},
      {"setup.svg", "Setup page", 0,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltS);
         s.Type("1ATDT5551234");
         s.Key(pc::kKeyEnter);
         s.Type("2+++");
         s.Key(pc::kKeyEnter);
         s.Type("d");
         s.Snap();
         s.Key(pc::kKeyEsc);
       }},
      {"dial-editor.svg", "Dial string editor", 0,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltS);
         s.Type("3ATDT0,5551234");
         for (int i = 0; i < 7; ++i) s.Key(pc::kKeyLeft);
         s.Snap();
         s.Key(pc::kKeyEsc);
         s.Key(pc::kKeyEsc);
       }},
      {"help.svg", "Help page", 0,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltH);
         s.Snap();
         s.Key(pc::kKeyEsc);
       }},
      {"help-mcr.svg", "Help page of the Modem Control Register", 0,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltH);
         s.Type("4");
         s.Snap();
         s.Key(pc::kKeyEsc);
         s.Key(pc::kKeyEsc);
       }},
      {"sio-panel.svg", "SIO status panel (Left Shift held)", 0,
       [](Scene& s) {
         ModemDialogue(s);
         s.Shift(pc::kShiftLeft);
         s.Snap();
         s.Shift(0);
       }},
      // Leaving the box leaves the setup page with the printer closed, so the end then
      // reports closing it as a run-time error, taken away with a second Ctrl+C.
      {"io-error.svg", "I/O error box: the chosen printer cannot be opened", 103,
       [](Scene& s) {
         std::string error;
         s.rig.printers.Configure(2, s.rig.folder.File("missing/lpt2.out"), &error);
         s.Held(pc::kShiftAlt, pc::kKeyAltS);
         s.Type("n");
         s.Snap();
         s.Key(pc::kKeyEsc);
         s.Held(pc::kShiftCtrl, pc::kKeyCtrlC);
       }},
      // The HEX view's history after a burst, opened with Alt+PgUp and searched for bytes.
      {"history.svg", "History of the data window: a search for 1b 5b 32", 0,
       [](Scene& s) {
         ModemDialogue(s);
         for (int i = 0; i < 20; ++i) {
           s.Line(
               "\x1b[2J\x1b[1;1HMenu  1 Status  2 Log  3 Reset\r\nOK " + std::to_string(i) + "\r\n",
               pc::kSecond);
         }
         s.history_keys = {
             host::ScreenLayer::kOpenKey, '/', '1', 'b', ' ', '5', 'b', ' ', '3', '2', '\r'};
         s.Snap();
       }},
      {"runtime-error.svg", "Run-time error screen: the printer is not ready", 160,
       [](Scene& s) {
         s.Held(pc::kShiftAlt, pc::kKeyAltS);
         s.Type("in");
         s.Key(pc::kKeyEsc);
         s.Line("ATZ\r", pc::kSecond);
         s.Snap();
       }},
  };
  return pictures;
}

// --- The real binary in a terminal ----------------------------------------------------------

// A program called "tio" holding a pseudo-terminal as terminal programs do (open, flock), until
// it is ended.
class Holder {
 public:
  Holder() {
    int fds[2];
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0 || pipe(fds) != 0) return;
    for (int fd : {master_, slave_, fds[0], fds[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, "tio");
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = open(name_, O_RDWR | O_NOCTTY);
      const char ready = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (write(fds[1], &ready, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(fds[1]);
    char ready = 'n';
    ok_ = pid_ > 0 && read(fds[0], &ready, 1) == 1 && ready == 'y';
    close(fds[0]);
  }
  ~Holder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  std::string device() const { return name_; }

 private:
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct TerminalPicture {
  const char* file;
  const char* title;
  // Runs the binary, takes the shot; "" or what went wrong.
  std::function<std::string(Shot&)> scene;
};

const std::vector<TerminalPicture>& TerminalPictures() {
  static const std::vector<TerminalPicture> pictures{
      // What ./scripts/start shows: COM 1 on a loopback plug, in a folder without KOVA.OPS.
      {"start.svg", "The first screen of ./scripts/start (COM 1 on a loopback plug)",
       [](Shot& shot) -> std::string {
         e2e::TempDir dir;
         e2e::KovaRun run(dir.path(), {.arguments = {"--com1", "loopback"}});
         if (!run.started()) return run.error();
         if (!run.WaitForText(1, 0, e2e::kHelpLine) || !run.WaitForText(2, 0, "L:00000") ||
             !run.WaitForText(24, 0, "IER:")) {
           return "the monitor did not come up:\n" + run.Dump();
         }
         run.WaitUntil([] { return false; }, e2e::Millis(300));  // let it settle
         shot = Take(run, kRows);
         run.Type("\x03");
         if (!run.WaitExit() || run.exit_code() != 0) return "Ctrl+C did not end it";
         return "";
       }},
      // The start on a device another program holds; the holder's pid and the pty's number
      // change from run to run, so the picture shows them as 4242 and /dev/pts/3.
      {"busy-device.svg", "The start prompt for a device in use by another program",
       [](Shot& shot) -> std::string {
         Holder holder;
         if (!holder.ok()) return "no pty to hold";
         e2e::TempDir dir;
         e2e::KovaRun run(dir.path(), {.arguments = {"--com1", holder.device()}});
         if (!run.started()) return run.error();
         if (!run.WaitForTextAnywhere("IF YOU WANT TO PROCEED")) {
           return "no prompt:\n" + run.Dump();
         }
         run.WaitUntil([] { return false; }, e2e::Millis(200));
         shot = Take(run, run.Cursor().row + 2);
         for (int row = 0; row < shot.rows; ++row) {
           Replace(shot, row, "pid " + std::to_string(holder.pid()) + " ", "pid 4242 ");
           Replace(shot, row, holder.device() + ":", "/dev/pts/3:");
         }
         run.Type("q");
         if (!run.WaitExit() || run.exit_code() != 1) return "declining did not end it with 1";
         return "";
       }},
  };
  return pictures;
}

// Makes every picture in `folder`; the names of those made, and false when one failed.
bool MakeAll(const std::string& folder, std::vector<std::string>* made) {
  setenv("TZ", "UTC", 1);  // the history's times read the same wherever the pictures are made
  bool ok = true;
  const auto write = [&](const std::string& file, const Shot& shot, const char* title) {
    const std::string path = folder + "/" + file;
    std::ofstream(path, std::ios::binary) << Svg(shot, std::string("KOVA: ") + title);
    made->push_back(file);
  };
  for (const Picture& picture : Pictures()) {
    Scene scene;
    picture.script(scene);
    int code = -1;
    try {
      code = scene.Run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", picture.file, e.what());
    }
    if (code != picture.exit_code || !scene.taken) {
      std::fprintf(stderr, "%s: the run ended with %d, the picture was %staken\n", picture.file,
                   code, scene.taken ? "" : "not ");
      ok = false;
      continue;
    }
    write(picture.file, Cells(scene.shot), picture.title);
    if (!scene.history_keys.empty()) continue;
    // In a terminal one row short.
    host::History none(
        0, [](void*) -> int64_t { return 0; }, nullptr);
    host::ScreenLayer layer(none);
    layer.SetScreen(scene.data_top, scene.data_bottom);
    layer.SetTerminalRows(kRows - 1);
    std::string short_name = picture.file;
    short_name.insert(short_name.size() - 4, "-24");
    write(short_name, Cells(Composed(layer, scene.shot)),
          (std::string(picture.title) + ", in a terminal of 80 x 24").c_str());
  }
  for (const TerminalPicture& picture : TerminalPictures()) {
    Shot shot;
    const std::string error = picture.scene(shot);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", picture.file, error.c_str());
      ok = false;
      continue;
    }
    write(picture.file, shot, picture.title);
  }
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pictures in `folder` are the ones the program draws now, and `readme` shows each once.
int Check(const std::string& folder, const std::string& readme) {
  char temp_template[] = "/tmp/kova-screens-XXXXXX";
  const char* temp = mkdtemp(temp_template);
  if (temp == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  std::vector<std::string> made;
  bool ok = MakeAll(temp, &made);
  const std::string text = ReadAll(readme);
  const std::string folder_name = std::filesystem::path(folder).filename().string();
  for (const std::string& file : made) {
    if (ReadAll(std::string(temp) + "/" + file) != ReadAll(folder + "/" + file)) {
      std::fprintf(stderr,
                   "%s/%s is not what the program draws now; make the pictures again: "
                   "kova_screenshots %s\n",
                   folder.c_str(), file.c_str(), folder.c_str());
      ok = false;
    }
    const std::string link = "](docs/" + folder_name + "/" + file + ")";
    size_t count = 0;
    for (size_t at = text.find(link); at != std::string::npos; at = text.find(link, at + 1)) {
      ++count;
    }
    if (count != 1) {
      std::fprintf(stderr, "%s shows %s %zu times, not once\n", readme.c_str(), file.c_str(),
                   count);
      ok = false;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::find(made.begin(), made.end(), name) == made.end()) {
      std::fprintf(stderr, "%s/%s is made by no scene of kova_screenshots\n", folder.c_str(),
                   name.c_str());
      ok = false;
    }
  }
  if (ok) std::printf("%zu pictures, each up to date and shown once\n", made.size());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--check") return Check(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n       %s --check FOLDER README\n", argv[0],
                 argv[0]);
    return 2;
  }
  std::vector<std::string> made;
  const bool ok = MakeAll(argv[1], &made);
  for (const std::string& file : made) std::printf("%s/%s\n", argv[1], file.c_str());
  return ok ? 0 : 1;
}
