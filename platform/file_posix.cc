// The system's file system on POSIX: file descriptors, UTF-8 paths, errno
// translated into the last error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/posix_io_internal.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// Sets the last error from errno and returns false.
bool FailErrno() {
  // errno holds only until the next library call, so this must run straight after the call that
  // failed; code that has to clean up first saves errno and puts it back.
  SetLastError(ErrorFromErrno(errno));
  return false;
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

std::unique_ptr<File> FailOpen(uint32_t error) {
  SetLastError(error);
  return nullptr;
}

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// One write bit for anybody is enough to count as writable: 0444 is read-only, 0464 is not.
bool IsReadOnlyMode(mode_t mode) { return (mode & kWriteBits) == 0; }

// The UTF-8 path the system takes. Paths are mostly ASCII: those are
// narrowed directly, sparing the general conversion on every call.
std::string NativePath(const std::wstring& path) {
  std::string native(path.size(), '\0');
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    // The first character outside ASCII discards the partial result and converts the whole path.
    // The cast to unsigned also sends a negative wchar_t down this way.
    if (static_cast<uint32_t>(c) >= 0x80) return WideToUtf8(path);
    native[i] = static_cast<char>(c);
  }
  return native;
}

int64_t Nanoseconds(const struct timespec& t) {
  // 1 s and 500000000 ns give 1500000000. The seconds are widened before the multiplication, so
  // the product is computed in 64 bits.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->is_directory = S_ISDIR(st.st_mode);
  // POSIX systems report a size of their own for a folder's entry; FileInfo promises 0 there.
  info->size = info->is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  info->write_time_ns = Nanoseconds(st.st_mtim);
  info->change_time_ns = Nanoseconds(st.st_ctim);
}

// Owns the descriptor from construction until the destructor closes it. Copying is deleted because
// two owners would close the same number twice, and by then it might belong to another file.
class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  bool Read(void* buffer, uint32_t n, uint32_t* read) override {
    *read = 0;
    auto* p = static_cast<char*>(buffer);
    // ::read may return less than asked before the end of the file, while ReadAll takes a short
    // count for the end. So this loops until n bytes are there or ::read gives 0: for n = 100,
    // reads of 60 and 40 make one full result. On failure *read keeps the bytes already received.
    while (*read < n) {
      const ssize_t got = ::read(fd_, p + *read, n - *read);
      if (got < 0) {
        if (errno == EINTR) continue;
        return FailErrno();
      }
      if (got == 0) break;
      *read += static_cast<uint32_t>(got);
    }
    return true;
  }

  bool Write(const void* buffer, uint32_t n, uint32_t* written) override {
    *written = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (*written < n) {
      const ssize_t put = ::write(fd_, p + *written, n - *written);
      if (put < 0) {
        // A signal arrived before anything was written; the same piece is tried again.
        if (errno == EINTR) continue;
        return FailErrno();
      }
      // Without this, a write that makes no progress and reports no error would repeat forever.
      if (put == 0) return Fail(kErrorDiskFull);
      *written += static_cast<uint32_t>(put);
    }
    return true;
  }

  bool Seek(uint64_t offset) override {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return Fail(kErrorGenFailure);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return FailErrno();
    return true;
  }

  bool Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FailErrno();
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool GetInfo(FileInfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return FailErrno();
    FillInfo(st, info);
    return true;
  }

  bool Sync() override {
    if (::fsync(fd_) != 0) return FailErrno();
    return true;
  }

 private:
  int fd_;
};

