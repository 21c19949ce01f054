// Copies of a backup file for restores that send less: the clone copy
// without the interface settings and the logo-only copy. Each is a sound
// backup file (header consistent, checksum fitting), keeps the source's
// header texts and logo block, and goes away with its object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/backup_copy.h"
#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/result_codes.h"
#include "backup/settings_compare.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "tests/fixtures/sample_printer.h"

namespace kq::backup {
namespace {

using Bytes = std::vector<uint8_t>;

// A backup file as read back from disk: its stored header, its blocks, and the checksum worked out
// again from those blocks, for comparison with header.checksum.
struct Loaded {
  Header header;
  LoadedBackup blocks;
  uint32_t computed = 0;
};

// Expects the header's sizes to fit the real file size, but leaves comparing the two checksums to
// the caller. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
Loaded Load(const std::wstring& path) {
  Loaded l;
  HeaderBytes bytes{};
  EXPECT_EQ(ReadHeader(path, &bytes), kOk);
  l.header = DecodeHeader(bytes);
  EXPECT_EQ(ReadBlocks(path, &l.blocks), kOk);
  // The CRC starts from all ones, runs over the logo and then the settings, and is inverted at the
  // end. Swapping the two calls would give another value.
  uint32_t crc = 0xFFFFFFFFu;
  crc = Crc32Update(crc, l.blocks.logo.data(), l.blocks.logo.size());
  crc = Crc32Update(crc, l.blocks.settings.data(), l.blocks.settings.size());
  l.computed = ~crc;
  uint64_t size = 0;
  EXPECT_TRUE(platform::Files().GetSize(path, &size));
  EXPECT_TRUE(IsConsistent(l.header, size));
  return l;
}

TEST(BackupCopy, BothKindsAreSoundFilesWithTheSourcesHeaderAndLogo) {
  platform::TempDir dir;
  const std::wstring source = dir.Join(L"front.BAK");
  const Bytes sample = testing::SampleBackupFile();
  ASSERT_TRUE(platform::WriteFileAtomically(source, std::string(sample.begin(), sample.end())));
  const Loaded original = Load(source);
  // Without a logo in the sample, the comparisons of logo kind and logo block below would prove
  // nothing.
  ASSERT_NE(original.header.logo_kind, kLogoNone);

  struct Case {
    CopyOf what;
    Bytes settings;  // the settings block the copy must hold
  };
  const std::vector<Case> cases = {
      {CopyOf::kWithoutInterfaceSettings, WithoutInterfaceSettings(original.blocks.settings)},
      {CopyOf::kLogoOnly, {}},
  };
  for (const Case& c : cases) {
    // Declared outside the inner scope so that the path can still be tested once the copy has been
    // destroyed.
    std::wstring path;
    {
      BackupCopy copy;
      std::string error;
      ASSERT_TRUE(copy.Create(source, c.what, &error)) << error;
      path = copy.path();
      EXPECT_NE(path, source);
      EXPECT_EQ(platform::NamePart(path), L"front.BAK");
      const Loaded l = Load(path);
      EXPECT_EQ(l.header.checksum, l.computed) << "the checksum fits the new data area";
      EXPECT_EQ(l.header.model_name, original.header.model_name);
      EXPECT_EQ(l.header.printer_id_a, original.header.printer_id_a);
      EXPECT_EQ(l.header.printer_id_e, original.header.printer_id_e);
      EXPECT_EQ(l.header.backup_date, original.header.backup_date);
      EXPECT_EQ(l.header.logo_kind, original.header.logo_kind);
      EXPECT_EQ(l.blocks.logo, original.blocks.logo);
      EXPECT_EQ(l.blocks.settings, c.settings);
      EXPECT_EQ(copy.settings(), c.settings);
      EXPECT_EQ(l.header.has_settings, c.settings.empty() ? 0 : 1);
      EXPECT_EQ(l.header.settings_size, c.settings.size());
      // Also shows that the sample has interface settings to drop; otherwise the first case would
      // compare two equal blocks.
      EXPECT_LT(c.settings.size(), original.blocks.settings.size());
    }
    EXPECT_FALSE(platform::Files().Exists(path)) << "removed with the object";
  }
  EXPECT_EQ(Load(source).blocks.settings, original.blocks.settings) << "the source is untouched";
}

TEST(BackupCopy, AnUnreadableSourceFailsWithOneLine) {
  platform::TempDir dir;
  // A missing file and a directory must both fail with the same opening words; rfind from position
  // 0 matches only at the start of the message.
  for (const std::wstring& source : {dir.Join(L"missing.BAK"), dir.path()}) {
    BackupCopy copy;
    std::string error;
    EXPECT_FALSE(copy.Create(source, CopyOf::kWithoutInterfaceSettings, &error));
    EXPECT_EQ(error.rfind("cannot read '", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(copy.path().empty());
  }
}

}  // namespace
}  // namespace kq::backup
