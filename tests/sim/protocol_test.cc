/*
 * Feeds raw command bytes to the simulated printer and checks the replies, events, counters and
 * stored settings that result. Most tests use Sim, which owns a PrinterState and Faults, lends
 * both to a Protocol, and keeps the events of its latest send next to the state they describe.
 * Sets made in setting mode go to a working copy that becomes permanent on leaving, so tests send
 * enter, sets, then leave before reading the state. The round trip tests put a Protocol behind a
 * host port instead: the backup code collects a settings block from one printer, and the block is
 * then sent to another Sim and the two states are compared.
 */
#include "sim/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "hostapi/host_record.h"
#include "hostapi/port_entries.h"
#include "sim/firmware.h"
#include "sim/printer_state.h"
#include "tests/fixtures/scripted_port.h"
#include "tests/fixtures/printer_bytes.h"

namespace kq::sim {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::kEnterSettingMode;
using testing::kLeaveSettingMode;

// Joins the parts in order. A braced part such as {0} becomes a Bytes holding one zero byte, which
// is how the expected replies below spell their terminators and separators.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Copies the characters without a terminating zero, so a reply that ends in 00 needs an explicit
// {0} after the text.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 1C 28 45 with the length of `body` in front of it.
Bytes Fn(const char* prefix, const Bytes& body) {
  // The length goes out as two bytes, low byte first, and counts the body alone. The body 3E 02
  // "ABC" C8 has six bytes and gets 06 00. A body above 65535 bytes would not fit these two bytes.
  const size_t n = body.size();
  return Cat({HexBytes(prefix), {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)}, body});
}
Bytes Fs(const Bytes& body) { return Fn("1C2845", body); }


// A printer's stored state with the machine that works on it.
struct Sim {
  // Starts from the factory state unless a test passes its own, which is moved in.
  explicit Sim(PrinterState s = FactoryState()) : state(std::move(s)) {}
  PrinterState state;
  Faults faults;
  // The protocol works through these pointers, so a test can change faults or read state between
  // sends and see the effect. state and faults are declared first because they must exist before
  // it does. A copied Sim would still have its protocol pointing into the original.
  Protocol protocol{&state, &faults};
  Protocol::Events events;

  Bytes Send(const Bytes& bytes) {
    Bytes out;
    // The whole input goes through a single Feed, and events is overwritten, so it describes this
    // call alone. Check it before the next Send.
    events = protocol.Feed(bytes.data(), bytes.size(), &out);
    return out;
  }
  // Sends one byte per Feed; events are OR-ed.
  Bytes SendByteByByte(const Bytes& bytes) {
    Bytes out;
    Protocol::Events all;
    for (uint8_t b : bytes) {
      const Protocol::Events e = protocol.Feed(&b, 1, &out);
      // Each Feed reports just what happened during that call. A restart raised by the last byte
      // of one command would be lost at the next byte if the flags were assigned instead of
      // accumulated.
      all.restart |= e.restart;
      all.state_changed |= e.state_changed;
      all.cancel |= e.cancel;
    }
    events = all;
    return out;
  }
  const ProtocolCounters& counters() const { return protocol.counters(); }
};

// A state with distinct, recognisable values in the fields the replies show.
PrinterState KnownState() {
  PrinterState s = FactoryState();
  s.user_table0 = PrinterState::UserTable0{"LGO", 12};
  s.user_table1 = "CUT";
  // The reply to 3D 02 32 strings these together in key order 30, 40, 41, giving "1A3".
  s.user_values = {{0x30, '1'}, {0x40, 'A'}, {0x41, '3'}};
  s.memory_switches[0x05] = "10000001";
  s.customised_values[0x6F] = 47;
  // 65535 is the largest value two bytes can carry, so the reply must print it as unsigned
  // decimal.
  s.customised_values[0x7E] = 65535;
  s.interface_text31 = "FRONT-COUNTER";
  s.interface_text41 = "kq-front.shop.example";
  s.interface_char49 = 'D';
  s.interface_values[0x55] = 'x';
  s.interface_text5c_a = "AB12";
  s.interface_text5c_b = "CD34";
  s.digit_setting = '3';
  s.extended_values[0x01] = 4096;
  s.extended_values[0x06] = 250;
  s.firmware_version = "FW 2.07";
  s.serial_number = "KQ42-0012345";
  return s;
}

// ---------------------------------------------------------------------------
// Replies.

