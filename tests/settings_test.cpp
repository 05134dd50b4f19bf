// The settings file KOVA.OPS through whole program runs: what each kind of file on disk
// becomes after a start and a normal end, and which I/O error boxes it shows on the way.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/startup.h"
#include "pc/dos_files.h"
#include "pc/key_codes.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

// The default record byte by byte, as the file format has it: the record's definition (and so
// support::SettingsBytes, which every other test builds its KOVA.OPS from) must give these.
std::string DefaultRecord() {
  std::string r(1024, '\0');
  r[0] = 19;
  r.replace(1, 19, "VER. 1.08 d. 2/8-95");
  r[31] = 1;
  r[32] = 9;
  r[33] = 20;
  r[37] = 3;
  r[38] = 1;
  return r;
}

// A valid record with something in every part that must survive: changed fields, a dial
// string with bytes after its end, and the spare area.
std::string CustomRecord() {
  std::string r = DefaultRecord();
  r[33] = 7;  // NewLineTime
  r[34] = 1;  // DoubleLine
  r[40] = 2;  // DialString1 = "AT", then leftovers
  r.replace(41, 6, "ATxyz\x01");
  for (int i = 345; i < 1024; ++i) r[i] = static_cast<char>(i * 7);
  return r;
}

// Every I/O error box shown during a run: its message line and its place line, read from
// the screen while it waits; each box is closed with Esc.
class BoxWatcher {
 public:
  struct Box {
    std::string message, place;
  };
  BoxWatcher(rig::Machine& m, int ticks) : m_(m) {
    for (int k = 1; k <= ticks; ++k) m_.host.At(k * kTick, [this] { Look(); });
  }
  std::vector<Box> boxes;

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  void Look() {
    if (static_cast<uint8_t>(m_.Row(0)[0]) != 0xC9 || m_.Attr(0, 0) != 0x4F) return;
    boxes.push_back({Trim(m_.Text(3, 1, 36)), Trim(m_.Text(3, 3, 36))});
    m_.Key(0x011B);
  }
  rig::Machine& m_;
};

class SettingsFileTest : public ::testing::Test {
 protected:
  int RunUntilCtrlC(Nanos end = 100 * kTick) {
    rig.machine.ShiftAt(end, pc::kShiftCtrl);
    rig.machine.KeyAt(end, pc::kKeyCtrlC);
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }
  std::vector<std::string> Places() const {
    std::vector<std::string> v;
    for (const auto& b : watcher.boxes) v.push_back(b.place);
    return v;
  }

  rig::ProgramRig rig;
  BoxWatcher watcher{rig.machine, 90};
};

std::string Place(int n) {
  std::string s = std::to_string(n);
  return "Linie:" + std::string(5 - s.size(), ' ') + s + "  TAST \"ESC\"";
}

struct FileCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no KOVA.OPS
  std::vector<std::string> places;    // boxes shown, in order
  std::string after;
};

// The record every other test writes is laid out as the file has it.
TEST(SettingsRecord, TheTestsRecordIsTheFilesBytes) {
  using namespace support::field;
  EXPECT_EQ(support::SettingsBytes(), DefaultRecord());
  EXPECT_EQ(support::SettingsBytes({{kNewLineTime, 7}, {kDoubleLine, 1}}, "AT").substr(0, 43),
            CustomRecord().substr(0, 43));
}

TEST_F(SettingsFileTest, FileOnDiskAfterAStartAndANormalEnd) {
  std::string other_date = DefaultRecord();
  other_date[19] = '6';
  std::string trailing_blank = DefaultRecord();
  trailing_blank[0] = 20;
  trailing_blank[20] = ' ';
  std::string bad_port = DefaultRecord();
  bad_port[31] = 5;
  std::string longer = CustomRecord() + std::string(476, 'Z');

  const FileCase cases[] = {
      {"missing", std::nullopt, {}, DefaultRecord()},
      {"other date", other_date, {}, DefaultRecord()},
      {"trailing blank", trailing_blank, {}, DefaultRecord()},
      {"empty", std::string(), {Place(465)}, DefaultRecord()},
      {"one byte", std::string(1, '\x13'), {Place(465)}, DefaultRecord()},
      {"1023 bytes", CustomRecord().substr(0, 1023), {Place(465)}, DefaultRecord()},
      {"custom record kept", CustomRecord(), {}, CustomRecord()},
      {"longer file cut to its record", longer, {}, CustomRecord()},
      {"port outside the tables", bad_port, {}, DefaultRecord()},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    rig::ProgramRig r;
    BoxWatcher w(r.machine, 90);
    if (c.before) r.folder.Write("KOVA.OPS", *c.before);
    r.machine.ShiftAt(100 * kTick, pc::kShiftCtrl);
    r.machine.KeyAt(100 * kTick, pc::kKeyCtrlC);
    EXPECT_EQ(r.Run([](kova::Program& p) { kova::KovaMain(p); }), 0);
    std::vector<std::string> places;
    for (const auto& b : w.boxes) places.push_back(b.place);
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(r.folder.Read("KOVA.OPS"), c.after);
  }
}

