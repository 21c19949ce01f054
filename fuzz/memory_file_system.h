// A FileSystem held in memory, for the fuzz targets: the readers under test
// open a file that holds the fuzzer's bytes without touching the disk, and the
// profile writers can replace it, thousands of times a second. Folders are
// implied: every path is a file name, and CreateDirectory only remembers the
// name. File times come from a clock of its own that every change of a file
// advances and FileTimeNow moves on by seconds, so the profile reader parses
// a file once and reuses the parse until the file changes, as on a disk. Not
// thread safe: one fuzz target runs on one thread.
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
  bool GetInfo(const std::wstring& path, platform::FileInfo* info) override;
  int64_t FileTimeNow() override;

 private:
  class MemoryFile;
  struct Contents {
    std::string bytes;
    int64_t write_time_ns = 0;
    int64_t change_time_ns = 0;
  };
  struct Entry {
    std::shared_ptr<Contents> contents;  // shared with the files open on it
    bool read_only = false;
  };
  // The next file time: every change gets a later one.
  int64_t Tick();
  std::shared_ptr<Contents> NewContents(std::string_view bytes);

  std::map<std::wstring, Entry> files_;
  std::set<std::wstring> folders_;
  int64_t now_ns_ = 0;
};

}  // namespace kq::fuzz