TEST(ProtocolReplies, EveryQueryFormAnswersFromTheState) {
  struct Case {
    const char* query;
    Bytes reply;
  };
  // A framed query is a three-byte prefix, a two-byte length with the low byte first, then the
  // function and its arguments. Text replies are a header, fields split by 1F and a closing 00.
  // For 06 6F that gives 37 27, the number 6F in decimal as "111", 1F, the value "47", 00. The
  // status query 10 04 01 differs: it answers with one bare byte.
  const Case cases[] = {
      {"1C2845 0300 3D0230", Cat({HexBytes("37 48 30 1F 1F"), Text("LGO12"), {0}})},
      {"1C2845 0300 3D0231", Cat({HexBytes("37 48 31 1F 1F"), Text("CUT"), {0}})},
      {"1C2845 0300 3D0232", Cat({HexBytes("37 48 32 1F 1F"), Text("1A3"), {0}})},
      {"1D2845 0200 0405", Cat({HexBytes("37 21"), Text("10000001"), {0}})},
      {"1D2845 0200 040E", Cat({HexBytes("37 21"), Text("00000000"), {0}})},
      {"1D2845 0200 066F", Cat({HexBytes("37 27"), Text("111"), {0x1F}, Text("47"), {0}})},
      {"1D2845 0200 067E", Cat({HexBytes("37 27"), Text("126"), {0x1F}, Text("65535"), {0}})},
      {"1D2845 0200 0603", Cat({HexBytes("37 27"), Text("3"), {0x1F}, Text("1"), {0}})},
      {"1D2845 0200 0E31", Cat({HexBytes("37 4A 31"), Text("FRONT-COUNTER"), {0}})},
      {"1D2845 0200 0E41", Cat({HexBytes("37 7A 40 41"), Text("kq-front.shop.example"), {0}})},
      {"1D2845 0200 0E49", Cat({HexBytes("37 4A 49"), Text("D"), {0}})},
      {"1D2845 0200 0E55", Cat({HexBytes("37 4A 55"), Text("x"), {0}})},
      {"1D2845 0200 0E52", Cat({HexBytes("37 4A 52"), Text("0"), {0}})},
      {"1D2845 0200 0E5C", Cat({HexBytes("37 4A 5C"), Text("AB12"), {0x1F}, Text("CD34"), {0}})},
      {"1D2845 0200 1001", Cat({HexBytes("37 52 01 1F"), Text("3"), {0}})},
      {"1D2845 0200 6201", Cat({HexBytes("37 5B"), Text("1"), {0x1F}, Text("4096"), {0}})},
      {"1D2845 0200 6206", Cat({HexBytes("37 5B"), Text("6"), {0x1F}, Text("250"), {0}})},
      {"1D 49 41", Cat({{0x5F}, Text("FW 2.07"), {0}})},
      {"1D 49 44", Cat({{0x5F}, Text("KQ42-0012345"), {0}})},
      {"1D 49 45", Cat({{0x5F}, Text("80mm thermal"), {0}})},
      {"1D 49 43", Cat({{0x5F}, Text("KQ-v42"), {0}})},
      {"10 04 01", {0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new Sim for each query keeps the counters at zero, so a failure points at the query named
    // in the trace.
    Sim sim(KnownState());
    EXPECT_EQ(sim.Send(HexBytes(c.query)), c.reply);
    EXPECT_FALSE(sim.events.state_changed);
    EXPECT_EQ(sim.counters().unknown_commands, 0u);
  }
}

TEST(ProtocolReplies, EmptyUserTablesAndEmptyTextsAnswerWithTheirShortForms) {
  // The factory state has no user tables, so just the two texts need clearing to reach the short
  // forms.
  PrinterState s = FactoryState();
  s.interface_text31.clear();
  s.interface_text41.clear();
  Sim sim(s);
  // An absent table changes the header as well: 32 takes the place of the table number, which
  // moves one byte further back. An empty text keeps its usual header and goes straight to the 00.
  EXPECT_EQ(sim.Send(HexBytes("1C2845 0300 3D0230")), HexBytes("37 48 32 30 00"));
  EXPECT_EQ(sim.Send(HexBytes("1C2845 0300 3D0231")), HexBytes("37 48 32 31 00"));
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0E31")), HexBytes("37 4A 31 00"));
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0E41")), HexBytes("37 7A 40 41 00"));
}

TEST(ProtocolReplies, UnsupportedOptionalFunctionsAnswerWithTheHeaderAlone) {
  PrinterState s = KnownState();
  s.supports_0e5c = false;
  s.supports_6206 = false;
  Sim sim(s);
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0E5C")), HexBytes("37 4A 5C 00"));
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 6206")), HexBytes("37 5B 00"));
  // 62 01 is not optional.
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 6201")), Cat({HexBytes("37 5B"), Text("1"), {0x1F}, Text("4096"), {0}}));

  // Both sets below are well formed and sent in setting mode, so the cleared support flags are the
  // sole reason to ignore them. The values checked after leaving show that the working copy was
  // not touched either.
  sim.Send(kEnterSettingMode);
  sim.Send(HexBytes("1D2845 0B00 0D5C 5A5A5A5A 2C 5A5A5A5A"));
  sim.Send(HexBytes("1D2845 0400 6106 0100"));
  EXPECT_EQ(sim.counters().ignored_sets, 2u);
  sim.Send(kLeaveSettingMode);
  EXPECT_EQ(sim.state.interface_text5c_a, "AB12");
  EXPECT_EQ(sim.state.extended_values.at(0x06), 250);
}

TEST(ProtocolReplies, QueriesForSettingsThePrinterLacksAreUnknownAndUnanswered) {
  Sim sim;
  for (const char* q : {"1D2845 0200 0402", "1D2845 0200 0646", "1D2845 0200 0E50",
                        "1D2845 0200 1002", "1D2845 0200 6202", "1C2845 0300 3D0233",
                        "1D 49 42", "10 04 02"}) {
    SCOPED_TRACE(q);
    EXPECT_TRUE(sim.Send(HexBytes(q)).empty());
  }
  // One Sim takes all eight queries, so the count adds up. Zero print bytes shows that the data of
  // an unknown command is consumed with it and does not spill over into printed text.
  EXPECT_EQ(sim.counters().unknown_commands, 8u);
  EXPECT_EQ(sim.counters().print_bytes, 0u);
}

TEST(ProtocolReplies, AnIncompleteStateBuiltByHandStillAnswers) {
  // The maps of a default-constructed state are empty. A missing switch must answer as eight
  // zeros, a missing extended value as 0 and the three missing user values as '0' each, with no
  // failed lookup.
  Sim sim{PrinterState{}};
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0405")), Cat({HexBytes("37 21"), Text("00000000"), {0}}));
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 6206")), Cat({HexBytes("37 5B"), Text("6"), {0x1F}, Text("0"), {0}}));
  EXPECT_EQ(sim.Send(HexBytes("1C2845 0300 3D0232")), HexBytes("37 48 32 1F 1F 30 30 30 00"));
}

TEST(ProtocolReplies, QueriesOfTheWrongLengthAreMalformed) {
  Sim sim;
  // The lengths are honest here but wrong for the function: one byte too many, a function without
  // its argument, and no function at all. Such queries count as malformed, whereas a well-formed
  // query for a setting the printer lacks counts as unknown.
  EXPECT_TRUE(sim.Send(HexBytes("1D2845 0300 0405 00")).empty());
  EXPECT_TRUE(sim.Send(HexBytes("1D2845 0100 06")).empty());
  EXPECT_TRUE(sim.Send(HexBytes("1D2845 0000")).empty());
  EXPECT_EQ(sim.counters().malformed_commands, 3u);
  // The stream is still in step.
  EXPECT_EQ(sim.Send(HexBytes("10 04 01")), Bytes{0x12});
}

// ---------------------------------------------------------------------------
// Setting mode.

TEST(ProtocolSettingMode, SetsChangeTheWorkingCopyAndLeavingMakesThemPermanent) {
  Sim sim;
  // The length 0A 00 is ten: the function 03, the switch number 05 and eight characters of '0' or
  // '1', here "10000001".
  const Bytes set = HexBytes("1D2845 0A00 0305 3130303030303031");
  const Bytes query = HexBytes("1D2845 0200 0405");

  sim.Send(set);  // outside setting mode: ignored
  EXPECT_EQ(sim.counters().ignored_sets, 1u);
  EXPECT_EQ(sim.Send(query), Cat({HexBytes("37 21"), Text("00000000"), {0}}));

  sim.Send(kEnterSettingMode);
  EXPECT_TRUE(sim.protocol.in_setting_mode());
  sim.Send(set);
  EXPECT_FALSE(sim.events.state_changed);
  // In setting mode queries answer from the working copy, so a host can read back what it has just
  // set even though the stored state still has the old value.
  EXPECT_EQ(sim.Send(query), Cat({HexBytes("37 21"), Text("10000001"), {0}}));
  EXPECT_EQ(sim.state.memory_switches.at(0x05), "00000000");  // not yet stored

  // Bytes after the leave command in the same Feed are dropped: the
  // printer restarts.
  const Bytes out = sim.Send(Cat({kLeaveSettingMode, HexBytes("10 04 01")}));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(sim.events.restart);
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_FALSE(sim.protocol.in_setting_mode());
  EXPECT_EQ(sim.state.memory_switches.at(0x05), "10000001");
}

TEST(ProtocolSettingMode, DisconnectInSettingModeDiscardsTheChanges) {
  Sim sim;
  // The whole state is kept for comparison, so a change that leaks into some other field is caught
  // too.
  const PrinterState before = sim.state;
  sim.Send(kEnterSettingMode);
  sim.Send(HexBytes("1D2845 0400 0503 3412"));
  sim.Send(HexBytes("1D2845 0500 0D31 41 42 43"));
  // Values travel low byte first, so 34 12 is 0x1234, which the reply prints as 4660.
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0603")),
            Cat({HexBytes("37 27"), Text("3"), {0x1F}, Text("4660"), {0}}));
  sim.protocol.Disconnect();
  EXPECT_FALSE(sim.protocol.in_setting_mode());
  EXPECT_EQ(sim.state, before);
  // With the working copy gone, the same query answers from the stored state again, where the
  // factory value of 03 is 1.
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0603")),
            Cat({HexBytes("37 27"), Text("3"), {0x1F}, Text("1"), {0}}));
}

