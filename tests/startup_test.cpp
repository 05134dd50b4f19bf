// Start-up and shutdown of the whole program on the rig: the files it creates and keeps, the
// screen it lays out, the ends it takes itself and the failures of its first steps.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "pc/dos_files.h"
#include "tests/program_rig.h"

namespace {

using pc::Nanos;

constexpr Nanos kTick = pc::kSecond * pc::Pc::kTimerDivisor / pc::Pc::kTimerHz;

// The default record as the program writes it.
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

class StartupTest : public ::testing::Test {
 protected:
  // Ctrl held and C typed at time t: the monitor loop ends.
  void CtrlCAt(Nanos t) {
    rig.machine.ShiftAt(t, pc::kShiftCtrl);
    rig.machine.KeyAt(t, 0x2E03);
  }
  int RunMain() {
    return rig.Run([](kova::Program& p) { kova::KovaMain(p); });
  }

  rig::ProgramRig rig;
};

TEST_F(StartupTest, EmptyFolderGivesDefaultsBarsAndFirstLabel) {
  std::string row0, row1, row2, row24;
  uint8_t attr0 = 0, attr24 = 0;
  rig.machine.host.At(10 * kTick, [&] {
    row0 = rig.machine.Row(0);
    row1 = rig.machine.Row(1);
    row2 = rig.machine.Row(2);
    row24 = rig.machine.Row(24);
    attr0 = rig.machine.Attr(40, 0);
    attr24 = rig.machine.Attr(40, 24);
  });
  CtrlCAt(20 * kTick);

  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(attr0, 0x70);
  EXPECT_EQ(attr24, 0x70);
  EXPECT_EQ(row1.substr(0, 39), "Press  Alt + H  to get  Kova help menu.");
  EXPECT_EQ(row2.substr(0, 9), "L:00000  ");
  EXPECT_EQ(row0.substr(0, 5), "COM 1");
  EXPECT_EQ(row24.substr(0, 4), "IER:");
  EXPECT_EQ(rig.folder.Read("KOVA.OPS"), DefaultRecord());
  EXPECT_TRUE(rig.folder.Exists("KOVA.DAT"));
  EXPECT_EQ(rig.folder.Read("KOVA.DAT"), "");
}

}  // namespace
