// The command line: what each form sets, and the one-line reason for each form it refuses.
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Feeds argument lists to ParseOptions and compares the Options or the error text it gives with
// tables of expected values. Parse builds a fresh argument vector for each list and returns
// verdict, options and error together, so no case sees what another left behind. Accepted forms
// mostly check the verdict first and print the error if it fails. Refused forms compare the whole
// message, so rewording one in the parser means changing its row here too.
struct Parsed {
  bool ok = false;
  Options options;
  std::string error;
};

// Takes the list by value: the parser wants writable char pointers, and these copies provide them
// for the length of the call.
Parsed Parse(std::vector<std::string> args) {
  // Goes in before any pointer is taken, since inserting moves the strings and would leave earlier
  // pointers dangling.
  args.insert(args.begin(), "kova");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  p.ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), &p.options, &p.error);
  return p;
}

// The run starts on the port of the one line named, other than none; on the settings' port
// when none or several are named.
TEST(Options, NamedPort) {
  struct Case {
    std::vector<std::string> args;
    int port;
  };
  // An explicit none is given but not counted: with COM 1 on a device and COM 2 and 4 on none, one
  // line remains and the answer is 1. Loopback and pty together make two, so 0.
  for (const Case& c :
       {Case{{}, 0}, Case{{"/dev/ttyUSB0"}, 1}, Case{{"--com3", "loopback"}, 3},
        Case{{"/dev/ttyUSB0", "--com2", "none", "--com4", "none"}, 1},
        Case{{"--com1", "none", "--com4", "tcp:localhost:7000"}, 4},
        Case{{"--com1", "loopback", "--com2", "pty"}, 0}, Case{{"--com2", "none"}, 0}}) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(NamedPort(p.options), c.port) << testing::PrintToString(c.args);
  }
}

TEST(Options, AcceptedForms) {
  {
    const Parsed p = Parse({"/dev/ttyUSB0"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.com[0], "/dev/ttyUSB0");
    EXPECT_TRUE(p.options.com_given[0]);
    EXPECT_TRUE(p.options.program_arguments.empty());
    // An unnamed port still holds a default path, so only com_given tells it from one the user
    // chose.
    EXPECT_EQ(p.options.com[1], "/dev/ttyS1");
    EXPECT_FALSE(p.options.com_given[1]);
  }
  {
    const Parsed p = Parse({"-b", "115200", "/dev/ttyUSB0", "--com2", "loopback"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.baud, 115200u);
    EXPECT_EQ(p.options.com[0], "/dev/ttyUSB0");
    EXPECT_EQ(p.options.com[1], "loopback");
  }
  // Covers the default and both ends of the range; 1000001 is refused in the next test.
  for (const auto& [args, rows] : std::vector<std::pair<std::vector<std::string>, size_t>>{
           {{}, 20000}, {{"--history", "0"}, 0}, {{"--history=1000000"}, 1000000}}) {
    const Parsed p = Parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.history, rows);
  }
  struct RateCase {
    std::vector<std::string> args;
    uint32_t baud;
  };
  // A baud of 0 means no rate was given; it cannot be mistaken for a request, as "-b 0" is
  // refused.
  for (const RateCase& c :
       {RateCase{{"--baud=9600"}, 9600}, RateCase{{"--baud", "300"}, 300},
        RateCase{{"-b1200"}, 1200}, RateCase{{"-b", "1"}, 1}, RateCase{{}, 0}}) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.baud, c.baud);
  }
  {
    const Parsed p = Parse({"?"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.program_arguments, std::vector<std::string>{"?"});
    EXPECT_FALSE(p.options.com_given[0]);
  }
  {
    // Only the first "=" splits name from value, and the address keeps its colons. After "--" a
    // leading dash no longer marks an option, so "-odd-name" becomes COM 1's path.
    const Parsed p = Parse({"--com3=tcp:[::1]:7000", "--uart", "8250", "--", "-odd-name"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.com[2], "tcp:[::1]:7000");
    EXPECT_EQ(p.options.uart, pc::UartKind::k8250);
    EXPECT_EQ(p.options.com[0], "-odd-name");
  }
  struct SpeedCase {
    std::vector<std::string> args;
    double speed;
  };
  // Speed 0.0 stands for max, which is free because "--speed 0" is refused. As --speed may precede
  // --replay, a missing replay can be judged only after the last argument.
  for (const SpeedCase& c :
       {SpeedCase{{"--replay", "s.log"}, 1.0}, SpeedCase{{"--replay=s.log", "--speed", "2.5"}, 2.5},
        SpeedCase{{"--speed=0.5", "--replay", "s.log"}, 0.5},
        SpeedCase{{"--replay", "s.log", "--speed", "max"}, 0.0}}) {
    const Parsed p = Parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.replay, "s.log");
    EXPECT_EQ(p.options.speed, c.speed);
  }
  EXPECT_TRUE(Parse({"-h"}).options.help);
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"-V"}).options.version);
  EXPECT_TRUE(Parse({"--version"}).options.version);
}