TEST(ProtocolSettingMode, EnteringAgainKeepsTheChangesSoFar) {
  Sim sim;
  sim.Send(kEnterSettingMode);
  sim.Send(HexBytes("1D2845 0300 0F01 37"));
  // A second enter command must not take a fresh copy of the stored state, or the '7' set just
  // before would be lost without notice.
  sim.Send(kEnterSettingMode);
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 1001")), HexBytes("37 52 01 1F 37 00"));
  sim.Send(kLeaveSettingMode);
  EXPECT_EQ(sim.state.digit_setting, '7');
}

TEST(ProtocolSettingMode, LeavingWhenNotInSettingModeDoesNothing) {
  Sim sim;
  // No restart happens, so the status query that follows in the same Feed is still answered. After
  // a leave command that ends setting mode, the same query would be dropped.
  EXPECT_EQ(sim.Send(Cat({kLeaveSettingMode, HexBytes("10 04 01")})), Bytes{0x12});
  EXPECT_FALSE(sim.events.restart);
  EXPECT_FALSE(sim.events.state_changed);
}

TEST(ProtocolSettingMode, UserTableCommandsActAtOnceAndSurviveLeaving) {
  Sim sim;
  // The body is 3E 02, the table's characters and a one-byte number. 200 is above 127, so a signed
  // reading of that byte would show up here.
  sim.Send(Fs(Cat({HexBytes("3E02"), Text("ABC"), {200}})));
  EXPECT_TRUE(sim.events.state_changed);
  ASSERT_TRUE(sim.state.user_table0.has_value());
  EXPECT_EQ(*sim.state.user_table0, (PrinterState::UserTable0{"ABC", 200}));

  // The working copy taken now still holds "ABC". User table commands must therefore update both
  // the stored state and this copy. If the delete below reached the stored state alone, leaving
  // would bring "ABC" back.
  sim.Send(kEnterSettingMode);
  sim.Send(Fs(Cat({HexBytes("3F02"), Text("XYZ")})));
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_EQ(sim.state.user_table1, std::optional<std::string>("XYZ"));
  sim.Send(Fs(HexBytes("400241 7E")));
  sim.Send(Fs(HexBytes("3C0230 434C52")));
  EXPECT_FALSE(sim.state.user_table0.has_value());
  sim.Send(kLeaveSettingMode);  // makes the working copy permanent: must not undo the above
  EXPECT_FALSE(sim.state.user_table0.has_value());
  EXPECT_EQ(sim.state.user_table1, std::optional<std::string>("XYZ"));
  EXPECT_EQ(sim.state.user_values.at(0x41), 0x7E);

  // The delete also works outside setting mode, unlike the 1D 28 45 sets, which are ignored there.
  sim.Send(Fs(HexBytes("3C0231 434C52")));
  EXPECT_FALSE(sim.state.user_table1.has_value());
}

TEST(ProtocolSettingMode, EverySetCommandFormIsTaken) {
  Sim sim;
  sim.Send(kEnterSettingMode);
  // The sets share one session and are checked after leaving, so where two of them address the
  // same text the later one wins: 0D 31 first stores 20 characters and then clears them. The
  // lengths include function and number, so 60 characters need 3E 00, which is 62.
  for (const Bytes& set : {
           HexBytes("1D2845 0A00 030E 3131313131313131"),
           HexBytes("1D2845 0400 056F 2F00"),           // 47, the largest for 6F
           HexBytes("1D2845 0400 057E FFFF"),
           Cat({HexBytes("1D2845 1600 0D31"), Text("12345678901234567890")}),  // 20 characters
           Cat({HexBytes("1D2845 3E00 0D41"), Bytes(60, 'z')}),
           HexBytes("1D2845 0200 0D31"),  // 41 stays 60 z, 31 becomes empty
           HexBytes("1D2845 0300 0D49 7E"),
           HexBytes("1D2845 0300 0D58 20"),
           HexBytes("1D2845 0B00 0D5C 41424344 2C 45464748"),
           HexBytes("1D2845 0300 0F01 39"),
           HexBytes("1D2845 0400 6101 3412"),
           HexBytes("1D2845 0400 6106 0000"),
       }) {
    sim.Send(set);
  }
  // Checked before the values, since one refused set would otherwise show up merely as a puzzling
  // mismatch further down.
  EXPECT_EQ(sim.counters().ignored_sets, 0u);
  sim.Send(kLeaveSettingMode);
  const PrinterState& s = sim.state;
  EXPECT_EQ(s.memory_switches.at(0x0E), "11111111");
  EXPECT_EQ(s.customised_values.at(0x6F), 47);
  EXPECT_EQ(s.customised_values.at(0x7E), 65535);
  EXPECT_EQ(s.interface_text31, "");
  EXPECT_EQ(s.interface_text41, std::string(60, 'z'));
  // 7E and 20 are the two ends of the printable range, and both have to be accepted.
  EXPECT_EQ(s.interface_char49, 0x7E);
  EXPECT_EQ(s.interface_values.at(0x58), 0x20);
  EXPECT_EQ(s.interface_text5c_a, "ABCD");
  EXPECT_EQ(s.interface_text5c_b, "EFGH");
  EXPECT_EQ(s.digit_setting, '9');
  EXPECT_EQ(s.extended_values.at(0x01), 0x1234);
  EXPECT_EQ(s.extended_values.at(0x06), 0);
}

