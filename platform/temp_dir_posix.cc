// Temporary folders on POSIX.
#include "platform/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/posix_io_internal.h"
#include "platform/text.h"

namespace kq::platform {
namespace {

// Gives every folder below `root` owner permissions so that its entries can
// be listed and removed.
int OpenUp(const char* path, const struct stat* st, int type, FTW*) {
  // Owner rwx is added and the other bits are kept, so mode 0555 becomes 0755; without write
  // permission on a folder its entries cannot be unlinked.
  if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
  // A failure is recorded but the walk goes on, so as much as possible is removed and the last
  // failure is the one reported.
  if (::remove(path) != 0 && errno != ENOENT) SetLastError(ErrorFromErrno(errno));
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() valid below.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "kq-XXXXXX";
  // mkdtemp replaces the six X's in place, hence the writable buffer, and creates the folder for
  // the owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) {
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  path_ = Utf8ToWide(pattern);
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::wstring TempDir::Join(const std::wstring& name) const { return JoinPath(path_, name); }

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  DIR* dir = ::opendir(WideToUtf8(folder).c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(Utf8ToWide(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool MakePipeFile(const std::wstring& path) {
  if (::mkfifo(WideToUtf8(path).c_str(), 0600) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool RemoveTree(const std::wstring& path) {
  // Cleared so that the end can tell whether RemoveOne recorded a reason.
  SetLastError(kErrorSuccess);
  const std::string native = WideToUtf8(path);
  struct stat st;
  // lstat rather than stat, so that a symbolic link is handled as itself and not as its target; a
  // path that does not exist is a failure.
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // Parents first, so that the children can be reached; then children first.
  if (S_ISDIR(st.st_mode)) ::nftw(native.c_str(), OpenUp, 16, FTW_PHYS);
  ::nftw(native.c_str(), RemoveOne, 16, FTW_PHYS | FTW_DEPTH);
  // Whether the path still exists decides the result, not what nftw returned.
  if (::lstat(native.c_str(), &st) == 0) {
    if (GetLastError() == kErrorSuccess) SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

}  // namespace kq::platform
