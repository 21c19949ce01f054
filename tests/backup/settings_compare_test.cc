// The settings of a block as values by setting, and what is built on them:
// two sides compared, what a restore would change, the interface settings a
// clone leaves out, the SHA-256 digest of a set of settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/setting_table.h"
#include "backup/settings_block.h"
#include "backup/settings_compare.h"
#include "backup/sha256.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/printer_bytes.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/scripted_port.h"

namespace kq::backup {
namespace {

using testing::Cat;
using testing::Text;
using Bytes = std::vector<uint8_t>;

using kq::testing::kFixedCommands;

// The settings block of the sample printer, as a backup collects it.
Bytes SampleBlock() {
  // ScriptSamplePrinter runs before CollectSettings, which puts its queries to this port and
  // builds the block from the scripted replies.
  testing::ScriptedPort port;
  testing::ScriptSamplePrinter(port);
  hostapi::HostRecord host{};
  testing::FillSampleHost(&host, port);
  Bytes block;
  // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
  // function that returns Bytes. After a failure the caller still gets a block, so look at this
  // message first when later checks fail too.
  EXPECT_EQ(CollectSettings(host, &block), 0);
  return block;
}

// The two bytes after 1D 28 45 are a length, low byte first: 0A 00 is 10, which covers 03, 05 and
// the eight digits. Another number of digits needs another length. The sample block holds 10000001
// for this switch, so the command always brings a different value.
const Bytes kMemorySwitch05All1 = Cat({{0x1D, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x05}, Text("11111111")});

// SettingValues is keyed by a row's position in the table, so the tests look positions up by name
// and keep working when rows are added or moved. An unknown name fails the test but still returns
// 0, and the caller goes on with the first row.
size_t Index(const std::string& name) {
  const std::span<const SettingRow> rows = SettingRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (RowName(rows[i]) == name) return i;
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

TEST(Sha256, KnownDigestsWhateverTheSlicesOfTheInput) {
  struct Case {
    std::string input;
    // Left empty where no known digest is given. Such a case still checks the length of the digest
    // and that slicing the input does not change it.
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the length fits the last block, only just
      // not, and a whole block of input.
      {std::string(55, 'x'), ""},
      {std::string(56, 'x'), ""},
      {std::string(64, 'x'), ""},
  };
  for (const Case& c : cases) {
    const std::string whole = Sha256Hex(c.input);
    EXPECT_EQ(whole.size(), 64u);
    if (!c.digest.empty()) {
      EXPECT_EQ(whole, c.digest) << c.input.size() << " bytes";
    }
    // SHA-256 works on blocks of 64 bytes. 63 and 65 put the block boundary at a shifting place in
    // the slices, 64 meets it exactly, and 1 and 7 fill a block over many calls. The empty input
    // skips the inner loop, so there Finish runs without any Update.
    for (size_t slice : {1u, 7u, 63u, 64u, 65u}) {
      Sha256 h;
      for (size_t at = 0; at < c.input.size(); at += slice) {
        // substr cuts the last slice at the end of the input: 55 bytes in slices of 7 make seven
        // full slices and one of 6.
        h.Update(std::string_view(c.input).substr(at, slice));
      }
      EXPECT_EQ(DigestHex(h.Finish()), whole) << c.input.size() << " bytes in slices of " << slice;
    }
  }
  // Neither length has a known digest above, so this at least shows that one more byte changes the
  // result.
  EXPECT_NE(Sha256Hex(std::string(55, 'x')), Sha256Hex(std::string(56, 'x')));
}

TEST(SettingValues, OneValuePerSettingTheLastInTableOrderWithoutFixedCommands) {
  const Bytes block = SampleBlock();
  const SettingValues values = ValuesOf(block);
  // The counts agree only because the sample block sets each setting once. A repeated setting
  // would add a command but no entry to the map.
  EXPECT_EQ(values.size(), DecodeSettingsBlock(block).commands.size() - kFixedCommands);
  EXPECT_EQ(values.at(Index("memory switch 05")).value, "10000001");
  for (const auto& [index, setting] : values) EXPECT_EQ(setting.name, RowName(SettingRows()[index]));

  // Here the extra command precedes the block, so the block's own 10000001 comes later and
  // replaces it. The next lines reverse the order and 11111111 stays.
  EXPECT_EQ(ValuesOf(Cat({kMemorySwitch05All1, block})).at(Index("memory switch 05")).value,
            "10000001");
  const SettingValues later = ValuesOf(Cat({block, kMemorySwitch05All1}));
  EXPECT_EQ(later.at(Index("memory switch 05")).value, "11111111");
  // The repeated command replaces a value under the same key and adds no entry.
  EXPECT_EQ(later.size(), values.size());
}

TEST(CompareSettings, ListsEachSettingThatDiffersInTableOrder) {
  const SettingValues sample = ValuesOf(SampleBlock());
  const size_t a = Index("memory switch 05");
  const size_t b = Index("customised value 03");
  const size_t c = Index("user table 0");
  // The expected list below is written out in the order c, a, b. These two asserts pin that order,
  // so a rearranged table fails here and not in a confusing comparison of lists.
  ASSERT_LT(a, b);
  ASSERT_LT(c, a) << "the 1C 28 45 settings come first in the table";

  SettingValues left = sample;
  SettingValues right = sample;
  EXPECT_TRUE(CompareSettings(left, right).empty());

  // The entry exists already, so operator[] changes its value and keeps its name. For a missing
  // key it would insert an entry with an empty name.
  right[a].value = "11111111";  // both sides, other values
  left.erase(b);                // the right side only
  right.erase(c);               // the left side only
  // nullopt marks the side that lacks the setting, which is different from an empty value. The
  // edits above were made in the order a, b, c; the result follows the table.
  const std::vector<SettingDifference> expected = {
      {"user table 0", sample.at(c).value, std::nullopt},
      {"memory switch 05", "10000001", "11111111"},
      {"customised value 03", std::nullopt, sample.at(b).value},
  };
  EXPECT_EQ(CompareSettings(left, right), expected);

  // Swapping the arguments swaps left and right in each entry but leaves the order of the list
  // alone.
  std::vector<SettingDifference> mirrored = expected;
  for (SettingDifference& d : mirrored) std::swap(d.left, d.right);
  EXPECT_EQ(CompareSettings(right, left), mirrored);
  EXPECT_EQ(CompareSettings({}, {}), std::vector<SettingDifference>{});
}

TEST(SettingsToChange, OnlyWhatARestoreWouldChange) {
  const SettingValues sample = ValuesOf(SampleBlock());
  const size_t a = Index("memory switch 05");
  const size_t b = Index("customised value 03");
  const size_t c = Index("interface texts 5C");

  EXPECT_TRUE(SettingsToChange(sample, sample).empty());

  // held is what the printer has and wanted is what the file sets. The first argument becomes the
  // left side of a difference, so the expected entry reads from 10000001 to 11111111.
  SettingValues held = sample;
  SettingValues wanted = sample;
  wanted[a].value = "11111111";
  held.erase(c);    // the printer lacks the optional function: no restore can set it
  wanted.erase(b);  // the file does not set it: a restore leaves it alone
  const std::vector<SettingDifference> expected = {{"memory switch 05", "10000001", "11111111"}};
  EXPECT_EQ(SettingsToChange(held, wanted), expected);
  EXPECT_EQ(CompareSettings(held, wanted).size(), 3u) << "a drift report lists all three";
}

TEST(InterfaceSettings, ValuesAndBlockLoseExactlyTheInterfaceRows) {
  // Bytes that decode as no command. They stand before the block to show that the filter passes on
  // what it does not recognise.
  const Bytes stray = {0xFF, 0x00, 0xFE};
  const Bytes block = Cat({stray, SampleBlock()});
  const std::span<const SettingRow> rows = SettingRows();
  // Counted from the table, then pinned to a number: 3 texts, 7 values from 52 to 58 and 1 more
  // text make 11. A new interface row has to change that number on purpose.
  const size_t interface_rows =
      static_cast<size_t>(std::count_if(rows.begin(), rows.end(), IsInterfaceSetting));
  std::vector<std::string> interface_names;
  for (const SettingRow& row : rows) {
    if (IsInterfaceSetting(row)) interface_names.push_back(RowName(row));
  }
  // texts 31, 41, 49, values 52..58, texts 5C
  EXPECT_EQ(interface_rows, 11u);
  // rfind with position 0 tries only the start of the string, so this is a test for a prefix.
  for (const std::string& name : interface_names) {
    EXPECT_EQ(name.rfind("interface ", 0), 0u) << name;
  }

  const SettingValues values = ValuesOf(block);
  const SettingValues kept = WithoutInterfaceSettings(values);
  EXPECT_EQ(values.size() - kept.size(), interface_rows);
  for (const auto& [index, setting] : kept) EXPECT_FALSE(IsInterfaceSetting(rows[index]));

  // The block keeps every other byte in its order.
  const Bytes filtered = WithoutInterfaceSettings(std::span<const uint8_t>(block));
  const DecodedBlock before = DecodeSettingsBlock(block);
  const DecodedBlock after = DecodeSettingsBlock(filtered);
  std::vector<std::string> expected;
  size_t dropped_bytes = 0;
  // The expectation comes from the unfiltered block: the commands that stay, in order, and the
  // summed length of those that go. The row pointer is followed for each command, so the fixed
  // ones need a table row too.
  for (const SettingCommand& c : before.commands) {
    if (IsInterfaceSetting(*c.row)) {
      dropped_bytes += c.length;
    } else {
      expected.push_back(c.name + "=" + c.value);
    }
  }
  std::vector<std::string> got;
  for (const SettingCommand& c : after.commands) got.push_back(c.name + "=" + c.value);
  EXPECT_EQ(got, expected);
  // The commands that enter and leave setting mode set no value, so nothing follows their equals
  // sign. They have to survive the filter for the shorter block to remain a complete sequence.
  EXPECT_NE(std::find(got.begin(), got.end(), "enter setting mode="), got.end());
  EXPECT_EQ(got.back(), "leave setting mode=");
  EXPECT_EQ(after.unrecognised_bytes, stray.size());
  EXPECT_EQ(filtered.size(), block.size() - dropped_bytes);
  EXPECT_TRUE(std::equal(stray.begin(), stray.end(), filtered.begin()));
  // Both overloads must agree: filtering the bytes and then reading the values gives the same map
  // as filtering the values.
  EXPECT_EQ(ValuesOf(filtered), kept);
}

TEST(SettingsDigest, EqualSettingsEqualDigestsAnyChangeAnother) {
  const Bytes block = SampleBlock();
  const SettingValues values = ValuesOf(block);
  const std::string digest = SettingsDigest(values);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Only the settings count: a setting set twice, stray bytes.
  EXPECT_EQ(SettingsDigest(ValuesOf(Cat({kMemorySwitch05All1, block}))), digest);
  EXPECT_EQ(SettingsDigest(ValuesOf(Cat({{0xFF, 0xFE}, block}))), digest);

  SettingValues changed = values;
  changed[Index("memory switch 05")].value = "11111111";
  EXPECT_NE(SettingsDigest(changed), digest);
  SettingValues fewer = values;
  fewer.erase(Index("interface texts 5C"));
  EXPECT_NE(SettingsDigest(fewer), digest);
  EXPECT_NE(SettingsDigest(WithoutInterfaceSettings(values)), digest);
  // With no settings nothing is hashed, so the result is the digest of empty input.
  EXPECT_EQ(SettingsDigest({}), Sha256Hex(""));

  // Name and value are kept apart: moving a character across the boundary
  // gives another digest.
  const SettingValues ab_c = {{0, {"ab", "c"}}};
  // Each setting is hashed as name, zero byte, value, newline. This one gives a\0bc\n and the one
  // above ab\0c\n; without the zero byte both would be abc\n.
  const SettingValues a_bc = {{0, {"a", "bc"}}};
  EXPECT_NE(SettingsDigest(ab_c), SettingsDigest(a_bc));
  // The length 5 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "ab".
  EXPECT_EQ(SettingsDigest(ab_c), Sha256Hex(std::string("ab\0c\n", 5)));
}

}  // namespace
}  // namespace kq::backup
