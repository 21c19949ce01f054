#include "backup/settings_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using kq::testing::Bytes;
using kq::testing::HexBytes;

struct Expected {
  std::string name;
  std::string value;
  size_t length;
};

void ExpectCommands(const DecodedBlock& decoded, const std::vector<Expected>& expected) {
  ASSERT_EQ(decoded.commands.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].name);
    EXPECT_EQ(decoded.commands[k].name, expected[k].name);
    EXPECT_EQ(decoded.commands[k].value, expected[k].value);
    EXPECT_EQ(decoded.commands[k].length, expected[k].length);
    ASSERT_NE(decoded.commands[k].row, nullptr);
    EXPECT_EQ(RowName(*decoded.commands[k].row), expected[k].name);
  }
}

// One command of each kind, back to back.
const char* const kBlock =
    "1D 28 45 03 00 01 49 4E"                      // enter setting mode
    "1C 28 45 06 00 3E 02 41 42 43 0C"             // user table 0
    "1C 28 45 06 00 3C 02 31 43 4C 52"             // clear user table 1
    "1C 28 45 04 00 40 02 41 7A"                   // user value 41
    "1D 28 45 0A 00 03 0E 30 31 30 30 31 30 31 31"  // memory switch 0E
    "1D 28 45 04 00 05 6F 2F 00"                   // customised value 6F
    "1D 28 45 04 00 05 03 FF FF"                   // customised value 03
    "1D 28 45 02 00 0D 31"                         // empty interface text 31
    "1D 28 45 06 00 0D 41 01 22 5C 7E"             // text 41 with bytes to escape
    "1D 28 45 03 00 0D 55 39"                      // interface value 55
    "1D 28 45 0B 00 0D 5C 31 32 33 34 2C 41 42 43 44"  // interface texts 5C
    "1D 28 45 03 00 0F 01 37"                      // digit setting
    "1D 28 45 04 00 61 06 00 01"                   // extended value 06
    "1D 28 45 04 00 02 4F 55 54";                  // leave setting mode

const std::vector<Expected> kBlockCommands = {
    {"enter setting mode", "", 8},
    {"user table 0", "\"ABC\" 12", 11},
    {"user table 1", "cleared", 11},
    {"user value 41", "\"z\"", 9},
    {"memory switch 0E", "01001011", 15},
    {"customised value 6F", "47", 9},
    {"customised value 03", "65535", 9},
    {"interface text 31", "\"\"", 7},
    {"interface text 41", "\"\\x01\\\"\\\\~\"", 11},
    {"interface value 55", "\"9\"", 8},
    {"interface texts 5C", "\"1234\" \"ABCD\"", 16},
    {"digit setting 01", "\"7\"", 8},
    {"extended value 06", "256", 9},
    {"leave setting mode", "", 9},
};

TEST(DecodeSettingsBlock, SplitsIntoCommandsWithReadableValues) {
  const Bytes block = HexBytes(kBlock);
  const DecodedBlock decoded = DecodeSettingsBlock(block);
  EXPECT_EQ(decoded.unrecognised_bytes, 0u);
  ExpectCommands(decoded, kBlockCommands);
  size_t offset = 0;
  for (const SettingCommand& c : decoded.commands) {
    EXPECT_EQ(c.offset, offset);
    offset += c.length;
  }
  EXPECT_EQ(offset, block.size());
  EXPECT_TRUE(DecodeSettingsBlock({}).commands.empty());
}

TEST(DecodeSettingsBlock, CountsAndSkipsBytesOfNoCommand) {
  const Bytes block = HexBytes(
      "00 FF 1D"                     // stray bytes, one of them a prefix's first byte
      "1D 28 45 02 00 0D 31"         // empty interface text 31
      "1D 28 45 02 00 0A 01"         // well framed, but no row sets 0A 01
      "1C 28 45 01 00 3E 02"         // length shorter than the parameter
      "1D 28 45 03 00 0F 01 35");    // digit setting
  const DecodedBlock decoded = DecodeSettingsBlock(block);
  ExpectCommands(decoded, {{"interface text 31", "\"\"", 7}, {"digit setting 01", "\"5\"", 8}});
  EXPECT_EQ(decoded.commands[0].offset, 3u);
  EXPECT_EQ(decoded.commands[1].offset, 24u);
  EXPECT_EQ(decoded.unrecognised_bytes, 3u + 7u + 7u);
}

TEST(DecodeSettingsBlock, ValuesOfAnUnexpectedShapeAreShownAsText) {
  const Bytes block = HexBytes(
      "1D 28 45 05 00 05 03 01 02 03"     // three value bytes for a 16-bit value
      "1D 28 45 05 00 03 01 30 31 32"     // three switch characters
      "1C 28 45 03 00 3E 02 41");         // one character for user table 0
  ExpectCommands(DecodeSettingsBlock(block), {{"customised value 03", "\"\\x01\\x02\\x03\"", 10},
                                              {"memory switch 01", "\"012\"", 10},
                                              {"user table 0", "\"A\"", 8}});
}

// A block cut anywhere decodes the whole commands before the cut and counts
// the rest; nothing is read past the cut.
TEST(DecodeSettingsBlock, TruncatedBlocksNeverReadPastTheirEnd) {
  const Bytes full = HexBytes(kBlock);
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(cut));
    const DecodedBlock decoded = DecodeSettingsBlock(part);
    size_t whole = 0;
    size_t end = 0;
    while (whole < kBlockCommands.size() && end + kBlockCommands[whole].length <= cut) {
      end += kBlockCommands[whole].length;
      ++whole;
    }
    ASSERT_GE(decoded.commands.size(), whole);
    for (size_t k = 0; k < whole; ++k) {
      EXPECT_EQ(decoded.commands[k].name, kBlockCommands[k].name);
      EXPECT_EQ(decoded.commands[k].value, kBlockCommands[k].value);
    }
    size_t accounted = decoded.unrecognised_bytes;
    for (const SettingCommand& c : decoded.commands) {
      EXPECT_LE(c.offset + c.length, cut);
      accounted += c.length;
    }
    EXPECT_EQ(accounted, cut);
  }
}

}  // namespace
}  // namespace kq::backup
