// The system's file system on Windows: file handles, wide paths, and the
// system's own error numbers as the last error.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {

using internal::FailWithSystemError;
using internal::UniqueHandle;

// How long Replace waits for other handles to let go of its target.
constexpr ULONGLONG kReplaceWaitMs = 1000;

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The attributes of `path`, or INVALID_FILE_ATTRIBUTES (the system's last
// error set) when it names nothing.
DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file's change time where Windows keeps none that a path look-up gives:
// the later of its last write and its creation, so that a file moved or
// copied into place counts as changed even with an old write time.
int64_t ChangeTime(const FILETIME& written, const FILETIME& created) {
  return std::max(internal::FileTimeToUnixNs(written), internal::FileTimeToUnixNs(created));
}

void FillInfo(DWORD attributes, uint64_t size, const FILETIME& written, const FILETIME& created,
              FileInfo* info) {
  info->is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->size = info->is_directory ? 0 : size;
  info->write_time_ns = internal::FileTimeToUnixNs(written);
  info->change_time_ns = ChangeTime(written, created);
}

uint64_t Size64(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// True when `attributes` name a file with the read-only attribute. Windows
// itself refuses to write, replace or delete such a file, but not under
// every emulation of it (wine run as root keeps the attribute as missing
// write permission bits, which root passes), so the calls check it first.
bool IsReadOnlyFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
}

// The files this process holds open, by name. Windows refuses to replace a
// file while any handle holds it, and readers on other threads of this
// process may hold a settings file at every moment; so Replace closes the
// name to new handles of this process, waits for the open ones to close,
// replaces the file and opens the name again. (Handles of other processes
// are waited for by retrying.)
class OpenNames {
 public:
  // The key of `path`: its full form in upper case, as the file system
  // compares names.
  static std::wstring Key(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
      full.resize(n);
      n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) {
      full = path;
    } else {
      full.resize(n);
    }
    if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
  }

  // Counts a handle about to be opened under `key`, once no replacement of
  // it runs (or it has run past its time).
  void Enter(const std::wstring& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Entries come and go while this waits: looked up again each time.
    const ULONGLONG deadline = ::GetTickCount64() + 2 * kReplaceWaitMs;
    WaitUntil(lock, deadline, [&] { return !entries_[key].replacing; });
    ++entries_[key].open;
  }

  void Leave(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    --it->second.open;
    Tidy(it);
    changed_.notify_all();
  }

  // Closes `key` to new handles and waits until the open ones are closed,
  // or `deadline` (a GetTickCount64 time) has passed.
  void BeginReplace(const std::wstring& key, ULONGLONG deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One replacement of a name at a time.
    WaitUntil(lock, deadline, [&] { return !entries_[key].replacing; });
    entries_[key].replacing = true;
    WaitUntil(lock, deadline, [&] { return entries_[key].open <= 0; });
  }

  void EndReplace(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.replacing = false;
    Tidy(it);
    changed_.notify_all();
  }

 private:
  struct Entry {
    int open = 0;
    bool replacing = false;
  };

  template <typename Done>
  void WaitUntil(std::unique_lock<std::mutex>& lock, ULONGLONG deadline, Done done) {
    for (ULONGLONG now = ::GetTickCount64(); !done() && now < deadline; now = ::GetTickCount64()) {
      changed_.wait_for(lock, std::chrono::milliseconds(deadline - now));
    }
  }

  // Drops an entry that no longer holds anything.
  void Tidy(std::map<std::wstring, Entry>::iterator it) {
    if (it->second.open <= 0 && !it->second.replacing) entries_.erase(it);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::wstring, Entry> entries_;
};

OpenNames& TheOpenNames() {
  static OpenNames* const names = new OpenNames();  // never destroyed
  return *names;
}

class Win32File : public File {
 public:
  Win32File(UniqueHandle handle, std::wstring key) : handle_(std::move(handle)), key_(std::move(key)) {}
  ~Win32File() override {
    handle_.reset();
    TheOpenNames().Leave(key_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  bool Read(void* buffer, uint32_t n, uint32_t* read) override {
    *read = 0;
    auto* p = static_cast<char*>(buffer);
    while (*read < n) {
      DWORD got = 0;
      if (!::ReadFile(handle_.get(), p + *read, n - *read, &got, nullptr)) {
        return FailWithSystemError();
      }
      if (got == 0) break;  // the end of the file
      *read += got;
    }
    return true;
  }

  bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
    *written = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (*written < n) {
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), p + *written, n - *written, &put, nullptr)) {
        return FailWithSystemError();
      }
      if (put == 0) return Fail(kErrorDiskFull);
      *written += put;
    }
    return true;
  }

  bool Seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return Fail(kErrorGenFailure);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return FailWithSystemError();
    return true;
  }

  bool Size(uint64_t* size) override {
    LARGE_INTEGER s;
    if (!::GetFileSizeEx(handle_.get(), &s)) return FailWithSystemError();
    *size = static_cast<uint64_t>(s.QuadPart);
    return true;
  }

  bool GetInfo(FileInfo* info) override {
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(handle_.get(), &data)) return FailWithSystemError();
    FillInfo(data.dwFileAttributes, Size64(data.nFileSizeHigh, data.nFileSizeLow),
             data.ftLastWriteTime, data.ftCreationTime, info);
    return true;
  }

  bool Sync() override {
    if (!::FlushFileBuffers(handle_.get())) return FailWithSystemError();
    return true;
  }

 private:
  UniqueHandle handle_;
  std::wstring key_;  // the name it holds open, for OpenNames
};

