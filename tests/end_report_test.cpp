// What is left on the terminal after an end: the last screen without its empty rows, and the
// line on standard error that names the file, the operation and the reason.
#include "host/end_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host/printer.h"
#include "tests/rig.h"

namespace {

namespace fs = std::filesystem;

TEST(EndReport, LastScreenLosesOnlyTheEmptyRowsAtTheEnd) {
  const std::string blank = "\x1b[0m\r\n";
  const std::string text = "\x1b[0;37mRuntime error 5 at 0000:0000.\x1b[0m\r\n";
  EXPECT_EQ(host::WithoutTrailingBlankRows(text + blank + blank), text);
  EXPECT_EQ(host::WithoutTrailingBlankRows(blank + text + blank), blank + text);
  EXPECT_EQ(host::WithoutTrailingBlankRows(text), text);
  EXPECT_EQ(host::WithoutTrailingBlankRows(blank + blank), "");
}

class EndReportLine : public ::testing::Test {
 protected:
  EndReportLine() : dir_(MakeFolder()), printers_(dir_ + "/lp"), files_(printers_, dir_) {}
  ~EndReportLine() override { fs::remove_all(dir_); }
  static std::string MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "kova-end-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
  }
  std::string Report(int exit_code) {
    return host::EndReport(exit_code, dos().last_failure(), files_);
  }
  pc::Dos& dos() { return machine_.pc.dos(); }

  std::string dir_;
  host::Printers printers_;
  host::PosixFileHost files_;
  rig::Machine machine_{files_};
};

TEST_F(EndReportLine, NamesTheFileTheOperationAndTheReason) {
  EXPECT_EQ(Report(0), "");
  EXPECT_EQ(Report(255), "kova: ended by Ctrl+Break (exit code 255)");

  // The system's reason where the system refused.
  fs::create_directory(dir_ + "/KOVA.DAT");
  pc::TextFile capture;
  dos().Assign(capture, "KOVA.DAT");
  dos().Rewrite(capture);
  EXPECT_EQ(dos().IoResult(), pc::kIoAccessDenied);
  EXPECT_EQ(Report(5), "kova: KOVA.DAT: cannot create: Is a directory (I/O error 5)");
  // The program's own finding, with what the system said before.
  const uint8_t x = 'x';
  dos().Write(capture, &x, 1);
  EXPECT_EQ(dos().IoResult(), pc::kIoNotForOutput);
  EXPECT_EQ(Report(105),
            "kova: KOVA.DAT: cannot write: the file is not open for writing (creating it failed: "
            "Is a directory) (I/O error 105)");
  // A code no failure gave.
  EXPECT_EQ(Report(201), "kova: ended with exit code 201");
}

TEST_F(EndReportLine, APrinterWiredToNothingSaysHowToWireOne) {
  std::string error;
  ASSERT_TRUE(printers_.Configure(2, "none", &error));
  pc::TextFile lpt;
  dos().Assign(lpt, "LPT2");
  dos().Rewrite(lpt);
  ASSERT_EQ(dos().IoResult(), 0);
  const uint8_t x = 'x';
  dos().Write(lpt, &x, 1);
  EXPECT_EQ(dos().IoResult(), pc::kIoNotReady);
  EXPECT_EQ(Report(160),
            "kova: LPT2 (none): cannot write: no printer is wired to it (I/O error 160); wire one "
            "with --lpt2 FILE, --lpt2 '|lp', or --lpt2 /dev/null to discard");
}

}  // namespace
