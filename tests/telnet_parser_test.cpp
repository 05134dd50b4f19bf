/*
 * Checks a telnet byte parser and a com port session by feeding them literal byte streams and
 * comparing the results as text. The parser cases sit in one table that is run whole, cut in two
 * at each position, and a byte at a time, with Recorder turning the callbacks into a string. The
 * session tests feed server bytes through a fixture and look at the replies and received bytes
 * that SessionOutput gathered. Taking the sent bytes also clears them, while the session itself
 * keeps its state, so the steps of a table depend on the steps before them.
 */
#include "host/telnet_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

// Taking int lets character literals and the constants below share one list. Each value is cut to
// its low 8 bits, so entries stay within 0 to 255.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Joins the parts in order, so a case can put a long run of equal bytes between its opening and
// closing bytes. Such a run is written Bytes(n, 7) with round brackets: n bytes of 7, where braces
// would make a two-byte list.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

using support::Hex;

// Writes the parser's events as text: "D41" data, "C253,3" a command, "S44[01 02]" a
// subnegotiation.
class Recorder final : public TelnetParser::Sink {
 public:
  std::string events;
  void OnData(uint8_t byte) override { Add("D" + Hex(std::span(&byte, 1))); }
  // Numbers are decimal here and hexadecimal in data, so IAC DO 44 gives "C253,44" and the byte
  // 0x44 gives "D44".
  void OnCommand(uint8_t command, uint8_t option) override {
    Add("C" + std::to_string(command) + "," + std::to_string(option));
  }
  void OnSubnegotiation(uint8_t option, std::span<const uint8_t> body) override {
    Add("S" + std::to_string(option) + "[" + Hex(body) + "]");
  }

 private:
  // The blank goes before an event, except the first, so the text never ends in a blank and an
  // empty string means that no event came.
  void Add(const std::string& event) { events += events.empty() ? event : " " + event; }
};

// These are constants, not variables, so that the compiler accepts them in the braces of uint8_t
// arrays such as Policy::answer.
constexpr int IAC = 255, SB = 250, SE = 240, DO = 253, DONT = 254, WILL = 251, WONT = 252;

struct ParseCase {
  const char* name;
  Bytes input;
  std::string events;
};

// Built on the first call and shared by both parser tests. The limit counts decoded bytes:
// kMaxSubnegotiation sevens followed by IAC IAC make one byte too many, so the whole
// subnegotiation vanishes and just the "D6B" for 'k' is left.
const std::vector<ParseCase>& ParseCases() {
  static const std::vector<ParseCase> cases = {
      {"plain data", B({'A', 0, 0x7F, 0xFE}), "D41 D00 D7F DFE"},
      {"doubled IAC is one data byte", B({'a', IAC, IAC, 'b'}), "D61 DFF D62"},
      {"option commands", B({IAC, DO, 44, IAC, DONT, 1, IAC, WILL, 0, IAC, WONT, 3}),
       "C253,44 C254,1 C251,0 C252,3"},
      {"other commands carry option 0", B({IAC, 241, 'x', IAC, SE}), "C241,0 D78 C240,0"},
      {"subnegotiation", B({IAC, SB, 44, 107, 0xB0, IAC, SE, 'z'}), "S44[6B B0] D7A"},
      {"doubled IAC inside a subnegotiation", B({IAC, SB, 44, 1, 0, 0, IAC, IAC, IAC, SE}),
       "S44[01 00 00 FF]"},
      {"empty subnegotiation", B({IAC, SB, 44, IAC, SE}), "S44[]"},
      {"unclosed subnegotiation gives way to the next command",
       B({IAC, SB, 44, 106, IAC, WILL, 1, 'q'}), "C251,1 D71"},
      {"unclosed subnegotiation gives way to a new one",
       B({IAC, SB, 44, 1, IAC, SB, 44, 107, 0x10, IAC, SE}), "S44[6B 10]"},
      {"longest subnegotiation is kept",
       Cat({B({IAC, SB, 44}), Bytes(TelnetParser::kMaxSubnegotiation, 7), B({IAC, SE})}),
       "S44[" + Hex(Bytes(TelnetParser::kMaxSubnegotiation, 7)) + "]"},
      {"over-long subnegotiation is dropped whole",
       Cat({B({IAC, SB, 44}), Bytes(TelnetParser::kMaxSubnegotiation + 1, 7), B({IAC, SE, 'k'})}),
       "D6B"},
      {"over-long by a doubled IAC",
       Cat({B({IAC, SB, 44}), Bytes(TelnetParser::kMaxSubnegotiation, 7),
            B({IAC, IAC, IAC, SE, 'k'})}),
       "D6B"},
      {"truncated command at the end", B({'a', IAC, DO}), "D61"},
      {"truncated subnegotiation at the end", B({IAC, SB, 44, 1, 0, 0}), ""},
  };
  return cases;
}

