// The settings record and its file KOVA.OPS.
#pragma once

#include "state/program.h"

namespace kova {

// Fills Settings from KOVA.OPS, or from the defaults when the file is missing, unreadable,
// of another version or holds a value the port and view tables cannot take. Returns true
// when closing the file failed.
bool LoadSettings(Program& p);
// Creates or truncates KOVA.OPS and writes the defaults as its one record; the file stays
// open for LoadSettings.
void WriteDefaultSettings(Program& p);
// Creates or truncates KOVA.OPS, writes Settings and closes it.
void SaveSettings(Program& p);

// True when every field that indexes a table is in its range.
bool SettingsInRange(const SettingsRecord& s);

}  // namespace kova
