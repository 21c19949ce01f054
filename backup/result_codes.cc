/*
 * Turns three system errors into engine codes and hands back the caller's default for the rest.
 */
#include "backup/result_codes.h"

#include "platform/error.h"

namespace kq::backup {

int32_t MapSystemError(uint32_t system_error, int32_t default_code) {
  switch (system_error) {
    case platform::kErrorFileNotFound:
      return kErrFileNotFound;
    case platform::kErrorInvalidAccess:
      return kErrNoMemory;
    case platform::kErrorOutOfPaper:
      return kErrOutOfPaper;
    default:
      return default_code;
  }
}

// Call it right after the failure: another system call may replace the last error.
int32_t MapLastError(int32_t default_code) {
  return MapSystemError(platform::GetLastError(), default_code);
}

}  // namespace kq::backup
