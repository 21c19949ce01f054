// Dynamic libraries on Windows: LoadLibrary, with the search order of
// library.h, and exports by name or by ordinal.
#include <string>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {

bool HasFolder(const std::wstring& name) {
  return name.find_first_of(L"\\/") != std::wstring::npos || name.find(L':') != std::wstring::npos;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Loads `path` without the system's error boxes (a library whose own
// dependencies are missing would otherwise stop the process on a message
// box). A path with a folder finds the library's own dependencies beside it.
HMODULE Open(const std::wstring& path) {
  DWORD old_mode = 0;
  const bool mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = HasFolder(path)
                       ? ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                       : ::LoadLibraryW(path.c_str());
  if (mode_set) ::SetThreadErrorMode(old_mode, nullptr);
  return module;
}

// The folder of the module (program or library) that holds this code.
std::wstring ModuleFolder() {
  return FolderPart(internal::ModulePathOf(reinterpret_cast<const void*>(&ModuleFolder)));
}

}  // namespace

std::wstring Library::SystemFileName(const std::wstring& name) { return name; }

std::unique_ptr<Library> Library::Load(const std::wstring& name) {
  const std::wstring file = SystemFileName(name);
  HMODULE module = nullptr;
  if (HasFolder(file)) {
    module = Open(file);
  } else {
    std::wstring candidates[2] = {ModuleFolder(), {}};
    std::wstring dir;
    if (GetEnvironmentVariable(L"KQ_LIBRARY_PATH", &dir)) candidates[1] = dir;
    for (const std::wstring& folder : candidates) {
      if (folder.empty()) continue;
      const std::wstring path = JoinPath(folder, file);
      if (IsFile(path) && (module = Open(path)) != nullptr) break;
    }
    if (module == nullptr) module = Open(file);  // the system's search
  }
  if (module == nullptr) {
    SetLastError(kErrorModuleNotFound);
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(module));
}

Library::~Library() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::Symbol(const char* name) const {
  FARPROC address = handle_ != nullptr ? ::GetProcAddress(static_cast<HMODULE>(handle_), name)
                                       : nullptr;
  if (address == nullptr) SetLastError(kErrorProcNotFound);
  return reinterpret_cast<void*>(address);
}

void* Library::Ordinal(uint32_t ordinal) const {
  // An ordinal travels in the low word of the name pointer; 0 and values
  // above 0xFFFF are no ordinals.
  if (ordinal == 0 || ordinal > 0xFFFF || handle_ == nullptr) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_),
                                     MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
  if (address == nullptr) SetLastError(kErrorProcNotFound);
  return reinterpret_cast<void*>(address);
}

bool Library::Release() {
  if (handle_ == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const BOOL ok = ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
  if (!ok) return internal::FailWithSystemError();
  return true;
}

}  // namespace kq::platform
