// Copies of a backup file with fewer settings, for restores that must not
// send all of it: the clone copy without the interface settings (a template
// printer's backup restored onto another printer), and the logo-only copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kq::platform {
class TempDir;
}

namespace kq::backup {

// The settings block of the backup file at `path`; empty when the file has
// none or its blocks cannot be read.
std::vector<uint8_t> ReadSettingsBlock(const std::wstring& path);

enum class CopyOf {
  // Same header (settings size and checksum made to fit), same logo block,
  // the settings block without the interface settings.
  kWithoutInterfaceSettings,
  // Same header and logo block, no settings block (settings flag and size 0,
  // checksum made to fit). For a file without a logo this is no usable file.
  kLogoOnly,
};

// A copy of a backup file in a temporary folder of its own, removed with
// the object.
class BackupCopy {
 public:
  BackupCopy();
  ~BackupCopy();
  BackupCopy(const BackupCopy&) = delete;
  BackupCopy& operator=(const BackupCopy&) = delete;

  // Writes the copy of the backup at `source`, under the source's file name.
  // False with a one-line `*error` when the source cannot be read or the
  // copy cannot be written; then path() is empty.
  bool Create(const std::wstring& source, CopyOf what, std::string* error);

  const std::wstring& path() const { return path_; }
  // The settings block of the copy (empty when it has none).
  const std::vector<uint8_t>& settings() const { return settings_; }

 private:
  std::unique_ptr<platform::TempDir> folder_;
  std::wstring path_;
  std::vector<uint8_t> settings_;
};

}  // namespace kq::backup
