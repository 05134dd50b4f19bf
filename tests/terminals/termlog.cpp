// Helper of tests/terminals/run: reads the logs a pty recorder wrote while the program ran in a
// real terminal.
//
//   termlog screen LOG ROWS COLUMNS   what the screen shows after the output in LOG, decoded by
//                                     a terminal emulator of that size: one line a row (UTF-8,
//                                     trailing blanks dropped)
//   termlog bytes LOG [OFFSET]        the bytes of LOG from OFFSET on, escapes written as \e,
//                                     other control bytes as \xNN, one key event a line where
//                                     an ESC starts one
//   termlog bells LOG                 how many times the output in LOG rings the bell (a BEL
//                                     that ends a window title is none)
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool ReadFile(const char* path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int Screen(const std::string& log, int rows, int columns) {
  VTerm* vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  // Replies to the program's queries are dropped: the real terminal answered them already.
  vterm_input_write(vt, log.data(), log.size());
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      if (cell.chars[0] == 0) {
        line += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        AppendUtf8(cell.chars[i], &line);
      }
      if (cell.width > 1) column += cell.width - 1;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  vterm_free(vt);
  return 0;
}

int Bells(const std::string& log) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  int bells = 0;
  VTermScreenCallbacks callbacks{};
  callbacks.bell = [](void* user) {
    ++*static_cast<int*>(user);
    return 1;
  };
  vterm_screen_set_callbacks(screen, &callbacks, &bells);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, log.data(), log.size());
  vterm_free(vt);
  std::printf("%d\n", bells);
  return 0;
}

int Bytes(const std::string& log, size_t offset) {
  std::string out;
  for (size_t i = offset; i < log.size(); ++i) {
    const auto b = static_cast<unsigned char>(log[i]);
    if (b == 0x1B) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += "\\e";
    } else if (b < 0x20 || b == 0x7F || b >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else if (b == '\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(b);
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string log;
  if (argc >= 3 && !ReadFile(argv[2], &log)) log.clear();  // not written yet: empty
  if (argc == 5 && std::strcmp(argv[1], "screen") == 0) {
    return Screen(log, std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "bytes") == 0) {
    const size_t offset = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
    return Bytes(log, offset);
  }
  if (argc == 3 && std::strcmp(argv[1], "bells") == 0) return Bells(log);
  std::fprintf(stderr,
               "usage: termlog screen LOG ROWS COLUMNS | termlog bytes LOG [OFFSET] | "
               "termlog bells LOG\n");
  return 2;
}
