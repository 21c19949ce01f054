// The last error on POSIX: a thread-local Windows error number.
#include <cerrno>

#include "platform/error.h"
#include "platform/posix_io_internal.h"

namespace kq::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t error) { t_last_error = error; }

uint32_t ErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
      return kErrorDiskFull;
    case EEXIST:
      return kErrorFileExists;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace kq::platform
