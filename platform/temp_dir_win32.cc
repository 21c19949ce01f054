// Temporary folders on Windows.
#include <algorithm>
#include <atomic>
#include <random>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/temp_dir.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {

// The system's temporary folder (from TMP, TEMP or the user's profile), with
// its final separator; empty when it cannot be told.
std::wstring SystemTempFolder() {
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (n > path.size()) {
    path.resize(n);
    n = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  }
  if (n == 0 || n > path.size()) return {};
  path.resize(n);
  return path;
}

// Removes `path` (a file, or a folder with all it holds), clearing read-only
// attributes on the way. Records the first failure in the last error.
void RemoveEntry(const std::wstring& path, DWORD attributes, bool* ok) {
  auto fail = [&] {
    if (*ok) internal::RecordSystemError();
    *ok = false;
  };
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!::DeleteFileW(path.c_str())) fail();
    return;
  }
  // A link to a folder elsewhere (a junction) is removed itself, never what
  // it points to.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(JoinPath(path, L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        RemoveEntry(JoinPath(path, name), entry.dwFileAttributes, ok);
      } while (::FindNextFileW(find, &entry));
      ::FindClose(find);
    }
  }
  if (!::RemoveDirectoryW(path.c_str())) fail();
}

}  // namespace

TempDir::TempDir() {
  const std::wstring base = SystemTempFolder();
  if (base.empty()) {
    internal::RecordSystemError();
    return;
  }
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = random() ^ (counter++ * 2654435761u);
    const std::wstring candidate = JoinPath(base, L"kq-" + std::to_wstring(tag % 1000000000u));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      internal::RecordSystemError();
      return;
    }
  }
  SetLastError(kErrorFileExists);
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::wstring TempDir::Join(const std::wstring& name) const { return JoinPath(path_, name); }

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

bool MakePipeFile(const std::wstring&) {
  // Windows pipes live in their own namespace (\\.\pipe\), not in folders.
  SetLastError(kErrorNotSupported);
  return false;
}

bool RemoveTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return internal::FailWithSystemError();
  bool ok = true;
  RemoveEntry(path, attributes, &ok);
  return ok;
}

}  // namespace kq::platform
