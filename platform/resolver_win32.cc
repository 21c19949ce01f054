/*
 * Starts Winsock on first use, then asks the wide name service for a host's addresses and returns
 * them as UTF-8 numeric texts. A failed start or lookup gives an empty list.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "platform/win32_io_internal.h"

namespace kq::platform {

bool internal::StartWinsock() {
  // The static initialiser runs WSAStartup once, even when several threads arrive together; a
  // failure is kept and reported again on later calls.
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) {
    // WSAStartup returns its error code directly, so that value becomes the last error.
    SetLastError(static_cast<uint32_t>(result));
    return false;
  }
  return true;
}

std::vector<std::string> internal::NameServiceAnswer(const std::string& host, bool numeric_only) {
  std::vector<std::string> texts;
  if (!StartWinsock()) return texts;
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
  ADDRINFOW* list = nullptr;
  if (::GetAddrInfoW(Utf8ToWide(host).c_str(), nullptr, &hints, &list) != 0) return texts;
  for (const ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
    // Wide texts: the system's numeric forms are ASCII.
    wchar_t text[NI_MAXHOST];
    const DWORD length = static_cast<DWORD>(a->ai_addrlen);
    if (::GetNameInfoW(a->ai_addr, length, text, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) == 0) {
      texts.push_back(WideToUtf8(text));
    }
  }
  ::FreeAddrInfoW(list);
  return texts;
}

}  // namespace kq::platform
