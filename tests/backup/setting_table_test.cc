/*
 * Checks the setting table, the queries built from its rows, the parsing of replies, the commands
 * composed from them and the collected settings block. A ScriptedPort answers each query with
 * canned bytes and records what was sent, so a test can compare the reply, the composed command
 * and the traffic. QueryRow fills a Reply, ComposeRow turns it into a set command, CollectSettings
 * does this over the table, and DecodeSettingsBlock reads the block back. The fixture shares one
 * port, host record and data store, so replies and flags must be set before a query, and tests
 * that run several cases reset them in between.
 */
#include "backup/setting_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/result_codes.h"
#include "backup/settings_block.h"
#include "host/data_store.h"
#include "hostapi/host_record.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using ::testing::ElementsAre;
using kq::testing::Bytes;
using kq::testing::Cat;
using kq::testing::Text;
using kq::testing::Dec;
using kq::testing::HexBytes;
using kq::testing::ScriptedPort;

// Row by its number, 1..55.
const SettingRow& RowAt(int number) { return SettingRows()[static_cast<size_t>(number - 1)]; }

// Works by pointer difference, so the row must lie in the table itself. A modified copy, such as
// the compose cases make, has no number.
int NumberOf(const SettingRow* row) { return static_cast<int>(row - SettingRows().data()) + 1; }


// ---------------------------------------------------------------------------
// A printer's state and the replies it gives, in the printer's reply forms;
// with each row's value as the settings block decoder shows it.

struct PrinterState {
  // When set, the reply takes the cleared form and the text and number below are ignored.
  bool table0_empty = false;
  std::string table0 = "ABC";
  // The set command carries this number in one byte, so a printer state needs a value in 0..255;
  // 200 travels as the digits "200" and is composed as C8.
  unsigned table0_number = 200;
  bool table1_empty = false;
  std::string table1 = "xyz";
  // One character for each of rows 3, 4 and 5, in that order, all delivered by a single reply.
  std::string user_values = "uvw";  // set by 40 02 30, 40 02 40, 40 02 41
  std::string text31 = "printer-host";
  // 60 characters, quotes and backslashes among them.
  std::string text41 = "shop \"north\" \\ till 7 .example.net/abcdefghijklmnopqrstuvwxyz";
  std::string text49 = "K";
  std::string texts5c_a = "1234";
  std::string texts5c_b = "ABCD";
  char digit = '7';
};

// Writes the byte's bits from bit 7 down, so 0x05 gives "00000101". Each memory switch row thus
// gets its own pattern, and a reply matched to the wrong row shows up.
std::string Switches(uint8_t nn) {
  std::string s;
  for (int bit = 7; bit >= 0; --bit) s += ((nn >> bit) & 1) ? '1' : '0';
  return s;
}

// Gives each customised value row a number of its own. 03 and 05 take the two ends of the 16-bit
// range; the default spreads the others, for example 0x06 * 251 = 1506.
unsigned CustomValue(uint8_t nn) {
  switch (nn) {
    case 0x03: return 0;
    case 0x05: return 65535;
    case 0x6F: return 7;   // 6F and 70 hold 0..47
    case 0x70: return 47;
    default: return (nn * 251u) % 65536u;
  }
}

// 513 is 0x0201, whose two bytes differ, so a command with its bytes in the wrong order would not
// decode to the same number.
unsigned ExtendedValue(uint8_t nn) { return nn == 0x01 ? 513 : 65535; }

// Puts a backslash before quotes and backslashes, then wraps the text in quotes, which is the form
// the decoded value is compared with.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Keeps the bytes the printer sends next to the value expected after composing and decoding, so
// both come from the same printer state.
struct RowReply {
  Bytes reply;
  std::string value;  // as DecodeSettingsBlock shows it
};

