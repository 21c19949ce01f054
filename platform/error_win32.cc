// The last error on Windows: the module's own thread-local copy of the
// system's number, kept apart from ::GetLastError(), which every later system
// call may overwrite.
#include "platform/error.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t error) { t_last_error = error; }

namespace internal {

uint32_t RecordSystemError() {
  uint32_t error = ::GetLastError();
  if (error == ERROR_SUCCESS) error = kErrorGenFailure;
  t_last_error = error;
  return error;
}

bool FailWithSystemError() {
  RecordSystemError();
  return false;
}

}  // namespace internal
}  // namespace kq::platform
