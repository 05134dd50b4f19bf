// Pictures of the program's screens for the documentation: each scene runs the whole program
// on the test rig (virtual clock, scripted keys and line bytes, real files in a temporary
// folder), takes the 80 x 25 cells of the emulated display at a chosen moment and writes them
// as an SVG file: CGA colours, monospace text, the code page 437 glyphs as the terminal shows
// them, and the hardware cursor. Each picture comes twice: as the program draws it, and as a
// terminal of 80 x 24 shows it (NAME-24.svg, one row left out); a scene may also show the
// history of the data window over its screen.
//
// Usage: kova_screenshots OUTPUT_FOLDER
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/startup.h"
#include "host/cp437.h"
#include "host/renderer.h"
#include "host/screen_layer.h"
#include "pc/key_codes.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;
constexpr Nanos kKeyGap = 40 * pc::kMillisecond;

// BIOS key words (scan code << 8 | character).

constexpr int kRows = host::kScreenRows;
constexpr int kColumns = host::kScreenColumns;
constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
constexpr int kFontSize = 16;

constexpr std::array<const char*, 16> kCga{
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// The display at one moment.
struct Shot {
  std::array<uint8_t, kRows * kColumns * 2> cells{};
  int rows = kRows;
  int cursor_row = 0, cursor_column = 0;
  bool cursor_visible = false;
  int cursor_start = 6, cursor_end = 7;
  bool taken = false;
};

Shot Take(const pc::Pc& machine) {
  const pc::VideoHardware& video = machine.video();
  Shot s;
  const uint8_t* cells = video.Memory(video.display_base());
  for (size_t i = 0; i < s.cells.size(); ++i) s.cells[i] = cells[i];
  const uint16_t location = video.crtc_cursor_location();
  s.cursor_row = location / kColumns;
  s.cursor_column = location % kColumns;
  s.cursor_visible = video.crtc_cursor_visible() && s.cursor_row < kRows;
  s.cursor_start = video.crtc_cursor_start();
  s.cursor_end = video.crtc_cursor_end();
  s.taken = true;
  return s;
}

host::Frame FrameOf(const Shot& s) {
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
Shot Composed(host::ScreenLayer& layer, const Shot& s) {
  const host::Frame f = layer.Compose(FrameOf(s), 0);
  Shot out = s;
  out.rows = f.rows;
  std::copy(f.cells, f.cells + f.rows * kColumns * 2, out.cells.begin());
  out.cursor_row = f.cursor_row;
  out.cursor_column = f.cursor_column;
  out.cursor_visible = f.cursor_visible;
  return out;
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

uint8_t Char(const Shot& s, int row, int column) {
  return s.cells[(row * kColumns + column) * 2];
}
uint8_t Attr(const Shot& s, int row, int column) {
  return s.cells[(row * kColumns + column) * 2 + 1];
}
int Background(uint8_t attribute) {
  return (attribute >> 4) & 7;
}  // bit 7 blinks
int Foreground(uint8_t attribute) {
  return attribute & 15;
}
bool Blank(uint8_t ch) {
  return ch == ' ' || ch == 0x00 || ch == 0xFF;
}

// Backgrounds as runs of one colour per row, then text as runs of one colour, each run
// stretched to its cells so that any monospace font keeps the grid.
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
      const int bg = Background(Attr(s, row, column));
      int end = column + 1;
      while (end < kColumns && Background(Attr(s, row, end)) == bg) ++end;
      if (bg != 0) {
        out += "<rect x=\"" + std::to_string(column * kCellWidth) + "\" y=\"" +
               std::to_string(row * kCellHeight) + "\" width=\"" +
               std::to_string((end - column) * kCellWidth) + "\" height=\"" +
               std::to_string(kCellHeight) + "\" fill=\"" + kCga[bg] + "\"/>\n";
      }
      column = end;
    }
  }
  out +=
      "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace\" "
      "font-size=\"" +
      std::to_string(kFontSize) + "\" xml:space=\"preserve\">\n";
  for (int row = 0; row < s.rows; ++row) {
    for (int column = 0; column < kColumns;) {
      if (Blank(Char(s, row, column))) {
        ++column;
        continue;
      }
      const int fg = Foreground(Attr(s, row, column));
      int end = column + 1;
      int last = column;  // the last non-blank cell of the run
      while (end < kColumns && (Blank(Char(s, row, end)) || Foreground(Attr(s, row, end)) == fg)) {
        if (!Blank(Char(s, row, end))) last = end;
        ++end;
      }
      // Trailing blanks stay out of the run.
      end = last + 1;
      std::string text;
      for (int c = column; c < end; ++c) {
        text += Blank(Char(s, row, c)) ? std::string(" ") : host::Cp437ToUtf8(Char(s, row, c));
      }
      out += "<text x=\"" + std::to_string(column * kCellWidth) + "\" y=\"" +
             std::to_string(row * kCellHeight + 15) + "\" textLength=\"" +
             std::to_string((end - column) * kCellWidth) +
             "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" + kCga[fg] + "\">" + Escaped(text) +
             "</text>\n";
      column = end;
    }
  }
  out += "</g>\n";
  // The cursor: its scan lines of the 8-line character cell, in the cell's text colour.
  if (s.cursor_visible && s.cursor_start <= s.cursor_end && s.cursor_start < 8) {
    const int last = s.cursor_end < 8 ? s.cursor_end : 7;
    const int top = s.cursor_row * kCellHeight + s.cursor_start * kCellHeight / 8;
    const int bottom = s.cursor_row * kCellHeight + (last + 1) * kCellHeight / 8;
    const uint8_t attribute = Attr(s, s.cursor_row, s.cursor_column);
    out += "<rect x=\"" + std::to_string(s.cursor_column * kCellWidth) + "\" y=\"" +
           std::to_string(top) + "\" width=\"" + std::to_string(kCellWidth) + "\" height=\"" +
           std::to_string(bottom - top) + "\" fill=\"" + kCga[Foreground(attribute)] + "\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

// One run of the program with its script: keys and line bytes placed one after another on
// the virtual time line, and the moment the picture is taken.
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
  // The picture, and where the screen shows line data at that moment.
  void Snap() {
    t_ += 10 * kTick;
    rig.machine.host.At(t_, [this] {
      shot = Take(rig.machine.pc);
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
  Shot shot;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  setenv("TZ", "UTC", 1);  // the history's times read the same wherever the pictures are made
  int failures = 0;
  for (const Picture& picture : Pictures()) {
    Scene scene;
    picture.script(scene);
    int code = -1;
    try {
      code = scene.Run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", picture.file, e.what());
    }
    if (code != picture.exit_code || !scene.shot.taken) {
      std::fprintf(stderr, "%s: the run ended with %d, the picture was %staken\n", picture.file,
                   code, scene.shot.taken ? "" : "not ");
      ++failures;
      continue;
    }
    const std::string path = folder + "/" + picture.file;
    std::ofstream(path, std::ios::binary) << Svg(scene.shot, std::string("KOVA: ") + picture.title);
    std::printf("%s\n", path.c_str());
    if (!scene.history_keys.empty()) continue;
    // In a terminal one row short.
    host::History none(
        0, [](void*) -> int64_t { return 0; }, nullptr);
    host::ScreenLayer layer(none);
    layer.SetScreen(scene.data_top, scene.data_bottom);
    layer.SetTerminalRows(kRows - 1);
    std::string short_path = path;
    short_path.insert(short_path.size() - 4, "-24");
    std::ofstream(short_path, std::ios::binary)
        << Svg(Composed(layer, scene.shot),
               std::string("KOVA: ") + picture.title + ", in a terminal of 80 x 24");
    std::printf("%s\n", short_path.c_str());
  }
  return failures == 0 ? 0 : 1;
}