// Picks the reply by the first byte of the query parameter and, where one function serves several
// rows, by its last byte. Row 1's parameter 3D 02 30, for instance, gives a = 3D and nn = 30.
// Fixed rows return early because they have no query to answer.
RowReply ReplyFor(const SettingRow& row, const PrinterState& st) {
  const Bytes q = HexToBytes(row.szQueryParam);
  const Bytes s = HexToBytes(row.szSetParam);
  if (row.nQueryKind == 1) return {{}, ""};
  const uint8_t a = q[0];
  const uint8_t nn = q.size() > 1 ? q[q.size() - 1] : 0;
  if (a == 0x3D && nn == 0x30) {
    // In the cleared form the table's own digit follows 32. The user value reply below also starts
    // 37 48 32 but goes on with 1F, which is how the two can be told apart.
    if (st.table0_empty) return {HexBytes("37 48 32 30 00"), "cleared"};
    return {Cat({HexBytes("37 48 30 1F 1F"), Text(st.table0), Dec(st.table0_number), {0}}),
            Quote(st.table0) + " " + std::to_string(st.table0_number)};
  }
  if (a == 0x3D && nn == 0x31) {
    if (st.table1_empty) return {HexBytes("37 48 32 31 00"), "cleared"};
    return {Cat({HexBytes("37 48 31 1F 1F"), Text(st.table1), {0}}), Quote(st.table1)};
  }
  if (a == 0x3D && nn == 0x32) {
    // Rows 3 to 5 send the same query, so the third byte of the set parameter has to say which
    // character belongs to the row: for row 4 it is 40, k is 1 and the value is "v".
    const size_t k = s[2] == 0x30 ? 0 : s[2] == 0x40 ? 1 : 2;
    return {Cat({HexBytes("37 48 32 1F 1F"), Text(st.user_values), {0}}),
            Quote(st.user_values.substr(k, 1))};
  }
  if (a == 0x04) return {Cat({HexBytes("37 21"), Text(Switches(nn)), {0}}), Switches(nn)};
  if (a == 0x06) {
    // The first number repeats nn in decimal, so row 30 (6F) answers with "111", then 1F, then its
    // value "7".
    return {Cat({HexBytes("37 27"), Dec(nn), {0x1F}, Dec(CustomValue(nn)), {0}}),
            std::to_string(CustomValue(nn))};
  }
  if (a == 0x0E && nn == 0x31) return {Cat({HexBytes("37 4A 31"), Text(st.text31), {0}}), Quote(st.text31)};
  if (a == 0x0E && nn == 0x41) {
    return {Cat({HexBytes("37 7A 40 41"), Text(st.text41), {0}}), Quote(st.text41)};
  }
  if (a == 0x0E && nn == 0x49) return {Cat({HexBytes("37 4A 49"), Text(st.text49), {0}}), Quote(st.text49)};
  if (a == 0x0E && nn == 0x5C) {
    return {Cat({HexBytes("37 4A 5C"), Text(st.texts5c_a), {0x1F}, Text(st.texts5c_b), {0}}),
            Quote(st.texts5c_a) + " " + Quote(st.texts5c_b)};
  }
  // Takes what is left of function 0E, rows 44 to 50, so it must stay after the tests for 31, 41,
  // 49 and 5C. Codes 52 to 58 give "a" to "g".
  if (a == 0x0E) {
    const std::string v(1, static_cast<char>('a' + (nn - 0x52)));
    return {Cat({HexBytes("37 4A"), {nn}, Text(v), {0}}), Quote(v)};
  }
  if (a == 0x10) return {Cat({HexBytes("37 52 01 1F"), {static_cast<uint8_t>(st.digit)}, {0}}),
                         Quote(std::string(1, st.digit))};
  if (a == 0x62) {
    return {Cat({HexBytes("37 5B"), Dec(nn), {0x1F}, Dec(ExtendedValue(nn)), {0}}),
            std::to_string(ExtendedValue(nn))};
  }
  // Reached if a row is added to the table without a reply here. The failure is recorded and the
  // test runs on with an empty reply.
  ADD_FAILURE() << "no reply for row " << NumberOf(&row);
  return {};
}

// Loads a reply for each row that has a query, keyed by the complete query command. Rows 3 to 5
// share a command, so their entry is written three times with the same bytes.
void ScriptPrinter(ScriptedPort& port, const PrinterState& st) {
  for (const SettingRow& row : SettingRows()) {
    if (row.nQueryKind != 1) port.SetReply(QueryCommand(row), ReplyFor(row, st).reply);
  }
  // Rows 51 and 54 are collected only if the printer reports these two functions as supported. A
  // test that wants them unsupported must say so after this call.
  port.SetFunctionSupported(0x0E, 0x5C, true);
  port.SetFunctionSupported(0x62, 0x06, true);
}

class SettingTableTest : public ::testing::Test {
 public:
  // The record points into the printer member, so the printer has to be constructed first and
  // destroyed last; the order of the members below sees to that.
  SettingTableTest() : host(std::make_unique<hostapi::HostRecord>()) { host->pPort = printer.port(); }

  // Sets the flags only. The tests that expect all 55 rows also call AddItem10012 with a non-zero
  // field.
  void AllowEverything() {
    host->nFlag2f74 = host->nOptionalFunctions = host->nFlag2f7c = 1;
    host->nFlag2f98 = host->nFlag2fa0 = host->nFlag2fa4 = 1;
  }
  // Puts data item 0x10012 in the host's store with `field` at byte 32.
  void AddItem10012(int32_t field) {
    // With a field of 0, code that read the wrong offset would find 5A bytes, take the item as
    // non-zero and collect rows the test does not expect.
    std::vector<uint8_t> bytes(128, 0x5A);  // other bytes non-zero
    std::memcpy(bytes.data() + 32, &field, sizeof field);
    data_store.Put(0x10012, bytes);
    host->pDataStore = data_store.store();
  }
  // The row numbers of the commands in a settings block.
  static std::vector<int> RowsOf(const std::vector<uint8_t>& block) {
    // Also expects the decoder to recognise every byte, since leftover bytes would mean the row
    // list is incomplete.
    const DecodedBlock decoded = DecodeSettingsBlock(block);
    EXPECT_EQ(decoded.unrecognised_bytes, 0u);
    std::vector<int> rows;
    for (const SettingCommand& c : decoded.commands) rows.push_back(NumberOf(c.row));
    return rows;
  }

  // Declared before host because host->pPort points into it.
  ScriptedPort printer;
  std::unique_ptr<hostapi::HostRecord> host;
  host::MemoryDataStore data_store;
};

// ---------------------------------------------------------------------------
// The table itself.

