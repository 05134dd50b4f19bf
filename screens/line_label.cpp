#include "screens/line_label.h"

#include "video/toolkit.h"

namespace kova {

void WriteLineLabel(Program& p, TextSink sink) {
  WriteText(p, sink, "L:");
  // A line number has at most five digits, so the zero-padded field of five is always exactly
  // its digits: they are worked out here, once per line of the view, without the general
  // number formatting.
  char digits[5];
  unsigned number = p.LineNumber;
  for (size_t i = sizeof digits; i > 0; --i) {
    digits[i - 1] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  WriteText(p, sink, std::string_view(digits, sizeof digits));
  WriteText(p, sink, "  ");
}

}  // namespace kova
