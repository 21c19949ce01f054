// Well-known folders on POSIX, from the environment. A variable that is set
// but empty counts as unset, as the XDG conventions say.
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/shell_folders.h"

namespace kq::platform {
namespace {

// The value of variable `name`; empty when it is unset or empty.
std::wstring Variable(const wchar_t* name) {
  std::wstring value;
  return GetEnvironmentVariable(name, &value) ? value : std::wstring();
}

// The value of `name`, else `home_relative` below $HOME; empty (last error
// 2) when neither is available.
std::wstring FromEnvironment(const wchar_t* name, const wchar_t* home_relative) {
  if (std::wstring value = Variable(name); !value.empty()) return value;
  const std::wstring home = Variable(L"HOME");
  if (home.empty()) {
    SetLastError(kErrorFileNotFound);
    return {};
  }
  return JoinPath(home, home_relative);
}

}  // namespace

std::wstring DocumentsFolder() { return FromEnvironment(L"XDG_DOCUMENTS_DIR", L"Documents"); }

std::wstring RoamingAppDataFolder() { return FromEnvironment(L"XDG_CONFIG_HOME", L".config"); }

std::wstring CommonAppDataFolder() {
  std::wstring value = Variable(L"KQ_COMMON_DATA");
  return value.empty() ? std::wstring(L"/var/lib") : value;
}

}  // namespace kq::platform
