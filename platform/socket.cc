/*
 * Routes the host lookups for connecting, listening and ResolveAddresses through the one resolver
 * GetResolver() gives.
 */
#include "platform/socket.h"

#include "platform/resolver.h"
#include "platform/socket_internal.h"

namespace kq::platform {

std::vector<std::string> internal::ConnectTexts(const std::string& host) {
  return GetResolver().Resolve(host);
}

std::vector<std::string> internal::ListenTexts(const std::string& host) {
  // An empty host skips the resolver; order matters, since the POSIX TcpListen keeps the first
  // address that binds.
  if (host.empty()) return {"::", "0.0.0.0"};
  return GetResolver().Resolve(host);
}

std::vector<std::string> ResolveAddresses(const std::string& host) {
  return GetResolver().Resolve(host);
}

}  // namespace kq::platform
