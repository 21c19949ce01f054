// The last error on Windows: the module's own thread-local copy of the
// system's number, kept apart from ::GetLastError(), which every later system
// call may overwrite.
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/win32_internal.h"

namespace kq::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t error) { t_last_error = error; }

std::string LastErrorText() { return ErrorText(t_last_error); }

std::string ErrorText(uint32_t error) {
  if (error == kErrorSuccess) return {};
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  ::LocalFree(text);
  // One line without the final period: the system's text ends with a line
  // break, and may hold more.
  for (wchar_t& c : message) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "Unknown error " + std::to_string(error);
  return WideToUtf8(message);
}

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
