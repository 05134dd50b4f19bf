#include "screens/line_label.h"

#include "video/toolkit.h"

namespace kova {

void WriteLineLabel(Program& p, TextSink sink) {
  WriteText(p, sink, "L:");
  WriteLong(p, sink, p.LineNumber, ZeroPadded(5));
  WriteText(p, sink, "  ");
}

}  // namespace kova