TEST(Options, RefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "96OO" ends in letters, so a number must be read to its end: its prefix 96 would be in range.
  // "-1" and "-2" are taken as values, not as options. A port set to none still counts as given,
  // so naming it again is refused.
  const Case cases[] = {
      {{"--com5", "loopback"}, "unknown option \"--com5\""},
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"--com1"}, "--com1 needs a value"},
      {{"-b"}, "-b needs a value"},
      {{"--baud=fast"}, "--baud takes a rate from 1 to 115200 bit/s, not \"fast\""},
      {{"-b", "0"}, "--baud takes a rate from 1 to 115200 bit/s, not \"0\""},
      {{"-b", "230400"}, "--baud takes a rate from 1 to 115200 bit/s, not \"230400\""},
      {{"-b", "96OO"}, "--baud takes a rate from 1 to 115200 bit/s, not \"96OO\""},
      {{"--com2="},
       "--com2: an empty line; give a device path, pty, pty:LINK, loopback, none, "
       "tcp:HOST:PORT or rfc2217:HOST:PORT"},
      {{"--com1", "pty:"}, "--com1: the link name after \"pty:\" is missing"},
      {{"--com1", "tcp:nohost"}, "--com1: tcp:nohost: missing :PORT after the host"},
      {{"--com4", "rfc2217:h:99999"},
       "--com4: rfc2217:h:99999: the port must be a number from 1 to 65535"},
      {{"/dev/ttyUSB0", "/dev/ttyUSB1"},
       "\"/dev/ttyUSB1\": COM 1 is given already (one bare device path at most)"},
      {{"--com1", "loopback", "/dev/ttyUSB0"},
       "\"/dev/ttyUSB0\": COM 1 is given already (one bare device path at most)"},
      {{"/dev/ttyUSB0", "--com1", "loopback"}, "--com1: COM 1 is given already"},
      {{"--com2", "none", "--com2=loopback"}, "--com2: COM 2 is given already"},
      {{"--uart", "16750"}, "--uart takes 8250, 16450, 16550 or 16550a, not \"16750\""},
      {{"--lpt1="}, "--lpt1: give a path, |COMMAND or none"},
      {{"--replay="}, "--replay needs a session log"},
      {{"--replay", "s.log", "--speed", "0"},
       "--speed takes a number greater than 0 (2, 0.5 ...) or max, not \"0\""},
      {{"--replay", "s.log", "--speed", "-2"},
       "--speed takes a number greater than 0 (2, 0.5 ...) or max, not \"-2\""},
      {{"--replay", "s.log", "--speed", "fast"},
       "--speed takes a number greater than 0 (2, 0.5 ...) or max, not \"fast\""},
      {{"--speed", "2"}, "--speed is the pace of a replay: give --replay FILE too"},
      {{"--history", "-1"}, "--history takes a number of rows from 0 to 1000000, not \"-1\""},
      {{"--history=lots"}, "--history takes a number of rows from 0 to 1000000, not \"lots\""},
      {{"--history", "1000001"},
       "--history takes a number of rows from 0 to 1000000, not \"1000001\""},
      {{"--history"}, "--history needs a value"},
  };
  // Failures are labelled with the first argument, so every row needs at least one.
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }
}

}  // namespace
}  // namespace host