TEST(SettingTableRows, GroupsHaveTheirKindsFormatsAndParameters) {
  // Expected contents for a run of neighbouring rows. For rows 1 to 5, nn is the rest of the query
  // parameter; for the later groups it holds one code per row, in table order.
  struct Group {
    int first, last, query_kind;
    const char* query_prefix;
    uint8_t query_function;
    std::vector<uint8_t> nn;
    int reply_size, format, set_kind, value_type, value_code;
  };
  const std::vector<Group> groups = {
      {1, 1, 2, "1C2845", 0x3D, {0x02, 0x30}, 16, kFmt7H, 2, 4, 1},
      {2, 2, 2, "1C2845", 0x3D, {0x02, 0x31}, 16, kFmt7H, 2, 4, 2},
      {3, 3, 5, "1C2845", 0x3D, {0x02, 0x32}, 16, kFmt7H, 2, 4, 3},
      {4, 4, 2, "1C2845", 0x3D, {0x02, 0x32}, 16, kFmt7H, 2, 4, 4},
      {5, 5, 2, "1C2845", 0x3D, {0x02, 0x32}, 16, kFmt7H, 2, 4, 5},
      {7, 13, 2, "1D2845", 0x04, {0x01, 0x05, 0x09, 0x0A, 0x0B, 0x0C, 0x0E}, 16, kFmt7Bang, 2, 5, 0},
      {14, 40, 2, "1D2845", 0x06,
       {0x03, 0x05, 0x06, 0x08, 0x09, 0x0C, 0x0D, 0x14, 0x15, 0x16, 0x64, 0x65, 0x66, 0x67,
        0x68, 0x69, 0x6F, 0x70, 0x75, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E},
       16, kFmt7Quote, 2, 4, 6},
      {41, 41, 7, "1D2845", 0x0E, {0x31}, 24, kFmt7J, 2, 4, 11},
      {42, 42, 9, "1D2845", 0x0E, {0x41}, 72, kFmt7J, 2, 4, 12},
      {43, 43, 8, "1D2845", 0x0E, {0x49}, 5, kFmt7J, 2, 4, 11},
      {44, 50, 2, "1D2845", 0x0E, {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58}, 9, kFmt7J, 2, 4, 3},
      {51, 51, 2, "1D2845", 0x0E, {0x5C}, 13, kFmt7J, 2, 4, 16},
      {52, 52, 2, "1D2845", 0x10, {0x01}, 16, kFmt7R, 2, 4, 8},
      {53, 54, 12, "1D2845", 0x62, {0x01, 0x06}, 16, kFmt7Quote, 12, 4, 6},
  };
  ASSERT_EQ(SettingRows().size(), 55u);
  // One more than SettingRows(): the table ends with an entry whose nQueryKind is 0, and the row
  // view leaves it out.
  ASSERT_EQ(SettingTable().size(), 56u);
  EXPECT_EQ(SettingTable()[55].nQueryKind, 0);
  for (const Group& g : groups) {
    // Keeps nn[k] below in range. The group 14 to 40, for example, spans 27 rows and must list 27
    // codes.
    ASSERT_EQ(static_cast<size_t>(g.last - g.first + 1), g.first <= 5 ? 1 : g.nn.size());
    for (int r = g.first; r <= g.last; ++r) {
      SCOPED_TRACE(r);
      const SettingRow& row = RowAt(r);
      const size_t k = static_cast<size_t>(r - g.first);
      Bytes query = {g.query_function};
      // Outside the user tables the set function is one below the query function: 04 pairs with
      // 03, 0E with 0D, 62 with 61.
      Bytes set = {static_cast<uint8_t>(g.query_function - 1)};
      if (g.first <= 5) {
        query.insert(query.end(), g.nn.begin(), g.nn.end());
        set = HexToBytes(row.szSetParam);  // user tables: checked by the compose cases
      } else {
        query.push_back(g.nn[k]);
        set.push_back(g.nn[k]);
      }
      EXPECT_EQ(row.nQueryKind, g.query_kind);
      EXPECT_STREQ(row.szQueryPrefix, g.query_prefix);
      EXPECT_EQ(HexToBytes(row.szQueryParam), query);
      EXPECT_EQ(row.nMinReply, 4);
      EXPECT_EQ(row.nReplySize, g.reply_size);
      EXPECT_EQ(row.nReplyFormat, g.format);
      EXPECT_EQ(row.nSetKind, g.set_kind);
      EXPECT_STREQ(row.szSetPrefix, g.query_prefix);
      EXPECT_EQ(HexToBytes(row.szSetParam), set);
      EXPECT_EQ(row.nValueType, g.value_type);
      // Codes 6F and 70 are rows 30 and 31, which use value code 7 in place of 6. The row range is
      // tested first, so nn is indexed only within the group it was written for.
      const bool digits = r >= 14 && r <= 40 && (g.nn[k] == 0x6F || g.nn[k] == 0x70);
      EXPECT_EQ(row.nValueCode, digits ? 7 : g.value_code);
    }
  }
  // Fixed rows have kind 1 on both sides. Their set prefix is the whole command, with the length
  // 03 00 or 04 00 already inside it.
  for (int r : {6, 55}) {
    EXPECT_EQ(RowAt(r).nQueryKind, 1);
    EXPECT_EQ(RowAt(r).nSetKind, 1);
  }
  EXPECT_STREQ(RowAt(6).szSetPrefix, "1D2845030001494E");
  EXPECT_STREQ(RowAt(55).szSetPrefix, "1D28450400024F5554");
}

TEST(SettingTableRows, NamesAreReadableAndUnique) {
  const std::vector<std::pair<int, std::string>> names = {
      {1, "user table 0"},       {2, "user table 1"},          {3, "user value 30"},
      {4, "user value 40"},      {5, "user value 41"},         {6, "enter setting mode"},
      {8, "memory switch 05"},   {30, "customised value 6F"},  {41, "interface text 31"},
      {42, "interface text 41"}, {43, "interface text 49"},    {44, "interface value 52"},
      {51, "interface texts 5C"}, {52, "digit setting 01"},    {53, "extended value 01"},
      {54, "extended value 06"}, {55, "leave setting mode"},
  };
  for (const auto& [r, name] : names) EXPECT_EQ(RowName(RowAt(r)), name) << r;
  // insert reports false in second for a name already present, so a duplicate fails at the later
  // row.
  std::set<std::string> seen;
  for (const SettingRow& row : SettingRows()) {
    EXPECT_TRUE(seen.insert(RowName(row)).second) << RowName(row);
  }
}

