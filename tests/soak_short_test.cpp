// A short soak of the real binary: half a minute at 115200 bit/s on a pty line into the HEX
// view with File Dump on, DTR and RTS toggled through the UART panel meanwhile. bench/soak
// judges it: no byte lost, every panel visit shown with the lines as toggled, memory flat,
// CPU steady.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path RepositoryRoot() {
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SoakShort, HalfAMinuteAtTheLineRateLosesNothing) {
  if (!OnPath("python3") || !OnPath("socat")) GTEST_SKIP() << "needs python3 and socat";
  const std::filesystem::path script = RepositoryRoot() / "bench" / "soak";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;

  // Under AddressSanitizer freed blocks are held back in a quarantine, so the resident set
  // grows with every allocation made and freed; without it the memory figure is the
  // program's own.
  const std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:"
      "thread_local_quarantine_size_kb=0\" python3 '" +
      script.string() + "' --minutes 0.5 --kova '" + std::string(KOVA_BINARY) + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
