/*
 * Keeps the settings as one fixed-size record, read from and written to the settings file whole.
 * Loading falls back to a default record, written to the file at once, when the file is missing,
 * the read fails or the record doesn't pass the version and range checks. The start overrides
 * change only the record in memory, so a later save stores them too.
 */
#include "core/settings.h"

#include <cstring>

#include "screens/error_screens.h"
#include "serial/port_control.h"

namespace kova {

namespace {
constexpr uint16_t kPlaceOpen = 463;
constexpr uint16_t kPlaceRead = 465;
constexpr uint16_t kPlaceClose = 467;
}  // namespace

bool SettingsInRange(const SettingsRecord& s) {
  return s.ComPort >= 1 && s.ComPort <= 4 && s.BaudIndex <= 16 && s.PrintPort >= 1 &&
         s.PrintPort <= 4 && s.TerminalType <= 3;
}

// Checks a copy of the bytes as loading does, but writes nothing: a short, foreign or out-of-range
// record gives port 1.
uint8_t StoredComPort(std::span<const uint8_t> stored) {
  SettingsRecord s{};
  if (stored.size() < sizeof s) return 1;
  std::memcpy(&s, stored.data(), sizeof s);
  if (s.Version.view() != kVersionText || !SettingsInRange(s)) return 1;
  return s.ComPort;
}

// Adding half the rate rounds to nearest: 56000 gives 143200 / 56000 = 2. Rates above 230400 would
// give 0 and are held at 1; rate 1 gives 115200, held at 0xFFFF.
uint16_t NearestDivisor(uint32_t rate) {
  if (rate == 0) return 0xFFFF;
  const uint32_t clock = 115200;
  const uint32_t d = (clock + rate / 2) / rate;
  return static_cast<uint16_t>(d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d);
}

void TakeStartDivisor(Program& p) {
  if (p.StartDivisor == 0) return;
  p.Divisor = p.StartDivisor;
  // A divisor not in the table still applies, but BaudIndex then keeps its old value.
  for (size_t i = 0; i < DivisorTable.size(); ++i) {
    if (DivisorTable[i] == p.StartDivisor) p.Settings.BaudIndex = static_cast<uint8_t>(i);
  }
}

void TakeStartComPort(Program& p) {
  if (p.StartComPort >= 1 && p.StartComPort <= 4) p.Settings.ComPort = p.StartComPort;
}

// Leaves the file open, positioned after the record; LoadSettings relies on this and closes it.
void WriteDefaultSettings(Program& p) {
  pc::Dos& dos = p.pc.dos();
  dos.Rewrite(p.SettingsFile);
  dos.CheckFatal();
  p.Settings = SettingsRecord{};  // all 1024 bytes 0
  SettingsRecord& s = p.Settings;
  s.Version.assign(kVersionText);
  s.ComPort = 1;
  s.BaudIndex = 9;
  s.NewLineTime = 20;
  s.DoubleLine = 0;
  s.FileDump = 0;
  s.PrinterOn = 0;
  s.Reserved = 3;
  s.PrintPort = 1;
  s.TerminalType = kViewHex;
  dos.Write(p.SettingsFile, &p.Settings);
  dos.CheckFatal();
}

bool LoadSettings(Program& p) {
  pc::Dos& dos = p.pc.dos();
  dos.Reset(p.SettingsFile);
  const uint16_t opened = dos.IoResult();
  if (opened == pc::kIoFileNotFound) {
    WriteDefaultSettings(p);
  } else if (opened != 0) {
    IoErrorBox(p, kPlaceOpen, static_cast<uint8_t>(opened & 0xFF));
  }

  // Back to the start, since writing the defaults has moved the position past the record.
  dos.Seek(p.SettingsFile, 0);
  dos.Read(p.SettingsFile, &p.Settings);
  if (CheckIo(p, kPlaceRead)) WriteDefaultSettings(p);

  // A record of another version is replaced without a word. So is one whose port, rate,
  // printer or view lies outside the tables: the program never writes such a record, and
  // indexing a table with it would read past its end.
  if (p.Settings.Version.view() != kVersionText || !SettingsInRange(p.Settings)) {
    WriteDefaultSettings(p);
  }

  dos.Close(p.SettingsFile);
  return CheckIo(p, kPlaceClose);
}

void SaveSettings(Program& p) {
  pc::Dos& dos = p.pc.dos();
  dos.Rewrite(p.SettingsFile);
  dos.CheckFatal();
  dos.Write(p.SettingsFile, &p.Settings);
  dos.CheckFatal();
  dos.Close(p.SettingsFile);
  dos.CheckFatal();
}

}  // namespace kova
