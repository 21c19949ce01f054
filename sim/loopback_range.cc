/*
 * Turns a loopback range into address strings: parses it, checks its bounds, then formats each
 * host in turn.
 */
#include "sim/loopback_range.h"

#include "platform/ipv4_range.h"

namespace kq::sim {

std::optional<std::vector<std::string>> LoopbackAddresses(const std::string& range,
                                                          std::string* error) {
  const std::optional<platform::Ipv4Range> r = platform::ParseIpv4Range(range, error);
  if (!r) return std::nullopt;
  // From /8 on, all addresses of a range share their top byte, so testing the network's is enough.
  if (r->prefix < 8 || (r->network >> 24) != 127) {
    *error = "'" + range + "' reaches outside 127.0.0.0/8, the loopback addresses";
    return std::nullopt;
  }
  if (r->HostCount() > kMaxLoopbackAddresses) {
    *error = "'" + range + "' holds " + std::to_string(r->HostCount()) + " addresses; at most " +
             std::to_string(kMaxLoopbackAddresses) + " (a /20)";
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  for (uint64_t i = 0; i < r->HostCount(); ++i) addresses.push_back(platform::FormatIpv4(r->Host(i)));
  return addresses;
}

}  // namespace kq::sim
