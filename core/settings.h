// The settings record and its file KOVA.OPS.
#pragma once

#include <cstdint>
#include <span>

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

// The COM port (1 to 4) a stored settings file selects, as LoadSettings takes it: the default
// port 1 when `stored` does not begin with a whole record of this version with every field in
// range. For the host, which opens that port's line before the program runs.
uint8_t StoredComPort(std::span<const uint8_t> stored);

// The divisor of 115200 nearest to `rate` bit/s (1 to 65535).
uint16_t NearestDivisor(uint32_t rate);
// Start-up with a StartDivisor: the port runs at it, and BaudIndex takes its place in the
// divisor table when it has one there (so the record saved at the end keeps that rate).
void TakeStartDivisor(Program& p);
// Start-up with a StartComPort: the settings select it, as the setup page would, so the record
// saved at the end keeps it.
void TakeStartComPort(Program& p);

}  // namespace kova