TEST(HexToBytes, PairsOfEitherCaseAdvanceThePosition) {
  // The EE filler shows which bytes were written: starting at position 1, the five converted bytes
  // end at 5, so bytes 0, 6 and 7 must still be EE.
  uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  size_t pos = 1;
  HexToBytes("1d2845", &pos, out);
  EXPECT_EQ(pos, 4u);
  HexToBytes("", &pos, out);
  EXPECT_EQ(pos, 4u);
  HexToBytes("aB0f", &pos, out);
  EXPECT_EQ(pos, 6u);
  EXPECT_THAT(out, ElementsAre(0xEE, 0x1D, 0x28, 0x45, 0xAB, 0x0F, 0xEE, 0xEE));
  EXPECT_EQ(HexToBytes("1C28450400024F5554"), HexBytes("1C 28 45 04 00 02 4F 55 54"));
}

// ---------------------------------------------------------------------------
// Querying one row.

TEST_F(SettingTableTest, QuerySendsPrefixLengthParameterThenReceives) {
  printer.SetReply(HexBytes("1D 28 45 02 00 04 01"), HexBytes("37 21 30 30 30 30 30 30 30 30 00"));
  Reply reply;
  EXPECT_EQ(QueryRow(*host, RowAt(7), &reply), 0u);
  // The length 02 00 is low byte first and counts the parameter 04 01 alone, not the prefix or
  // itself.
  EXPECT_THAT(printer.sent, ElementsAre(HexBytes("1D 28 45 02 00 04 01")));
  EXPECT_THAT(printer.calls, ElementsAre("PrepareExchange", "PrepareSend", "Send", "Receive"));
  EXPECT_EQ(QueryCommand(RowAt(1)), HexBytes("1C 28 45 03 00 3D 02 30"));
  EXPECT_TRUE(QueryCommand(RowAt(6)).empty());
}

TEST_F(SettingTableTest, KindNineCancelsTheRestOfItsReplyAfterReceiving) {
  // Row 42 is optional; without this flag QueryRow would return an empty reply and send nothing.
  host->nOptionalFunctions = 1;
  // More bytes than the 72 the row receives: the cancel drops the rest.
  Bytes reply_bytes = Cat({HexBytes("37 7A 40 41"), Text(std::string(60, 'n')), {0}, Bytes(20, 0x41)});
  printer.SetReply(QueryCommand(RowAt(42)), reply_bytes);
  Reply reply;
  EXPECT_EQ(QueryRow(*host, RowAt(42), &reply), 0u);
  EXPECT_THAT(printer.sent, ElementsAre(HexBytes("1D 28 45 02 00 0E 41"), Bytes{0x18}));
  // The closing Send is the single cancel byte. It comes after Receive and has no PrepareSend of
  // its own.
  EXPECT_THAT(printer.calls, ElementsAre("PrepareExchange", "PrepareSend", "Send", "Receive", "Send"));
  // 3E is 62: the two parameter bytes 0D 41 and the 60 characters. Neither the closing 00 nor the
  // 20 extra bytes reach the command.
  EXPECT_EQ(ComposeRow(RowAt(42), reply),
            Cat({HexBytes("1D 28 45 3E 00 0D 41"), Text(std::string(60, 'n'))}));

  // Its receive result is not checked; the cancel is sent all the same.
  printer.sent.clear();
  printer.fail_receive = true;
  // Row 7 reports kPortExchangeFailed for the same fault. Here the failed receive leaves nothing
  // to parse, so the error comes from the parser.
  EXPECT_EQ(QueryRow(*host, RowAt(42), &reply), kReplyNotUnderstood);
  EXPECT_THAT(printer.sent, ElementsAre(HexBytes("1D 28 45 02 00 0E 41"), Bytes{0x18}));
}

TEST_F(SettingTableTest, OptionalKindsWithoutTheHostFlagGiveAnEmptyReplyAndNoCommand) {
  // nOptionalFunctions stays 0, so this flag alone must not be enough to let the three rows
  // through.
  host->nFlag2f74 = 1;
  ScriptPrinter(printer, {});
  for (int r : {41, 42, 43}) {
    Reply reply;
    // Starts with old contents, because the caller must get an empty reply even when nothing is
    // queried.
    reply.length = 3;
    reply.data = {1, 2, 3};
    EXPECT_EQ(QueryRow(*host, RowAt(r), &reply), 0u) << r;
    EXPECT_EQ(reply.length, 0u);
    EXPECT_TRUE(reply.data.empty());
  }
  EXPECT_TRUE(printer.sent.empty());

  std::vector<uint8_t> block;
  ASSERT_EQ(CollectSettings(*host, &block), 0);
  for (int r : RowsOf(block)) EXPECT_TRUE(r < 41 || r > 43) << r;
  for (int r : {41, 42, 43}) {
    EXPECT_EQ(std::count(printer.sent.begin(), printer.sent.end(), QueryCommand(RowAt(r))), 0) << r;
  }
}

TEST_F(SettingTableTest, PortFailures) {
  Reply reply;
  printer.fail_send = true;
  EXPECT_EQ(QueryRow(*host, RowAt(7), &reply), kPortExchangeFailed);
  printer.fail_send = false;
  printer.fail_receive = true;
  EXPECT_EQ(QueryRow(*host, RowAt(7), &reply), kPortExchangeFailed);
  printer.fail_receive = false;

  // Fixed rows need no port; everything else does, optional rows included.
  host->pPort = nullptr;
  EXPECT_EQ(QueryRow(*host, RowAt(6), &reply), 0u);
  EXPECT_EQ(QueryRow(*host, RowAt(7), &reply), kNoPort);
  // The host flags are 0 here, so with a port this row would succeed with an empty reply. The port
  // is therefore checked before the optional flag.
  EXPECT_EQ(QueryRow(*host, RowAt(41), &reply), kNoPort);
  // Filled beforehand to show that a failed collection empties the caller's block. The caller sees
  // kErrQuery, not the kNoPort of the row.
  std::vector<uint8_t> block = {1};
  EXPECT_EQ(CollectSettings(*host, &block), kErrQuery);
  EXPECT_TRUE(block.empty());

  // A row without a reply size is not queried at all.
  host->pPort = printer.port();
  printer.sent.clear();
  // A copy is changed, so the shared table keeps its reply size.
  SettingRow no_size = RowAt(7);
  no_size.nReplySize = 0;
  EXPECT_EQ(QueryRow(*host, no_size, &reply), kReplyNotUnderstood);
  EXPECT_TRUE(printer.sent.empty());
}

