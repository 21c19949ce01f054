// The loopback addresses a simulator listens on when it stands in for
// printers spread over a network: a CIDR range (or one address) within
// 127.0.0.0/8, where every address reaches this machine (on Linux and
// Windows without any set-up), so discovery and fleets are tested as on a
// real network without leaving the machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kq::sim {

// The most addresses one range may give (a /22 has 1022).
inline constexpr size_t kMaxLoopbackAddresses = 4094;

// The host addresses of `range` ("127.0.1.0/28": 127.0.1.1 .. 127.0.1.14;
// "127.0.1.5": that one), in ascending order. Nullopt with a one-line
// `*error` when it is not a range, reaches outside 127.0.0.0/8 or holds more
// than kMaxLoopbackAddresses addresses.
std::optional<std::vector<std::string>> LoopbackAddresses(const std::string& range,
                                                          std::string* error);

}  // namespace kq::sim