TEST(TelnetParser, EventsInOneRead) {
  // Parser and recorder are new for each case, since the truncated cases end inside a sequence
  // that would otherwise swallow the start of the next one.
  for (const ParseCase& c : ParseCases()) {
    TelnetParser parser;
    Recorder recorder;
    parser.Feed(c.input, recorder);
    EXPECT_EQ(recorder.events, c.events) << c.name;
  }
}

// However the reads split the stream, the events are the same.
TEST(TelnetParser, EventsAcrossSplitReads) {
  for (const ParseCase& c : ParseCases()) {
    const std::span<const uint8_t> input(c.input);
    // Both pieces hold at least one byte. In IAC SB 44 IAC SE the cut at 4 falls between the last
    // IAC and SE, so the parser has to carry its place from one Feed to the next.
    for (size_t cut = 1; cut < input.size(); ++cut) {
      TelnetParser parser;
      Recorder recorder;
      parser.Feed(input.first(cut), recorder);
      parser.Feed(input.subspan(cut), recorder);
      EXPECT_EQ(recorder.events, c.events) << c.name << ", cut at " << cut;
    }
    TelnetParser parser;
    Recorder recorder;
    // Puts a boundary between all bytes at once, which a single cut cannot do for sequences of
    // three bytes or more.
    for (size_t i = 0; i < input.size(); ++i) parser.Feed(input.subspan(i, 1), recorder);
    EXPECT_EQ(recorder.events, c.events) << c.name << ", a byte at a time";
  }
}

TEST(TelnetParser, ResetForgetsAPartialSequence) {
  // Each start stops at a different point: after IAC, after the verb, after SB, in the body, and
  // after an IAC in the body. Without the Reset, the 'a' after IAC DO would be taken as the option
  // and give "C253,97". The shared recorder also shows that the partial input alone reports
  // nothing.
  for (const Bytes& partial :
       {B({IAC}), B({IAC, DO}), B({IAC, SB}), B({IAC, SB, 44, 1}), B({IAC, SB, 44, 1, IAC})}) {
    TelnetParser parser;
    Recorder recorder;
    parser.Feed(partial, recorder);
    parser.Reset();
    parser.Feed(B({'a', 'b'}), recorder);
    EXPECT_EQ(recorder.events, "D61 D62") << Hex(partial);
  }
}

