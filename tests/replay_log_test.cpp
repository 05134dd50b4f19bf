// A session log read back for a replay: what each port's line did, on the session's time line.
#include "host/replay_log.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/host_interface.h"
#include "pc/uart.h"

namespace {

using host::ReplayLog;
using host::ReplayRecord;

// Gives each text the log name "s.log", the prefix that the expected messages in the second test
// start with.
std::unique_ptr<ReplayLog> Parse(const std::string& text, std::string* error) {
  return ReplayLog::Parse(text, "s.log", error);
}

// Every event the replay plays, on the session's time line; what it does not play is read and
// left; a second session is not played; microseconds (older logs) read as well.
TEST(ReplayLogTest, EachPortsEventsFromTheSessionsStart) {
  // The first line sets time zero at 18:41:02, and several lines share that time, so equal times
  // must be accepted.
  const std::string text =
      "2026-12-20T18:41:02.000000000+01:00 - STATE start kova 1.0.0\n"
      "2026-12-20T18:41:02.000000000+01:00 COM2 STATE open /dev/ttyUSB0\n"
      "2026-12-20T18:41:02.000000000+01:00 COM2 MODEM DTR=1 RTS=1 OUT1=0 OUT2=1 LOOP=0 CTS=1 "
      "DSR=0 RI=1 DCD=0\n"
      "2026-12-20T18:41:02.000001+01:00 COM2 LINE rate=16457.14 data=7 parity=space stop=2 "
      "break=on\n"
      "2026-12-20T18:41:02.500000007+01:00 COM2 TX 41 |A|\n"
      "2026-12-20T18:41:02.600000000+01:00 COM2 ERROR 00 framing break\n"
      "2026-12-20T18:41:02.600000000+01:00 COM2 RX 00 42 |.B|\n"
      "2026-12-20T18:41:02.700000000+01:00 COM2 LOST 43 |C|\n"
      "2026-12-20T18:41:02.800000000+01:00 COM2 FUTURE kind of event\n"
      "2026-12-20T17:41:03.000000000+00:00 COM2 STATE gone /dev/ttyUSB0\n"
      "2026-12-20T18:41:04.000000000+01:00 COM2 STATE back /dev/ttyUSB0\n"
      "2026-12-20T18:41:05.000000000+01:00 - STATE end 0\n"
      "2026-12-20T18:42:00.000000000+01:00 - STATE start kova 1.0.0\n"
      "2026-12-20T18:42:01.000000000+01:00 COM1 RX 44 |D|\n";
  std::string error;
  const auto log = Parse(text, &error);
  // ASSERT stops the test here, because the lines below dereference log; on failure the parser's
  // own message is printed.
  ASSERT_NE(log, nullptr) << error;
  // 18:41:05 less 18:41:02 is 3 s; the session that starts at 18:42:00 must not stretch it.
  EXPECT_EQ(log->end(), 3 * pc::kSecond);
  // COM1 appears only in the second session, so a null port shows that session was left out.
  EXPECT_EQ(log->port(1), nullptr);
  const host::ReplayPort* com2 = log->port(2);
  ASSERT_NE(com2, nullptr);
  // The five are MODEM, LINE, RX, gone and back. The open, TX, ERROR, LOST and FUTURE lines make
  // no record of their own. A wrong count must end the test before the indexing below.
  ASSERT_EQ(com2->records.size(), 5u);
  const ReplayRecord& modem = com2->records[0];
  EXPECT_EQ(modem.kind, ReplayRecord::kModem);
  // DTR, RTS and OUT2 are also 1 in the text, but as outputs they stay out of inputs.
  EXPECT_EQ(modem.inputs, pc::kModemCts | pc::kModemRi);
  const ReplayRecord& line = com2->records[1];
  EXPECT_EQ(line.kind, ReplayRecord::kLine);
  // The fraction .000001 has six digits and must scale to 1000 ns, not 1 ns.
  EXPECT_EQ(line.t, pc::kMicrosecond);
  // 115200 / 7 = 16457.14, the logged rate.
  EXPECT_EQ(line.divisor, 7);
  // 0x02 is the word length code for 7 data bits; space parity is parity enable, even and stick
  // together.
  EXPECT_EQ(line.lcr,
            0x02 | pc::kLcrStb | pc::kLcrPen | pc::kLcrEps | pc::kLcrStickParity | pc::kLcrBreak);
  const ReplayRecord& rx = com2->records[2];
  EXPECT_EQ(rx.kind, ReplayRecord::kRx);
  EXPECT_EQ(rx.t, 600 * pc::kMillisecond);
  EXPECT_EQ(rx.count, 2);
  // The flags come from the ERROR line for byte 00, logged just before the RX that starts with
  // that byte.
  EXPECT_EQ(rx.errors, pc::kLineFraming | pc::kLineBreak);
  // The explicit length 2 keeps the leading NUL, which would otherwise end the string. Bytes 41
  // (TX) and 43 (LOST) must not be stored.
  EXPECT_EQ(std::string(com2->bytes.begin(), com2->bytes.end()), std::string("\0B", 2));
  EXPECT_EQ(com2->records[3].kind, ReplayRecord::kGone);
  EXPECT_EQ(com2->records[3].t, pc::kSecond);  // another offset, the same time
  EXPECT_EQ(com2->records[4].kind, ReplayRecord::kBack);
}

// What is no log names its line and what is wrong there.
TEST(ReplayLogTest, WhatIsNoLogNamesItsLine) {
  const std::string start = "2026-12-20T18:41:02.000000000+01:00 - STATE start kova 1.0.0\n";
  // One second after start, so the time order check passes and the case fails on what follows it.
  const std::string at = "2026-12-20T18:41:03.000000000+01:00 ";
  struct Case {
    std::string text;
    std::string error;
  };
  // A malformed TX is refused even though TX is not played.
  for (const Case& c : {
           Case{"", "s.log: no session in it (the file is empty)"},
           Case{start + "\n", "s.log: line 2: no time at its start"},
           Case{start + "2026-12-20 18:41:03 COM1 RX 41 |A|\n", "s.log: line 2: no time"},
           Case{start + "2026-12-20T18:41:01.000000000+01:00 COM1 RX 41 |A|\n",
                "s.log: line 2: its time is earlier than the line's before it"},
           Case{start + at + "COM5 RX 41 |A|\n", "s.log: line 2: \"COM5\" is no port"},
           Case{start + at + "COM1\n", "s.log: line 2: no port and event after the time"},
           Case{start + at + "COM1 RX 41 4\n", "s.log: line 2: \"4\" is not a byte"},
           Case{start + at + "COM1 RX |A|\n", "s.log: line 2: RX needs 1 to 16 bytes"},
           Case{start + at + "COM1 TX 41 A\n", "s.log: line 2: \"A\" is not a byte"},
           Case{start + at + "COM1 ERROR 41 loud\n", "s.log: line 2: ERROR needs a byte"},
           Case{start + at + "COM1 LINE rate=fast data=8 parity=none stop=1 break=off\n",
                "s.log: line 2: LINE needs rate="},
           Case{start + at + "COM1 LINE rate=9600 data=9 parity=none stop=1 break=off\n",
                "s.log: line 2: LINE needs rate="},
           Case{start + at + "COM1 MODEM CTS=2\n", "s.log: line 2: MODEM needs"},
           Case{start + at + "COM1 STATE lost x\n", "s.log: line 2: STATE of a port is"},
       }) {
    std::string error;
    EXPECT_EQ(Parse(c.text, &error), nullptr) << c.text;
    // Only the start of the message is compared, so a case may give just its opening words.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
  }
}

}  // namespace
