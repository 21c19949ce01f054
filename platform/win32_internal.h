// Pieces shared by the Win32 files: <windows.h> as they include it, the
// system's last error recorded as the module's, and an owned handle. Not for
// use outside platform/, and only in the Win32 files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <windows.h> names these after the ANSI or wide function; the platform
// interfaces use the same names for their own functions and methods.
#undef CreateDirectory
#undef GetEnvironmentVariable
#undef SetEnvironmentVariable

#include <cstdint>
#include <string>

namespace kq::platform::internal {

// Sets the calling thread's last error (platform/error.h) to the system's own,
// ::GetLastError(). Call it right after the failing system call, before any
// other call can overwrite the system's value. Returns the number; a failure
// that left the system's value at 0 records 31 (ERROR_GEN_FAILURE), so a
// failure never reads as success.
uint32_t RecordSystemError();

// RecordSystemError(), then false: `return FailWithSystemError();`.
bool FailWithSystemError();

// Owns a handle and closes it. Null and INVALID_HANDLE_VALUE both mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The full path of the module (program or library) that holds `address`, or
// empty when it cannot be told.
std::wstring ModulePathOf(const void* address);

// Nanoseconds since 1970-01-01 UTC for a FILETIME (100 ns since 1601).
int64_t FileTimeToUnixNs(const FILETIME& time);

}  // namespace kq::platform::internal
