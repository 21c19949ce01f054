// Well-known folders on Windows: the shell's known folders, unless the
// environment points them elsewhere (a variable set and not empty wins, as
// on the other systems, so that tests can use temporary folders).
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/shell_folders.h"
#include "platform/win32_internal.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace kq::platform {
namespace {

// The value of variable `name`; empty when it is unset or empty.
std::wstring Variable(const wchar_t* name) {
  std::wstring value;
  return GetEnvironmentVariable(name, &value) ? value : std::wstring();
}

// The value of `name`, else the known folder `id`; empty (last error 2) when
// neither is available.
std::wstring KnownFolder(const wchar_t* name, REFKNOWNFOLDERID id) {
  if (std::wstring value = Variable(name); !value.empty()) return value;
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY: the folder need not exist.
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::wstring folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = path;
  ::CoTaskMemFree(path);  // also when the call failed: it may have allocated
  if (folder.empty()) SetLastError(kErrorFileNotFound);
  return folder;
}

}  // namespace

std::wstring DocumentsFolder() { return KnownFolder(L"XDG_DOCUMENTS_DIR", FOLDERID_Documents); }

std::wstring RoamingAppDataFolder() {
  return KnownFolder(L"XDG_CONFIG_HOME", FOLDERID_RoamingAppData);
}

std::wstring CommonAppDataFolder() { return KnownFolder(L"KQ_COMMON_DATA", FOLDERID_ProgramData); }

}  // namespace kq::platform
