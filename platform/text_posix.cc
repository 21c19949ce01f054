// The "ANSI code page" on POSIX: UTF-8.
#include "platform/text.h"
#include "platform/text_internal.h"

namespace kq::platform {

bool AnsiToWide(std::string_view ansi, std::wstring* out) {
  std::wstring wide;
  if (!internal::DecodeUtf8(ansi, &wide, /*stop_on_error=*/true)) return false;
  *out = std::move(wide);
  return true;
}

std::string WideToAnsi(std::wstring_view wide) { return internal::EncodeUtf8(wide, U'?'); }

}  // namespace kq::platform