TEST(ProtocolSettingMode, SetsOutsideRangesOrFieldsAreIgnoredAndCounted) {
  // Each command is framed correctly, with a length that matches its body, so what gets refused is
  // the content. That is why these count as ignored sets and not as malformed commands, even where
  // a value is too short or too long.
  const Bytes bad[] = {
      HexBytes("1D2845 0A00 0305 3130303030303032"),  // "2" in a switch
      HexBytes("1D2845 0900 0305 31303030303030"),    // seven switch characters
      HexBytes("1D2845 0A00 0302 3130303030303031"),  // a switch the printer lacks
      HexBytes("1D2845 0400 056F 3000"),              // 48 > 47
      HexBytes("1D2845 0400 0570 FFFF"),
      HexBytes("1D2845 0400 0546 0100"),              // a value the printer lacks
      HexBytes("1D2845 0300 0503 01"),                // value too short
      Cat({HexBytes("1D2845 1700 0D31"), Bytes(21, 'a')}),  // 21 > 20 characters
      Cat({HexBytes("1D2845 3F00 0D41"), Bytes(61, 'a')}),  // 61 > 60
      HexBytes("1D2845 0500 0D31 41 1F 42"),          // a control character
      HexBytes("1D2845 0500 0D31 41 80 42"),          // above 7E
      HexBytes("1D2845 0200 0D49"),                   // no character
      HexBytes("1D2845 0400 0D49 4142"),              // two characters
      HexBytes("1D2845 0300 0D52 00"),
      HexBytes("1D2845 0B00 0D5C 41424344 2E 45464748"),  // no comma
      HexBytes("1D2845 0A00 0D5C 41424344 2C 454647"),    // short second text
      HexBytes("1D2845 0300 0F01 3A"),                // not a digit
      HexBytes("1D2845 0300 0F02 31"),
      HexBytes("1D2845 0400 6102 0100"),
      HexBytes("1D2845 0300 6101 01"),
      HexBytes("1C2845 0600 3E02 41 42 1F 05"),       // table character 1F
      HexBytes("1C2845 0500 3E02 41 42 43"),          // no number
      HexBytes("1C2845 0400 3F02 41 42"),
      HexBytes("1C2845 0400 4002 30 7F"),
      HexBytes("1C2845 0400 4002 31 41"),             // a user value the printer lacks
      HexBytes("1C2845 0600 3C02 32 434C52"),
      HexBytes("1C2845 0600 3C02 30 434C53"),
  };
  for (const Bytes& command : bad) {
    SCOPED_TRACE(::testing::PrintToString(command));
    Sim sim(KnownState());
    const PrinterState before = sim.state;
    // Without this the 1D 28 45 sets would be ignored merely for being outside setting mode, and
    // the test would pass without checking a single range.
    sim.Send(kEnterSettingMode);
    sim.Send(command);
    EXPECT_FALSE(sim.events.state_changed);
    EXPECT_EQ(sim.counters().ignored_sets, 1u);
    // Leaving commits the working copy. A value wrongly accepted there would become visible in the
    // stored state only now, which is why the comparison comes after this step.
    sim.Send(kLeaveSettingMode);
    EXPECT_EQ(DiffSettings(before, sim.state), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Framing.

TEST(ProtocolFraming, CommandsSplitAcrossFeedsWorkByteByByte) {
  // Twelve data bytes, matching 0C 00, with key code 4C 31. The last one is 18, the cancel byte,
  // which must count as image data here even when it arrives in a Feed of its own.
  const Bytes logo = Cat({HexBytes("1D 28 4C 0C 00 30 43 30 4C 31 01 08 00 01 00 31"), {0x18}});
  // One image of size 1 by 1, which takes 1 x 1 x 8 = 8 data bytes. The command carries no total
  // length, so its end follows from these sizes.
  const Bytes bits = HexBytes("1C 71 01 01 00 01 00 01 02 03 04 05 06 07 08");
  // The order matters. The table query comes before the table is replaced, so the reply still
  // shows "LGO12", and the query for value 05 falls inside setting mode, so it shows the new
  // value. The leave command is last because bytes behind it in the same Feed would be dropped.
  const Bytes stream = Cat({
      HexBytes("1B 53 1D 54 00 1B 61 00 1B 21 00 1C 2E"),
      Text("hello"),
      HexBytes("1C2845 0300 3D0230"),
      HexBytes("1D 49 43"),
      HexBytes("10 04 01"),
      Fs(Cat({HexBytes("3E02"), Text("QRS"), {7}})),
      logo,
      kEnterSettingMode,
      HexBytes("1D2845 0400 0505 3412"),
      HexBytes("1D2845 0200 0605"),
      kLeaveSettingMode,
  });
  Sim whole(KnownState());
  Sim split(KnownState());
  const Bytes a = whole.Send(stream);
  const Bytes b = split.SendByteByByte(stream);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Cat({HexBytes("37 48 30 1F 1F"), Text("LGO12"), {0}, {0x5F}, Text("KQ-v42"), {0},
                    {0x12}, HexBytes("37 27"), Text("5"), {0x1F}, Text("4660"), {0}}));
  EXPECT_TRUE(b.size() > 0 && split.events.restart && split.events.state_changed);
  EXPECT_EQ(whole.state, split.state);
  EXPECT_EQ(split.state.customised_values.at(0x05), 0x1234);
  EXPECT_EQ(split.state.user_table0->chars, "QRS");
  // A graphic is stored as the complete command, prefix and length included, under its two key
  // code bytes read high byte first.
  EXPECT_EQ(split.state.graphics.at(0x4C31), logo);
  // These are the five letters of "hello". The initialising commands before them are recognised
  // and do not count as print data.
  EXPECT_EQ(split.counters().print_bytes, 5u);
  EXPECT_EQ(split.counters().unknown_commands, 0u);

  // Bit images restart the printer too, also when split.
  Sim bit_split;
  bit_split.SendByteByByte(bits);
  EXPECT_TRUE(bit_split.events.restart);
  EXPECT_EQ(bit_split.state.bit_images, bits);
}

TEST(ProtocolFraming, LengthsThatClaimMoreWaitForTheRest) {
  Sim sim;
  // A graphics definition that claims 300 bytes: the status query after 10
  // of them is still graphics data.
  Bytes head = HexBytes("1D 38 4C 2C 01 00 00 30 43 30 41 42 01 08 00 01 00");
  EXPECT_TRUE(sim.Send(Cat({head, HexBytes("10 04 01")})).empty());
  EXPECT_TRUE(sim.state.graphics.empty());
  // The head is 17 bytes, 7 of them prefix and length, so 10 data bytes were sent, and the status
  // query added 3 more. That makes 13, and the next send supplies the remaining 287.
  const size_t have = head.size() - 7 + 3;
  EXPECT_EQ(sim.Send(Cat({Bytes(300 - have, 0x55), HexBytes("10 04 01")})), Bytes{0x12});
  ASSERT_EQ(sim.state.graphics.count(0x4142), 1u);
  // The 300 claimed data bytes plus the 7 bytes of prefix and length.
  EXPECT_EQ(sim.state.graphics.at(0x4142).size(), 307u);
}

TEST(ProtocolFraming, AbsurdLengthsAreDroppedWithoutHoldingTheirBytes) {
  Sim sim;
  // A graphics command claiming 4 GiB: dropped as malformed at once; the
  // bytes it claims are skipped as they come.
  sim.Send(HexBytes("1D 38 4C FF FF FF FF 30 43"));
  EXPECT_EQ(sim.counters().malformed_commands, 1u);

  // Just over the graphics cap: skipped, then the stream is in step again.
  Sim over;
  // 4 << 20 is 4194304, so this claims 4194305 bytes, the smallest length that must be refused.
  const uint32_t claim = (4u << 20) + 1;
  over.Send(Cat({HexBytes("1D 38 4C"),
                 {static_cast<uint8_t>(claim), static_cast<uint8_t>(claim >> 8),
                  static_cast<uint8_t>(claim >> 16), static_cast<uint8_t>(claim >> 24)}}));
  const Bytes chunk(1 << 16, 0x10);  // status-like bytes inside the skipped data
  // Sends 64 full chunks of 65536 bytes and then a single byte. Nothing may be answered until the
  // claimed length is used up, and the status query right after the loop fails if the skip ends a
  // byte early or late.
  for (uint32_t sent = 0; sent < claim;) {
    const uint32_t n = std::min<uint32_t>(claim - sent, static_cast<uint32_t>(chunk.size()));
    EXPECT_TRUE(over.Send(Bytes(chunk.begin(), chunk.begin() + n)).empty());
    sent += n;
  }
  EXPECT_EQ(over.Send(HexBytes("10 04 01")), Bytes{0x12});
  EXPECT_EQ(over.counters().malformed_commands, 1u);
  EXPECT_TRUE(over.state.graphics.empty());

  // Bit images whose size exceeds the cap: counted, nothing stored, no restart.
  Sim bits;
  // FF 03 is 1023, low byte first, so the first of the two images claims 8372232 bytes.
  bits.Send(HexBytes("1C 71 02 FF 03 FF 03"));  // 1023 x 1023 x 8 bytes
  EXPECT_FALSE(bits.events.restart);
  bits.Send(Bytes(1023u * 1023u * 8u, 0xAA));
  // This is the second image, 1 by 1 with eight data bytes. Its size still has to be read after
  // the first image was skipped, because that is the one way to find where the command ends.
  bits.Send(HexBytes("01 00 01 00 01 02 03 04 05 06 07 08"));
  EXPECT_FALSE(bits.events.restart);
  // One command counts once, however many images or Feeds it is spread over.
  EXPECT_EQ(bits.counters().malformed_commands, 1u);
  EXPECT_TRUE(bits.state.bit_images.empty());
  EXPECT_EQ(bits.Send(HexBytes("10 04 01")), Bytes{0x12});
}

TEST(ProtocolFraming, PrintDataAndInitialisingBytesChangeNothing) {
  Sim sim(KnownState());
  const PrinterState before = sim.state;
  EXPECT_TRUE(sim.Send(Cat({Text("Total 12.50\n"), HexBytes("0A 0D FF 00"),
                            HexBytes("1B 53 1D 54 00 1B 61 00 1B 21 00 1C 2E")}))
                  .empty());
  // The text is 12 bytes with its line feed, and the four loose bytes after it make 16. The
  // initialising commands add nothing.
  EXPECT_EQ(sim.counters().print_bytes, 16u);
  EXPECT_FALSE(sim.events.state_changed);
  EXPECT_EQ(sim.state, before);
}

TEST(ProtocolFraming, RandomBytesNeverBreakTheMachine) {
  // A fixed seed makes a failing round repeatable. It must not be zero, because a xorshift
  // generator never leaves zero.
  uint64_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 200; ++round) {
    Sim sim(SeededState(static_cast<uint64_t>(round)));
    Bytes junk(1 + next() % 400);
    // Mostly command prefixes, so that many framings get exercised.
    static const uint8_t kBias[] = {0x1C, 0x1D, 0x28, 0x45, 0x4C, 0x38, 0x46, 0x71, 0x10,
                                    0x04, 0x18, 0x02, 0x00, 0x01, 0x03, 0x0D, 0x0E, 0x62};
    for (uint8_t& b : junk) {
      // About one byte in three is fully random, and the rest come from the bias list.
      b = next() % 3 == 0 ? static_cast<uint8_t>(next()) : kBias[next() % sizeof kBias];
    }
    Bytes out;
    size_t pos = 0;
    while (pos < junk.size()) {
      // Pieces of 1 to 17 bytes cut commands at arbitrary places, so partly received prefixes,
      // lengths and data are carried from one Feed to the next.
      const size_t n = std::min<size_t>(junk.size() - pos, 1 + next() % 17);
      sim.protocol.Feed(junk.data() + pos, n, &out);
      pos += n;
    }
    // The junk can end in the middle of a command or in setting mode, so disconnecting from those
    // situations is covered as well.
    sim.protocol.Disconnect();
    EXPECT_EQ(ValidateState(sim.state), "") << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Graphics and bit images.

TEST(ProtocolGraphics, DefinitionsAreKeptByKeyCodeAndDeletedTogether) {
  Sim sim;
  const Bytes first = HexBytes("1D 28 4C 0C 00 30 43 30 4B 31 01 08 00 01 00 31 AA");
  // The same kind of definition with the 1D 38 4C prefix, whose length takes four bytes instead of
  // two. Both forms go into the same collection.
  const Bytes second = HexBytes("1D 38 4C 0C 00 00 00 30 43 30 4B 32 01 08 00 01 00 31 BB");
  const Bytes replace = HexBytes("1D 28 4C 0C 00 30 43 30 4B 31 01 08 00 01 00 31 CC");
  sim.Send(first);
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_FALSE(sim.events.restart);
  sim.Send(second);
  sim.Send(replace);
  // Three definitions but two key codes: the third reuses 4B 31 and replaces the first.
  ASSERT_EQ(sim.state.graphics.size(), 2u);
  EXPECT_EQ(sim.state.graphics.at(0x4B31), replace);
  EXPECT_EQ(sim.state.graphics.at(0x4B32), second);

  sim.Send(HexBytes("1D 28 4C 05 00 30 41 43 4C 52"));
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_TRUE(sim.state.graphics.empty());

  // Too short to carry a key code, a delete without its check bytes, other
  // functions.
  sim.Send(HexBytes("1D 28 4C 04 00 30 43 30 4B"));
  sim.Send(HexBytes("1D 28 4C 05 00 30 41 43 4C 53"));
  EXPECT_EQ(sim.counters().malformed_commands, 2u);
  // Both are framed correctly and name a function the machine does not handle, so they count as
  // unknown, while the two before them count as malformed.
  sim.Send(HexBytes("1D 28 4C 02 00 30 45"));
  sim.Send(HexBytes("1D 28 4C 05 00 31 43 30 4B 31"));
  EXPECT_EQ(sim.counters().unknown_commands, 2u);
  EXPECT_TRUE(sim.state.graphics.empty());
}

TEST(ProtocolGraphics, BitImagesReplaceTheOldOnesAndRestart) {
  Sim sim;
  const Bytes two = HexBytes("1C 71 02 01 00 01 00 01 02 03 04 05 06 07 08 02 00 01 00") ;
  Bytes two_full = two;
  // The second image is 2 by 1 and needs 2 x 1 x 8 = 16 bytes. They are F0 to FF, so a lost or
  // shifted byte shows in the comparison.
  for (int i = 0; i < 16; ++i) two_full.push_back(static_cast<uint8_t>(0xF0 + i));
  sim.Send(two_full);
  EXPECT_TRUE(sim.events.restart);
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_EQ(sim.state.bit_images, two_full);

  // With a count of zero the command is complete after its third byte. It still restarts the
  // printer, which drops the status query, and it is stored as a command of its own rather than as
  // an empty value.
  const Bytes none = HexBytes("1C 71 00");
  EXPECT_TRUE(sim.Send(Cat({none, HexBytes("10 04 01")})).empty());
  EXPECT_TRUE(sim.events.restart);
  EXPECT_EQ(sim.state.bit_images, none);
}

// ---------------------------------------------------------------------------
// Cancel, faults, firmware.

TEST(ProtocolCancel, DropsRepliesQueuedInTheSameFeed) {
  Sim sim(KnownState());
  EXPECT_TRUE(sim.Send(Cat({HexBytes("1D2845 0200 0E41"), {0x18}})).empty());
  EXPECT_TRUE(sim.events.cancel);
  // A reply after the cancel byte stays.
  EXPECT_EQ(sim.Send(Cat({HexBytes("1D2845 0200 0E41 18 10 04 01")})), Bytes{0x12});
  // The cancel byte in a later Feed leaves the earlier reply to the caller.
  EXPECT_FALSE(sim.Send(HexBytes("1D2845 0200 0E41")).empty());
  EXPECT_FALSE(sim.events.cancel);
  EXPECT_TRUE(sim.Send({0x18}).empty());
  EXPECT_TRUE(sim.events.cancel);
  // Inside a command's data 18 is data.
  sim.Send(HexBytes("1D 28 4C 06 00 30 43 30 4B 31 18"));
  EXPECT_FALSE(sim.events.cancel);
  EXPECT_EQ(sim.state.graphics.count(0x4B31), 1u);
}

TEST(ProtocolFaults, GarbageOrTruncatedReplyOnlyForTheChosenQuery) {
  const Bytes query = HexBytes("1D2845 0200 0405");
  const Bytes real = Cat({HexBytes("37 21"), Text("10000001"), {0}});
  Sim sim(KnownState());
  sim.faults.garbage_query = query;
  const Bytes garbage = sim.Send(query);
  // The garbage has the length of the real reply but neither its two-byte header nor a 00, so a
  // reader looking for either finds nothing.
  EXPECT_EQ(garbage.size(), real.size());
  EXPECT_EQ(std::search(garbage.begin(), garbage.end(), real.begin(), real.begin() + 2), garbage.end());
  EXPECT_EQ(std::find(garbage.begin(), garbage.end(), 0x00), garbage.end());
  EXPECT_EQ(sim.Send(HexBytes("1D2845 0200 0401")), Cat({HexBytes("37 21"), Text("00000000"), {0}}));

  sim.faults.truncate_instead_of_garbage = true;
  // The real reply has 11 bytes, so integer division leaves the first 5: the header 37 21 and the
  // characters "100".
  EXPECT_EQ(sim.Send(query), Bytes(real.begin(), real.begin() + real.size() / 2));
  sim.faults = Faults{};
  EXPECT_EQ(sim.Send(query), real);
}

TEST(ProtocolFaults, OfflineShowsInTheStatusByte) {
  Sim sim;
  sim.faults.offline = true;
  // 1A is the normal answer 12 with the bit 08 added.
  EXPECT_EQ(sim.Send(HexBytes("10 04 01")), Bytes{0x1A});
  sim.faults.offline = false;
  EXPECT_EQ(sim.Send(HexBytes("10 04 01")), Bytes{0x12});
}

TEST(ProtocolFaults, IgnoredSetCommandAnswersAsTakenButStoresNothing) {
  Sim sim;
  // The fault holds just the start of a command, including its length bytes, and matches a set
  // whatever value follows.
  sim.faults.ignore_set_command = HexBytes("1D2845 0400 056F");
  sim.Send(kEnterSettingMode);
  sim.Send(HexBytes("1D2845 0400 056F 0500"));  // ignored by the fault
  sim.Send(HexBytes("1D2845 0400 0570 0600"));  // taken
  // A set dropped by the fault stays out of the counter, so the host's side sees no sign of it
  // until it reads the value back. The restart after leaving also happens as usual.
  EXPECT_EQ(sim.counters().ignored_sets, 0u);
  sim.Send(kLeaveSettingMode);
  EXPECT_TRUE(sim.events.restart);
  EXPECT_EQ(sim.state.customised_values.at(0x6F), 0);
  EXPECT_EQ(sim.state.customised_values.at(0x70), 6);

  Sim table;
  table.faults.ignore_set_command = HexBytes("1C2845 0600 3E02");
  table.Send(Fs(Cat({HexBytes("3E02"), Text("ABC"), {1}})));
  EXPECT_FALSE(table.state.user_table0.has_value());
  EXPECT_FALSE(table.events.state_changed);
}

TEST(ProtocolFirmware, ValidFileTakesTheVersionAndRestarts) {
  const auto command = [](const Bytes& file) {
    const uint32_t n = static_cast<uint32_t>(file.size());
    // Firmware uses a four-byte length, low byte first, since a file can be longer than two bytes
    // could express.
    return Cat({HexBytes("1D 28 46"),
                {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 24)},
                file});
  };
  const Bytes good = EncodeFirmware({"KQ-v42", "2.10", Bytes(1000, 0x5A)});
  Bytes bad_crc = good;
  // Flipping a single bit leaves the length intact, so the checksum has to catch the damage.
  bad_crc[100] ^= 1;
  const Bytes other_model = EncodeFirmware({"KQ-v99", "2.10", {1, 2, 3}});

  Sim sim;
  for (const Bytes& bad : {bad_crc, other_model, Bytes{1, 2, 3}}) {
    // A refused file must be consumed in full and must not restart the printer. The answered
    // status query shows both.
    EXPECT_EQ(sim.Send(Cat({command(bad), HexBytes("10 04 01")})), Bytes{0x12});
    EXPECT_FALSE(sim.events.restart);
  }
  EXPECT_EQ(sim.counters().malformed_commands, 3u);
  EXPECT_EQ(sim.state.firmware_version, "1.00");

  sim.SendByteByByte(command(good));
  EXPECT_TRUE(sim.events.restart);
  EXPECT_TRUE(sim.events.state_changed);
  EXPECT_EQ(sim.state.firmware_version, "2.10");
  EXPECT_EQ(sim.Send(HexBytes("1D 49 41")), Cat({{0x5F}, Text("2.10"), {0}}));
}

// ---------------------------------------------------------------------------
// Round trip through the setting command table.
//
// A port object that feeds a Protocol: what is sent goes to the printer,
// its replies wait for Receive, and the cancel byte drops them, as the
// running printer does.

class ProtocolPort {
 public:
  // The null pointer stands for a printer without faults. state_ is declared before protocol_, so
  // it is already built when its address is handed over.
  explicit ProtocolPort(PrinterState state) : state_(std::move(state)), protocol_(&state_, nullptr) {
    std::memset(&object_, 0, sizeof object_);
    object_.owner = this;
    object_.port.ops = &kOps;
    object_.port.nReady = 1;
    binding_ = std::make_unique<hostapi::PortEntryBinding>(&object_.port, &entries_);
  }
  hostapi::PrinterPort* port() { return &object_.port; }
  const PrinterState& state() const { return state_; }

 private:
  // port must stay the first member. The callbacks receive only a PrinterPort pointer, and Self
  // casts it back to the enclosing Object to find the owner.
  struct Object {
    hostapi::PrinterPort port;
    ProtocolPort* owner;
  };
  static ProtocolPort& Self(hostapi::PrinterPort* p) { return *reinterpret_cast<Object*>(p)->owner; }

  void Write(const uint8_t* data, size_t n) {
    const Protocol::Events e = protocol_.Feed(data, n, &pending_);
    // Feed drops replies queued during its own call but leaves those of earlier calls to its
    // caller, so a cancel has to clear them here.
    if (e.cancel) pending_.clear();
  }

  static int32_t KQ_HOST_METHOD Receive(hostapi::PrinterPort* p, uint8_t* buffer, int32_t capacity,
                                     int32_t* received, int32_t) {
    ProtocolPort& s = Self(p);
    // A negative capacity counts as zero. Whatever does not fit stays queued, so a long reply can
    // be fetched in several calls.
    const size_t n = std::min<size_t>(s.pending_.size(), static_cast<size_t>(std::max(capacity, 0)));
    std::copy_n(s.pending_.begin(), n, buffer);
    s.pending_.erase(s.pending_.begin(), s.pending_.begin() + static_cast<long>(n));
    *received = static_cast<int32_t>(n);
    // An empty queue is reported as a failure at once, with no waiting, because Send has already
    // produced whatever reply there will be.
    return n > 0 ? 0 : -1;
  }
  static int32_t KQ_HOST_METHOD Send(hostapi::PrinterPort* p, const uint8_t* buffer, int32_t length,
                                  int32_t* sent, int32_t) {
    Self(p).Write(buffer, static_cast<size_t>(length));
    *sent = length;
    return 0;
  }
  // Support shows as data after the reply's header.
  // The one library entry the setting table reaches.
  struct Entries final : hostapi::PortEntries {
    explicit Entries(ProtocolPort* owner) : owner(owner) {}
    int32_t QueryFunctionSupport(int32_t, uint8_t c1, uint8_t c2, int32_t* supported) override {
      return owner->QueryFunctionSupport(c1, c2, supported);
    }
    ProtocolPort* owner;
  };
  int32_t QueryFunctionSupport(uint8_t c1, uint8_t c2, int32_t* supported) {
    ProtocolPort& s = *this;
    const uint8_t query[] = {0x1D, 0x28, 0x45, 0x02, 0x00, c1, c2};
    // Clearing before the query keeps an old reply from being measured as this one, and clearing
    // again at the end keeps the probe's reply from being taken for the answer to the next query.
    s.pending_.clear();
    s.Write(query, sizeof query);
    // The reply header is 37 5B for 62 and three bytes, such as 37 4A 5C, otherwise. An
    // unsupported function answers with the header and a 00, so for 0E 5C exactly 4 bytes mean no,
    // and anything longer means yes.
    const size_t header = c1 == 0x62 ? 2 : 3;
    *supported = s.pending_.size() > header + 1 ? 1 : 0;
    s.pending_.clear();
    return 0;
  }
  // The slots are matched by position. Just receiving and sending are filled in, so code that
  // calls another operation through this port would call a null pointer.
  static constexpr hostapi::PrinterPortOps kOps = {nullptr, &Receive, &Send, nullptr, nullptr,
                                                   nullptr, nullptr,  nullptr, nullptr};

  PrinterState state_;
  Protocol protocol_;
  Bytes pending_;
  Object object_;
  Entries entries_{this};
  // Declared last so that it is destroyed first, while the port and the entries it was given still
  // exist.
  std::unique_ptr<hostapi::PortEntryBinding> binding_;
};

// The host's data store with item 0x10012 allowing memory switches 09..0E.
struct AllowingStore {
  struct Stream {
    // Must stay the first member, since Self casts the base pointer back to the whole Stream.
    hostapi::DataStream base;
    Bytes bytes = Bytes(128, 0x01);
    uint64_t pos = 0;
  };
  static Stream& Self(hostapi::DataStream* s) { return *reinterpret_cast<Stream*>(s); }
  static uint64_t KQ_HOST_METHOD Seek(hostapi::DataStream* s, int64_t offset, int32_t) {
    // The offset is taken as an absolute position, and the argument saying where to count from is
    // ignored.
    return Self(s).pos = static_cast<uint64_t>(offset);
  }
  static uint32_t KQ_HOST_METHOD Read(hostapi::DataStream* s, void* buffer, uint32_t count) {
    Stream& m = Self(s);
    // At or past the end this gives zero instead of an underflowed difference, so the read returns
    // 0 bytes.
    const uint64_t left = m.pos < m.bytes.size() ? m.bytes.size() - m.pos : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    std::memcpy(buffer, m.bytes.data() + m.pos, n);
    m.pos += n;
    return n;
  }
  static constexpr hostapi::DataStreamOps kOps = {{}, &Seek, {}, &Read, nullptr};

  AllowingStore() {
    // The stream, item and store point at one another inside this object, so it has to stay where
    // it was built. A copy would refer back to the original.
    stream.base.ops = &kOps;
    item = {0x10012, {0, 0}, 128, &stream.base};
    store = {nullptr, items, 1};
  }
  Stream stream;
  hostapi::DataItem item{};
  hostapi::DataItem* items[1] = {&item};
  hostapi::DataStore store{};
};

// Collects the settings block from a printer with `state` through the table.
Bytes CollectFrom(const PrinterState& state) {
  ProtocolPort port(state);
  AllowingStore store;
  auto host = std::make_unique<hostapi::HostRecord>();
  host->pPort = port.port();
  host->pDataStore = &store.store;
  host->nFlag2f74 = host->nOptionalFunctions = host->nFlag2f7c = 1;
  host->nFlag2f98 = host->nFlag2fa0 = host->nFlag2fa4 = 1;
  Bytes block;
  // EXPECT is used because an ASSERT cannot return from a function that returns a value. After a
  // failure the block may be empty, which a caller has to check for itself.
  EXPECT_EQ(backup::CollectSettings(*host, &block), 0);
  EXPECT_EQ(port.state(), state);  // queries change nothing
  return block;
}

TEST(ProtocolRoundTrip, EveryRowQueriedComposedAndSentBackStoresTheSameValues) {
  for (uint64_t seed : {1u, 2u, 77u, 4096u, 99999u}) {
    SCOPED_TRACE(seed);
    const PrinterState a = SeededState(seed);
    const Bytes block = CollectFrom(a);
    ASSERT_FALSE(block.empty());

    // Onto a factory printer, and onto another seeded one.
    for (PrinterState b_state : {FactoryState(), SeededState(seed + 1000)}) {
      // b_state is the loop's own copy, so it can be moved from without touching the list.
      Sim b(std::move(b_state));
      // Makes sure the target differs at the start. If it already matched, the comparison at the
      // end would prove nothing.
      ASSERT_FALSE(DiffSettings(a, b.state).empty());
      EXPECT_TRUE(b.Send(block).empty());
      EXPECT_TRUE(b.events.restart);
      // Sets outside setting mode count as ignored, so zero here, together with the restart above,
      // shows that the block brings its own enter and leave commands.
      EXPECT_EQ(b.counters().ignored_sets, 0u);
      EXPECT_EQ(b.counters().unknown_commands, 0u);
      EXPECT_EQ(b.counters().malformed_commands, 0u);
      EXPECT_EQ(DiffSettings(a, b.state), std::vector<std::string>{});
    }
  }
}

TEST(ProtocolRoundTrip, EmptyTablesTextsAndEdgeValuesSurvive) {
  PrinterState a = SeededState(5);
  a.user_table0.reset();
  a.user_table1.reset();
  a.interface_text31.clear();
  // The longest text this field accepts, made of 7E, the highest character allowed.
  a.interface_text41 = std::string(60, '~');
  a.customised_values[0x6F] = 47;
  a.customised_values[0x70] = 0;
  a.customised_values[0x03] = 65535;
  a.customised_values[0x05] = 0x30;  // low byte reads as a digit
  a.extended_values[0x01] = 0;
  a.digit_setting = '0';
  a.user_table0.reset();
  const Bytes block = CollectFrom(a);
  // Starting from another seeded state means that a value missing from the block shows up as a
  // difference wherever the two seeds disagree.
  Sim b(SeededState(6));
  b.Send(block);
  EXPECT_EQ(DiffSettings(a, b.state), std::vector<std::string>{});
  EXPECT_EQ(b.counters().ignored_sets, 0u);
}

TEST(ProtocolRoundTrip, PrinterWithoutOptionalFunctionsLeavesThemOut) {
  PrinterState a = SeededState(8);
  a.supports_0e5c = false;
  a.supports_6206 = false;
  const Bytes block = CollectFrom(a);
  const backup::DecodedBlock decoded = backup::DecodeSettingsBlock(block);
  // Checks the block itself, because the comparison below could not tell a row that was left out
  // from one that was sent and refused.
  for (const backup::SettingCommand& c : decoded.commands) {
    EXPECT_NE(backup::RowName(*c.row), "interface texts 5C");
    EXPECT_NE(backup::RowName(*c.row), "extended value 06");
  }
  Sim b;
  b.Send(block);
  // b supports both optional functions and a supports neither, yet no difference is expected, so
  // the comparison has to pass over what a does not support.
  EXPECT_EQ(DiffSettings(a, b.state), std::vector<std::string>{});
  EXPECT_EQ(b.state.interface_text5c_a, "0000");  // untouched
}

}  // namespace
}  // namespace kq::sim
