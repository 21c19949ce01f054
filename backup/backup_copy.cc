/*
 * Builds a reduced backup file from an existing one. Create reads the source twice, once for the
 * raw header bytes and once for the decoded blocks, patches size, flag and checksum in the raw
 * header, and writes header, logo and settings back to back into a temporary folder. The object
 * owns that folder, so the path it hands out is good only while the object lives.
 */
#include "backup/backup_copy.h"

#include <array>

#include "backup/backup_file.h"
#include "backup/crc32.h"
#include "backup/result_codes.h"
#include "backup/settings_compare.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/text.h"

namespace kq::backup {
namespace {

// Lowest byte first: v = 0x00000102 is stored as 02 01 00 00. The caller must leave four bytes
// from `at` within the header.
void PutLe32(HeaderBytes& header, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) header[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

std::vector<uint8_t> ReadSettingsBlock(const std::wstring& path) {
  LoadedBackup loaded;
  if (ReadBlocks(path, &loaded) != kOk) return {};
  return std::move(loaded.settings);
}

BackupCopy::BackupCopy() = default;

BackupCopy::~BackupCopy() {
  // Runs before the members are destroyed, so the file is gone by the time folder_ is released.
  if (!path_.empty()) platform::Files().Delete(path_);
  // The folder goes with folder_.
}

bool BackupCopy::Create(const std::wstring& source, CopyOf what, std::string* error) {
  const std::string name = platform::EscapeControls(platform::WideToUtf8(source));
  HeaderBytes header{};
  LoadedBackup loaded;
  if (ReadHeader(source, &header) != kOk || ReadBlocks(source, &loaded) != kOk) {
    *error = "cannot read '" + name + "': " + platform::LastErrorText();
    return false;
  }
  const char* kind = "copy";
  if (what == CopyOf::kWithoutInterfaceSettings) {
    kind = "clone";
    // With the flag 0, ReadBlocks has accepted only a size of 0, so the header already fits an
    // empty block.
    settings_ = loaded.has_settings != 0 ? WithoutInterfaceSettings(loaded.settings)
                                         : std::vector<uint8_t>{};
    if (loaded.has_settings != 0) {
      PutLe32(header, kOffSettingsSize, static_cast<uint32_t>(settings_.size()));
    }
  } else {
    kind = "logo-only copy";
    settings_.clear();
    header[kOffHasSettings] = 0;
    PutLe32(header, kOffSettingsSize, 0);
  }

  std::string bytes;
  bytes.reserve(header.size() + loaded.logo.size() + settings_.size());
  // The checksum covers the data area only, logo first and then settings, as ChecksumDataArea
  // reads it back; the header is not part of it, so patching it later does not matter.
  uint32_t crc = 0xFFFFFFFFu;
  crc = Crc32Update(crc, loaded.logo.data(), loaded.logo.size());
  crc = Crc32Update(crc, settings_.data(), settings_.size());
  PutLe32(header, kOffChecksum, ~crc);
  bytes.append(header.begin(), header.end());
  bytes.append(loaded.logo.begin(), loaded.logo.end());
  bytes.append(settings_.begin(), settings_.end());

  folder_ = std::make_unique<platform::TempDir>();
  if (folder_->path().empty()) {
    *error = std::string("cannot make a temporary folder for the ") + kind + " of '" + name +
             "': " + platform::LastErrorText();
    return false;
  }
  const std::wstring target = folder_->Join(platform::NamePart(source));
  if (!platform::WriteFileAtomically(target, bytes)) {
    *error = std::string("cannot write the ") + kind + " of '" + name + "' to '" +
             platform::EscapeControls(platform::WideToUtf8(target)) +
             "': " + platform::LastErrorText();
    return false;
  }
  // Set last, so a failed write leaves a fresh object's path empty and the destructor has no file
  // to delete.
  path_ = target;
  return true;
}

}  // namespace kq::backup
