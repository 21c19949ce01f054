// What the socket files of every system share: which addresses a connect
// or a listen tries, in order. Not for use outside platform/.
#pragma once

#include <string>
#include <vector>

namespace kq::platform::internal {

// The numeric addresses TcpConnect tries for `host`, in order: the
// installed resolver's answer (platform/resolver.h). Empty (11001) for an
// empty host or one that does not resolve.
std::vector<std::string> ConnectTexts(const std::string& host);

// The numeric addresses TcpListen tries for `host`, in order: for an empty
// host "::" (which without IPV6_V6ONLY takes IPv4 connections too), then
// "0.0.0.0" for systems without IPv6; otherwise the resolver's answer.
std::vector<std::string> ListenTexts(const std::string& host);

}  // namespace kq::platform::internal