TEST_F(SettingsFileTest, ShortFileBoxShowsTheReadError) {
  rig.folder.Write("KOVA.OPS", "short");
  EXPECT_EQ(RunUntilCtrlC(), 0);
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].message, "100:Disk-l\x91sefejl");
}

TEST_F(SettingsFileTest, LoadedRecordIsTheOneInUse) {
  std::string r = CustomRecord();
  r[32] = 12;  // 9600 bit/s
  rig.folder.Write("KOVA.OPS", r);
  std::string top;
  rig.machine.host.At(5 * kTick, [&] { top = rig.machine.Row(0); });
  EXPECT_EQ(RunUntilCtrlC(), 0);
  EXPECT_EQ(top.substr(0, 21), "COM 1  Bits/sec: 9600");
  EXPECT_EQ(rig.program.Settings.NewLineTime, 7);
  EXPECT_EQ(rig.program.Settings.DialString1.view(), "AT");
}

TEST_F(SettingsFileTest, ReadOnlyFileEndsWithAccessDenied) {
  rig.folder.Write("KOVA.OPS", CustomRecord());
  rig.machine.pc.dos().SetFaultInjection([](pc::FileOp op, const std::string& name) {
    const bool ops = name == "KOVA.OPS";
    return ops && (op == pc::FileOp::kOpen || op == pc::FileOp::kCreate) ? uint16_t{5}
                                                                         : uint16_t{0};
  });
  EXPECT_EQ(RunUntilCtrlC(), 5);
  ASSERT_EQ(watcher.boxes.size(), 2u);
  EXPECT_EQ(watcher.boxes[0].message, "5:Tilgang til fil ikke mulig");
  EXPECT_EQ(watcher.boxes[0].place, Place(463));
  EXPECT_EQ(watcher.boxes[1].message,
            "103:Filen er ikke \x86"
            "bnet");
  EXPECT_EQ(watcher.boxes[1].place, Place(465));
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), CustomRecord());
  EXPECT_FALSE(rig.folder.Exists("KOVA.DAT"));  // the end came before the capture file
  // Before the exit handler is in, the end is reported on one line.
  bool reported = false;
  for (int r = 0; r < 25; ++r) {
    reported |= rig.machine.Row(r).find("Runtime error 5 ") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

// The start cannot go on: it ends with the code of the failed close, as every failure does.
TEST_F(SettingsFileTest, FailedCloseEndsWithItsCode) {
  bool failed = false;
  rig.machine.pc.dos().SetFaultInjection([&](pc::FileOp op, const std::string& name) {
    if (op != pc::FileOp::kClose || name != "KOVA.OPS" || failed) return uint16_t{0};
    failed = true;
    return uint16_t{6};
  });
  EXPECT_EQ(RunUntilCtrlC(), 6);
  EXPECT_EQ(Places(), std::vector<std::string>{Place(467)});
  EXPECT_FALSE(rig.folder.Exists("KOVA.DAT"));
}

// The port the host opens before the program runs is the one LoadSettings will take: the
// stored one from a whole, valid record, else the default COM 1.
TEST(StoredComPort, AsLoadSettingsTakesIt) {
  auto with = [](size_t at, char value) {
    std::string r = DefaultRecord();
    r[at] = value;
    return r;
  };
  struct Case {
    std::string stored;
    uint8_t port;
  };
  const Case cases[] = {
      {with(31, 3), 3},
      {with(31, 4), 4},
      {DefaultRecord(), 1},
      {with(31, 3).substr(0, 1023), 1},        // not a whole record
      {with(31, 5), 1},                        // no such port
      {with(31, 0), 1},                        //
      {with(32, 17).replace(31, 1, 1, 2), 1},  // another field out of range
      {with(1, 'X').replace(31, 1, 1, 2), 1},  // another version
      {"", 1},
      {with(31, 2) + "more", 2},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.stored.data());
    EXPECT_EQ(kova::StoredComPort({bytes, c.stored.size()}), c.port) << c.stored.size();
  }
}

// A rate from the command line becomes the divisor of 115200 nearest to it.
TEST(NearestDivisor, OfRates) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {115200, 1}, {9600, 12},  {1200, 96}, {300, 384}, {50, 2304},
      {16457, 7},  {100000, 1}, {76800, 2}, {76799, 2}, {2, 57600},
      {1, 65535},  {0, 65535},  {57601, 2}, {46080, 3}, {110, 1047},
  };
  for (const auto& [rate, divisor] : cases) EXPECT_EQ(kova::NearestDivisor(rate), divisor) << rate;
}

}  // namespace
