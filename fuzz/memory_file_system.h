// A FileSystem held in memory, for the fuzz targets: the readers under test
// open a file that holds the fuzzer's bytes without touching the disk, and the
// profile writers can replace it, thousands of times a second. Folders are
// implied: every path is a file name, and CreateDirectory only remembers the
// name. It tells no file times (GetInfo fails with 50), so every profile read
// parses the file again. Not thread safe: one fuzz target runs on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kq::fuzz {

class MemoryFileSystem : public platform::FileSystem {
 public:
  // Makes or replaces the file at `path` with `bytes`.
  void Put(const std::wstring& path, std::string_view bytes);
  // The bytes of the file at `path`; empty when it does not exist.
  std::string Get(const std::wstring& path) const;
  // Removes every file and folder.
  void Clear();

  std::unique_ptr<platform::File> Open(const std::wstring& path, platform::OpenMode mode) override;
  bool Exists(const std::wstring& path) override;
  bool IsDirectory(const std::wstring& path) override;
  bool GetSize(const std::wstring& path, uint64_t* size) override;
  bool Move(const std::wstring& from, const std::wstring& to) override;
  bool Replace(const std::wstring& from, const std::wstring& to) override;
  bool Delete(const std::wstring& path) override;
  bool GetReadOnly(const std::wstring& path, bool* read_only) override;
  bool SetReadOnly(const std::wstring& path, bool read_only) override;
  bool CreateDirectory(const std::wstring& path) override;

 private:
  class MemoryFile;
  struct Entry {
    std::shared_ptr<std::string> bytes;  // shared with the files open on it
    bool read_only = false;
  };
  std::map<std::wstring, Entry> files_;
  std::set<std::wstring> folders_;
};

}  // namespace kq::fuzz
