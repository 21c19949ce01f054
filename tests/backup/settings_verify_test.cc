// Verification queries every setting a settings block sets and compares the
// composed command with the block's: a printer that answers a set command as
// if it took it and keeps its old value is caught and the setting named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "backup/settings_verify.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using testing::Cat;
using testing::Dec;
using testing::Text;
using Bytes = std::vector<uint8_t>;

using kq::testing::kFixedCommands;

// 02 00 is the length, low byte first, of the two bytes that follow: the function and the number
// of the setting.
Bytes SettingQuery(uint8_t fn, uint8_t nn) { return {0x1D, 0x28, 0x45, 0x02, 0x00, fn, nn}; }

// Each test starts with a block collected from the sample printer, so printer and block agree
// until the test changes one of them. host_ goes on talking to port_, which is why a reply changed
// later reaches VerifySettings.
class VerifyScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScriptSamplePrinter(port_);
    testing::FillSampleHost(&host_, port_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test verifies a block
    // that was not collected.
    ASSERT_EQ(CollectSettings(host_, &block_), 0);
  }

  testing::ScriptedPort port_;
  hostapi::HostRecord host_{};
  Bytes block_;
};

TEST_F(VerifyScripted, TheCollectedBlockPassesWithEverySettingChecked) {
  const Verification v = VerifySettings(host_, block_);
  EXPECT_TRUE(v.Passed());
  EXPECT_TRUE(v.mismatches.empty());
  EXPECT_EQ(v.checked, DecodeSettingsBlock(block_).commands.size() - kFixedCommands);
}

struct ChangedReply {
  const char* name;
  Bytes query;
  Bytes reply;  // what the printer answers after the restore
  SettingMismatch expected;
};

// GoogleTest finds this function by the type of the parameter and shows the case's name in place
// of its raw contents.
void PrintTo(const ChangedReply& c, std::ostream* os) { *os << c.name; }

class VerifyChanged : public VerifyScripted,
                      public ::testing::WithParamInterface<ChangedReply> {};

TEST_P(VerifyChanged, NamesTheOneSettingThePrinterDoesNotHold) {
  const ChangedReply& c = GetParam();
  // The reply changes after SetUp has collected the block. The block therefore keeps the old value
  // while the printer now reports another, as if it had ignored the set command.
  port_.SetReply(c.query, c.reply);
  const Verification v = VerifySettings(host_, block_);
  // answered and Passed are separate: each query got its reply here, and it is the mismatch alone
  // that makes the verification fail.
  EXPECT_TRUE(v.answered);
  EXPECT_FALSE(v.Passed());
  ASSERT_EQ(v.mismatches.size(), 1u);
  EXPECT_EQ(v.mismatches[0].name, c.expected.name);
  EXPECT_EQ(v.mismatches[0].wanted, c.expected.wanted);
  EXPECT_EQ(v.mismatches[0].held, c.expected.held);
}

// In CustomisedValue the block sets 300 and the reply carries 9 after the 1F separator, so wanted
// is 300 and held is 9. The last two replies carry no data: an empty user table is a value,
// "cleared", while an empty interface text counts as not reported.
INSTANTIATE_TEST_SUITE_P(
    Replies, VerifyChanged,
    ::testing::Values(
        ChangedReply{"MemorySwitch", SettingQuery(0x04, 0x05),
                     Cat({{0x37, 0x21}, Text("11111111"), {0x00}}),
                     {"memory switch 05", "10000001", "11111111"}},
        ChangedReply{"CustomisedValue", SettingQuery(0x06, 0x03),
                     Cat({{0x37, 0x27}, Dec(3), {0x1F}, Dec(9), {0x00}}),
                     {"customised value 03", "300", "9"}},
        ChangedReply{"UserTableEmptied", {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x30},
                     {0x37, 0x48, 0x32, 0x30, 0x00},
                     {"user table 0", "\"LGO\" 12", "cleared"}},
        ChangedReply{"OptionalFunctionGone", SettingQuery(0x0E, 0x5C),
                     {0x37, 0x4A, 0x5C, 0x00},
                     {"interface texts 5C", "\"AB12\" \"CD34\"", "(not reported)"}}),
    [](const ::testing::TestParamInfo<ChangedReply>& info) { return std::string(info.param.name); });

TEST_F(VerifyScripted, TheLastCommandOfASettingCounts) {
  const Bytes other = Cat({{0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05}, Text("11111111")});
  EXPECT_TRUE(VerifySettings(host_, Cat({other, block_})).Passed())
      << "the block's own command comes later and matches";

  // Now the extra command comes last, so 11111111 is wanted while the printer still holds
  // 10000001. There is one mismatch and not two, as a setting is judged once.
  const Verification v = VerifySettings(host_, Cat({block_, other}));
  ASSERT_EQ(v.mismatches.size(), 1u);
  EXPECT_EQ(v.mismatches[0].name, "memory switch 05");
  EXPECT_EQ(v.mismatches[0].wanted, "11111111");
  EXPECT_EQ(v.mismatches[0].held, "10000001");
}

TEST_F(VerifyScripted, AQueryThatCannotBeExchangedStopsAndIsNamed) {
  // Set only after SetUp, whose collection needs working replies. The first query, for user table
  // 0, already fails, so nothing is counted as checked.
  port_.fail_receive = true;
  const Verification v = VerifySettings(host_, block_);
  EXPECT_FALSE(v.answered);
  EXPECT_FALSE(v.Passed());
  EXPECT_EQ(v.failed_query, "user table 0");
  EXPECT_EQ(v.checked, 0u);
}

}  // namespace
}  // namespace kq::backup