TEST(TelnetEncode, ComPortCommandsDoubleIac) {
  struct Case {
    uint8_t code;
    Bytes value;
    std::string encoded;
  };
  // The frame is IAC SB 44, the code, the value, IAC SE. Only value bytes of 0xFF are doubled:
  // four of them become eight, for 14 bytes in all, while the closing FF F0 stays as it is. The
  // first value, 00 00 25 80, is 9600 with the high byte first.
  const Case cases[] = {
      {telnet::kCpSetBaudrate, B({0, 0, 0x25, 0x80}), "FF FA 2C 01 00 00 25 80 FF F0"},
      {telnet::kCpSetBaudrate, B({0xFF, 0xFF, 0xFF, 0xFF}),
       "FF FA 2C 01 FF FF FF FF FF FF FF FF FF F0"},
      {telnet::kCpSetParity, B({telnet::kParityMark}), "FF FA 2C 03 04 FF F0"},
      {telnet::kCpSetControl, B({telnet::kControlDtrOff}), "FF FA 2C 05 09 FF F0"},
  };
  for (const Case& c : cases) {
    uint8_t out[telnet::kMaxCommandBytes];
    const size_t length = telnet::EncodeComPortCommand(c.code, c.value, out);
    EXPECT_EQ(Hex(std::span(out, length)), c.encoded);
  }
  // Two bytes are the most one data byte can need: 0xFF is doubled and 0xFE, the value next to it,
  // goes out alone. The return value is the count written.
  uint8_t out[2];
  EXPECT_EQ(Hex(std::span(out, ComPortSession::EncodeData(0xFF, out))), "FF FF");
  EXPECT_EQ(Hex(std::span(out, ComPortSession::EncodeData(0xFE, out))), "FE");
}

