// The "ANSI code page" on Windows: the system's code page for 8-bit text
// (CP_ACP), converted by the system; a system set to UTF-8 gets the strict
// UTF-8 conversions of the other systems.
#include <climits>

#include "platform/text.h"
#include "platform/text_internal.h"
#include "platform/win32_internal.h"

namespace kq::platform {

bool AnsiToWide(std::string_view ansi, std::wstring* out) {
  if (::GetACP() == CP_UTF8) {
    std::wstring wide;
    if (!internal::DecodeUtf8(ansi, &wide, /*stop_on_error=*/true)) return false;
    *out = std::move(wide);
    return true;
  }
  if (ansi.empty()) {
    out->clear();
    return true;
  }
  if (ansi.size() > INT_MAX) return false;
  const int n = static_cast<int>(ansi.size());
  // Invalid input (a broken multibyte sequence, a byte the code page leaves
  // undefined) fails instead of turning into a default character.
  const int needed = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), n, nullptr, 0);
  if (needed <= 0) return false;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), n, wide.data(), needed) !=
      needed) {
    return false;
  }
  *out = std::move(wide);
  return true;
}

std::string WideToAnsi(std::wstring_view wide) {
  if (::GetACP() == CP_UTF8) return internal::EncodeUtf8(wide, U'?');
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int n = static_cast<int>(wide.size());
  // What the code page cannot hold becomes '?'. No best-fit mapping: a
  // character must not turn into a look-alike ("∞" into "8").
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char kDefault[] = "?";
  const int needed =
      ::WideCharToMultiByte(CP_ACP, flags, wide.data(), n, nullptr, 0, kDefault, nullptr);
  if (needed <= 0) return {};
  std::string ansi(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), n, ansi.data(), needed, kDefault, nullptr);
  return ansi;
}

}  // namespace kq::platform
