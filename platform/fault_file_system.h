// A FileSystem for tests that passes every call to another one and makes
// chosen calls fail, the way a crash-test layer does: a named point, the
// Windows error number to report, optionally only for paths that contain a
// given text, optionally after some calls or bytes have gone through.
//
//   FaultFileSystem faults;                  // wraps the system's
//   ScopedFileSystem use(&faults);
//   faults.Inject(Fault(FaultPoint::kWrite, kErrorDiskFull).AfterBytes(100));
//                                            // the disk holds 100 more bytes
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kq::platform {

enum class FaultPoint {
  kOpenRead,         // Open with OpenMode::kRead
  kOpenWrite,        // Open with kCreateAlways or kAppend
  kRead,             // File::Read
  kWrite,            // File::Write (see Fault::after_bytes)
  kSeek,             // File::Seek
  kSize,             // File::Size
  kInfo,             // File::GetInfo
  kSync,             // File::Sync
  kGetSize,          // FileSystem::GetSize
  kGetInfo,          // FileSystem::GetInfo
  kMove,             // FileSystem::Move
  kReplace,          // FileSystem::Replace
  kDelete,           // FileSystem::Delete
  kGetReadOnly,      // FileSystem::GetReadOnly
  kSetReadOnly,      // FileSystem::SetReadOnly
  kCreateDirectory,  // FileSystem::CreateDirectory
};

// One fault: Fault(FaultPoint::kWrite, kErrorDiskFull).AfterBytes(100).
struct Fault {
  Fault(FaultPoint p, uint32_t e) : point(p), error(e) {}
  Fault& ForPaths(std::wstring part) { path_contains = std::move(part); return *this; }
  Fault& SkipCalls(uint32_t n) { skip_calls = n; return *this; }
  Fault& AfterBytes(uint64_t n) { after_bytes = n; return *this; }
  Fault& Times(uint32_t n) { times = n; return *this; }

  FaultPoint point;
  // The last error that the failing call sets.
  uint32_t error;
  // Only calls on a path that contains this text fail (for Move and
  // Replace: either path; for File methods: the path it was opened with).
  // Empty: every path.
  std::wstring path_contains;
  // So many matching calls go through before the fault strikes.
  uint32_t skip_calls = 0;
  // kWrite only: so many bytes, counted over all matching files from the
  // moment of injection, are written before writes fail. A write that
  // crosses the limit writes the bytes that fit, reports their count and
  // fails, as on a full disk.
  uint64_t after_bytes = 0;
  // How many calls fail before the fault is spent; 0 = every call from then on.
  uint32_t times = 0;
};

class FaultFileSystem : public FileSystem {
 public:
  // Wraps `base` (not owned); by default the system's file system.
  explicit FaultFileSystem(FileSystem* base = &SystemFileSystem());

  // Adds a fault; several may be active at once, the first added that
  // matches a call strikes.
  void Inject(const Fault& fault);
  // Removes every fault and resets the counts.
  void Clear();
  // How many calls an injected fault has failed at `point` so far.
  uint32_t Failures(FaultPoint point) const;

  std::unique_ptr<File> Open(const std::wstring& path, OpenMode mode) override;
  bool Exists(const std::wstring& path) override;
  bool IsDirectory(const std::wstring& path) override;
  bool GetSize(const std::wstring& path, uint64_t* size) override;
  bool GetInfo(const std::wstring& path, FileInfo* info) override;
  // Passed through; no fault strikes it.
  int64_t FileTimeNow() override;
  bool Move(const std::wstring& from, const std::wstring& to) override;
  bool Replace(const std::wstring& from, const std::wstring& to) override;
  bool Delete(const std::wstring& path) override;
  bool GetReadOnly(const std::wstring& path, bool* read_only) override;
  bool SetReadOnly(const std::wstring& path, bool read_only) override;
  bool CreateDirectory(const std::wstring& path) override;

 private:
  class FaultFile;
  struct Active {
    Fault fault;
    uint32_t calls_seen = 0;   // matching calls so far
    uint32_t failed = 0;       // failures caused so far
    uint64_t bytes_seen = 0;   // kWrite: bytes let through so far
  };

  // True (last error set) when a fault strikes this call at `point`.
  bool Strikes(FaultPoint point, const std::wstring& path, const std::wstring& other = {});
  // kWrite: how many of `n` bytes may be written; sets *fail (and the last
  // error) when the write must fail after them.
  uint32_t AllowedWrite(const std::wstring& path, uint32_t n, bool* fail);
  static bool Matches(const Fault& fault, const std::wstring& path, const std::wstring& other);

  FileSystem* base_;
  mutable std::mutex mu_;
  std::vector<Active> faults_;
};

}  // namespace kq::platform
