// A backup file judged offline: sound, unreadable, not usable (with the
// reason) or failing its checksum, each with the engine's code and one line
// naming the file; what could be read is kept for a file that fails later.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/backup_inspection.h"
#include "backup/result_codes.h"
#include "backup/settings_block.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "tests/fixtures/sample_printer.h"
#include "tests/fixtures/system_words.h"

namespace kq::backup {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(InspectBackupFile, SoundFileHasItsHeaderChecksumAndCommands) {
  platform::TempDir dir;
  const Bytes sample = testing::SampleBackupFile();
  const std::wstring path = dir.Join(L"front.BAK");
  ASSERT_TRUE(platform::WriteFileAtomically(path, std::string(sample.begin(), sample.end())));
  const BackupInspection f = InspectBackupFile(platform::WideToUtf8(path));
  EXPECT_EQ(f.verdict, FileVerdict::kSound) << f.message;
  EXPECT_EQ(f.result, 0);
  EXPECT_TRUE(f.message.empty());
  // Both optionals must hold a value before they are dereferenced below, so the test stops here if
  // one is empty.
  ASSERT_TRUE(f.header && f.checksum_computed);
  EXPECT_EQ(*f.checksum_computed, f.header->checksum);
  // The settings are the last block in the file, so counting settings_size bytes back from the end
  // finds them without knowing the logo's length. Decoding them here gives the command count to
  // compare with.
  const Bytes settings(sample.end() - f.header->settings_size, sample.end());
  EXPECT_EQ(f.commands.size(), DecodeSettingsBlock(settings).commands.size());
  EXPECT_EQ(f.unrecognised_bytes, 0u);
}

TEST(InspectBackupFile, EveryFaultHasItsVerdictCodeAndOneLine) {
  // One way to damage the sample and what the inspection must then report. The message is only the
  // beginning of the expected text, because some lines go on with figures that depend on the
  // sample.
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> change;  // of the sample file; null: no file at all
    FileVerdict verdict;
    int32_t result;
    std::string message;  // after the quoted path
    bool header_read;
    bool checksum_read;
  };
  // The cases follow the inspection as it gets further into the file: a header is kept once 256
  // bytes could be read, and a computed checksum only once the blocks fit the file. The last case
  // has the same result code as the unusable files, so only the verdict tells them apart.
  const std::vector<Case> cases = {
      {"missing", nullptr, FileVerdict::kUnreadable, kErrFileNotFound, ": " + testing::NoSuchFileWords(), false,
       false},
      {"short", [](Bytes b) { return Bytes(b.begin(), b.begin() + 100); },
       FileVerdict::kNotUsable, kErrNotUsable,
       " is not a usable backup file: it has 100 bytes, shorter than the 256-byte header", false,
       false},
      {"header size",
       [](Bytes b) {
         // Low byte first: 0x2C and 0x01 make 0x012C, the 300 named in the message.
         b[kOffHeaderSize] = 0x2C;
         b[kOffHeaderSize + 1] = 0x01;
         return b;
       },
       FileVerdict::kNotUsable, kErrNotUsable,
       " is not a usable backup file: its header size is 300, not 256", true, false},
      {"no blocks",
       [](Bytes b) {
         // Only the flags are cleared and the sizes stay, so the message shows that the absence of
         // both blocks is noticed before the sizes are compared.
         b[kOffLogoKind] = 0;
         b[kOffHasSettings] = 0;
         return b;
       },
       FileVerdict::kNotUsable, kErrNotUsable,
       " is not a usable backup file: it holds neither a logo nor settings", true, false},
      {"truncated blocks", [](Bytes b) { return Bytes(b.begin(), b.end() - 3); },
       FileVerdict::kNotUsable, kErrNotUsable, " is not a usable backup file: its blocks claim ",
       true, false},
      {"one byte changed",
       [](Bytes b) {
         // Flips a bit near the end of the file without changing its length, so everything before
         // the checksum comparison still passes.
         b[b.size() - 5] ^= 0x01;
         return b;
       },
       FileVerdict::kChecksum, kErrNotUsable, " fails its checksum: stored 0x", true, true},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that the "missing" case cannot find a file written by
    // another.
    platform::TempDir dir;
    const std::wstring path = dir.Join(L"x.BAK");
    if (c.change) {
      const Bytes bytes = c.change(testing::SampleBackupFile());
      ASSERT_TRUE(platform::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end())));
    }
    const std::string name = platform::WideToUtf8(path);
    const BackupInspection f = InspectBackupFile(name);
    EXPECT_EQ(f.verdict, c.verdict) << c.name;
    EXPECT_EQ(f.result, c.result) << c.name;
    const std::string quoted = "'" + name + "'";
    // An unreadable file is named after the words "cannot read"; for the other verdicts the line
    // begins with the quoted path.
    const std::string expected =
        c.verdict == FileVerdict::kUnreadable ? "cannot read " + quoted + c.message
                                              : quoted + c.message;
    EXPECT_EQ(f.message.rfind(expected, 0), 0u) << c.name << ": " << f.message;
    EXPECT_EQ(f.message.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(f.header.has_value(), c.header_read) << c.name;
    EXPECT_EQ(f.checksum_computed.has_value(), c.checksum_read) << c.name;
  }

  platform::TempDir dir;
  // A directory exists but cannot be opened as a file, so it gives kErrOpen where a missing file
  // gives kErrFileNotFound. The message is compared whole here, as it has no changing figures.
  const BackupInspection folder = InspectBackupFile(platform::WideToUtf8(dir.path()));
  EXPECT_EQ(folder.verdict, FileVerdict::kUnreadable);
  EXPECT_EQ(folder.result, kErrOpen);
  // Appended, not "'" + path: GCC 12 at -O3 warns falsely (-Wrestrict)
  // about inserting a literal in front of a temporary string.
  std::string folder_message = "cannot read '";
  folder_message += platform::WideToUtf8(dir.path());
  folder_message += "': Is a directory";
  EXPECT_EQ(folder.message, folder_message);
}

}  // namespace
}  // namespace kq::backup