// Collects what a session sends and receives.
class SessionOutput final : public ComPortSession::Output {
 public:
  Bytes sent;
  std::vector<pc::RxByte> received;
  void Send(std::span<const uint8_t> bytes) override {
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  void Received(pc::RxByte byte) override { received.push_back(byte); }
  // Returns the bytes sent since the last call and empties the buffer, so each check sees the
  // replies to its own step alone.
  std::string TakeSent() {
    std::string text = Hex(sent);
    sent.clear();
    return text;
  }
};

class ComPortSessionTest : public testing::Test {
 protected:
  // The opening offers are thrown away here, but the session still remembers having made them.
  // That is why an agreement fed by a test counts as an answer and not as a new request.
  void SetUp() override {
    session.Start(out);
    out.sent.clear();
  }
  void Feed(const Bytes& bytes) { session.Feed(bytes, out); }
  ComPortSession session;
  SessionOutput out;
};

TEST_F(ComPortSessionTest, StartOffersComPortBinaryAndSga) {
  // Needs a session of its own, as the fixture has already discarded its offers. In order they are
  // WILL 44, WILL 0, DO 0, WILL 3 and DO 3. An offer alone enables nothing: com port control waits
  // for the server's DO 44.
  ComPortSession fresh;
  SessionOutput start;
  fresh.Start(start);
  EXPECT_EQ(start.TakeSent(), "FF FB 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03");
  EXPECT_FALSE(fresh.ComPortEnabled());
}

// What the server says and what the client answers, one step after the other.
TEST_F(ComPortSessionTest, NegotiationReplies) {
  struct Step {
    const char* what;
    Bytes from_server;
    std::string reply;
  };
  // The order matters. The first step turns binary on, so the first DONT 0 later is a change and
  // gets WONT 0 (FF FC 00), while the second finds it off already and gets nothing. Refusals
  // mirror the request: DO 200 gets WONT (FF FC C8) and WILL 24 gets DONT (FF FE 18).
  const Step steps[] = {
      {"agreement to our offers needs no answer",
       B({IAC, DO, 44, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3}), ""},
      {"a repeated agreement needs none either", B({IAC, DO, 44, IAC, WILL, 0}), ""},
      {"echo refused both ways", B({IAC, WILL, 1, IAC, DO, 1}), "FF FE 01 FF FC 01"},
      {"refused again when asked again", B({IAC, WILL, 1}), "FF FE 01"},
      {"refusal of something never on needs no answer", B({IAC, WONT, 1, IAC, DONT, 1}), ""},
      {"the server cannot do com port control for us", B({IAC, WILL, 44}), "FF FE 2C"},
      {"unknown options refused", B({IAC, DO, 200, IAC, WILL, 24}), "FF FC C8 FF FE 18"},
      {"switching binary off is confirmed once", B({IAC, DONT, 0, IAC, DONT, 0}), "FF FC 00"},
      {"and switching it on again is agreed", B({IAC, DO, 0}), "FF FB 00"},
      {"the server stops sending binary", B({IAC, WONT, 0, IAC, WONT, 0}), "FF FE 00"},
      {"other commands need no answer", B({IAC, 241, IAC, 249}), ""},
  };
  for (const Step& step : steps) {
    Feed(step.from_server);
    EXPECT_EQ(out.TakeSent(), step.reply) << step.what;
  }
  // Still on from the first step: refusing the server's WILL 44 concerns the other direction only.
  EXPECT_TRUE(session.ComPortEnabled());
  EXPECT_TRUE(out.received.empty());
}

TEST_F(ComPortSessionTest, RefusedComPortStaysOff) {
  // This answers the offer from SetUp, so nothing is sent back. With that offer settled, the later
  // DO 44 is a new request and needs WILL 44 in reply, unlike the DO 44 in NegotiationReplies,
  // which answers the offer itself.
  Feed(B({IAC, DONT, 44}));
  EXPECT_FALSE(session.ComPortEnabled());
  EXPECT_EQ(out.TakeSent(), "");
  Feed(B({IAC, DO, 44}));  // changed its mind: agreed to, as we still want it
  EXPECT_TRUE(session.ComPortEnabled());
  EXPECT_EQ(out.TakeSent(), "FF FB 2C");
}

// A server that answers each of our option commands by rule, after its own opening requests:
// the exchange has to die out. (A server that asks again for what was refused gets refused
// again, one answer per request, which GarbageIsSurvived bounds.)
TEST(ComPortSession, NegotiationDiesOut) {
  struct Policy {
    const char* name;
    uint8_t answer[4];  // to our WILL, WONT, DO, DONT
  };
  const Policy policies[] = {
      {"agrees with everything", {DO, DONT, WILL, WONT}},
      {"refuses everything", {DONT, DONT, WONT, WONT}},
  };
  for (const Policy& policy : policies) {
    ComPortSession session;
    SessionOutput out;
    session.Start(out);
    session.Feed(B({IAC, DO, 0, IAC, WILL, 1, IAC, DO, 1, IAC, WILL, 3, IAC, DO, 200}), out);
    int rounds = 0;
    // Each round turns all pending output into the server's answers. The limit of 20 makes an
    // endless exchange fail the check below instead of hanging the test.
    for (; rounds < 20 && !out.sent.empty(); ++rounds) {
      Bytes answer;
      // Steps by three because all that is sent here is option commands of the form IAC, verb,
      // option. Our WILL 44 becomes DO 44 from the agreeing server and DONT 44 from the refusing
      // one.
      for (size_t i = 0; i + 2 < out.sent.size(); i += 3) {
        const uint8_t verb = out.sent[i + 1];
        answer.insert(answer.end(), {static_cast<uint8_t>(IAC),
                                     policy.answer[verb == WILL   ? 0
                                                   : verb == WONT ? 1
                                                   : verb == DO   ? 2
                                                                  : 3],
                                     out.sent[i + 2]});
      }
      // Cleared before the answers go in, so that the buffer then holds the next round's output
      // alone and an empty one means silence.
      out.sent.clear();
      session.Feed(answer, out);
    }
    EXPECT_LT(rounds, 4) << policy.name;
  }
}

TEST_F(ComPortSessionTest, ModemAndLineState) {
  struct Step {
    const char* what;
    Bytes from_server;
    uint8_t modem_status;
    std::vector<std::pair<uint8_t, uint8_t>> received;  // data, errors
  };
  // Modem state keeps the upper four bits, so 0xB3 reads as 0xB0, and the value stays: later steps
  // expect 0xF0 because the second step set it. Line errors are masked and gathered, 0x6E giving
  // 0x0E, and 0x02 with 0x04 giving 0x06. A break does not wait for data: 0x18 joins the pending
  // 0x04 and at once delivers a zero byte with 0x1C, leaving none for 'D'.
  const Step steps[] = {
      {"modem state: the delta bits are the UART's business",
       B({IAC, SB, 44, 107, 0xB3, IAC, SE}),
       0xB0,
       {}},
      {"modem state with a doubled IAC", B({IAC, SB, 44, 107, IAC, IAC, IAC, SE}), 0xF0, {}},
      {"a client-side code is not a notification", B({IAC, SB, 44, 7, 0x00, IAC, SE}), 0xF0, {}},
      {"other options' subnegotiations are ignored", B({IAC, SB, 24, 107, 0, IAC, SE}), 0xF0, {}},
      {"errors go with the next byte only",
       B({IAC, SB, 44, 106, 0x6E, IAC, SE, 'A', 'B'}),
       0xF0,
       {{'A', 0x0E}, {'B', 0}}},
      {"errors add up until a byte comes",
       B({IAC, SB, 44, 106, 0x02, IAC, SE, IAC, SB, 44, 106, 0x04, IAC, SE, 'C'}),
       0xF0,
       {{'C', 0x06}}},
      {"a break is a zero byte of its own",
       B({IAC, SB, 44, 106, 0x04, IAC, SE, IAC, SB, 44, 106, 0x18, IAC, SE, 'D'}),
       0xF0,
       {{0, 0x1C}, {'D', 0}}},
      {"answers to our commands are taken silently",
       B({IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 105, 8, IAC, SE}),
       0xF0,
       {}},
      {"a notification without a value is ignored", B({IAC, SB, 44, 107, IAC, SE}), 0xF0, {}},
  };
  for (const Step& step : steps) {
    out.received.clear();
    Feed(step.from_server);
    EXPECT_EQ(session.ModemStatus(), step.modem_status) << step.what;
    std::vector<std::pair<uint8_t, uint8_t>> received;
    for (const pc::RxByte& byte : out.received) received.emplace_back(byte.data, byte.errors);
    EXPECT_EQ(received, step.received) << step.what;
  }
  session.Start(out);  // a new connection starts without modem inputs or pending errors
  EXPECT_EQ(session.ModemStatus(), 0);
}

// Random bytes in random pieces: never more than one received byte per byte in, never more
// reply bytes than bytes in (so nothing can snowball), and afterwards the session still works.
TEST_F(ComPortSessionTest, GarbageIsSurvived) {
  // A fixed seed makes a failing run repeatable.
  std::mt19937 random(2217);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> bias(0, 3);
  size_t fed = 0;
  for (int chunk = 0; chunk < 2000; ++chunk) {
    Bytes bytes(static_cast<size_t>(byte(random)) + 1);
    // Lean towards the bytes that matter to the parser so every path gets its share.
    static constexpr uint8_t kTelnetBytes[] = {255, 250, 240, 251, 252, 253, 254, 44, 106, 107};
    // About one byte in four comes from the table and the others from the full range, in chunks of
    // 1 to 256 bytes.
    for (uint8_t& b : bytes) {
      b = bias(random) == 0 ? kTelnetBytes[static_cast<size_t>(byte(random)) % 10]
                            : static_cast<uint8_t>(byte(random));
    }
    Feed(bytes);
    fed += bytes.size();
    // Both buffers grow through the whole loop, so these compare running totals, and the first
    // chunk to break the bound ends the test.
    ASSERT_LE(out.received.size(), fed);
    ASSERT_LE(out.sent.size(), fed);
  }
  // An IAC SE closes a subnegotiation the garbage may have left open; IAC NOP then brings any
  // other partial sequence back to data.
  Feed(B({IAC, SE, IAC, 241, IAC, 241}));
  out.received.clear();
  out.sent.clear();
  // A WILL 1 is refused each time it comes, so the exact reply is known whatever the garbage
  // negotiated before.
  Feed(B({'o', 'k', IAC, WILL, 1}));
  ASSERT_GE(out.received.size(), 1u);
  EXPECT_EQ(out.received.back().data, 'k');
  EXPECT_EQ(out.TakeSent(), "FF FE 01");
}

}  // namespace
}  // namespace host