// ---------------------------------------------------------------------------
// Every reply format and value code.

struct ComposeCase {
  const char* what;
  int row;
  int32_t format;  // 0 keeps the row's
  // Zero is not used as the "keep" mark because it is itself a value code, that of the memory
  // switch rows.
  int32_t code;    // -1 keeps the row's
  // Stray bytes ahead of the header must be skipped: 12 37 4A 31 68 00 composes just as 37 4A 31
  // 68 00 would.
  const char* reply;
  // The whole command: prefix, length low byte first, set parameter, value. For table 0 the length
  // 06 counts 3E 02, the three characters and the number byte.
  const char* command;
};

// Numbers leave as two bytes, low byte first: 12345 is 0x3039 and becomes 39 30. For codes 6F and
// 70, a value from 48 to 57 is read as a digit character, so 57 becomes 9, while 5 and 300 (2C 01)
// pass unchanged. A table number uses its first three digits, so "1234" gives 123, or 7B. An empty
// user table switches to function 3C with 43 4C 52, and the 1F between the two 5C texts becomes
// 2C.
const ComposeCase kComposeCases[] = {
    // 7H: the bytes after the header without the last one.
    {"table 0", 1, 0, -1, "37 48 30 1F 1F 41 42 43 31 32 00", "1C 28 45 06 00 3E 02 41 42 43 0C"},
    {"table 0, 255", 1, 0, -1, "37 48 30 1F 1F 41 42 43 32 35 35 00", "1C 28 45 06 00 3E 02 41 42 43 FF"},
    {"table 0, first 3 digits", 1, 0, -1, "37 48 30 1F 1F 41 42 43 31 32 33 34 00",
     "1C 28 45 06 00 3E 02 41 42 43 7B"},
    {"table 0 empty", 1, 0, -1, "37 48 32 30 00", "1C 28 45 06 00 3C 02 30 43 4C 52"},
    {"table 0, 7H second code", 1, kFmt7H2, -1, "37 48 30 1F 1F 41 42 43 39 00",
     "1C 28 45 06 00 3E 02 41 42 43 09"},
    {"table 0 after stray bytes", 1, 0, -1, "12 12 37 48 30 1F 1F 41 42 43 35 00",
     "1C 28 45 06 00 3E 02 41 42 43 05"},
    {"table 1", 2, 0, -1, "37 48 31 1F 1F 58 59 5A 00", "1C 28 45 05 00 3F 02 58 59 5A"},
    {"table 1 empty", 2, 0, -1, "37 48 32 31 00", "1C 28 45 06 00 3C 02 31 43 4C 52"},
    {"user value 30", 3, 0, -1, "37 48 32 1F 1F 61 62 63 00", "1C 28 45 04 00 40 02 30 61"},
    {"user value 40", 4, 0, -1, "37 48 32 1F 1F 61 62 63 00", "1C 28 45 04 00 40 02 40 62"},
    {"user value 41", 5, 0, -1, "37 48 32 1F 1F 61 62 63 00", "1C 28 45 04 00 40 02 41 63"},
    // 7!: eight switch characters; anything but "1" is "0".
    {"switches", 7, 0, -1, "37 21 30 31 30 30 31 30 31 31 00",
     "1D 28 45 0A 00 03 01 30 31 30 30 31 30 31 31"},
    {"switches, odd characters", 8, 0, -1, "37 21 31 58 32 31 30 30 30 31 00",
     "1D 28 45 0A 00 03 05 31 30 30 31 30 30 30 31"},
    {"switches after stray bytes", 7, 0, -1, "41 42 37 21 31 31 30 30 30 30 30 31 00",
     "1D 28 45 0A 00 03 01 31 31 30 30 30 30 30 31"},
    // 7': two decimal numbers; the second one is the value.
    {"customised 12345", 14, 0, -1, "37 27 33 1F 31 32 33 34 35 00", "1D 28 45 04 00 05 03 39 30"},
    {"customised 0", 15, 0, -1, "37 27 35 1F 30 00", "1D 28 45 04 00 05 05 00 00"},
    {"customised after stray byte", 16, 0, -1, "21 37 27 36 1F 36 35 35 33 35 00",
     "1D 28 45 04 00 05 06 FF FF"},
    {"6F value 5", 30, 0, -1, "37 27 31 31 31 1F 35 00", "1D 28 45 04 00 05 6F 05 00"},
    {"6F value 48 reads as digit 0", 30, 0, -1, "37 27 31 31 31 1F 34 38 00", "1D 28 45 04 00 05 6F 00 00"},
    {"70 value 57 reads as digit 9", 31, 0, -1, "37 27 31 31 32 1F 35 37 00", "1D 28 45 04 00 05 70 09 00"},
    {"70 value 300", 31, 0, -1, "37 27 31 31 32 1F 33 30 30 00", "1D 28 45 04 00 05 70 2C 01"},
    // 7J: the reply from its header on.
    {"text 31", 41, 0, -1, "37 4A 31 68 6F 73 74 00", "1D 28 45 06 00 0D 31 68 6F 73 74"},
    {"text 31 empty", 41, 0, -1, "37 4A 31 00", "1D 28 45 02 00 0D 31"},
    {"text 31 after stray bytes", 41, 0, -1, "12 37 4A 31 68 00", "1D 28 45 03 00 0D 31 68"},
    {"text 49", 43, 0, -1, "37 4A 49 4B 00", "1D 28 45 03 00 0D 49 4B"},
    {"text 49 empty", 43, 0, -1, "37 4A 49 00", "1D 28 45 02 00 0D 49"},
    {"interface value", 44, 0, -1, "37 4A 52 39 00", "1D 28 45 03 00 0D 52 39"},
    {"interface value after stray bytes", 50, 0, -1, "39 39 37 4A 58 31 00", "1D 28 45 03 00 0D 58 31"},
    {"texts 5C", 51, 0, -1, "37 4A 5C 31 32 33 34 1F 35 36 37 38 00",
     "1D 28 45 0B 00 0D 5C 31 32 33 34 2C 35 36 37 38"},
    {"whole reply for another code", 44, 0, 99, "37 4A 52 39 00", "1D 28 45 07 00 0D 52 37 4A 52 39 00"},
    // 7F (two codes, used by no row): the reply from its header on.
    {"7F first code", 44, kFmt7F, -1, "37 46 52 39 00", "1D 28 45 03 00 0D 52 39"},
    {"7F second code", 41, kFmt7F2, -1, "30 37 46 31 61 62 00", "1D 28 45 04 00 0D 31 61 62"},
    // 7R: one digit character, a byte below "0" raised into the digits.
    {"digit", 52, 0, -1, "37 52 01 1F 37 00", "1D 28 45 03 00 0F 01 37"},
    {"digit below 30", 52, 0, -1, "37 52 01 1F 05 00", "1D 28 45 03 00 0F 01 35"},
    // 37 7A 40: the reply from its header on.
    {"text 41", 42, 0, -1, "37 7A 40 41 61 62 00", "1D 28 45 04 00 0D 41 61 62"},
    {"text 41 empty", 42, 0, -1, "37 7A 40 41 00", "1D 28 45 02 00 0D 41"},
    {"text 41 after stray bytes", 42, 0, -1, "20 20 37 7A 40 41 7A 00", "1D 28 45 03 00 0D 41 7A"},
    // 37 5B: two decimal numbers.
    {"extended 400", 53, 0, -1, "37 5B 31 1F 34 30 30 00", "1D 28 45 04 00 61 01 90 01"},
    {"extended after stray bytes", 54, 0, -1, "12 37 5B 36 1F 36 35 35 33 35 00", "1D 28 45 04 00 61 06 FF FF"},
};

