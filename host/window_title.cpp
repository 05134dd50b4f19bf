#include "host/window_title.h"

namespace host {

std::string WindowTitleText(int com, const std::string& line, const std::string& state) {
  return "KOVA - COM " + std::to_string(com) + " " + line + " " + state +
         " - F12 SIO panel, Alt+H help, Ctrl+C end";
}

std::string WindowTitleSequence(const std::string& text) {
  std::string s = "\x1b]2;";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) s += c;
  }
  s += '\x07';
  return s;
}

std::string ShownTitle::Update(int com, const LineBackend* line, const std::string& name,
                               bool uart_absent, bool force) {
  std::string text;
  if (line == nullptr || line->Absent() || uart_absent) {
    text = WindowTitleText(com, line ? line->Describe() : name, "no UART");
  } else {
    text = WindowTitleText(com, line->Describe(), line->StateText());
  }
  if (paste_cut_) text += " - paste too long: cut";
  if (!force && text == title_) return {};
  title_ = text;
  return WindowTitleSequence(title_);
}

}  // namespace host
