// Temporary folders for tests and tools.
#pragma once

#include <string>
#include <vector>

namespace kq::platform {

// A new, empty folder of its own under the system's temporary folder (on
// POSIX $TMPDIR, else /tmp; on Windows the folder GetTempPath names), removed
// with everything in it (read-only files and folders included) when the
// object is destroyed.
class TempDir {
 public:
  // Creates the folder; path() is empty when that failed (last error set).
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  // JoinPath(path(), name).
  std::wstring Join(const std::wstring& name) const;

 private:
  std::wstring path_;
};

// The names in `folder` ("." and ".." left out), sorted; empty when it
// cannot be read.
std::vector<std::wstring> ListFolder(const std::wstring& folder);

// Creates a pipe file at `path`, for tests that stand in for a printer
// device file: what one opener writes, another opener reads (a FIFO on
// POSIX). False (last error set) when it cannot be made; always on Windows,
// whose file system holds no such files (last error 50, not supported).
bool MakePipeFile(const std::wstring& path);

// Removes `path` and, for a folder, everything below it, whatever its
// permission bits or read-only attributes. False (last error set) when
// something stays.
bool RemoveTree(const std::wstring& path);

}  // namespace kq::platform
