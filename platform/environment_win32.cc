// Environment variables on Windows: the process's wide environment block
// (what child processes inherit), not the C library's copy.
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/win32_internal.h"

namespace kq::platform {

bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value) {
  std::wstring buffer(256, L'\0');
  for (;;) {
    // An empty value gives 0 without an error of its own: clear the
    // system's so that it can be told apart from "not found".
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        SetLastError(kErrorEnvVarNotFound);
        return false;
      }
      value->clear();
      return true;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      *value = std::move(buffer);
      return true;
    }
    buffer.resize(n);  // n counts the terminating NUL when the value did not fit
  }
}

bool SetEnvironmentVariable(const std::wstring& name, const std::wstring* value) {
  if (!::SetEnvironmentVariableW(name.c_str(), value != nullptr ? value->c_str() : nullptr)) {
    return internal::FailWithSystemError();
  }
  return true;
}

}  // namespace kq::platform
