// The line editor: overwrites one counted string in place on one screen row.
#pragma once

#include <cstdint>

#include "state/program.h"

namespace kova {

// Edits `text` from the cursor's cell; returns the key that ended the editing (9, 13 or 27,
// or an extended key's second code). Characters beyond the text's length take part (Right
// brings them back), so the caller hands over a work copy.
template <size_t N>
uint8_t LineEditor(Program& p, uint8_t max_length, CountedString<N>& text);

uint8_t LineEditorOn(Program& p, uint8_t max_length, uint8_t* length, uint8_t* chars);

template <size_t N>
uint8_t LineEditor(Program& p, uint8_t max_length, CountedString<N>& text) {
  static_assert(N >= 60);
  return LineEditorOn(p, max_length <= N ? max_length : static_cast<uint8_t>(N), &text.length,
                      text.chars.data());
}

}  // namespace kova