class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::wstring& path, OpenMode mode) override {
    // Every mode lets others read and nothing more, as the module's files
    // are opened on Windows. FILE_READ_ATTRIBUTES lets a file opened for
    // writing tell its size and times.
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::kRead:
        break;
      case OpenMode::kCreateAlways:
        access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = CREATE_ALWAYS;
        break;
      case OpenMode::kAppend:
        // Append access without write access: every write goes to the end,
        // wherever the position was moved.
        access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
        break;
    }
    if (mode != OpenMode::kRead && IsReadOnlyFile(Attributes(path))) {
      SetLastError(kErrorAccessDenied);
      return nullptr;
    }
    // A folder opens only with backup semantics, so the plain open of one
    // fails with access denied, as the contract wants.
    std::wstring key = OpenNames::Key(path);
    TheOpenNames().Enter(key);
    UniqueHandle handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
      internal::RecordSystemError();
      TheOpenNames().Leave(key);
      return nullptr;
    }
    return std::make_unique<Win32File>(std::move(handle), std::move(key));
  }

  bool Exists(const std::wstring& path) override {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
  }

  bool IsDirectory(const std::wstring& path) override { return IsFolder(Attributes(path)); }

  bool GetSize(const std::wstring& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      return FailWithSystemError();
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(kErrorAccessDenied);
    *size = Size64(data.nFileSizeHigh, data.nFileSizeLow);
    return true;
  }

  bool GetInfo(const std::wstring& path, FileInfo* info) override {
    // A look-up by name that leaves no handle open: an open handle, even
    // one for attributes only, would keep the file from being replaced.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      return FailWithSystemError();
    }
    FillInfo(data.dwFileAttributes, Size64(data.nFileSizeHigh, data.nFileSizeLow),
             data.ftLastWriteTime, data.ftCreationTime, info);
    return true;
  }

  bool Move(const std::wstring& from, const std::wstring& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing
    // target in the same step (ERROR_ALREADY_EXISTS); a name that differs
    // only in case is the same file, and renames it.
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return FailWithSystemError();
    return true;
  }

  bool Replace(const std::wstring& from, const std::wstring& to) override {
    // One rename that replaces the target, written through before it
    // returns. A read-only target or a folder fails at once (access
    // denied). Windows refuses as well to replace a file that any handle
    // holds open, even for a moment (a reader of this process, a virus
    // scanner, an indexer): those are waited for, a while.
    if (IsReadOnlyFile(Attributes(to))) return Fail(kErrorAccessDenied);
    const ULONGLONG deadline = ::GetTickCount64() + kReplaceWaitMs;
    const std::wstring key = OpenNames::Key(to);
    TheOpenNames().BeginReplace(key, deadline);
    DWORD error = ERROR_SUCCESS;
    for (DWORD pause = 0;; pause = std::min<DWORD>(pause + 1, 10)) {
      if (::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ERROR_SUCCESS;
        break;
      }
      error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
      const DWORD target = Attributes(to);
      const bool held = target != INVALID_FILE_ATTRIBUTES &&
                        (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
      if (!held || ::GetTickCount64() >= deadline) break;
      ::Sleep(pause);
    }
    TheOpenNames().EndReplace(key);
    if (error != ERROR_SUCCESS) return Fail(error);
    return true;
  }

  bool Delete(const std::wstring& path) override {
    if (IsReadOnlyFile(Attributes(path))) return Fail(kErrorAccessDenied);
    if (!::DeleteFileW(path.c_str())) return FailWithSystemError();
    return true;
  }

  bool GetReadOnly(const std::wstring& path, bool* read_only) override {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithSystemError();
    *read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
  }

  bool SetReadOnly(const std::wstring& path, bool read_only) override {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithSystemError();
    DWORD wanted = read_only ? attributes | FILE_ATTRIBUTE_READONLY
                             : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (wanted == attributes) return true;
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileAttributesW(path.c_str(), wanted)) return FailWithSystemError();
    return true;
  }

  bool CreateDirectory(const std::wstring& path) override {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsFolder(Attributes(path))) return true;
    return Fail(error != ERROR_SUCCESS ? error : kErrorGenFailure);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem* const fs = new Win32FileSystem();  // never destroyed
  return *fs;
}

wchar_t PathSeparator() { return L'\\'; }

std::string FileNameProblem(std::wstring_view path) { return WindowsFileNameProblem(path); }

bool GetPermissionBits(const std::wstring& path, uint32_t* bits) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithSystemError();
  *bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return true;
}

bool SetPermissionBits(const std::wstring& path, uint32_t bits) {
  return SystemFileSystem().SetReadOnly(path, (bits & 0222) == 0);
}

}  // namespace kq::platform