TEST_F(SettingTableTest, EveryFormatAndValueCodeComposesItsCommand) {
  AllowEverything();
  for (const ComposeCase& c : kComposeCases) {
    SCOPED_TRACE(c.what);
    // Copied so that the overrides below do not reach the table. The query command is built from
    // the copy too, and neither override changes it.
    SettingRow row = RowAt(c.row);
    if (c.format != 0) row.nReplyFormat = c.format;
    if (c.code != -1) row.nValueCode = c.code;
    printer.SetReply(QueryCommand(row), HexBytes(c.reply));
    Reply reply;
    ASSERT_EQ(QueryRow(*host, row, &reply), 0u);
    EXPECT_EQ(ComposeRow(row, reply), HexBytes(c.command));
  }
}

TEST_F(SettingTableTest, FixedRowsComposeTheirWholeCommand) {
  // Left empty, since a fixed row takes nothing from a reply.
  Reply reply;
  EXPECT_EQ(ComposeRow(RowAt(6), reply), HexBytes("1D 28 45 03 00 01 49 4E"));
  EXPECT_EQ(ComposeRow(RowAt(55), reply), HexBytes("1D 28 45 04 00 02 4F 55 54"));
}

TEST_F(SettingTableTest, RepliesThatDoNotParseOrAreTooShortAreNotUnderstood) {
  AllowEverything();
  // Each pair is a row number and a reply it must refuse. A missing closing 00 matters most: a
  // table number cut to "20" of "200" looks valid and would otherwise be stored as the wrong
  // setting. Length is judged from the header, so two stray bytes do not help row 51 reach its
  // minimum. 4294967296 is the first number that does not fit 32 bits.
  const std::vector<std::pair<int, const char*>> cases = {
      {7, "21 30 31 30 30 31 30 31 31 00"},              // no header
      {7, "37 21 30 31 30 00"},                          // five switches
      {1, "37 48 30 1F 1F 41 00"},                       // one table character
      {1, "37 48 00"},                                   // header alone
      {1, "37 48"},                                      // header at the very end
      {2, "37 48 31 1F 1F 41 42 00"},
      {5, "37 48 32 1F 1F 61 62 00"},                    // no third user value
      {14, "37 27 33 31 32 00"},                         // no 1F
      {14, "37 27 1F 31 00"},                            // no first number
      {14, "37 27 33 1F 00"},                            // no second number
      {14, "37 27 33 1F 31 32"},                         // no final 00
      {14, "37 27 34 32 39 34 39 36 37 32 39 36 1F 31 00"},  // first number beyond 32 bits
      {41, "37 4A 31"},                                  // no text, no terminator
      // Texts cut short: some of the text came, its closing 00 did not.
      {41, "37 4A 31 70 72 69"},                         // "pri" of a longer name
      {42, "37 7A 40 41 73 68 6F 70"},                   // "shop" of a 60-character text
      {51, "37 4A 5C 31 32 33 34 1F 41 42"},             // the second text cut
      {1, "37 48 30 1F 1F 41 42 43 32 30"},              // table number 20 of 200
      {44, "37 4A 52"},
      {51, "37 4A 5C 00"},                               // the header alone
      {51, "12 12 37 4A 5C 31 32 33 34 1F 35 00"},       // 12 bytes, 10 from the header
      {52, "37 52 01 00"},
      {42, "37 7A 41 41 61 00"},                         // no 37 7A 40
      {42, "37 7A 40"},
      {53, "37 5B 00"},
      {53, "37 5B 31"},                                  // ends after the first number
      {53, "37 5B 31 1F"},                               // no second number
      {53, "31 1F 34 00"},
  };
  for (const auto& [r, bytes] : cases) {
    SCOPED_TRACE(bytes);
    printer.SetReply(QueryCommand(RowAt(r)), HexBytes(bytes));
    Reply reply;
    EXPECT_EQ(QueryRow(*host, RowAt(r), &reply), kReplyNotUnderstood);
    // A refused reply must leave no bytes for ComposeRow to use.
    EXPECT_EQ(reply.length, 0u);
  }
  // The bytes sent are a valid 7J reply, which this row accepts with its own format, so the
  // refusal can only come from the format code.
  SettingRow unknown_format = RowAt(44);
  unknown_format.nReplyFormat = 0x50170;
  printer.SetReply(QueryCommand(unknown_format), HexBytes("37 4A 52 39 00"));
  Reply reply;
  EXPECT_EQ(QueryRow(*host, unknown_format, &reply), kReplyNotUnderstood);
}