// Makes a rename durable: syncs the folder that holds `path` (best effort).
void SyncFolderOf(const std::wstring& path) {
  std::wstring folder = FolderPart(path);
  if (folder.empty()) folder = L".";
  const int fd = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened when this runs, so a folder that cannot be opened or synced
  // does not turn Replace into a failure.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::wstring& path, OpenMode mode) override {
    const std::string native = NativePath(path);
    // Keeps the descriptor from being inherited by a program this process starts with exec.
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kCreateAlways:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::kAppend:
        // With O_APPEND the system moves to the end before each write, so an earlier Seek does not
        // change where the data lands.
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    struct stat st;
    // Folders and read-only files behave as on Windows: access denied, even
    // for a process whose permissions would let it write. For writing, that
    // is checked before opening (which would truncate or create); for
    // reading, on the open file, which spares a look-up of the path.
    if (mode != OpenMode::kRead && ::stat(native.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
      return FailOpen(KeepErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES, kErrorAccessDenied));
    }
    int fd;
    do {
      // 0666 matters only when the file is created, and the process's umask reduces it: 022 leaves
      // 0644.
      fd = ::open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // The check above normally catches folders; this covers one that appears at the path between
      // ::stat and ::open.
      if (errno == EISDIR) return FailOpen(KeepErrno(EISDIR, kErrorAccessDenied));
      return FailOpen(ErrorFromErrno(errno));
    }
    // POSIX lets a folder be opened for reading, so the kind is checked here. No PosixFile owns fd
    // yet, which is why the failure path closes it by hand, after the error has been worked out
    // from errno.
    if (mode == OpenMode::kRead) {
      uint32_t error = kErrorSuccess;
      if (::fstat(fd, &st) != 0) {
        error = ErrorFromErrno(errno);
      } else if (S_ISDIR(st.st_mode)) {
        error = KeepErrno(EISDIR, kErrorAccessDenied);
      }
      if (error != kErrorSuccess) {
        ::close(fd);
        return FailOpen(error);
      }
    }
    return std::make_unique<PosixFile>(fd);
  }

  bool Exists(const std::wstring& path) override {
    struct stat st;
    // ::stat follows symbolic links, so a link whose target is gone counts as not existing.
    return ::stat(NativePath(path).c_str(), &st) == 0;
  }

  bool IsDirectory(const std::wstring& path) override {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool GetSize(const std::wstring& path, uint64_t* size) override {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(KeepErrno(EISDIR, kErrorAccessDenied));
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool GetInfo(const std::wstring& path, FileInfo* info) override {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
    FillInfo(st, info);
    return true;
  }

  bool Move(const std::wstring& from, const std::wstring& to) override {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
    // Test and rename are one step in the kernel, so no other process can create the target in
    // between.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // Any other error is final, including EEXIST for a target that exists. EINVAL and ENOSYS lead
    // to the fallbacks because they are what a file system or kernel without this flag answers.
    if (errno != EINVAL && errno != ENOSYS) return FailErrno();
    // The file system cannot rename without replacing. A hard link fails
    // atomically when the target exists; where links are not possible
    // either (folders, some file systems), check first.
    if (::link(src.c_str(), dst.c_str()) == 0) {
      // Between the link and this call the file has both names. If the old name cannot be removed,
      // the new one is taken away again, and errno is saved because that second unlink may
      // overwrite it.
      if (::unlink(src.c_str()) == 0) return true;
      const int saved = errno;
      ::unlink(dst.c_str());
      errno = saved;
      return FailErrno();
    }
    // These errors end the move. EEXIST above all must not reach ::rename below, which would
    // replace the target.
    if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS) {
      return FailErrno();
    }
    struct stat st;
    // ::lstat looks at the entry itself, so even a symbolic link that points nowhere counts as an
    // existing target.
    if (::lstat(dst.c_str(), &st) == 0) return Fail(kErrorFileExists);
    if (::rename(src.c_str(), dst.c_str()) != 0) return FailErrno();
    return true;
  }

  bool Replace(const std::wstring& from, const std::wstring& to) override {
    const std::string dst = NativePath(to);
    struct stat st;
    const bool had_target = ::stat(dst.c_str(), &st) == 0;
    // ::rename asks for write permission on the folder, not on the replaced file, so without this
    // test a read-only target would be replaced.
    if (had_target && (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode))) {
      return Fail(KeepErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES, kErrorAccessDenied));
    }
    const std::string src = NativePath(from);
    if (had_target && S_ISREG(st.st_mode)) {
      // The new file takes the old one's place with its permission bits
      // (a backup kept 0600 stays 0600) and, where this process may give
      // them, its owner and group (as root; else the group when it is one of
      // ours). The owner first: changing it may clear mode bits.
      if (::chown(src.c_str(), st.st_uid, st.st_gid) != 0) {
        // An owner of -1 means "leave unchanged", so this second try sets the group alone. Its
        // result is ignored: the replacement goes on with the group the file has.
        [[maybe_unused]] const int ignored = ::chown(src.c_str(), static_cast<uid_t>(-1), st.st_gid);
      }
      // The mask drops the file type and the setuid, setgid and sticky bits: 0100600 becomes 0600.
      // A failure here returns before the rename, with the target untouched.
      if (::chmod(src.c_str(), st.st_mode & 0777) != 0) return FailErrno();
    }
    // Readers that have the old file open keep reading the old contents; new opens get the new
    // file.
    if (::rename(src.c_str(), dst.c_str()) != 0) return FailErrno();
    SyncFolderOf(to);
    return true;
  }

  bool Delete(const std::wstring& path) override {
    const std::string native = NativePath(path);
    struct stat st;
    // ::unlink removes a symbolic link, not what it points to, so the link itself is examined. The
    // read-only test applies to regular files only, and is needed because ::unlink does not look
    // at the file's own write bits.
    if (::lstat(native.c_str(), &st) != 0) return FailErrno();
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
      return Fail(kErrorAccessDenied);
    }
    if (::unlink(native.c_str()) != 0) return FailErrno();
    return true;
  }

  bool GetReadOnly(const std::wstring& path, bool* read_only) override {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
    *read_only = IsReadOnlyMode(st.st_mode);
    return true;
  }

  bool SetReadOnly(const std::wstring& path, bool read_only) override {
    const std::string native = NativePath(path);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return FailErrno();
    // Setting clears all three write bits, while clearing gives back only the owner's: 0664
    // becomes 0444 and then 0644. A file that is already writable keeps its mode.
    const mode_t mode = read_only ? (st.st_mode & ~kWriteBits)
                                  : (IsReadOnlyMode(st.st_mode) ? st.st_mode | S_IWUSR : st.st_mode);
    // Unlike the 0777 used elsewhere, this mask keeps the setuid, setgid and sticky bits and drops
    // only the file type.
    if (::chmod(native.c_str(), mode & 07777) != 0) return FailErrno();
    return true;
  }

  bool CreateDirectory(const std::wstring& path) override {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0) return true;
    const int saved = errno;
    struct stat st;
    // mkdir reports EEXIST for a plain file of that name too, so only a real folder counts as
    // success. The ::stat may change errno, hence the saved copy that is restored for the failure
    // report.
    if (saved == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = saved;
    return FailErrno();
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  // Initialised once even when several threads call first. As it is never destroyed, code that
  // runs while the process exits can still reach files.
  static PosixFileSystem* const fs = new PosixFileSystem();  // never destroyed
  return *fs;
}

wchar_t PathSeparator() { return L'/'; }

std::string FileNameProblem(std::wstring_view) { return {}; }

bool GetPermissionBits(const std::wstring& path, uint32_t* bits) {
  struct stat st;
  if (::stat(NativePath(path).c_str(), &st) != 0) return FailErrno();
  *bits = static_cast<uint32_t>(st.st_mode & 0777);
  return true;
}

bool SetPermissionBits(const std::wstring& path, uint32_t bits) {
  // Bits above 0777 are ignored in the argument, and since chmod sets the whole mode, setuid or
  // sticky bits the file had are not carried over.
  if (::chmod(NativePath(path).c_str(), static_cast<mode_t>(bits & 0777)) != 0) return FailErrno();
  return true;
}

}  // namespace kq::platform
