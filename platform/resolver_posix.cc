/*
 * Asks getaddrinfo for a host's addresses and turns them into numeric texts, keeping the system's
 * order.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/resolver.h"

namespace kq::platform {

std::vector<std::string> internal::NameServiceAnswer(const std::string& host, bool numeric_only) {
  std::vector<std::string> texts;
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return texts;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    // An address that cannot be formatted is skipped; the rest are still returned.
    if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      texts.emplace_back(text);
    }
  }
  ::freeaddrinfo(list);
  return texts;
}

}  // namespace kq::platform
