#include "backup/settings_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <utility>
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

// The decoder tries only the rows that can start with the bytes at hand. A
// reference that tries every row of the table in order, written here from
// the table's set commands, must find the same commands in every block:
// the sample block with each byte replaced by bytes that matter to the
// framing, and random sequences of its commands with stray bytes between.
struct ReferenceCommand {
  const SettingRow* row;
  size_t offset;
  size_t length;
  bool operator==(const ReferenceCommand&) const = default;
};

bool StartsWith(std::span<const uint8_t> block, size_t pos, std::span<const uint8_t> bytes) {
  return !bytes.empty() && block.size() - pos >= bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), block.begin() + static_cast<long>(pos));
}

// The length of `row`'s command at `pos`, or 0.
size_t ReferenceLength(const SettingRow& row, std::span<const uint8_t> block, size_t pos) {
  const Bytes prefix = HexToBytes(row.szSetPrefix ? row.szSetPrefix : "");
  const Bytes param = HexToBytes(row.szSetParam ? row.szSetParam : "");
  if (row.nSetKind == 1) return StartsWith(block, pos, prefix) ? prefix.size() : 0;
  if (row.nValueType == 4 && row.nValueCode == 1 && StartsWith(block, pos, kClearUserTable0)) {
    return kClearUserTable0.size();
  }
  if (row.nValueType == 4 && row.nValueCode == 2 && StartsWith(block, pos, kClearUserTable1)) {
    return kClearUserTable1.size();
  }
  if (!StartsWith(block, pos, prefix) || block.size() - pos < prefix.size() + 2) return 0;
  const size_t body = pos + prefix.size() + 2;
  const size_t n = block[body - 2] | (block[body - 1] << 8);
  if (n < param.size() || block.size() - body < n) return 0;
  if (!param.empty() && !StartsWith(block, body, param)) return 0;
  return prefix.size() + 2 + n;
}

std::pair<std::vector<ReferenceCommand>, size_t> ReferenceDecode(std::span<const uint8_t> block) {
  std::vector<ReferenceCommand> commands;
  size_t skipped = 0;
  for (size_t pos = 0; pos < block.size();) {
    size_t length = 0;
    const SettingRow* found = nullptr;
    for (const SettingRow& row : SettingRows()) {
      if ((length = ReferenceLength(row, block, pos)) != 0) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) {
      ++skipped;
      ++pos;
      continue;
    }
    commands.push_back({found, pos, length});
    pos += length;
  }
  return {commands, skipped};
}

void ExpectSameAsReference(std::span<const uint8_t> block) {
  const DecodedBlock decoded = DecodeSettingsBlock(block);
  std::vector<ReferenceCommand> got;
  for (const SettingCommand& c : decoded.commands) got.push_back({c.row, c.offset, c.length});
  const auto [expected, skipped] = ReferenceDecode(block);
  ASSERT_EQ(got, expected);
  ASSERT_EQ(decoded.unrecognised_bytes, skipped);
}

TEST(DecodeSettingsBlock, FindsWhatTryingEveryRowFinds) {
  const Bytes sample = HexBytes(kBlock);
  for (size_t at = 0; at < sample.size(); ++at) {
    for (const uint8_t b : {0x00, 0x01, 0x02, 0x03, 0x05, 0x0D, 0x1C, 0x1D, 0x28, 0x3C, 0x3E,
                            0x45, 0x61, 0xFF}) {
      Bytes changed = sample;
      changed[at] = b;
      SCOPED_TRACE(::testing::Message() << "byte " << at << " set to " << int{b});
      ExpectSameAsReference(changed);
    }
  }
  // Whole commands of every row in random order, with stray bytes and
  // lengths that lie.
  std::vector<Bytes> pieces;
  const DecodedBlock parts = DecodeSettingsBlock(sample);
  for (const SettingCommand& c : parts.commands) {
    pieces.emplace_back(sample.begin() + static_cast<long>(c.offset),
                        sample.begin() + static_cast<long>(c.offset + c.length));
  }
  for (const SettingRow& row : SettingRows()) {
    if (row.szSetPrefix == nullptr) continue;
    Bytes command = HexToBytes(row.szSetPrefix);
    if (row.nSetKind != 1) {
      const Bytes param = HexToBytes(row.szSetParam ? row.szSetParam : "");
      command.push_back(static_cast<uint8_t>(param.size() + 1));
      command.push_back(0);
      command.insert(command.end(), param.begin(), param.end());
      command.push_back(0x31);
    }
    pieces.push_back(command);
  }
  std::mt19937 random(42);
  for (int round = 0; round < 2000; ++round) {
    Bytes block;
    const int n = static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) {
      const Bytes& piece = pieces[random() % pieces.size()];
      block.insert(block.end(), piece.begin(), piece.end());
      if (random() % 4 == 0) block.push_back(static_cast<uint8_t>(random()));
      if (random() % 6 == 0 && !block.empty()) block[random() % block.size()] ^= 1;
    }
    SCOPED_TRACE(round);
    ExpectSameAsReference(block);
  }
}

}  // namespace
}  // namespace kq::backup