TEST(SettingTableParsers, TwoNumberRepliesBecomeTwoLittleEndianWords) {
  const Bytes quote = HexBytes("37 27 31 31 31 1F 37 30 30 30 30 00");
  Reply reply;
  ASSERT_EQ(ParseHeaderReply(quote.data(), static_cast<uint32_t>(quote.size()), kFmt7Quote, &reply), 0u);
  // The first word is the code 111 and the second is 70000, or 0x11170, stored as 70 11 01 00. The
  // parser keeps all 32 bits.
  EXPECT_THAT(reply.data, ElementsAre(111, 0, 0, 0, 0x70, 0x11, 0x01, 0));
  EXPECT_EQ(reply.length, 8u);

  const Bytes bracket = HexBytes("37 5B 39 39 2C 38 00");  // any separator byte
  ASSERT_EQ(Parse375B(bracket.data(), static_cast<uint32_t>(bracket.size()), &reply), 0u);
  EXPECT_THAT(reply.data, ElementsAre(99, 0, 0, 0, 8, 0, 0, 0));
  // A null buffer of length 0 has its own result, distinct from a reply that was received but not
  // understood.
  EXPECT_EQ(Parse375B(nullptr, 0, &reply), kNoReply);
}

TEST(SettingTableCompose, NeverReadsPastTheReplyData) {
  // Every row with replies of every short length, and with a length field
  // that claims more than the data holds: a command only from bytes present.
  for (const SettingRow& row : SettingRows()) {
    for (size_t size = 0; size <= 13; ++size) {
      // The second value claims 200 bytes whatever the data holds, so code that trusts length over
      // data.size() would read past the vector.
      for (uint32_t claimed : {static_cast<uint32_t>(size), 200u}) {
        Reply reply;
        reply.data = std::vector<uint8_t>(size, 0x31);
        reply.length = claimed;
        const std::vector<uint8_t> command = ComposeRow(row, reply);
        // An empty command is the sign of refusal. It must agree with ReplyFitsRow for each row,
        // except fixed rows, which compose without a reply.
        EXPECT_EQ(command.empty(), row.nSetKind != 1 && !ReplyFitsRow(row, reply));
        if (command.empty()) continue;
        const Bytes prefix = HexToBytes(row.szSetPrefix);
        ASSERT_GE(command.size(), prefix.size());
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), command.begin()));
        // Fixed rows are left out because their length field sits inside the prefix, not after it.
        if (row.nSetKind != 1) {
          // The length field counts what follows it.
          EXPECT_EQ(command[prefix.size()] | (command[prefix.size() + 1] << 8),
                    static_cast<int>(command.size() - prefix.size() - 2));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Collecting the settings block.

std::vector<int> Range(std::initializer_list<std::pair<int, int>> spans) {
  std::vector<int> rows;
  for (const auto& [a, b] : spans) {
    for (int r = a; r <= b; ++r) rows.push_back(r);
  }
  return rows;
}

TEST_F(SettingTableTest, HostFlagsAndDataItemChooseTheRows) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture and receive the fixture as an
    // argument.
    void (*setup)(SettingTableTest&);
    std::vector<int> rows;
  };
  // The rows that need no host flag. Missing are 9 to 13, 21 to 23, 41 to 50 and 53; rows 51 and
  // 54 are here because ScriptPrinter reports their functions as supported.
  const std::vector<int> basic = Range({{1, 8}, {14, 20}, {24, 40}, {51, 52}, {54, 55}});
  const std::vector<Case> cases = {
      {"every flag 0, no item", [](SettingTableTest&) {}, basic},
      {"every flag 0, functions unsupported",
       [](SettingTableTest& t) {
         t.printer.SetFunctionSupported(0x0E, 0x5C, false);
         t.printer.SetFunctionSupported(0x62, 0x06, false);
       },
       Range({{1, 8}, {14, 20}, {24, 40}, {52, 52}, {55, 55}})},
      {"port not ready: support is not asked",
       [](SettingTableTest& t) { t.printer.port()->nReady = 0; },
       Range({{1, 8}, {14, 20}, {24, 40}, {52, 52}, {55, 55}})},
      {"item 0x10012 with 0 at byte 32", [](SettingTableTest& t) { t.AddItem10012(0); }, basic},
      {"everything allowed",
       [](SettingTableTest& t) {
         t.AllowEverything();
         t.AddItem10012(1);
       },
       Range({{1, 55}})},
      {"optional functions without 2f74",
       [](SettingTableTest& t) { t.host->nOptionalFunctions = 1; },
       Range({{1, 8}, {14, 20}, {24, 42}, {51, 52}, {54, 55}})},
      {"each filter flag alone",
       [](SettingTableTest& t) {
         t.host->nFlag2fa4 = 1;
         t.host->nFlag2fa0 = 1;
         t.host->nFlag2f7c = 1;
         // With the three flags and a negative field, rows 9 to 13, 21 to 23, 44 to 50 and 53 come
         // in. Rows 41 to 43 stay out, as nOptionalFunctions is still 0.
         t.AddItem10012(-1);
       },
       Range({{1, 40}, {44, 55}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingTableTest& t = *this;
    *host = hostapi::HostRecord{};
    host->pPort = printer.port();
    // The store may still hold the item of an earlier case, so the host is cut off from it until a
    // setup calls AddItem10012 again.
    host->pDataStore = nullptr;
    printer.port()->nReady = 1;
    printer.sent.clear();
    ScriptPrinter(printer, {});
    // Must follow ScriptPrinter, which marks both functions as supported and would undo a setup
    // that turns them off.
    c.setup(t);
    std::vector<uint8_t> block;
    ASSERT_EQ(CollectSettings(*host, &block), 0);
    EXPECT_EQ(RowsOf(block), c.rows);
    // A left-out row is not even queried (rows 3-5 share one query).
    std::set<Bytes> queried(printer.sent.begin(), printer.sent.end());
    // Starts at 7 and ends at 54 because the fixed rows 6 and 55 have no query command to look
    // for.
    for (int r = 7; r <= 54; ++r) {
      const bool in = std::find(c.rows.begin(), c.rows.end(), r) != c.rows.end();
      EXPECT_EQ(queried.count(QueryCommand(RowAt(r))) == 1, in) << "row " << r;
    }
  }
}

TEST_F(SettingTableTest, CustomisedValueWithoutSeparatorFailsTheCollection) {
  ScriptPrinter(printer, {});
  // Replaces the good reply for row 20, so it has to come after ScriptPrinter. The digits 1234
  // have no 1F between code and value, and cannot be split into two numbers.
  printer.SetReply(QueryCommand(RowAt(20)), HexBytes("37 27 31 32 33 34 00"));
  std::vector<uint8_t> block = {9, 9};
  EXPECT_EQ(CollectSettings(*host, &block), kErrQuery);
  EXPECT_TRUE(block.empty());
  // The collection stops at the failing row.
  EXPECT_EQ(printer.sent.back(), QueryCommand(RowAt(20)));
}

TEST_F(SettingTableTest, ShortReplyFailsTheCollection) {
  ScriptPrinter(printer, {});
  // The reply has its header and closing 00 but neither text. Row 51 refuses that, whereas the
  // single text rows 41 and 43 accept an empty text.
  printer.SetReply(QueryCommand(RowAt(51)), HexBytes("37 4A 5C 00"));
  std::vector<uint8_t> block;
  EXPECT_EQ(CollectSettings(*host, &block), kErrQuery);
  EXPECT_TRUE(block.empty());
}

TEST_F(SettingTableTest, EmptyUserTablesComposeTheClearingCommands) {
  PrinterState st;
  st.table0_empty = st.table1_empty = true;
  ScriptPrinter(printer, st);
  std::vector<uint8_t> block;
  ASSERT_EQ(CollectSettings(*host, &block), 0);
  // Two commands of 11 bytes each: 3 of prefix, 2 of length and the 6 that the length counts.
  // Stopping here keeps the iterators below inside the block.
  ASSERT_GE(block.size(), 22u);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 11), HexBytes("1C 28 45 06 00 3C 02 30 43 4C 52"));
  EXPECT_EQ(Bytes(block.begin() + 11, block.begin() + 22), HexBytes("1C 28 45 06 00 3C 02 31 43 4C 52"));
}

// Replies in the printer's own forms, composed and decoded again, give back
// the values the printer holds.
TEST_F(SettingTableTest, CollectedBlockDecodesToThePrinterValues) {
  PrinterState full;
  PrinterState empty;
  // The second state covers the smallest values the rows accept. The 5C texts keep their contents
  // because row 51 refuses a bare header.
  empty.table0_empty = empty.table1_empty = true;
  empty.text31 = "";
  empty.text41 = "";
  empty.text49 = "";
  empty.digit = '0';
  for (const PrinterState& st : {full, empty}) {
    AllowEverything();
    AddItem10012(1);
    printer.sent.clear();
    ScriptPrinter(printer, st);
    std::vector<uint8_t> block;
    ASSERT_EQ(CollectSettings(*host, &block), 0);
    const DecodedBlock decoded = DecodeSettingsBlock(block);
    EXPECT_EQ(decoded.unrecognised_bytes, 0u);
    // Stops the test on a different count, since the loop uses the same index for the decoded
    // commands and the table rows.
    ASSERT_EQ(decoded.commands.size(), 55u);
    size_t offset = 0;
    for (size_t k = 0; k < decoded.commands.size(); ++k) {
      const SettingCommand& c = decoded.commands[k];
      const SettingRow& row = SettingRows()[k];
      SCOPED_TRACE(RowName(row));
      // Compares addresses: the decoder must return the table's own row. For rows 3 to 5 this also
      // shows that it tells them apart by the set parameter, as their query is the same.
      EXPECT_EQ(c.row, &row);
      EXPECT_EQ(c.name, RowName(row));
      EXPECT_EQ(c.value, ReplyFor(row, st).value);
      // Each command must start where the one before it ended. With the final comparison to the
      // block size, this shows there are no gaps, overlaps or trailing bytes.
      EXPECT_EQ(c.offset, offset);
      offset += c.length;
    }
    EXPECT_EQ(offset, block.size());
  }
}

}  // namespace
}  // namespace kq::backup
