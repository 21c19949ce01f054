// Files, with failures reported through the last error (platform/error.h).
//
// The module reaches files only through the FileSystem that is installed: the
// system's by default; tests install an in-memory or fault-injecting one.
// Every method sets the calling thread's last error when it fails and returns
// false (or null). Paths are wide text; the system's separator joins pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kq::platform {

// The last error of a call that the file system does not offer (Windows
// ERROR_NOT_SUPPORTED).
inline constexpr uint32_t kErrorNotSupported = 50;

// What GetInfo reports about a file or folder. Times are nanoseconds since
// 1970-01-01 00:00 UTC, as precise as the file system keeps them (some keep
// whole seconds or even two).
struct FileInfo {
  uint64_t size = 0;             // bytes (0 for a folder)
  int64_t write_time_ns = 0;     // last write of the contents
  // Last change of the contents or of the entry itself (rename, attributes):
  // on POSIX st_ctime, which no program can set back; where the system has
  // no such time, the write time.
  int64_t change_time_ns = 0;
  bool is_directory = false;
};

// An open file. Destroying it closes it.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; `*read` gets the count (0 at
  // the end of the file). Fewer than n bytes only at the end of the file.
  // False on failure.
  virtual bool Read(void* buffer, uint32_t n, uint32_t* read) = 0;
  // Writes n bytes at the current position; `*written` gets the count. A
  // short write (disk full) sets the last error and returns false.
  virtual bool Write(const void* buffer, uint32_t n, uint32_t* written) = 0;
  // Moves the position to `offset` bytes from the start.
  virtual bool Seek(uint64_t offset) = 0;
  // The file's current size in bytes.
  virtual bool Size(uint64_t* size) = 0;
  // The open file's current size and times (POSIX: fstat, no path look-up).
  // A file that cannot tell times fails with 50 (not supported): this
  // default does.
  virtual bool GetInfo(FileInfo* info);
  // Makes what was written durable (fsync).
  virtual bool Sync() = 0;
};

// Opening a folder fails with 5; so does opening a read-only file for
// writing (on POSIX: a file without write permission bits, whoever runs).
// "Others may read": on Windows the file is shared for reading only, so
// while it is open no other handle may write, replace or delete it (32,
// sharing violation); POSIX has no such locks.
enum class OpenMode {
  kRead,          // existing file, read access, others may read
  kCreateAlways,  // create or truncate, write access, others may read
  kAppend,        // create if missing, every write goes to the end
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path`; null on failure.
  virtual std::unique_ptr<File> Open(const std::wstring& path, OpenMode mode) = 0;
  // True when `path` names an existing file or folder. Sets no error.
  virtual bool Exists(const std::wstring& path) = 0;
  // True when `path` names an existing folder. Sets no error.
  virtual bool IsDirectory(const std::wstring& path) = 0;
  // The size of an existing file; fails (5) on a folder.
  virtual bool GetSize(const std::wstring& path, uint64_t* size) = 0;
  // The size, times and kind of an existing file or folder, in one call (one
  // stat). Fails (2) when `path` names nothing. A file system that cannot
  // tell file times fails with 50 (not supported): this default does.
  virtual bool GetInfo(const std::wstring& path, FileInfo* info);
  // The current time on the clock that stamps file times, in nanoseconds
  // since 1970-01-01 UTC. This default reads the system clock.
  virtual int64_t FileTimeNow();
  // Moves a file; fails when `to` exists (last error 80; on Windows 183, and
  // a name that differs only in case names the same file, so the move
  // renames it).
  virtual bool Move(const std::wstring& from, const std::wstring& to) = 0;
  // Moves a file over `to` in one step, replacing `to` when it exists: at
  // every moment `to` is the old file or the new one. On POSIX the new file
  // takes the replaced one's permission bits and, where the process may give
  // them, its owner and group. Fails (5) when `to` is read-only or a folder. Windows cannot replace a file that a handle holds
  // open: there new opens of `to` in this process wait while it runs, and it
  // waits up to a second for the handles already open (of any process) to
  // close before it fails (5 or 32).
  virtual bool Replace(const std::wstring& from, const std::wstring& to) = 0;
  // Deletes a file; fails (5) when it is read-only or a folder.
  virtual bool Delete(const std::wstring& path) = 0;
  // Read-only attribute: on POSIX, no write permission bits.
  virtual bool GetReadOnly(const std::wstring& path, bool* read_only) = 0;
  virtual bool SetReadOnly(const std::wstring& path, bool read_only) = 0;
  // Creates one folder; succeeds when it exists already.
  virtual bool CreateDirectory(const std::wstring& path) = 0;
};

// The installed file system (the system's own unless a test installed one).
FileSystem& Files();
// Installs `fs` (not owned) for the whole process; null restores the system's.
void SetFileSystem(FileSystem* fs);
// The system's own file system.
FileSystem& SystemFileSystem();

// Installs a file system for the lifetime of the guard and restores the one
// that was installed before.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// A file's permission bits (rwx for owner, group, others, as 0640). On
// Windows only the read-only attribute shows: 0444 or 0666. False with the
// last error set when the file cannot be looked at or changed.
bool GetPermissionBits(const std::wstring& path, uint32_t* bits);
bool SetPermissionBits(const std::wstring& path, uint32_t bits);

// The system's path separator.
wchar_t PathSeparator();
// Joins two path pieces with the separator (none added when `a` already ends
// with one, or is empty).
std::wstring JoinPath(std::wstring_view a, std::wstring_view b);
// Whether `path` names a place without regard to the current folder: it
// begins with a separator, or on Windows with a drive ("C:").
bool IsAbsolutePath(std::wstring_view path);
// `path` as seen from `folder`: unchanged when it is absolute or `folder` is
// empty, else joined to it.
std::wstring ResolvePath(std::wstring_view folder, std::wstring_view path);
// Everything after the last separator (on Windows "\" or "/").
std::wstring NamePart(std::wstring_view path);
// Everything before the last separator; empty when there is none.
std::wstring FolderPart(std::wstring_view path);

// What keeps the last part of `path` from naming a plain file on this
// system, in words for a message ("CON is a device name on Windows..."); empty
// when nothing does. On Windows these are WindowsFileNameProblem's rules; on
// POSIX systems every name is a file's.
std::string FileNameProblem(std::wstring_view path);
// The Windows rules, on every system, for the name after the last "\" or
// "/" (a drive "C:" at the start of a path is no part of it): a device name
// (CON, NUL, PRN, AUX, COM1-COM9, LPT1-LPT9, in any case, with any extension
// and with spaces before it), a ":" (it would name an alternate data stream
// of another file), a name that ends in a dot or a space (Windows drops
// them, so another file would be written).
std::string WindowsFileNameProblem(std::wstring_view path);

// Reads a whole file; false with the last error set on failure.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);
// The same, and the size and times of the file read, as the open file
// reported them just before reading (File::GetInfo). `*info_known` is false
// when the file could not tell them; the file is read all the same.
bool ReadWholeFile(const std::wstring& path, std::string* bytes, FileInfo* info,
                   bool* info_known);
// Writes a whole file through a temporary file in the same folder, Sync and
// Replace, so that a failure leaves any existing file as it was (and removes
// the temporary file). False with the last error of the failed step.
bool WriteFileAtomically(const std::wstring& path, std::string_view bytes);

}  // namespace kq::platform
