// Environment variables on POSIX: UTF-8 names and values.
#include <stdlib.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/posix_io_internal.h"
#include "platform/text.h"

namespace kq::platform {

// Both calls convert between wide text and UTF-8 and go through the C library's environment; a
// failure sets the thread's last error and returns false.
bool GetEnvironmentVariable(const std::wstring& name, std::wstring* value) {
  const char* v = ::getenv(WideToUtf8(name).c_str());
  if (v == nullptr) {
    SetLastError(kErrorEnvVarNotFound);
    return false;
  }
  *value = Utf8ToWide(v);
  return true;
}

bool SetEnvironmentVariable(const std::wstring& name, const std::wstring* value) {
  const std::string native = WideToUtf8(name);
  // The final 1 replaces an existing value; with 0, setenv would keep the old one and still report
  // success.
  const int rc = value != nullptr ? ::setenv(native.c_str(), WideToUtf8(*value).c_str(), 1)
                                  : ::unsetenv(native.c_str());
  if (rc != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace kq::platform
