/*
 * Composes a window title from port, line, state and a cut-paste notice, and yields the escape
 * sequence for it only when one of these changed or the caller forces it.
 */
#include "host/window_title.h"

#include <utility>

namespace host {

std::string WindowTitleText(int com, const std::string& line, const std::string& state) {
  return "KOVA - COM " + std::to_string(com) + " " + line + " " + state +
         " - F12 SIO panel, Alt+H help, Ctrl+C end";
}

std::string WindowTitleSequence(const std::string& text) {
  std::string s = "\x1b]2;";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // A BEL or ESC inside the text would end the sequence early, so control bytes are dropped;
    // UTF-8 bytes (0x80 and up) pass.
    if (b >= 0x20 && b != 0x7F) s += c;
  }
  s += '\x07';
  return s;
}

std::string ShownTitle::Update(int com, const LineBackend* line, const std::string& name,
                               bool uart_absent, bool force) {
  const bool no_uart = line == nullptr || line->Absent() || uart_absent;
  std::string line_text = line ? line->Describe() : name;
  // A null line makes no_uart true, so StateText is never reached through it.
  std::string state = no_uart ? "no UART" : line->StateText();
  // Looked at after every wake-up: the title is built again only when a part of it changed.
  if (!force && com == com_ && paste_cut_ == paste_cut_shown_ && line_text == line_text_ &&
      state == state_) {
    // Empty means the title already set still holds.
    return {};
  }
  com_ = com;
  paste_cut_shown_ = paste_cut_;
  line_text_ = std::move(line_text);
  state_ = std::move(state);
  std::string text = WindowTitleText(com_, line_text_, state_);
  if (paste_cut_) text += " - paste too long: cut";
  return WindowTitleSequence(text);
}

}  // namespace host
